// The client against a server that lies in its listings, attributes and reads, stalls, or floods:
// memory and time stay bounded, private files stay private, short data is a failure, every entry
// of a listing arrives with its exact name, and an archive that is none is refused.

#include "hostileserverfixture.h"
#include "local/localpartfile.h"
#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "sftp/remotearchive.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "sftp/remotedirectory.h"
#include "base/remotenames.h"
#include "transfer/sftptransfer.h"
#include "transfer/transferjob.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "lists/transferdragdrop.h"
#include "queue/transferqueue.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <memory>

using namespace tarnwick;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// The time limit the tests give the connection, and what a failure may take beyond it.
constexpr int kSessionLimitMs = 3000;
constexpr qint64 kMarginMs = 3000;

mode_t fileMode(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(0);
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The modes of the files this process has open in a folder, named or not: the file a download
// writes may have no name until it is complete.
QList<int> openFileModesIn(const QString &folder)
{
    QList<int> modes;
    const QDir descriptors("/proc/self/fd");
    for (const QString &fd : descriptors.entryList(QDir::Files | QDir::System)) {
        const QString target = QFileInfo(descriptors.filePath(fd)).symLinkTarget();
        if (target.startsWith(folder + "/"))
            modes << int(fileMode(descriptors.filePath(fd)));
    }
    return modes;
}

// The person's own Downloads/nul, where a name cut at its NUL or at its "/" would land.
const QByteArray kOwnNul = "the person's own nul\n";

// The names of /unsaveable that no local file can take, as the lists show them, and why. Cut at
// the NUL or at the "/", the first two would both land on Downloads/nul.
void addUnsaveableNames()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("why");
    QTest::newRow("NUL") << QByteArray("nul\0byte", 8) << "nul\\x00byte" << "a file's name cannot hold a NUL byte";
    QTest::newRow("slash") << QByteArray("sub/nul") << "sub/nul" << "a file's name cannot hold \"/\"";
    QTest::newRow("dot") << QByteArray(".") << "." << "\".\" and \"..\" are the names of folders";
    QTest::newRow("dot dot") << QByteArray("..") << ".." << "\".\" and \"..\" are the names of folders";
    QTest::newRow("300 bytes") << QByteArray(300, 'n') << QString(300, 'n')
                               << "it is 300 bytes long, more than a file's name may have there";
}

} // namespace

class MisbehavingServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listingKeepsEveryEntry_data();
    void listingKeepsEveryEntry();
    void nonUtf8NameIsFetchedByItsBytes();
    void downloadKeepsRemotePermissions_data();
    void downloadKeepsRemotePermissions();
    void shortReadIsAFailure();
    void resumedBytesThatDifferAreFoundOut_data();
    void resumedBytesThatDifferAreFoundOut();
    void unknownSizeReportsNoTotal();
    void nonZipArchiveIsRefused();
    void stalledDownloadEndsWithinTheLimit();
    void stalledTransferFailsAfterItsTries_data();
    void stalledTransferFailsAfterItsTries();
    void tamperedPacketEndsTheConnection_data();
    void tamperedPacketEndsTheConnection();
    void shortFileInRangesNamesItsSize();
    void bannerFloodEndsWithinTheLimit_data();
    void bannerFloodEndsWithinTheLimit();
    void silenceAfterTheGreetingEndsAtTheLimit();
    void unsaveableNameIsNeverCutToFit_data();
    void unsaveableNameIsNeverCutToFit();
    void unsaveableNameIsRefusedBeforeAnyQuestion_data();
    void unsaveableNameIsRefusedBeforeAnyQuestion();
    void unsaveableNamesDraggedOutAreReportedByName();
    void rootHomeJoinsNamesWithOneSlash_data();
    void rootHomeJoinsNamesWithOneSlash();
    void endlessListingStopsAndWindowAnswers();
    void endlessListingIsLeft_data();
    void endlessListingIsLeft();

private:
    TransferOutcome download(const QString &remotePath, const QString &localPath, bool expectZip = false,
                             QList<QPair<qint64, qint64>> *reports = nullptr,
                             const TransferProgressCallback &onProgress = {});
    bool connectTo(RemoteConnection &connection);
    bool signIn(MainWindow &window);
    bool signIn(MainWindow &window, const HostileServerFixture &server);
    bool showRemoteFolder(MainWindow &window, const QString &path);

    TestEnvironment m_env;
    HostileServerFixture m_server;
    SshTestSession m_session;
    QString m_downloads;
};

void MisbehavingServerTest::initTestCase()
{
    HostileServerFixture::Options options;
    options.entryCount = 1000;
    options.boundSeconds = 240;
    QVERIFY2(m_server.start(options), qPrintable(m_server.errorString()));
    QVERIFY2(m_session.open(m_server.port(), m_server.user(), m_server.password()),
             qPrintable(m_session.errorString()));
    QVERIFY(m_server.appendKnownHostsLineTo(m_env.knownHostsPath()));
    m_downloads = m_env.downloadsPath();
}

void MisbehavingServerTest::init()
{
    QDir(m_downloads).removeRecursively();
    QVERIFY(QDir().mkpath(m_downloads));
}

TransferOutcome MisbehavingServerTest::download(const QString &remotePath, const QString &localPath, bool expectZip,
                                                QList<QPair<qint64, qint64>> *reports,
                                                const TransferProgressCallback &onProgress)
{
    TransferRequest request;
    request.direction = TransferRequest::Direction::Download;
    request.remotePath = remotePath;
    request.localPath = localPath;
    request.expectZipArchive = expectZip;
    const auto progress = [&](qint64 done, qint64 total) {
        if (reports)
            reports->append({done, total});
        if (onProgress)
            onProgress(done, total);
    };
    return runTransfer(m_session.sftp(), m_session.session(), request, progress, nullptr);
}

bool MisbehavingServerTest::connectTo(RemoteConnection &connection)
{
    connection.setTimeouts(5000, kSessionLimitMs);
    QSignalSpy connected(connection.worker(), &SshWorker::connected);
    ConnectRequest request = passwordLoginTo(m_server, m_env.knownHostsPath());
    connection.connectToServer(request);
    return connected.wait(20000);
}

// The window signed in to the server, its home listed.
bool MisbehavingServerTest::signIn(MainWindow &window)
{
    return signIn(window, m_server);
}

bool MisbehavingServerTest::signIn(MainWindow &window, const HostileServerFixture &server)
{
    window.connection().setTimeouts(5000, 30000);
    windowtesting::fillLogin(&window, server);
    windowtesting::clickConnect(&window);
    return windowtesting::waitForRemoteListing(&window, server.home() + "/");
}

// The folder typed into the remote list's path line, listed.
bool MisbehavingServerTest::showRemoteFolder(MainWindow &window, const QString &path)
{
    QAbstractItemView *tree = windowtesting::remoteList(&window);
    QLineEdit *pathLine = windowtesting::pathLine(tree);
    tree->setFocus();
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    pathLine->clear();
    QTest::keyClicks(pathLine, path);
    QTest::keyClick(pathLine, Qt::Key_Return);
    return windowtesting::waitForRemoteListing(&window, path + "/");
}

// An empty name is skipped, never taken for the end; the server's own "." and ".." names and
// names with "/" arrive as the rows the server sent.
void MisbehavingServerTest::listingKeepsEveryEntry_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("entries after an empty name") << "/emptyname" << QStringList{"a", "b", "c", "d"};
    QTest::newRow("hostile and non-UTF-8 names")
        << "/hostile-names" << QStringList{"..", ".", "a/b", "../escape", "x\\x00y", "caf\\xE9.txt", "normal.txt"};
}

void MisbehavingServerTest::listingKeepsEveryEntry()
{
    QFETCH(QString, path);
    QFETCH(QStringList, names);
    const RemoteListing listing = listRemoteDirectory(m_session.sftp(), m_session.session(), path);
    QVERIFY(listing.opened);
    QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
    QStringList shown;
    for (const RemoteEntry &entry : listing.entries)
        shown << entry.name;
    QCOMPARE(shown, names);
}

void MisbehavingServerTest::nonUtf8NameIsFetchedByItsBytes()
{
    const RemoteListing listing = listRemoteDirectory(m_session.sftp(), m_session.session(), "/hostile-names");
    QString path;
    for (const RemoteEntry &entry : listing.entries) {
        if (entry.name == "caf\\xE9.txt")
            path = entry.path;
    }
    QCOMPARE(remoteBytes(path), QByteArray("/hostile-names/caf\xe9.txt"));
    const QString local = m_downloads + "/cafe.txt";
    const TransferOutcome outcome = download(path, local);
    QVERIFY2(outcome.succeeded(), qPrintable(transferErrorText(outcome)));
    QCOMPARE(windowtesting::readAll(local), QByteArray("a Latin-1 name, not UTF-8\n"));
}

void MisbehavingServerTest::downloadKeepsRemotePermissions_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("0600 stays 0600") << "/files/private.txt" << 0600;
    QTest::newRow("0644 under umask 022") << "/files/public.txt" << 0644;
}

void MisbehavingServerTest::downloadKeepsRemotePermissions()
{
    QFETCH(QString, remotePath);
    QFETCH(int, expectedMode);
    const mode_t previousUmask = ::umask(022);
    const QString local = m_downloads + "/" + QFileInfo(remotePath).fileName();
    const TransferOutcome outcome = download(remotePath, local);
    ::umask(previousUmask);
    QVERIFY2(outcome.succeeded(), qPrintable(transferErrorText(outcome)));
    QCOMPARE(int(fileMode(local)), expectedMode);

    // While it is written, the file is the owner's alone, whatever it becomes at the end.
    QList<int> partModes;
    const TransferOutcome large = download("/files/big-normal.bin", m_downloads + "/big.bin", false, nullptr,
                                           [&](qint64, qint64) { partModes << openFileModesIn(m_downloads); });
    QVERIFY2(large.succeeded(), qPrintable(transferErrorText(large)));
    QVERIFY2(!partModes.isEmpty(), qPrintable(folderEntries(m_downloads).join(", ")));
    QCOMPARE(partModes, QList<int>(partModes.size(), 0600));
}

void MisbehavingServerTest::shortReadIsAFailure()
{
    const QString local = m_downloads + "/short.bin";
    QVERIFY(windowtesting::writeFile(local, "the old version"));
    const TransferOutcome outcome = download("/files/short.bin", local);
    QCOMPARE(outcome.failure, TransferOutcome::Failure::RemoteShortRead);
    QCOMPARE(outcome.bytesReceived, qint64(1024));
    QCOMPARE(outcome.bytesAnnounced, 100 * kMiB);
    QVERIFY2(transferErrorText(outcome).contains("after 1024 of the 104857600 bytes"),
             qPrintable(transferErrorText(outcome)));
    QCOMPARE(windowtesting::readAll(local), QByteArray("the old version"));
    QCOMPARE(folderEntries(m_downloads), QStringList{"short.bin"});
}

void MisbehavingServerTest::resumedBytesThatDifferAreFoundOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fromPartFile");  // or Resume onto a shorter destination
    QTest::newRow("from the part file") << "flaky-after-resume.bin" << true;
    QTest::newRow("onto a shorter destination") << "flaky-after-resume-2.bin" << false;
}

// A resumed download whose new bytes are not the server's (the fixture answers the first resumed
// read of each flaky file with other bytes, and every later read with the true ones; it runs no
// digest tool) is found out by the windows compared before the file is called done: it fails in
// words, and the destination is as it was (a shorter one it went on is cut back to its bytes).
void MisbehavingServerTest::resumedBytesThatDifferAreFoundOut()
{
    QFETCH(QString, name);
    QFETCH(bool, fromPartFile);
    const QString remote = "/files/" + name;
    const QString firstCopy = m_downloads + "/first-copy.bin";
    QVERIFY(download(remote, firstCopy).succeeded());
    const QByteArray firstMiB = windowtesting::readAll(firstCopy).left(int(kMiB));
    QVERIFY(QFile::remove(firstCopy));
    const QString local = m_downloads + "/" + name;
    const QByteArray before = fromPartFile ? QByteArray("the old version") : firstMiB;
    QVERIFY(windowtesting::writeFile(local, before));
    if (fromPartFile)
        QVERIFY(windowtesting::writeFile(localSiblingPath(local, kWholePartSuffix), firstMiB));

    TransferRequest request;
    request.direction = TransferRequest::Direction::Download;
    request.remotePath = remote;
    request.localPath = local;
    request.resumePart = fromPartFile;
    request.onExisting = fromPartFile ? OverwriteChoice::Replace : OverwriteChoice::Resume;
    const TransferOutcome outcome = runTransfer(m_session.sftp(), m_session.session(), request, {}, nullptr);
    QCOMPARE(outcome.failure, TransferOutcome::Failure::ContentMismatch);
    // The first compared window that differs overlaps the bytes the server lied about.
    const qint64 at = outcome.proof.differsAt;
    QVERIFY2(at > kMiB - 64 * 1024 && at < kMiB + 64 * 1024, qPrintable(QString::number(at)));
    QCOMPARE(transferErrorText(outcome), QString("The downloaded file does not match the server's: the 64 KiB at "
                                                 "byte %1 differ. Nothing was saved.").arg(at));
    QCOMPARE(windowtesting::readAll(local), before);
    QCOMPARE(folderEntries(m_downloads), QStringList{name});
}

// Without a size, every report but the last says 0 in all (the bar shows it is busy), and the
// last says the bytes that came.
void MisbehavingServerTest::unknownSizeReportsNoTotal()
{
    QList<QPair<qint64, qint64>> reports;
    const TransferOutcome outcome = download("/files/nosize.bin", m_downloads + "/nosize.bin", false, &reports);
    QVERIFY2(outcome.succeeded(), qPrintable(transferErrorText(outcome)));
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last(), qMakePair(3 * kMiB, 3 * kMiB));
    for (qsizetype i = 0; i + 1 < reports.size(); ++i)
        QCOMPARE(reports.at(i).second, qint64(0));
    QCOMPARE(QFileInfo(m_downloads + "/nosize.bin").size(), 3 * kMiB);
}

void MisbehavingServerTest::nonZipArchiveIsRefused()
{
    const QString folder = m_server.home() + "/Downloads";
    const ArchiveResult made = runArchiveCommand(m_session.session(), folder, folder + ".zip");
    QCOMPARE(made.stage, ArchiveResult::Stage::Ok);
    const QString local = m_downloads + "/Downloads.zip";
    const TransferOutcome outcome = download(folder + ".zip", local, true);
    QCOMPARE(outcome.failure, TransferOutcome::Failure::NotAnArchive);
    QVERIFY2(transferErrorText(outcome).startsWith("The server did not produce a zip archive"),
             qPrintable(transferErrorText(outcome)));
    QCOMPARE(folderEntries(m_downloads), QStringList());
}

// The read times out once; closing the file and the session must not wait the limit again, and
// the next request says at once that the connection is lost.
void MisbehavingServerTest::stalledDownloadEndsWithinTheLimit()
{
    RemoteConnection connection;
    QVERIFY(connectTo(connection));
    QSignalSpy finished(connection.worker(), &SshWorker::transferFinished);
    QSignalSpy lost(connection.worker(), &SshWorker::connectionLost);
    QElapsedTimer clock;
    clock.start();
    TransferRequest request;
    request.direction = TransferRequest::Direction::Download;
    request.remotePath = "/files/stall.bin";
    request.localPath = m_downloads + "/stall.bin";
    connection.transfer(request);
    QVERIFY(finished.wait(kSessionLimitMs * 4));
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY2(elapsedMs < kSessionLimitMs + kMarginMs, qPrintable(QString::number(elapsedMs)));
    const auto outcome = finished.at(0).at(0).value<TransferOutcome>();
    QCOMPARE(outcome.failure, TransferOutcome::Failure::RemoteRead);
    // The connection was given up: the part file stays for a later run to go on from.
    QVERIFY2(folderEntries(m_downloads) == QStringList(".stall.bin.tarnwick-part"),
             qPrintable(folderEntries(m_downloads).join(", ") + " / " + transferErrorText(outcome)));
    QVERIFY(lost.count() == 1 || lost.wait(kMarginMs));
    QVERIFY(!connection.isConnected());

    QSignalSpy listed(connection.worker(), &SshWorker::directoryListed);
    clock.start();
    connection.listDirectory(m_server.home());
    // The answer may come before the wait begins: it needs no network.
    QVERIFY(!listed.isEmpty() || listed.wait(10000));
    // At once: no wait on the network, so well within the limit even on a busy machine.
    QVERIFY2(clock.elapsed() < kSessionLimitMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(listed.at(0).at(0).value<RemoteListing>().connectionLost);
}

// A server that lets the queue sign in again and falls silent again at the same byte: a file
// (whole or in ranges) or a folder job shows each of its three tries and then ends with the box
// of a lost connection.
void MisbehavingServerTest::stalledTransferFailsAfterItsTries_data()
{
    QTest::addColumn<QString>("clicked");  // a file of /files clicked, or else
    QTest::addColumn<QString>("folder");   // a folder fetched as a job
    QTest::addColumn<bool>("inRanges");
    QTest::addColumn<QString>("boxSays");
    QTest::newRow("whole file") << "stall.bin" << "" << false << "/files/stall.bin";
    QTest::newRow("in ranges") << "stall-large.bin" << "" << true << "/files/stall-large.bin";
    QTest::newRow("folder job") << "" << "/stalling" << false << "1 of 2 files arrived";
}

void MisbehavingServerTest::stalledTransferFailsAfterItsTries()
{
    QFETCH(QString, clicked);
    QFETCH(QString, folder);
    QFETCH(bool, inRanges);
    QFETCH(QString, boxSays);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window));
    TransferQueue &queue = window.transfers();
    queue.setStreamCount(2);
    queue.setRangeRamp(false);
    queue.setTimeouts(5000, kSessionLimitMs);
    queue.setReconnectPause(100);
    QStringList states;  // the row's state texts, as they changed
    bool splitSeen = false;
    connect(queue.model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &) {
        const QString state = from.siblingAtColumn(TransferQueue::StateColumn).data().toString();
        if (states.isEmpty() || states.last() != state)
            states << state;
        splitSeen = splitSeen || !queue.items().at(from.row()).segments.isEmpty();
    });
    if (!clicked.isEmpty()) {
        QVERIFY(showRemoteFolder(window, "/files"));
        QAbstractItemView *tree = windowtesting::remoteList(&window);
        answerer.queueAnswer(QMessageBox::Yes);
        windowtesting::clickRow(tree, windowtesting::rowNamed(tree, clicked));
    } else {
        TransferJobRequest job;
        job.direction = TransferRequest::Direction::Download;
        job.sources = QStringList{folder};
        job.destinationFolder = m_downloads;
        queue.enqueue(job);
    }
    const int boxes = clicked.isEmpty() ? 1 : 2;  // a click asks first
    // Four runs that each wait out the session limit, and the pauses between them.
    QVERIFY2(answerer.waitForBoxes(boxes, 8 * kSessionLimitMs + 30000), qPrintable(states.join(" | ")));
    const SeenBox box = answerer.boxes().at(boxes - 1);
    QCOMPARE(box.title, QString("Connection lost"));
    QVERIFY2(box.text.contains(boxSays), qPrintable(box.text));
    const QStringList tries = states.filter("Reconnecting");
    QCOMPARE(QSet<QString>(tries.cbegin(), tries.cend()),
             (QSet<QString>{"Reconnecting (try 1 of 3)…", "Reconnecting (try 2 of 3)…", "Reconnecting (try 3 of 3)…"}));
    QCOMPARE(queue.items().size(), 1);
    QCOMPARE(splitSeen, inRanges);
    QCOMPARE(queue.items().at(0).state, TransferQueue::State::Failed);
    QVERIFY2(states.last().startsWith("Failed: "), qPrintable(states.join(" | ")));
}

// A byte flipped in an encrypted packet on its way (after the sign-in, in a file's data) with
// each kind of cipher: the packet fails its MAC or tag, the connection ends, every try of the
// queue meets the same, and the box says the connection was lost. None of the packet's bytes
// reach the disk: no file is saved, and a part file kept for a later try holds true bytes only.
void MisbehavingServerTest::tamperedPacketEndsTheConnection_data()
{
    QTest::addColumn<QString>("encryption");
    QTest::addColumn<QString>("mac");  // empty with a cipher that authenticates itself
    QTest::newRow("chacha20-poly1305") << "chacha20-poly1305@openssh.com" << "";
    QTest::newRow("aes128-gcm") << "aes128-gcm@openssh.com" << "";
    QTest::newRow("aes128-ctr, hmac-sha2-256") << "aes128-ctr" << "hmac-sha2-256";
    QTest::newRow("aes256-ctr, hmac-sha2-512-etm") << "aes256-ctr" << "hmac-sha2-512-etm@openssh.com";
    QTest::newRow("aes192-cbc, hmac-sha1") << "aes192-cbc" << "hmac-sha1";
}

void MisbehavingServerTest::tamperedPacketEndsTheConnection()
{
    QFETCH(QString, encryption);
    QFETCH(QString, mac);
    // libssh2 1.10 (TARNWICK_SYSTEM_LIBSSH2 on Debian 12) has neither the AEAD ciphers nor -etm MACs.
    if (!libssh2Methods(LIBSSH2_METHOD_CRYPT_SC).contains(encryption)
        || (!mac.isEmpty() && !libssh2Methods(LIBSSH2_METHOD_MAC_SC).contains(mac)))
        QSKIP("the linked libssh2 does not offer this cipher and MAC");
    HostileServerFixture server;
    HostileServerFixture::Options options;
    options.entryCount = 10;
    options.tamperAfterBytes = 256 * 1024;  // each try moves about this much: four take 1 of 4 MiB
    options.encryption = encryption;
    options.mac = mac;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    QVERIFY(server.appendKnownHostsLineTo(m_env.knownHostsPath()));
    // A CBC cipher is offered only when the configuration asks for it, as ssh does.
    const QString config = m_env.home() + "/.ssh/config";
    if (encryption.contains("-cbc"))
        QVERIFY(windowtesting::writeFile(config, "Host *\n  Ciphers " + encryption.toUtf8() + "\n"));
    const auto removeConfig = qScopeGuard([&] { QFile::remove(config); });
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window, server));
    TransferQueue &queue = window.transfers();
    queue.setStreamCount(1);
    queue.setReconnectPause(100);
    QVERIFY(showRemoteFolder(window, "/files"));
    QAbstractItemView *tree = windowtesting::remoteList(&window);
    answerer.queueAnswer(QMessageBox::Yes);
    windowtesting::clickRow(tree, windowtesting::rowNamed(tree, "big-normal.bin"));

    QVERIFY2(answerer.waitForBoxes(2, 120000), qPrintable(server.log()));
    const SeenBox box = answerer.boxes().at(1);
    QCOMPARE(box.title, QString("Connection lost"));
    QVERIFY2(box.text.contains("/files/big-normal.bin did not finish"), qPrintable(box.text));
    // Every try met the flipped packet; a try that kept true bytes in the part file and got
    // further with them has all its tries again, so there may be more than the three.
    const int tampered = server.log().count("tampered ");
    QVERIFY2(tampered >= TransferQueue::kReconnectTries + 1, qPrintable(QString::number(tampered)));
    QCOMPARE(queue.items().at(0).state, TransferQueue::State::Failed);
    const QStringList left = folderEntries(m_downloads);
    QVERIFY2(left.isEmpty() || left == QStringList(".big-normal.bin.tarnwick-part"), qPrintable(left.join(", ")));
    if (!left.isEmpty()) {
        QFile part(m_downloads + '/' + left.at(0));
        QVERIFY(part.open(QIODevice::ReadOnly));
        const QByteArray kept = part.readAll();
        QVERIFY2(kept.size() < 4 * kMiB && kept == HostileServerFixture::patternContent(0, kept.size()),
                 qPrintable(QString::number(kept.size())));
    }
}

// A file that ends long before its announced size, fetched in ranges: the box names the file's
// size and the range only as where it ended, and nothing is saved.
void MisbehavingServerTest::shortFileInRangesNamesItsSize()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window));
    window.transfers().setStreamCount(2);
    window.transfers().setRangeRamp(false);
    TransferRequest request;
    request.direction = TransferRequest::Direction::Download;
    request.remotePath = "/files/short.bin";
    request.localPath = m_downloads + "/short.bin";
    window.transfers().enqueue(request);
    QVERIFY(answerer.waitForBoxes(1, 30000));
    const QString text = answerer.boxes().at(0).text;
    QVERIFY2(text.contains("the server announced 104,857,600 bytes for the file, but the range from byte "), qPrintable(text));
    QVERIFY(QTest::qWaitFor([&] { return folderEntries(m_downloads).isEmpty(); }, 10000));
}

// libssh2 reads any amount of text before the server's greeting, one byte at a time, and its
// own limit counts only while it waits; the whole handshake has one deadline.
void MisbehavingServerTest::bannerFloodEndsWithinTheLimit_data()
{
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QList<int>>("endings");
    // A slow flood leaves libssh2 time to wait, and its own limit ends it; a fast one never
    // lets it wait, and only the deadline ends it.
    QTest::newRow("1 KiB every 10 ms") << 10 << QList<int>{int(ConnectError::HandshakeTimeout), int(ConnectError::HandshakeDeadline)};
    QTest::newRow("as fast as it is read") << 0 << QList<int>{int(ConnectError::HandshakeDeadline)};
}

void MisbehavingServerTest::bannerFloodEndsWithinTheLimit()
{
    QFETCH(int, pauseMs);
    QFETCH(QList<int>, endings);
    HostileServerFixture flood;
    HostileServerFixture::Options options;
    options.bannerFloodBytes = 100 * kMiB;
    options.floodPauseMs = pauseMs;
    options.boundSeconds = 60;
    QVERIFY2(flood.start(options), qPrintable(flood.errorString()));
    RemoteConnection connection;
    connection.setTimeouts(5000, kSessionLimitMs);
    QSignalSpy failed(connection.worker(), &SshWorker::connectFailed);
    ConnectRequest request;
    request.host = flood.host();
    request.port = flood.port();
    request.user = "nobody";
    request.knownHostsPath = m_env.knownHostsPath();
    QElapsedTimer clock;
    clock.start();
    connection.connectToServer(request);
    QVERIFY(failed.wait(kSessionLimitMs * 4));
    QVERIFY2(clock.elapsed() < kSessionLimitMs + kMarginMs, qPrintable(QString::number(clock.elapsed())));
    const auto failure = failed.at(0).at(0).value<ConnectFailure>();
    QVERIFY2(endings.contains(int(failure.error)), qPrintable(QString::number(int(failure.error))));
    QVERIFY(connectFailureMessage(failure).text.contains("within 3 seconds"));
}

// A server that sends its identification line and then nothing for 40 s: every attempt ends at
// the handshake's 30 s limit (libssh2's own wait, or the cut two seconds after it), never when
// the server finally closes. Five attempts at once, each over its own connection.
void MisbehavingServerTest::silenceAfterTheGreetingEndsAtTheLimit()
{
    constexpr int kLimitMs = 30000;
    constexpr int kAttempts = 5;
    constexpr qint64 kLatestEndMs = 36000;  // the server says nothing until 40 s have passed
    HostileServerFixture silent;
    HostileServerFixture::Options options;
    options.stallAfterBannerSeconds = 40;
    options.boundSeconds = 60;
    QVERIFY2(silent.start(options), qPrintable(silent.errorString()));
    std::vector<std::unique_ptr<RemoteConnection>> connections;
    std::vector<std::unique_ptr<QSignalSpy>> failures;
    QList<qint64> endedAtMs(kAttempts, -1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kAttempts; ++i) {
        connections.push_back(std::make_unique<RemoteConnection>());
        RemoteConnection &connection = *connections.back();
        connection.setTimeouts(5000, kLimitMs);
        failures.push_back(std::make_unique<QSignalSpy>(connection.worker(), &SshWorker::connectFailed));
        connect(connection.worker(), &SshWorker::connectFailed, this, [&endedAtMs, &clock, i] {
            endedAtMs[i] = clock.elapsed();
        });
        ConnectRequest request;
        request.host = silent.host();
        request.port = silent.port();
        request.user = "nobody";
        request.knownHostsPath = m_env.knownHostsPath();
        connection.connectToServer(request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!endedAtMs.contains(-1), 60000);
    for (int i = 0; i < kAttempts; ++i) {
        const auto failure = failures[i]->at(0).at(0).value<ConnectFailure>();
        const QString text = connectFailureMessage(failure).text;
        QVERIFY2(endedAtMs[i] < kLatestEndMs, qPrintable(QString("attempt %1 ended after %2 ms: %3")
                                                            .arg(i).arg(endedAtMs[i]).arg(text)));
        QVERIFY2(failure.error == ConnectError::HandshakeTimeout || failure.error == ConnectError::HandshakeDeadline,
                 qPrintable(text));
        QVERIFY2(text.contains("within 30 seconds"), qPrintable(text));
    }
}

// A name no local file can take never becomes one by being cut: a folder job (a drag, "Download
// to…") and a single transfer both end in words that name it, before anything local is looked
// at or asked about, and the person's own Downloads/nul stays as it was, with no part file.
void MisbehavingServerTest::unsaveableNameIsNeverCutToFit_data()
{
    addUnsaveableNames();
}

void MisbehavingServerTest::unsaveableNameIsNeverCutToFit()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(QString, why);
    QVERIFY(windowtesting::writeFile(m_downloads + "/nul", kOwnNul));
    const QString remote = remoteString("/unsaveable/" + name);
    const QString downloadsParent = QFileInfo(m_downloads).path();
    const QStringList aboveBefore = folderEntries(downloadsParent);

    TransferJobRequest job;
    job.direction = TransferRequest::Direction::Download;
    job.sources = {remote};
    job.sourceNames = {remoteString(name)};
    job.destinationFolder = m_downloads;
    const TransferJobResult result = runTransferJob(
        JobConnection{m_session.session(), m_session.sftp(), m_session.socketDescriptor(), 30000}, job, JobCallbacks());
    QCOMPARE(result.filesDone, qint64(0));
    QCOMPARE(result.problems.size(), 1);
    QCOMPARE(result.problems.at(0).kind, TransferJobProblem::Kind::UnsafeName);
    QVERIFY2(jobProblemText(result.problems.at(0)).startsWith("/unsaveable/" + shown + ": "),
             qPrintable(jobProblemText(result.problems.at(0))));

    // A single transfer sees only its local path, where a "/" would be a folder: the other four.
    if (!name.contains('/')) {
        for (const bool ask : {true, false}) {
            TransferRequest request;
            request.direction = TransferRequest::Direction::Download;
            request.remotePath = remote;
            request.localPath = childPath(m_downloads, remoteString(name));
            request.askBeforeReplacing = ask;
            int questions = 0;
            const TransferOutcome outcome = runTransferAsking(
                m_session.sftp(), m_session.session(), request, TransferStep{}, {},
                [&questions](const OverwriteQuestion &) { ++questions; return OverwriteAnswer{}; }, nullptr);
            QCOMPARE(outcome.failure, TransferOutcome::Failure::UnusableLocalName);
            QCOMPARE(transferErrorText(outcome),
                     "\"" + shown + "\" cannot be saved in " + m_downloads + " under that name: " + why
                         + ". Nothing was saved.");
            QCOMPARE(questions, 0);
        }
    }
    QCOMPARE(windowtesting::readAll(m_downloads + "/nul"), kOwnNul);
    QCOMPARE(folderEntries(m_downloads), QStringList{"nul"});
    QCOMPARE(folderEntries(downloadsParent), aboveBefore);
}

// A click on such a name says so at once, naming it as the list shows it: no "Download file"
// question, no question about Downloads/nul, nothing queued, nothing written.
void MisbehavingServerTest::unsaveableNameIsRefusedBeforeAnyQuestion_data()
{
    addUnsaveableNames();
}

void MisbehavingServerTest::unsaveableNameIsRefusedBeforeAnyQuestion()
{
    QFETCH(QString, shown);
    QFETCH(QString, why);
    QVERIFY(windowtesting::writeFile(m_downloads + "/nul", kOwnNul));
    MessageBoxAnswerer answerer;
    QStringList otherDialogs;
    answerer.setOtherModalHandler([&otherDialogs](QWidget *widget) {
        otherDialogs << widget->metaObject()->className();
        widget->close();
        return true;
    });
    MainWindow window;
    QVERIFY(signIn(window));
    QVERIFY(showRemoteFolder(window, "/unsaveable"));
    QAbstractItemView *tree = windowtesting::remoteList(&window);
    const QModelIndex row = windowtesting::rowNamed(tree, shown);
    QVERIFY2(row.isValid(), qPrintable(windowtesting::rowNames(tree).join(" | ")));
    windowtesting::clickRow(tree, row);
    QVERIFY(answerer.waitForBoxes(1));
    QTest::qWait(300);
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().at(0).title, QString("Download"));
    QCOMPARE(answerer.boxes().at(0).text, "\"" + shown + "\" cannot be saved in " + m_downloads
                                              + " under that name: " + why + ". Nothing was downloaded.");
    QCOMPARE(otherDialogs, QStringList());
    QVERIFY(window.transfers().items().isEmpty());
    QCOMPARE(windowtesting::readAll(m_downloads + "/nul"), kOwnNul);
    QCOMPARE(folderEntries(m_downloads), QStringList{"nul"});
}

// Rows dragged onto the local list carry the names the list showed, so a name with "/" is not
// taken for the part after it: the job's summary names every such row, and nothing is written.
void MisbehavingServerTest::unsaveableNamesDraggedOutAreReportedByName()
{
    QVERIFY(windowtesting::writeFile(m_downloads + "/nul", kOwnNul));
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window));
    QAbstractItemView *local = windowtesting::localList(&window);
    QTRY_VERIFY(windowtesting::hasRow(local, QFileInfo(m_downloads).fileName()));
    QVERIFY(showRemoteFolder(window, "/unsaveable"));
    QAbstractItemView *remote = windowtesting::remoteList(&window);
    const QStringList dragged{"nul\\x00byte", "sub/nul", QString(300, 'n')};
    QVERIFY(windowtesting::selectRows(remote, dragged));
    const std::unique_ptr<QMimeData> data(remote->findChild<TransferDragDrop *>()->mimeDataForSelection());
    QVERIFY(data);
    const QModelIndex downloads = windowtesting::rowNamed(local, QFileInfo(m_downloads).fileName());
    QVERIFY(windowtesting::dropOn(local, data.get(), windowtesting::pointOnRow(local, downloads)));
    QVERIFY(answerer.waitForBoxes(1, 30000));
    const QString summary = answerer.boxes().at(0).text;
    for (const QString &name : dragged)
        QVERIFY2(summary.contains("/unsaveable/" + name + ": the server gave a name that cannot be used"),
                 qPrintable(summary));
    QCOMPARE(windowtesting::readAll(m_downloads + "/nul"), kOwnNul);
    QCOMPARE(folderEntries(m_downloads), QStringList{"nul"});
}

// An account locked into "/" (a chrooted SFTP account): its home lists as "/", and a click, a
// Delete and a Rename of a file there ask the server for "/name". The fixture answers "no such
// file" to a path that starts with exactly two slashes, and logs every path it was asked for.
void MisbehavingServerTest::rootHomeJoinsNamesWithOneSlash_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("request");  // the log line of the request that did it
    QTest::addColumn<int>("boxes");        // the action's question, and a download's result
    QTest::newRow("download by a click") << "download" << "first.bin" << "open /first.bin" << 2;
    QTest::newRow("delete") << "delete" << "second.bin" << "remove /second.bin" << 1;
    QTest::newRow("rename") << "rename" << "third.bin" << "rename /third.bin /renamed.bin" << 0;
}

void MisbehavingServerTest::rootHomeJoinsNamesWithOneSlash()
{
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(QString, request);
    QFETCH(int, boxes);
    HostileServerFixture chrooted;
    HostileServerFixture::Options options;
    options.entryCount = 10;
    options.home = "/";
    QVERIFY2(chrooted.start(options), qPrintable(chrooted.errorString()));
    QVERIFY(chrooted.appendKnownHostsLineTo(m_env.knownHostsPath()));
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    windowtesting::fillLogin(&window, chrooted);
    windowtesting::clickConnect(&window);
    QVERIFY(windowtesting::waitForRemoteListing(&window, "/"));
    QAbstractItemView *tree = windowtesting::remoteList(&window);
    QTRY_VERIFY(windowtesting::hasRow(tree, name));
    QCOMPARE(windowtesting::pathOf(windowtesting::rowNamed(tree, name)), "/" + name);

    if (action == "download") {
        answerer.queueAnswer(QMessageBox::Yes);
        windowtesting::clickRow(tree, windowtesting::rowNamed(tree, name));
        QVERIFY(answerer.waitForBoxes(2));
        QCOMPARE(answerer.boxes().at(0).text, downloadFileQuestion("/" + name).text);
        QCOMPARE(answerer.boxes().at(1).text, QString("File downloaded successfully!"));
        QCOMPARE(windowtesting::readAll(m_downloads + "/" + name), HostileServerFixture::patternContent(0, 1024));
    } else if (action == "delete") {
        QVERIFY(windowtesting::selectRows(tree, {name}));
        tree->setFocus();
        answerer.queueAnswer(QMessageBox::Yes);
        QTest::keyClick(tree, Qt::Key_Delete);
        QVERIFY(answerer.waitForBoxes(1));
        QVERIFY2(answerer.boxes().at(0).text.contains(" /" + name), qPrintable(answerer.boxes().at(0).text));
        QTRY_VERIFY_WITH_TIMEOUT(!windowtesting::hasRow(tree, name), 20000);
    } else {
        QVERIFY(windowtesting::selectRows(tree, {name}));
        tree->setFocus();
        answerer.setOtherModalHandler([](QWidget *widget) {
            auto *dialog = qobject_cast<QInputDialog *>(widget);
            if (!dialog)
                return false;
            dialog->setTextValue("renamed.bin");
            dialog->accept();
            return true;
        });
        QTest::keyClick(tree, Qt::Key_F2);
        QTRY_VERIFY_WITH_TIMEOUT(windowtesting::hasRow(tree, "renamed.bin") && !windowtesting::hasRow(tree, name),
                                 20000);
    }
    QVERIFY2(chrooted.log().contains(request.toUtf8() + '\n'), chrooted.log().constData());
    QVERIFY2(!chrooted.log().contains(" //"), chrooted.log().constData());
    // Nothing went wrong on the way: no box beyond those the action shows when it goes well.
    QTest::qWait(200);
    QCOMPARE(answerer.boxes().size(), boxes);
}

// A listing that never ends stops at the most rows a listing holds, with its warning; the window
// answers all along. The limit is lowered here so the test stays short; the benchmark lists a
// folder of a million entries up to the real limit.
void MisbehavingServerTest::endlessListingStopsAndWindowAnswers()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    constexpr int kLimit = 20000;
    window.connection().setListingLimit(kLimit);
    QVERIFY(signIn(window));

    QAbstractItemView *tree = windowtesting::remoteList(&window);
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
    });
    QSignalSpy listed(window.connection().worker(), &SshWorker::directoryListed);
    const QModelIndex row = windowtesting::rowNamed(tree, "endless");
    QVERIFY(row.isValid());
    sinceTick.start();
    ticker.start(10);
    QElapsedTimer firstRow;
    firstRow.start();
    windowtesting::clickRow(tree, row);
    QVERIFY(QTest::qWaitFor([&] { return windowtesting::hasRow(tree, "e1"); }, 20000));
    qInfo("first row after %lld ms", firstRow.elapsed());
    QVERIFY(listed.wait(120000));
    ticker.stop();
    QVERIFY(answerer.waitForBoxes(1, 20000));
    QCOMPARE(answerer.boxes().at(0).title, QString("Listing Stopped"));
    QVERIFY2(answerer.boxes().at(0).text.contains("20000 entries"), qPrintable(answerer.boxes().at(0).text));
    QCOMPARE(windowtesting::rowCount(tree), kLimit);
    QVERIFY2(longestGapMs < 1000, qPrintable(QString::number(longestGapMs)));
}

// A listing that never ends can be left at any moment: by Escape, by going to another folder or
// by closing the window. The reading stops at once and no box comes; the session goes on.
void MisbehavingServerTest::endlessListingIsLeft_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("another folder") << "folder";
    QTest::newRow("closing the window") << "close";
}

void MisbehavingServerTest::endlessListingIsLeft()
{
    QFETCH(QString, how);
    MessageBoxAnswerer answerer;
    auto window = std::make_unique<MainWindow>();
    window->connection().setListingLimit(100 * kMostListingEntries);  // only leaving ends it here
    window->show();
    QVERIFY(signIn(*window));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QAbstractItemView *tree = windowtesting::remoteList(window.get());
    QSignalSpy listed(window->connection().worker(), &SshWorker::directoryListed);
    windowtesting::clickRow(tree, windowtesting::rowNamed(tree, "endless"));
    QVERIFY(QTest::qWaitFor([&] { return windowtesting::rowCount(tree) > 2000; }, 20000));

    QElapsedTimer clock;
    clock.start();
    if (how == "close") {
        window.reset();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(answerer.boxes().isEmpty());
        return;
    }
    const auto typeHomeFolder = [&] {
        QLineEdit *pathLine = windowtesting::pathLine(tree);
        tree->setFocus();
        QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
        pathLine->clear();
        QTest::keyClicks(pathLine, m_server.home());
        QTest::keyClick(pathLine, Qt::Key_Return);
    };
    if (how == "escape")
        QTest::keyClick(window.get(), Qt::Key_Escape);
    else
        typeHomeFolder();
    QVERIFY(!listed.isEmpty() || listed.wait(5000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(listed.at(0).at(0).value<RemoteListing>().left);
    if (how == "escape") {
        // The rows so far stay, and no more come.
        QTest::qWait(300);
        const int rows = windowtesting::rowCount(tree);
        QVERIFY(rows > 2000);
        QTest::qWait(300);
        QCOMPARE(windowtesting::rowCount(tree), rows);
        QVERIFY(windowtesting::hasRow(tree, "e1"));
    }
    // The session goes on: its home lists (again, after Escape).
    if (how == "escape")
        typeHomeFolder();
    QVERIFY(windowtesting::waitForRemoteListing(window.get(), m_server.home() + "/"));
    QVERIFY(windowtesting::hasRow(tree, "endless"));
    QVERIFY(answerer.boxes().isEmpty());
}

QTEST_MAIN(MisbehavingServerTest)
#include "tst_misbehavingserver.moc"

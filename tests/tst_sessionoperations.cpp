// Requests that run as operations on the connection's one session, through the connection,
// against the real sshd: a file's state (size, date, the server's digest) for the cases an
// edit's check meets, the file operations' outcomes, and a listing and a count answered whole
// while the server still digests a large file for an earlier request on the same session.

#include "connection/remoteconnection.h"
#include "connection/sshworker.h"

#include <libssh2_sftp.h>
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "windowtesting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// The number of empty files in "many". A count must give exactly this number, a listing two more.
constexpr int kManyFiles = 20000;

// Opening for writing only empties a file that is already there, so a test can call this again for
// the same path. False means the file did not open or took fewer bytes than given.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// The server and its home are made once and shared by all tests, while init and cleanup give every
// data row its own connection. A test sends a request through the connection, waits on a signal
// spy for the reply, and compares it with files it can read directly, because the server's home is
// a local folder.
class SessionOperationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileStateIsRead_data();
    void fileStateIsRead();
    void listingAnsweredWhileADigestRuns();
    void fileOperationEndsAsItShould_data();
    void fileOperationEndsAsItShould();
    void countAnsweredWhileADigestRuns();
    void leftListingLeavesTheDigestRunning();
    void archiveEndsAsItShould_data();
    void archiveEndsAsItShould();

private:
    TestEnvironment m_env;
    SshdFixture m_sshd;
    // Declared last, so it is destroyed first, while the server and the environment still exist.
    std::unique_ptr<RemoteConnection> m_connection;
};

// Runs once before the tests; if a check here fails, Qt Test runs none of them.
void SessionOperationsTest::initTestCase()
{
    // The spies keep signal arguments as QVariant, so these types must be known to Qt's meta-type
    // system.
    qRegisterMetaType<RemoteFileState>();
    qRegisterMetaType<ArchiveResult>();
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    const QString home = m_sshd.home();
    QVERIFY(writeFile(home + "/plain.txt", "some text\n"));
    QVERIFY(writeFile(home + "/it's a name with spaces", QByteArray(100000, 'q')));
    QVERIFY(writeFile(home + "/empty", QByteArray()));
    QVERIFY(QDir().mkpath(home + "/folder"));
    QVERIFY(QDir().mkpath(home + "/many"));
    for (int i = 0; i < kManyFiles; ++i) {
        const int fd = ::open(QFile::encodeName(home + QStringLiteral("/many/f%1").arg(i)).constData(),
                              O_WRONLY | O_CREAT, 0644);
        // Each descriptor is closed in the same pass, otherwise 20,000 files would run into the
        // limit on open ones.
        QVERIFY(fd >= 0 && ::close(fd) == 0);
    }
    // Sparse: two gibibytes the server reads for its digest, a few seconds of work for it.
    QFile large(home + "/large.bin");
    // The LL makes this a 64-bit product: 2 * 1024 * 1024 * 1024 is 2147483648, one more than a
    // 32-bit int holds.
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(2LL * 1024 * 1024 * 1024));
    large.close();
    // Comes after all the files are made, so that the call finds the tree complete.
    m_sshd.giveToUser(home);
    // Must come before the first login, since init hands the known-hosts path of the same
    // environment to the connection.
    QVERIFY(windowtesting::trustHost(m_env, m_sshd));
}

// Qt Test calls this before every data row, so a connection one row has spoilt cannot affect the
// next.
void SessionOperationsTest::init()
{
    m_connection = std::make_unique<RemoteConnection>();
    // The spy is in place before the connection starts, so the signal cannot be missed.
    QSignalSpy connected(m_connection->worker(), &SshWorker::connected);
    m_connection->connectToServer(passwordLoginTo(m_sshd, m_env.knownHostsPath()));
    QVERIFY(connected.wait(30000));
}

void SessionOperationsTest::cleanup()
{
    // The lambda that the left-listing test connects to this object refers to that test's local
    // variables; destroying the sender here ends that connection too.
    m_connection.reset();
}

void SessionOperationsTest::fileStateIsRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("plain file") << "plain.txt" << true << QByteArray("some text\n");
    QTest::newRow("quote and spaces in the name") << "it's a name with spaces" << true << QByteArray(100000, 'q');
    // An empty file is found and has a digest, the 32-byte hash of no bytes. Only a file that is
    // not found has an empty one.
    QTest::newRow("empty file") << "empty" << true << QByteArray();
    // The folder exists but is still reported as not found, because only a file has a state to
    // compare.
    QTest::newRow("folder") << "folder" << false << QByteArray();
    QTest::newRow("missing") << "not there" << false << QByteArray();
}

void SessionOperationsTest::fileStateIsRead()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(QByteArray, content);
    QSignalSpy read(m_connection->worker(), &SshWorker::fileStateRead);
    const QString path = m_sshd.home() + "/" + name;
    const quint64 id = m_connection->readFileState(path);
    QVERIFY(read.wait(30000));
    const auto state = read.takeFirst().at(0).value<RemoteFileState>();
    // The id returned by the request ties the reply to it.
    QCOMPARE(state.id, id);
    QCOMPARE(state.path, path);
    QCOMPARE(state.found, found);
    // A missing file is an ordinary answer and must not look like a broken connection.
    QVERIFY(!state.connectionLost);
    if (!found) {
        QVERIFY(state.sha256.isEmpty());
        return;
    }
    QCOMPARE(state.size, qint64(content.size()));
    // QFileInfo reads the date from the same file on disk. Both sides are whole seconds since the
    // epoch.
    QCOMPARE(state.modified, QFileInfo(path).lastModified().toSecsSinceEpoch());
    // The digest is compared as raw bytes, 32 of them, not as hex text.
    QCOMPARE(state.sha256, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
}

// The digest of two gibibytes keeps the server busy for seconds; a listing of 20,000 rows asked
// for after it is answered whole before the digest comes, then the digest comes too.
void SessionOperationsTest::listingAnsweredWhileADigestRuns()
{
    QSignalSpy read(m_connection->worker(), &SshWorker::fileStateRead);
    QSignalSpy listed(m_connection->worker(), &SshWorker::directoryListed);
    qsizetype rows = 0;
    // Rows arrive in batches before the signal that ends the listing. With this object as context
    // the lambda runs in the test's thread, so the counter needs no lock. Each batch is answered
    // with rowsShown.
    connect(m_connection->worker(), &SshWorker::directoryRows, this, [&](const RemoteRows &batch) {
        rows += batch.entries.size();
        m_connection->rowsShown();
    });
    // The digest must be asked for first: only then does a listing that ends before it show that
    // the two overlap.
    m_connection->readFileState(m_sshd.home() + "/large.bin");
    const quint64 listing = m_connection->listDirectory(m_sshd.home() + "/many");
    QVERIFY(listed.wait(60000));
    QVERIFY2(read.isEmpty(), "the listing waited for the digest");
    const auto result = listed.takeFirst().at(0).value<RemoteListing>();
    QCOMPARE(result.id, listing);
    QVERIFY2(result.incompleteError.isEmpty(), qPrintable(result.incompleteError));
    // The folder holds 20,000 files, and the entries "." and ".." that an SFTP server also sends
    // make 20,002. The rows counted from the batches must agree with the total in the result.
    QCOMPARE(result.entryCount, qsizetype(kManyFiles + 2));
    QCOMPARE(rows, qsizetype(kManyFiles + 2));

    QVERIFY(read.wait(240000));
    const auto state = read.takeFirst().at(0).value<RemoteFileState>();
    QVERIFY(state.found);
    QCOMPARE(state.size, 2LL * 1024 * 1024 * 1024);
    // Only the length is checked here; the contents of digests are compared in fileStateIsRead, on
    // small files.
    QCOMPARE(state.sha256.size(), 32);
}

using Kind = RemoteFileRequest::Kind;
using Problem = RemoteFileResult::Problem;

// Each case works in a fresh folder "ops" of the home: a.txt ("alpha"), b.txt ("beta"), a folder
// "sub" holding two files and an empty folder, and a link to a.txt.
void SessionOperationsTest::fileOperationEndsAsItShould_data()
{
    // Kind and problem travel as int and are cast where they are used, so the table needs only
    // types Qt Test can store and print.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("newPath");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<int>("problem");
    QTest::addColumn<bool>("destinationExists");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<qint64>("folders");
    QTest::addColumn<QStringList>("after");  // the names left in "ops", sorted

    // The names as set up, expected again wherever an operation fails or only counts.
    const QStringList all{"a.txt", "b.txt", "link", "sub"};
    QTest::newRow("new folder") << int(Kind::MakeFolder) << QStringList{"new"} << QString() << false << true
                                << int(Problem::None) << false << qint64(0) << qint64(0)
                                << QStringList{"a.txt", "b.txt", "link", "new", "sub"};
    QTest::newRow("new folder over a file") << int(Kind::MakeFolder) << QStringList{"a.txt"} << QString() << false
                                            << false << int(Problem::AlreadyExists) << false << qint64(0) << qint64(0)
                                            << all;
    QTest::newRow("rename") << int(Kind::Rename) << QStringList{"a.txt"} << "c.txt" << false << true
                            << int(Problem::None) << false << qint64(0) << qint64(0)
                            << QStringList{"b.txt", "c.txt", "link", "sub"};
    // Not a success, yet no problem either: destinationExists alone says why nothing was done, so
    // a caller has to look at it before treating the result as an error.
    QTest::newRow("rename onto a file, not told to replace")
        << int(Kind::Rename) << QStringList{"a.txt"} << "b.txt" << false << false << int(Problem::None) << true
        << qint64(0) << qint64(0) << all;
    QTest::newRow("rename replacing a file") << int(Kind::Rename) << QStringList{"a.txt"} << "b.txt" << true << true
                                             << int(Problem::None) << false << qint64(0) << qint64(0)
                                             << QStringList{"b.txt", "link", "sub"};
    // Permission to replace covers files only. The folder stays, and so does a.txt.
    QTest::newRow("rename onto a folder") << int(Kind::Rename) << QStringList{"a.txt"} << "sub" << true << false
                                          << int(Problem::FolderNotReplaced) << false << qint64(0) << qint64(0) << all;
    QTest::newRow("rename of what is not there") << int(Kind::Rename) << QStringList{"nothing"} << "c.txt" << false
                                                 << false << int(Problem::Server) << false << qint64(0) << qint64(0)
                                                 << all;
    // Files: "one" and "two" in sub, the link and a.txt, which makes 4. Folders: sub itself and
    // sub/empty, which makes 2. Following the link would not change the sum, but it is one entry,
    // not its target.
    QTest::newRow("count, a link as a file") << int(Kind::Count) << QStringList{"sub", "link", "a.txt"} << QString()
                                             << false << true << int(Problem::None) << false << qint64(4) << qint64(2)
                                             << all;
    // The link goes and a.txt, its target, stays. Three files are counted, "one", "two" and the
    // link, and two folders, sub and sub/empty.
    QTest::newRow("delete") << int(Kind::Delete) << QStringList{"sub", "link"} << QString() << false << true
                            << int(Problem::None) << false << qint64(3) << qint64(2)
                            << QStringList{"a.txt", "b.txt"};
    QTest::newRow("delete of what is not there") << int(Kind::Delete) << QStringList{"nothing"} << QString() << false
                                                 << false << int(Problem::Server) << false << qint64(0) << qint64(0)
                                                 << all;
}

void SessionOperationsTest::fileOperationEndsAsItShould()
{
    QFETCH(int, kind);
    QFETCH(QStringList, paths);
    QFETCH(QString, newPath);
    QFETCH(bool, replace);
    QFETCH(bool, succeeded);
    QFETCH(int, problem);
    QFETCH(bool, destinationExists);
    QFETCH(qint64, files);
    QFETCH(qint64, folders);
    QFETCH(QStringList, after);

    const QString ops = m_sshd.home() + "/ops";
    // Clears what the row before left, such as a renamed file, so rows can run alone or in any
    // order.
    QDir(ops).removeRecursively();
    QVERIFY(QDir().mkpath(ops + "/sub/empty"));
    QVERIFY(writeFile(ops + "/a.txt", "alpha"));
    QVERIFY(writeFile(ops + "/b.txt", "beta"));
    QVERIFY(writeFile(ops + "/sub/one", "1"));
    QVERIFY(writeFile(ops + "/sub/two", "2"));
    // The target is relative, so the link points to the a.txt beside it and dangles once that file
    // is renamed.
    QVERIFY(QFile::link("a.txt", ops + "/link"));
    m_sshd.giveToUser(ops);

    RemoteFileRequest request;
    request.kind = Kind(kind);
    for (const QString &path : std::as_const(paths))
        request.paths << ops + "/" + path;
    // Kinds that take no second path leave newPath as the request was made, instead of getting the
    // bare folder.
    if (!newPath.isEmpty())
        request.newPath = ops + "/" + newPath;
    request.replaceExisting = replace;
    QSignalSpy finished(m_connection.get(), &RemoteConnection::fileOperationFinished);
    // The id is read from the request that comes back, not from the one passed in.
    const RemoteFileRequest sent = m_connection->fileOperation(request);
    QVERIFY(finished.wait(30000));
    const auto result = finished.takeFirst().at(0).value<RemoteFileResult>();
    QCOMPARE(result.request.id, sent.id);
    QCOMPARE(result.succeeded, succeeded);
    QCOMPARE(int(result.problem), problem);
    QCOMPARE(result.destinationExists, destinationExists);
    QCOMPARE(result.files, files);
    QCOMPARE(result.folders, folders);
    QVERIFY(!result.connectionLost);
    // In the table only the rows that name "nothing" end this way. The libssh2 code says merely
    // that the SFTP server refused; the reason is in the separate status, which is valid only when
    // hasSftpStatus is set. The failed path must be the source, not the new name.
    if (result.problem == Problem::Server) {
        QCOMPARE(result.error.code, LIBSSH2_ERROR_SFTP_PROTOCOL);
        QVERIFY(result.error.hasSftpStatus);
        QCOMPARE(result.error.sftpStatus, static_cast<unsigned long>(LIBSSH2_FX_NO_SUCH_FILE));
        QCOMPARE(result.failedPath, ops + "/nothing");
    }
    // QDir::System is needed for the link: after a rename of a.txt it points nowhere, and QDir
    // leaves broken links out without that flag.
    QCOMPARE(QDir(ops).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name), after);
    // Names alone do not show which file survived: after replacing, b.txt must hold "alpha", not
    // its old "beta".
    if (request.kind == Kind::Rename && succeeded) {
        QFile renamed(request.newPath);
        QVERIFY(renamed.open(QIODevice::ReadOnly));
        QCOMPARE(renamed.readAll(), QByteArray("alpha"));
    }
}

// A count of 20,000 files asked for after the digest of two gibibytes is answered before it.
void SessionOperationsTest::countAnsweredWhileADigestRuns()
{
    // These spies watch the connection itself, not its worker, so the test also covers the signals
    // as the connection gives them out.
    QSignalSpy read(m_connection.get(), &RemoteConnection::fileStateRead);
    QSignalSpy finished(m_connection.get(), &RemoteConnection::fileOperationFinished);
    m_connection->readFileState(m_sshd.home() + "/large.bin");
    RemoteFileRequest count;
    count.kind = Kind::Count;
    count.paths = {m_sshd.home() + "/many"};
    m_connection->fileOperation(count);
    QVERIFY(finished.wait(60000));
    // Checked as soon as the count ends; later the digest would be there in either case.
    QVERIFY2(read.isEmpty(), "the count waited for the digest");
    const auto result = finished.takeFirst().at(0).value<RemoteFileResult>();
    QVERIFY(result.succeeded);
    QCOMPARE(result.files, qint64(kManyFiles));
    // The folder asked about counts as one itself. Unlike the listing, the count has no "." and
    // "..", so the files come to exactly 20,000.
    QCOMPARE(result.folders, qint64(1));
    QVERIFY(read.wait(240000));
    QVERIFY(read.takeFirst().at(0).value<RemoteFileState>().found);
}

// A listing left at its first rows ends as left, before the digest asked for ahead of it, and
// the digest still comes whole.
void SessionOperationsTest::leftListingLeavesTheDigestRunning()
{
    QSignalSpy read(m_connection.get(), &RemoteConnection::fileStateRead);
    QSignalSpy listed(m_connection.get(), &RemoteConnection::directoryListed);
    bool left = false;
    // Only the first batch leaves the listing; the flag keeps a batch that still comes after it
    // from leaving a second time. Every batch is still answered with rowsShown.
    connect(m_connection.get(), &RemoteConnection::directoryRows, this, [&](const RemoteRows &) {
        if (!left)
            m_connection->leaveListing();
        left = true;
        m_connection->rowsShown();
    });
    m_connection->readFileState(m_sshd.home() + "/large.bin");
    const quint64 listing = m_connection->listDirectory(m_sshd.home() + "/many");
    QVERIFY(listed.wait(60000));
    QVERIFY2(read.isEmpty(), "the listing waited for the digest");
    const auto result = listed.takeFirst().at(0).value<RemoteListing>();
    QCOMPARE(result.id, listing);
    // A listing that was left still ends with directoryListed, marked as left and not as a lost
    // connection, so whoever waits for the end gets one.
    QVERIFY(result.left);
    QVERIFY(!result.connectionLost);
    // Fewer than the full 20,002 entries shows that the listing really stopped on the way and was
    // not merely marked at its end.
    QVERIFY(result.entryCount < kManyFiles + 2);
    QVERIFY(read.wait(240000));
    const auto state = read.takeFirst().at(0).value<RemoteFileState>();
    QVERIFY(state.found);
    QCOMPARE(state.sha256.size(), 32);
    // Leaving one request must not cost the others their connection.
    QVERIFY(!state.connectionLost);
}

// A folder zipped on the server through the connection: an old archive in the way is replaced,
// a path with "." and ".." is zipped under its real path, a missing folder is zip's failure.
void SessionOperationsTest::archiveEndsAsItShould_data()
{
    QTest::addColumn<QString>("folder");     // below the home
    QTest::addColumn<bool>("succeeds");
    // A list, because a row may accept more than one exit status: the missing folder passes with
    // either 12 or 18.
    QTest::addColumn<QList<int>>("failureStatuses");
    QTest::addColumn<QString>("errorLinePart");  // of zip's last line on standard error
    QTest::newRow("folder, an old archive in the way") << "zipped" << true << QList<int>() << QString();
    // The path leads into inner and back out, so it names the same folder as the row above and
    // must give the same entries.
    QTest::newRow("path with . and ..") << "zipped/./inner/.." << true << QList<int>() << QString();
    QTest::newRow("missing folder") << "no such folder" << false << QList<int>{12, 18} << QString();
    QTest::newRow("unreadable file") << "unreadable" << false << QList<int>{18} << "Permission denied";
}

void SessionOperationsTest::archiveEndsAsItShould()
{
    QFETCH(QString, folder);
    QFETCH(bool, succeeds);
    QFETCH(QList<int>, failureStatuses);
    QFETCH(QString, errorLinePart);
    const QString home = m_sshd.home();
    // mkpath also succeeds when the folder is there already, so every row can repeat this setup in
    // the shared home.
    QVERIFY(QDir().mkpath(home + "/zipped/inner"));
    QVERIFY(writeFile(home + "/zipped/a.txt", "alpha"));
    QVERIFY(QDir().mkpath(home + "/unreadable"));
    // Each row ends its setup by taking all permissions from this file, so from the second row on
    // it can be opened for writing only by a process that permissions do not bind, such as root.
    QVERIFY(writeFile(home + "/unreadable/secret", "x"));
    const QString archive = home + "/zipped.zip";
    // Plain text that no new archive would contain, so finding it later means that the old file
    // was not replaced.
    QVERIFY(writeFile(archive, "an old archive, not a zip"));
    m_sshd.giveToUser(home);
    // With no permission bits even the file's owner cannot read it. This comes last, after the
    // file has been written and handed over.
    QVERIFY(QFile::setPermissions(home + "/unreadable/secret", {}));

    QSignalSpy finished(m_connection.get(), &RemoteConnection::archiveFinished);
    m_connection->archiveDirectory({home + "/" + folder, archive, QString()});
    QVERIFY(finished.wait(60000));
    const auto result = finished.takeFirst().at(0).value<ArchiveResult>();
    // The result carries the folder as it was asked for, with "." and ".." still in it; the real
    // path shows only in the archive.
    QCOMPARE(result.request.remoteDir, home + "/" + folder);
    QVERIFY(!result.connectionLost);
    QFile written(archive);
    if (!succeeds) {
        // The command ran and reported failure, which is a different outcome from a lost
        // connection.
        QCOMPARE(int(result.stage), int(ArchiveResult::Stage::CommandFailed));
        QVERIFY2(failureStatuses.contains(result.exitStatus), qPrintable(QString::number(result.exitStatus)));
        QVERIFY2(result.lastErrorLine.contains(errorLinePart), qPrintable(result.lastErrorLine));
        // After a failure there may be no archive or a new one, but not the old text. The order
        // matters: the file is read only once it exists and has been opened.
        QVERIFY(!written.exists() || !written.open(QIODevice::ReadOnly) || !written.readAll().contains("an old archive"));
        return;
    }
    QCOMPARE(int(result.stage), int(ArchiveResult::Stage::Ok));
    QCOMPARE(result.exitStatus, 0);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // These four bytes open the first entry of a zip file.
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    QVERIFY(!bytes.contains("an old archive"));
    // Entry names are stored uncompressed in a zip, so a search of the raw bytes finds them. No
    // name may climb out with "../", and the entries must begin with the folder's own name, as in
    // "zipped/a.txt".
    QVERIFY(!bytes.contains("../"));
    QVERIFY(bytes.contains("zipped/a.txt"));
}

// Makes a QCoreApplication, whose event loop the waiting spies need, but no graphical one, so no
// display is required.
QTEST_GUILESS_MAIN(SessionOperationsTest)
#include "tst_sessionoperations.moc"

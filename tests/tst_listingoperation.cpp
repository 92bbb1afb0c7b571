// A listing as an operation on the session's shared SFTP session, against the real sshd: it gives
// the rows libssh2's reader gives, folders that cannot be opened say why, it is answered whole
// while a command streams gigabytes over the same session, a cancel ends the listing and leaves
// the command running, a pause keeps the folder open for a listing that reads on with every row
// once, and a session that goes ends it with the rows read so far. Through the connection, a
// server that grants no second channel is listed through the session's own.

#include "connection/operationdriver.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "sftp/listingoperation.h"
#include "sftp/remotedirectory.h"
#include "sftp/sftpsessionkeeper.h"
#include "ssh/execoperation.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "windowtesting.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

constexpr int kManyFiles = 20000;

bool makeFiles(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/file-%1").arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    return true;
}

// One row as text, every field the window uses, so two listings compare field by field.
QString describe(const RemoteEntry &entry)
{
    return QStringLiteral("%1 | dir %2 | link %3 | %4 bytes | %5 | %6")
        .arg(entry.name)
        .arg(entry.isDirectory)
        .arg(entry.isLink)
        .arg(entry.size)
        .arg(entry.modified)
        .arg(entry.permissions, 0, 8);
}

QStringList describeSorted(const QList<RemoteEntry> &entries)
{
    QStringList rows;
    for (const RemoteEntry &entry : entries)
        rows << describe(entry);
    rows.sort();
    return rows;
}

// Takes the rows a listing hands on, as the window would; may pause or run a call part-way.
struct Collector {
    QList<RemoteEntry> rows;
    std::function<void()> onFirstRows;
    ListingStream stream()
    {
        ListingStream result;
        result.deliver = [this](QList<RemoteEntry> &&batch) {
            const bool first = rows.isEmpty();
            rows.append(std::move(batch));
            if (first && onFirstRows)
                onFirstRows();
        };
        return result;
    }
};

} // namespace

class ListingOperationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsTheRowsLibssh2Lists_data();
    void listsTheRowsLibssh2Lists();
    void folderThatCannotBeOpenedSaysWhy_data();
    void folderThatCannotBeOpenedSaysWhy();
    void listingAnsweredWhileACommandStreams();
    void cancelledListingLeavesTheCommandRunning();
    void pausedListingReadsOnWithEveryRowOnce();
    void lostSessionEndsTheListingWithItsRows();
    void connectionListsWhereNoSecondChannelIsAllowed();

private:
    // Runs the listing on the driver until it has finished; its result.
    RemoteListing list(const QString &path, Collector &collector, std::string handle = {}, qsizetype soFar = 0,
                       std::string *pausedHandle = nullptr);
    QString many() const { return m_sshd.home() + "/many"; }

    TestEnvironment m_env;
    SshdFixture m_sshd;
    std::unique_ptr<SshTestSession> m_ssh;
    std::unique_ptr<SftpSession> m_sftp;
    std::unique_ptr<OperationDriver> m_driver;
};

void ListingOperationTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    const QString home = m_sshd.home();
    QVERIFY(makeFiles(many(), kManyFiles));
    QVERIFY(makeFiles(home + "/mixed/sub", 3));
    QVERIFY(QDir().mkpath(home + "/mixed/empty folder"));
    QVERIFY(QDir().mkpath(home + "/empty"));
    QVERIFY(::symlink("sub", QFile::encodeName(home + "/mixed/link to folder").constData()) == 0);
    QVERIFY(::symlink("sub/file-1", QFile::encodeName(home + "/mixed/link to file").constData()) == 0);
    QVERIFY(::symlink("nowhere", QFile::encodeName(home + "/mixed/dangling").constData()) == 0);
    QVERIFY(QDir().mkpath(home + "/closed"));
    m_sshd.giveToUser(home);
    QVERIFY(::chmod(QFile::encodeName(home + "/closed").constData(), 0) == 0);
}

void ListingOperationTest::init()
{
    m_ssh = std::make_unique<SshTestSession>();
    QVERIFY2(m_ssh->open(m_sshd), qPrintable(m_ssh->errorString()));
    m_sftp = std::make_unique<SftpSession>();
    m_driver = std::make_unique<OperationDriver>();
    m_driver->attach(m_ssh->session(), m_ssh->socketDescriptor(), 30000);
    m_sftp->open(m_ssh->session());
    m_driver->start(std::make_unique<SftpSessionKeeper>(*m_sftp), {});
}

void ListingOperationTest::cleanup()
{
    m_sshd.thawConnections();
    m_driver.reset();
    // Channels are freed with the session blocking, so libssh2 finishes with them at once.
    if (m_ssh && m_ssh->session())
        libssh2_session_set_blocking(m_ssh->session(), 1);
    m_sftp.reset();
    m_ssh.reset();
}

RemoteListing ListingOperationTest::list(const QString &path, Collector &collector, std::string handle, qsizetype soFar,
                                         std::string *pausedHandle)
{
    RemoteListing result;
    bool finished = false;
    m_driver->start(std::make_unique<ListingOperation>(m_ssh->session(), *m_sftp, path, collector.stream(),
                                                       std::move(handle), soFar),
                    [&](Operation &done) {
                        auto &listing = static_cast<ListingOperation &>(done);
                        result = listing.result();
                        if (pausedHandle)
                            *pausedHandle = listing.pausedHandle();
                        finished = true;
                    });
    if (!QTest::qWaitFor([&] { return finished; }, 60000))
        qWarning() << "The listing of" << path << "did not finish";
    return result;
}

// Plain files, folders, links to each and a dangling one, an empty folder, thousands of rows:
// the same rows as libssh2's reader, "." and ".." included, each once.
void ListingOperationTest::listsTheRowsLibssh2Lists_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("files, folders and links") << "/mixed";
    QTest::newRow("empty folder") << "/empty";
    QTest::newRow("20,000 files") << "/many";
}

void ListingOperationTest::listsTheRowsLibssh2Lists()
{
    QFETCH(QString, folder);
    const QString path = m_sshd.home() + folder;
    Collector collected;
    const RemoteListing listing = list(path, collected);
    QVERIFY(listing.opened);
    QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
    QVERIFY(!listing.connectionLost && !listing.left && !listing.paused && !listing.limitReached);
    QCOMPARE(listing.entryCount, collected.rows.size());

    libssh2_session_set_blocking(m_ssh->session(), 1);
    const RemoteListing reference = listRemoteDirectory(m_ssh->sftp(), m_ssh->session(), path);
    QCOMPARE(describeSorted(collected.rows), describeSorted(reference.entries));
    QStringList names;
    for (const RemoteEntry &entry : std::as_const(collected.rows))
        names << entry.name;
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
}

void ListingOperationTest::folderThatCannotBeOpenedSaysWhy_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<unsigned long>("status");
    QTest::newRow("missing") << "/no such folder" << static_cast<unsigned long>(LIBSSH2_FX_NO_SUCH_FILE);
    QTest::newRow("no permission") << "/closed" << static_cast<unsigned long>(LIBSSH2_FX_PERMISSION_DENIED);
}

void ListingOperationTest::folderThatCannotBeOpenedSaysWhy()
{
    QFETCH(QString, folder);
    QFETCH(unsigned long, status);
    Collector collected;
    const RemoteListing listing = list(m_sshd.home() + folder, collected);
    QVERIFY(!listing.opened);
    QCOMPARE(listing.openError, status);
    QVERIFY(!listing.connectionLost);
    QVERIFY(collected.rows.isEmpty());
    // The SFTP session stands: the next listing works.
    Collector next;
    QVERIFY(list(m_sshd.home() + "/mixed", next).opened);
    QVERIFY(!next.rows.isEmpty());
}

// A command pours 2 GiB of output over an exec channel of the same session; a listing of
// 20,000 rows started while it runs gets every row, and the command is still running after.
void ListingOperationTest::listingAnsweredWhileACommandStreams()
{
    qint64 streamed = 0;
    bool commandDone = false;
    ExecOperation::Settings settings;
    settings.command = "head -c 2147483648 /dev/zero";
    settings.output = [&streamed](const char *, qsizetype size) { streamed += size; };
    Operation *command = m_driver->start(std::make_unique<ExecOperation>(m_ssh->session(), settings),
                                         [&](Operation &) { commandDone = true; });
    QTRY_VERIFY_WITH_TIMEOUT(streamed > 16 * 1024 * 1024, 30000);

    Collector collected;
    const RemoteListing listing = list(many(), collected);
    QVERIFY(listing.opened);
    QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
    QCOMPARE(collected.rows.size(), qsizetype(kManyFiles + 2));
    QVERIFY(!commandDone);
    const qint64 atListingEnd = streamed;
    QTRY_VERIFY_WITH_TIMEOUT(streamed > atListingEnd, 30000);
    QVERIFY(!commandDone);
    m_driver->cancel(command);
    QTRY_VERIFY_WITH_TIMEOUT(commandDone, 30000);
}

// A listing cancelled at its first rows ends as left, reading no further (only the rows it held
// for the receiver still come); the command that streams beside it goes on, and a listing after
// it lists whole.
void ListingOperationTest::cancelledListingLeavesTheCommandRunning()
{
    qint64 streamed = 0;
    bool commandDone = false;
    ExecOperation::Settings settings;
    settings.command = "head -c 2147483648 /dev/zero";
    settings.output = [&streamed](const char *, qsizetype size) { streamed += size; };
    Operation *command = m_driver->start(std::make_unique<ExecOperation>(m_ssh->session(), settings),
                                         [&](Operation &done) {
                                             commandDone = true;
                                             QVERIFY(static_cast<ExecOperation &>(done).outcome().cancelled);
                                         });
    QTRY_VERIFY_WITH_TIMEOUT(streamed > 16 * 1024 * 1024, 30000);

    Collector collected;
    Operation *listingOperation = nullptr;
    qsizetype rowsAtCancel = -1;
    collected.onFirstRows = [&] {
        rowsAtCancel = collected.rows.size();
        m_driver->cancel(listingOperation);
    };
    RemoteListing listing;
    bool listed = false;
    listingOperation = m_driver->start(
        std::make_unique<ListingOperation>(m_ssh->session(), *m_sftp, many(), collected.stream()),
        [&](Operation &done) {
            listing = static_cast<ListingOperation &>(done).result();
            listed = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(listed, 60000);
    QVERIFY(listing.left);
    QVERIFY(!listing.connectionLost);
    QVERIFY(rowsAtCancel > 0);
    QCOMPARE(listing.entryCount, collected.rows.size());
    QVERIFY(collected.rows.size() < kManyFiles + 2);

    const qint64 atCancel = streamed;
    QTRY_VERIFY_WITH_TIMEOUT(streamed > atCancel + 16 * 1024 * 1024, 30000);
    QVERIFY(!commandDone);
    Collector after;
    QCOMPARE(list(many(), after).entryCount, qsizetype(kManyFiles + 2));
    m_driver->cancel(command);
    QTRY_VERIFY_WITH_TIMEOUT(commandDone, 30000);
}

// Paused at its first rows, the listing keeps its folder open; a listing made with that handle
// reads on from the row after the last one, so every row comes once, counted from the start.
void ListingOperationTest::pausedListingReadsOnWithEveryRowOnce()
{
    Collector collected;
    RemoteListing first;
    std::string handle;
    bool finished = false;
    ListingOperation *pausing = nullptr;
    collected.onFirstRows = [&] { pausing->pause(); };
    auto operation = std::make_unique<ListingOperation>(m_ssh->session(), *m_sftp, many(), collected.stream());
    pausing = operation.get();
    m_driver->start(std::move(operation), [&](Operation &done) {
        auto &listing = static_cast<ListingOperation &>(done);
        first = listing.result();
        handle = listing.pausedHandle();
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
    QVERIFY(first.paused);
    QVERIFY(!handle.empty());
    QCOMPARE(first.entryCount, collected.rows.size());
    QVERIFY(collected.rows.size() < kManyFiles + 2);

    const RemoteListing rest = list(many(), collected, handle, first.entryCount);
    QVERIFY(!rest.paused);
    QVERIFY2(rest.incompleteError.isEmpty(), qPrintable(rest.incompleteError));
    QCOMPARE(rest.entryCount, qsizetype(kManyFiles + 2));
    QCOMPARE(collected.rows.size(), qsizetype(kManyFiles + 2));
    QStringList names;
    for (const RemoteEntry &entry : std::as_const(collected.rows))
        names << entry.name;
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
}

// The server stops answering after the first rows and the session goes: the listing ends as
// lost, with the rows it had handed on, and says it stopped part-way.
void ListingOperationTest::lostSessionEndsTheListingWithItsRows()
{
    Collector collected;
    collected.onFirstRows = [&] { QVERIFY(m_sshd.freezeConnections() > 0); };
    RemoteListing listing;
    bool finished = false;
    m_driver->start(std::make_unique<ListingOperation>(m_ssh->session(), *m_sftp, many(), collected.stream()),
                    [&](Operation &done) {
                        listing = static_cast<ListingOperation &>(done).result();
                        finished = true;
                    });
    QTRY_VERIFY_WITH_TIMEOUT(!collected.rows.isEmpty(), 60000);
    QTest::qWait(100);
    m_driver->detach();
    QVERIFY(finished);
    QVERIFY(listing.connectionLost);
    QVERIFY(listing.opened);
    QVERIFY(!listing.incompleteError.isEmpty());
    QCOMPARE(listing.entryCount, collected.rows.size());
    QVERIFY(collected.rows.size() < kManyFiles + 2);
}

// With MaxSessions 1 the session's own SFTP channel is its only one: the connection's listings
// go through it, each whole, the first and the later ones.
void ListingOperationTest::connectionListsWhereNoSecondChannelIsAllowed()
{
    SshdFixture single;
    SshdFixture::Options options;
    options.maxSessions = 1;
    QVERIFY2(single.start(options), qPrintable(single.errorString()));
    QVERIFY(makeFiles(single.home() + "/some", 500));
    single.giveToUser(single.home());
    QVERIFY(windowtesting::trustHost(m_env, single));

    RemoteConnection connection;
    QSignalSpy connected(connection.worker(), &SshWorker::connected);
    connection.connectToServer(passwordLoginTo(single, m_env.knownHostsPath()));
    QVERIFY(connected.wait(20000));
    qsizetype rows = 0;
    connect(connection.worker(), &SshWorker::directoryRows, this, [&](const RemoteRows &batch) {
        rows += batch.entries.size();
        connection.rowsShown();
    });
    QSignalSpy listed(connection.worker(), &SshWorker::directoryListed);
    for (int round = 0; round < 2; ++round) {
        rows = 0;
        const quint64 id = connection.listDirectory(single.home() + "/some");
        QVERIFY(listed.wait(30000));
        const auto listing = listed.takeFirst().at(0).value<RemoteListing>();
        QCOMPARE(listing.id, id);
        QVERIFY(listing.opened);
        QVERIFY(!listing.connectionLost);
        QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
        QCOMPARE(listing.entryCount, qsizetype(502));
        QCOMPARE(rows, qsizetype(502));
    }
}

QTEST_GUILESS_MAIN(ListingOperationTest)
#include "tst_listingoperation.moc"

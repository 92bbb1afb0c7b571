/*
 * Drives a RemoteConnection against a local sshd and checks that cancelling a file operation and
 * cancelling a transfer each stop only their own kind of work. A fresh folder tree and a fresh
 * connection are made for each test row, and requests are then queued from the test thread.
 * Handlers connected directly to the worker's progress signals run on the thread that emits them
 * and cancel from there, while the job is still going. Results arrive in signal spies, are matched
 * to their request by id, and are then compared with what is left on disk.
 */
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "sshdfixture.h"
#include "namedtree.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "testfiles.h"
#include "texts/usermessages.h"
#include "windowtesting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

using namespace tarnwick;
using namespace namedtree;
using Kind = RemoteFileRequest::Kind;
using Problem = RemoteFileResult::Problem;

namespace {

// Upper bound in milliseconds for a wait, on the test thread as well as in waitFor. A wait ends as
// soon as its condition holds, so the full minute passes only on failure.
constexpr int kWaitMs = 60000;
constexpr namedtree::Shape kTree{4, 3, 600};  // the top, four folders, three in each
constexpr int kTreeFiles = kTree.files;
constexpr int kTreeFolders = kTree.folders();

RemoteFileRequest walkRequest(Kind kind, const QString &path)
{
    RemoteFileRequest request;
    request.kind = kind;
    request.paths = {path};
    return request;
}

// Scans the recorded signals for this id, as one spy can hold the results of several operations.
// When none matches, a default-built result comes back, so the tests wait on hasResult before they
// read one.
RemoteFileResult resultOf(const QSignalSpy &finished, quint64 id)
{
    for (const QList<QVariant> &signal : finished) {
        const auto result = signal.at(0).value<RemoteFileResult>();
        if (result.request.id == id)
            return result;
    }
    return {};
}

// Compares the id once more because resultOf answers a miss with a default-built result, not with
// an error.
bool hasResult(const QSignalSpy &finished, quint64 id)
{
    return resultOf(finished, id).request.id == id;
}

// Waits on the calling thread until the flag is set, within a bound.
void waitFor(const std::atomic<bool> &flag)
{
    // The bound keeps a test that never sets the flag from holding this thread for good.
    QDeadlineTimer deadline(kWaitMs);
    while (!flag && !deadline.hasExpired())
        QThread::yieldCurrentThread();
}

} // namespace

// A remote count or delete cancelled part-way against a real sshd, and its cancel and a
// transfer's kept apart on one connection.
class RemoteFileCancelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelStopsPartWayAndLeavesTheRest_data();
    void cancelStopsPartWayAndLeavesTheRest();
    void aTransferGoesOnWhenADeleteIsCancelled();
    void aDeleteGoesOnWhenTransfersAreCancelled();

private:
    TestEnvironment m_environment;
    SshdFixture m_sshd;
    std::unique_ptr<RemoteConnection> m_connection;
    QString m_tree;
};

void RemoteFileCancelTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(windowtesting::trustHost(m_environment, m_sshd));
}

void RemoteFileCancelTest::init()
{
    m_tree = m_sshd.home() + "/tree";
    QVERIFY(makeTree(m_tree, kTree));
    // Ownership is handed over once the whole tree is written, as files made later would still
    // belong to the test's own user.
    m_sshd.giveToUser(m_tree);
    m_connection = std::make_unique<RemoteConnection>();
    // The spy exists before the connection is asked for, so the signal cannot be missed however
    // early it comes.
    QSignalSpy connected(m_connection->worker(), &SshWorker::connected);
    ConnectRequest request = passwordLoginTo(m_sshd, m_environment.knownHostsPath());
    m_connection->connectToServer(request);
    QVERIFY(connected.wait(20000));
}

void RemoteFileCancelTest::cleanup()
{
    // The connection goes before the tree it works on, also when a check failed while an operation
    // was still queued.
    m_connection.reset();
    QDir(m_tree).removeRecursively();
}

void RemoteFileCancelTest::cancelStopsPartWayAndLeavesTheRest_data()
{
    // The kind travels as an int, so the enum needs no registration as a meta-type; the test casts
    // it back.
    QTest::addColumn<int>("kind");
    QTest::newRow("count") << int(Kind::Count);
    QTest::newRow("delete") << int(Kind::Delete);
}

// The cancel comes from the first progress report, on the connection's thread, so the walk is
// surely under way: it stops between two entries, says how far it got, and what it had not
// reached is there as it was.
void RemoteFileCancelTest::cancelStopsPartWayAndLeavesTheRest()
{
    QFETCH(int, kind);
    const bool deleting = Kind(kind) == Kind::Delete;
    QSignalSpy finished(m_connection->worker(), &SshWorker::fileOperationFinished);
    RemoteConnection *connection = m_connection.get();
    // A direct connection runs the handler inside the emit, so the walk cannot move on until the
    // cancel is placed. A queued one would run later on the test thread, when the walk could be
    // over. The id is taken from the report because the first report can come before fileOperation
    // has returned below.
    connect(
        m_connection->worker(), &SshWorker::fileOperationProgress, this,
        [connection](const RemoteFileProgress &progress) { connection->cancelFileOperation(progress.request.id); },
        Qt::DirectConnection);

    const quint64 id = m_connection->fileOperation(walkRequest(Kind(kind), m_tree)).id;

    QVERIFY(QTest::qWaitFor([&] { return hasResult(finished, id); }, kWaitMs));
    const RemoteFileResult result = resultOf(finished, id);
    QVERIFY(!result.succeeded);
    QCOMPARE(int(result.problem), int(Problem::Cancelled));
    QVERIFY(!result.connectionLost);
    // At least one file was handled and fewer than all 600, so the walk stopped neither before it
    // began nor after it was finished.
    QVERIFY(result.files >= 1);
    QVERIFY(result.files < kTreeFiles);
    QVERIFY2(QFileInfo::exists(result.failedPath), qPrintable(result.failedPath));
    const Survivors left = survivorsUnder(m_tree);
    QCOMPARE(left.changed, QStringList());
    // Disk and report must agree: if a delete reports 100 files removed, 600 - 100 = 500 must
    // survive. A count removes nothing, so all 600 must still be there.
    QCOMPARE(left.files, deleting ? kTreeFiles - result.files : qint64(kTreeFiles));
    QCOMPARE(left.folders, deleting ? kTreeFolders - result.folders : qint64(kTreeFolders));
    const QString failed = fileOperationFailedMessage(result).text;
    QVERIFY2(failed.contains("It was stopped."), qPrintable(failed));
    if (deleting) {
        const QString text = deleteCancelledMessage(result.request.paths, result.files, result.folders).text;
        QVERIFY2(text.contains(m_tree) && text.contains(QStringLiteral("%1 file").arg(result.files)), qPrintable(text));
    }
}

// A delete waiting behind a download is cancelled while the download runs: the download
// arrives whole, the delete touches nothing, and a delete asked for later runs to its end.
void RemoteFileCancelTest::aTransferGoesOnWhenADeleteIsCancelled()
{
    const QString source = m_sshd.home() + "/big.bin";
    // 16 * 1024 * 1024 = 16777216 bytes. The download has to report progress before it ends, since
    // the cancel is placed from that report.
    QVERIFY(testfiles::writeRandomFile(source, 16 * 1024 * 1024));
    m_sshd.giveToUser(source);
    QSignalSpy transferred(m_connection->worker(), &SshWorker::transferFinished);
    QSignalSpy finished(m_connection->worker(), &SshWorker::fileOperationFinished);
    RemoteConnection *connection = m_connection.get();
    std::atomic<quint64> deleteId{0};
    std::atomic<bool> deleteAsked{false};
    std::atomic<bool> cancelled{false};
    // The download is held inside its own progress report until the delete is queued behind it.
    // exchange returns the old value, so the first report cancels and later ones pass by.
    connect(
        m_connection->worker(), &SshWorker::transferProgress, this,
        [&, connection] {
            waitFor(deleteAsked);
            if (!cancelled.exchange(true))
                connection->cancelFileOperation(deleteId);
        },
        Qt::DirectConnection);
    TransferRequest download;
    download.direction = TransferRequest::Direction::Download;
    download.remotePath = source;
    download.localPath = m_environment.home() + "/big.bin";

    m_connection->transfer(download);
    // The id is stored before the flag is raised. The handler waits for the flag before it reads
    // deleteId, so in the other order it could cancel id 0.
    deleteId = m_connection->fileOperation(walkRequest(Kind::Delete, m_tree)).id;
    deleteAsked = true;

    QVERIFY(QTest::qWaitFor([&] { return hasResult(finished, deleteId); }, kWaitMs));
    QVERIFY(cancelled);
    // By the time the delete's result is in, the download ahead of it must have reported its end,
    // exactly once.
    QCOMPARE(transferred.size(), 1);
    const auto outcome = transferred.at(0).at(0).value<TransferOutcome>();
    QVERIFY2(outcome.succeeded(), qPrintable(transferErrorText(outcome)));
    QCOMPARE(testfiles::sha256OfFile(download.localPath), testfiles::sha256OfFile(source));
    const RemoteFileResult stopped = resultOf(finished, deleteId);
    QCOMPARE(int(stopped.problem), int(Problem::Cancelled));
    QCOMPARE(stopped.files + stopped.folders, qint64(0));
    QCOMPARE(survivorsUnder(m_tree).files, qint64(kTreeFiles));

    // The same tree is deleted under a new id, which shows that the earlier cancel does not stick
    // to later operations.
    const quint64 later = m_connection->fileOperation(walkRequest(Kind::Delete, m_tree)).id;
    QVERIFY(QTest::qWaitFor([&] { return hasResult(finished, later); }, kWaitMs));
    const RemoteFileResult deleted = resultOf(finished, later);
    QVERIFY2(deleted.succeeded, qPrintable(fileOperationFailedMessage(deleted).text));
    QCOMPARE(deleted.files, qint64(kTreeFiles));
    QVERIFY(!QFileInfo::exists(m_tree));
}

// Cancelling transfers while a delete runs leaves the delete alone: it runs to its end.
void RemoteFileCancelTest::aDeleteGoesOnWhenTransfersAreCancelled()
{
    QSignalSpy finished(m_connection->worker(), &SshWorker::fileOperationFinished);
    RemoteConnection *connection = m_connection.get();
    std::atomic<int> cancels{0};
    // No transfer runs here, so these cancels have nothing of their own kind to stop. If both
    // kinds shared one cancel flag, the delete would end early.
    connect(
        m_connection->worker(), &SshWorker::fileOperationProgress, this,
        [&cancels, connection] {
            connection->cancelRunningTransfer();
            ++cancels;
        },
        Qt::DirectConnection);

    const quint64 id = m_connection->fileOperation(walkRequest(Kind::Delete, m_tree)).id;

    QVERIFY(QTest::qWaitFor([&] { return hasResult(finished, id); }, kWaitMs));
    // Unless a cancel was placed during the delete, its success would prove nothing.
    QVERIFY(cancels > 0);
    const RemoteFileResult result = resultOf(finished, id);
    QVERIFY2(result.succeeded, qPrintable(fileOperationFailedMessage(result).text));
    QCOMPARE(result.files, qint64(kTreeFiles));
    QCOMPARE(result.folders, qint64(kTreeFolders));
    QVERIFY(!QFileInfo::exists(m_tree));
}

QTEST_MAIN(RemoteFileCancelTest)
#include "tst_remotefilecancel.moc"

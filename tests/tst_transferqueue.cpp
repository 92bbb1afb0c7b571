#include "sshdfixture.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "testfiles.h"
#include "queue/transferqueue.h"
#include "windowtesting.h"

#include "base/connectiontypes.h"
#include "transfer/parallelsftp.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QtTest>

#include <sys/stat.h>

using namespace tarnwick;
using State = TransferQueue::State;
using Direction = TransferRequest::Direction;

// Lets the enum travel through QVariant, which addColumn and QFETCH need for the direction
// columns.
Q_DECLARE_METATYPE(tarnwick::TransferRequest::Direction)

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Gives the permission bits alone: a regular file's st_mode of 0100600 masked with 0777 leaves
// 0600. A failed stat gives -1, which equals no real mode, so a comparison with it fails.
int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// The bytes a file holds on disk: a part file that ranges write into at their own offsets has
// holes where nothing arrived yet. -1 when there is no such file.
qint64 allocatedBytes(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) * 512 : -1;
}

// What arrived of a transfer's file so far: in its part file, or the file once put in place.
qint64 arrivedBytes(const QString &destination)
{
    // A split file's part, else a whole file's, else the file in place.
    const QString hidden = QFileInfo(destination).path() + "/." + QFileInfo(destination).fileName();
    for (const char *suffix : {".tarnwick-ranges", ".tarnwick-part"}) {
        const qint64 part = allocatedBytes(hidden + suffix);
        if (part >= 0)
            return part;
    }
    return std::max<qint64>(allocatedBytes(destination), 0);
}

// The list is kept in a local so that both iterators come from the same container; two calls of
// items() in the any_of would not promise that.
bool isActive(const TransferQueue &queue)
{
    const QList<TransferQueue::Item> items = queue.items();
    return std::any_of(items.cbegin(), items.cend(), [](const TransferQueue::Item &item) { return item.isActive(); });
}

// Counts items in state Running only, so transfers still waiting for a stream do not raise the
// number.
int runningCount(const TransferQueue &queue)
{
    const QList<TransferQueue::Item> items = queue.items();
    return int(std::count_if(items.cbegin(), items.cend(),
                             [](const TransferQueue::Item &item) { return item.state == State::Running; }));
}

} // namespace

// The transfer queue against a real sshd: order and states, transfers at once over connections
// of their own, going on after a lost connection, and stopping at a changed host key.
class TransferQueueTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void statesFollowTheQueue();
    void severalRunAtOnce_data();
    void severalRunAtOnce();
    void largeFileMovesInRanges_data();
    void largeFileMovesInRanges();
    void largeFileOnLoopbackMovesWhole_data();
    void largeFileOnLoopbackMovesWhole();
    void splitFileProgressIsWhatArrived_data();
    void splitFileProgressIsWhatArrived();
    void goesOnAfterALostConnection_data();
    void goesOnAfterALostConnection();
    void jobGoesOnAfterALostConnection();
    void oneJobSpreadsOverTheStreams_data();
    void oneJobSpreadsOverTheStreams();
    void partFileLeftEarlierIsOffered_data();
    void partFileLeftEarlierIsOffered();
    void changedHostKeyStopsEverything();
    void noSecretInAnyOutput();
    void signingInAgainKeepsTheTransfers_data();
    void signingInAgainKeepsTheTransfers();

private:
    void useLogin(TransferQueue &queue) const;
    TransferRequest download(const QString &name) const;
    TransferRequest upload(const QString &name) const;
    // A transfer of `name` in the direction, with its source and destination paths.
    struct Ends {
        TransferRequest request;
        QString source;
        QString destination;
    };
    Ends transferOf(Direction direction, const QString &name) const;
    bool waitUntilIdle(const TransferQueue &queue, int timeoutMs = 60000) const;
    bool signInEveryStream(TransferQueue &queue) const;
    void trustCurrentHostKey() const;
    bool settlesFrozen(const TransferQueue &queue, quint64 id, const QString &destination, qint64 *reported,
                       qint64 *arrived) const;

    TestEnvironment m_env;
    SshdFixture m_sshd;
    QString m_local;  // the local side of every transfer
};

// The key can be trusted only once the server is up, because the known_hosts line is built from
// its host, port and public key.
void TransferQueueTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    trustCurrentHostKey();
}

// Rewrites the whole file instead of appending, so after a change of key the old one is gone and
// just the current one is accepted. A QVERIFY that fails in here leaves this method, not the test
// that called it.
void TransferQueueTest::trustCurrentHostKey() const
{
    // Opening a file for writing does not create its folder, so that comes first.
    QVERIFY(QDir().mkpath(QFileInfo(m_env.knownHostsPath()).path()));
    QFile knownHosts(m_env.knownHostsPath());
    QVERIFY(knownHosts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bracketed form with the port is how known_hosts names a host on a port other than 22;
    // the key line follows after the space.
    knownHosts.write(QStringLiteral("[%1]:%2 ").arg(m_sshd.host()).arg(m_sshd.port()).toUtf8()
                     + m_sshd.hostPublicKeyLine() + '\n');
}

// Runs before each test function and each of its data rows. Part files and finished files of an
// earlier row would otherwise bring up questions or be taken for a result, as rows reuse the same
// names.
void TransferQueueTest::init()
{
    m_local = m_env.home() + "/local";
    QDir(m_local).removeRecursively();
    QVERIFY(QDir().mkpath(m_local));
    QDir(m_sshd.home() + "/queue").removeRecursively();
    QVERIFY(QDir().mkpath(m_sshd.home() + "/queue"));
    // The folder was just made by the test process, so it is handed to the sign-in account before
    // an upload has to write there.
    m_sshd.giveToUser(m_sshd.home() + "/queue");
}

void TransferQueueTest::useLogin(TransferQueue &queue) const
{
    ConnectRequest login = passwordLoginTo(m_sshd, m_env.knownHostsPath());
    queue.setTimeouts(5000, 10000);
    queue.setReconnectPause(100);
    queue.setLogin(login);
}

TransferRequest TransferQueueTest::download(const QString &name) const
{
    TransferRequest request;
    request.direction = Direction::Download;
    request.remotePath = m_sshd.home() + "/queue/" + name;
    request.localPath = m_local + '/' + name;
    return request;
}

TransferRequest TransferQueueTest::upload(const QString &name) const
{
    // Both directions use the same pair of paths and differ in the direction alone: x.bin is
    // m_local/x.bin on this side and queue/x.bin under the server's home on the other.
    TransferRequest request = download(name);
    request.direction = Direction::Upload;
    return request;
}

TransferQueueTest::Ends TransferQueueTest::transferOf(Direction direction, const QString &name) const
{
    const TransferRequest request = direction == Direction::Upload ? upload(name) : download(name);
    // For an upload the local path is the source and the remote one the destination; for a
    // download they swap.
    return direction == Direction::Upload ? Ends{request, request.localPath, request.remotePath}
                                          : Ends{request, request.remotePath, request.localPath};
}

bool TransferQueueTest::waitUntilIdle(const TransferQueue &queue, int timeoutMs) const
{
    // qWaitFor runs the event loop between its looks at the queue, so signals are delivered while
    // waiting. It gives false on a timeout, and true at once when nothing is active.
    return QTest::qWaitFor([&] { return !isActive(queue); }, timeoutMs);
}

// Has the queue sign in all its streams, by as many small downloads at once, and waits until
// each is signed in and idle.
bool TransferQueueTest::signInEveryStream(TransferQueue &queue) const
{
    for (int i = 0; i < queue.streamCount(); ++i) {
        const QString name = QStringLiteral("sign-in-%1.bin").arg(i);
        if (!testfiles::writeRandomFile(m_sshd.home() + "/queue/" + name, 1024))
            return false;
        queue.enqueue(download(name));
    }
    return waitUntilIdle(queue)
           && QTest::qWaitFor([&] { return queue.connectedStreams() == queue.streamCount(); }, 60000);
}

// One at a time: they start in the order asked, a failure does not stop the rest, a queued
// one can be cancelled before it starts, the failed one succeeds on retry, and clearing
// leaves nothing.
void TransferQueueTest::statesFollowTheQueue()
{
    const QString remote = m_sshd.home() + "/queue/";
    QVERIFY(testfiles::writeRandomFile(remote + "first.bin", 40 * kMiB));
    QVERIFY(testfiles::writeRandomFile(remote + "third.bin", kMiB));
    QVERIFY(testfiles::writeRandomFile(remote + "cancelled.bin", kMiB));

    TransferQueue queue;
    queue.setStreamCount(1);
    useLogin(queue);
    QStringList started;
    connect(&queue, &TransferQueue::transferStarted, this,
            [&](const TransferRequest &request) { started << QFileInfo(request.remotePath).fileName(); });

    const quint64 first = queue.enqueue(download("first.bin"));
    const quint64 missing = queue.enqueue(download("missing.bin"));
    const quint64 cancelled = queue.enqueue(download("cancelled.bin"));
    const quint64 third = queue.enqueue(download("third.bin"));
    QCOMPARE(queue.model()->rowCount(), 4);
    QCOMPARE(queue.item(cancelled)->state, State::Queued);
    queue.cancel(cancelled);
    QVERIFY(waitUntilIdle(queue));

    QCOMPARE(started, QStringList({"first.bin", "missing.bin", "third.bin"}));
    QCOMPARE(queue.item(first)->state, State::Done);
    QCOMPARE(queue.item(missing)->state, State::Failed);
    QVERIFY2(queue.item(missing)->detail.contains("no such file", Qt::CaseInsensitive),
             qPrintable(queue.item(missing)->detail));
    QCOMPARE(queue.item(cancelled)->state, State::Cancelled);
    QCOMPARE(queue.item(third)->state, State::Done);
    QVERIFY(!QFile::exists(m_local + "/cancelled.bin"));
    QCOMPARE(testfiles::sha256OfFile(m_local + "/first.bin"), testfiles::sha256OfFile(remote + "first.bin"));
    const TransferQueue::Totals totals = queue.totals(Direction::Download);
    QCOMPARE(totals.active, 0);
    QCOMPARE(totals.bytesDone, 41 * kMiB);

    QVERIFY(testfiles::writeRandomFile(remote + "missing.bin", kMiB));
    queue.retryFailed();
    QVERIFY(waitUntilIdle(queue));
    QCOMPARE(queue.item(missing)->state, State::Done);
    QCOMPARE(started.last(), QString("missing.bin"));

    queue.clearFinished();
    QCOMPARE(queue.model()->rowCount(), 0);
}

void TransferQueueTest::severalRunAtOnce_data()
{
    QTest::addColumn<int>("streams");
    QTest::newRow("one") << 1;
    QTest::newRow("two, the default") << TransferQueue::kDefaultStreams;
    QTest::newRow("four") << 4;
}

// As many run at once as asked for, each on a connection of its own that the server sees.
void TransferQueueTest::severalRunAtOnce()
{
    QFETCH(int, streams);
    const QString remote = m_sshd.home() + "/queue/";
    // Five files are one more than the largest stream count tested, so the setting and not the
    // number of files limits how many run.
    const QStringList names{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
    for (const QString &name : names)
        QVERIFY(testfiles::writeRandomFile(remote + name, 48 * kMiB));

    TransferQueue queue;
    queue.setStreamCount(streams);
    useLogin(queue);
    for (const QString &name : names)
        queue.enqueue(download(name));
    int mostRunning = 0;
    int mostConnections = 0;
    // The predicate doubles as a sampler: each look records the highest counts so far. The files
    // are 48 MiB each so that they overlap long enough to be seen running together.
    QVERIFY(QTest::qWaitFor([&] {
        mostRunning = std::max(mostRunning, runningCount(queue));
        mostConnections = std::max(mostConnections, m_sshd.connectionCount());
        return !isActive(queue);
    }, 120000));
    // Equality checks both sides: a lower peak means the streams were not all used, a higher one
    // that the limit was passed. The connection count is the server's, so no other queue may be
    // signed in meanwhile.
    QCOMPARE(mostRunning, streams);
    QCOMPARE(mostConnections, streams);
    for (const QString &name : names)
        QCOMPARE(testfiles::sha256OfFile(m_local + '/' + name), testfiles::sha256OfFile(remote + name));
}

void TransferQueueTest::largeFileMovesInRanges_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("streams");
    QTest::addColumn<bool>("replacing");  // an older destination exists and is replaced
    QTest::newRow("download, 2 streams") << Direction::Download << 2 << false;
    QTest::newRow("upload, 2 streams") << Direction::Upload << 2 << false;
    QTest::newRow("download, 4 streams, replacing") << Direction::Download << 4 << true;
    QTest::newRow("upload, 3 streams, replacing") << Direction::Upload << 3 << true;
}

// A file over the threshold is split over the streams into one part file and arrives whole,
// with the source's date and no part file left.
void TransferQueueTest::largeFileMovesInRanges()
{
    QFETCH(Direction, direction);
    QFETCH(int, streams);
    QFETCH(bool, replacing);
    const auto [initial, source, destination] = transferOf(direction, "large.bin");
    const TransferRequest request = initial;
    QVERIFY(testfiles::writeRandomFile(source, 200 * kMiB + 12345));
    QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner));
    if (direction == Direction::Download)
        m_sshd.giveToUser(source);
    if (replacing) {
        QVERIFY(testfiles::writeRandomFile(destination, 300 * kMiB));
        m_sshd.giveToUser(destination);
    }

    TransferQueue queue;
    queue.setStreamCount(streams);
    queue.setRangeRamp(false);  // on loopback the ramp would move it whole
    useLogin(queue);
    int mostConnections = 0;
    const quint64 id = queue.enqueue(request);
    QVERIFY(QTest::qWaitFor([&] {
        mostConnections = std::max(mostConnections, m_sshd.connectionCount());
        return !isActive(queue);
    }, 120000));

    QVERIFY2(queue.item(id)->state == State::Done, qPrintable(queue.item(id)->detail));
    QCOMPARE(queue.item(id)->segments.size(), streams);
    QCOMPARE(mostConnections, streams);
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
    QCOMPARE(QFileInfo(destination).lastModified(), QFileInfo(source).lastModified().addMSecs(
                 -QFileInfo(source).lastModified().time().msec()));
    // A new file gets the source's 0600; an upload that replaces keeps the replaced file's bits.
    QCOMPARE(modeOf(destination), direction == Direction::Upload && replacing ? 0644 : 0600);
    // Neither a part file nor the record of its ranges is left.
    QCOMPARE(QDir(QFileInfo(destination).path()).entryList({".large.bin*"}, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(queue.totals(direction).bytesDone, 200 * kMiB + 12345);
}

void TransferQueueTest::largeFileOnLoopbackMovesWhole_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("streams");
    QTest::newRow("download, 2 streams") << Direction::Download << 2;
    QTest::newRow("upload, 4 streams") << Direction::Upload << 4;
}

// By default a large file is split only where the link holds one stream: on loopback the
// processor does, so it moves whole on one connection and leaves no part file behind.
void TransferQueueTest::largeFileOnLoopbackMovesWhole()
{
    QFETCH(Direction, direction);
    QFETCH(int, streams);
    const auto [request, source, destination] = transferOf(direction, "whole.bin");
    QVERIFY(testfiles::writeRandomFile(source, 100 * kMiB + 7));
    if (direction == Direction::Download)
        m_sshd.giveToUser(source);

    TransferQueue queue;
    queue.setStreamCount(streams);
    useLogin(queue);
    qsizetype mostRanges = 0;
    const quint64 id = queue.enqueue(request);
    QVERIFY(QTest::qWaitFor([&] {
        mostRanges = std::max(mostRanges, queue.item(id)->segments.size());
        return !isActive(queue);
    }, 120000));

    QVERIFY2(queue.item(id)->state == State::Done, qPrintable(queue.item(id)->detail));
    QCOMPARE(mostRanges, qsizetype(0));
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
    QCOMPARE(QDir(QFileInfo(destination).path()).entryList({".whole.bin*"}, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(queue.totals(direction).bytesDone, 100 * kMiB + 7);
}

void TransferQueueTest::splitFileProgressIsWhatArrived_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("streams");
    QTest::addColumn<bool>("dropMidway");  // every connection is cut halfway: the ranges move again
    QTest::newRow("download, 2 streams") << Direction::Download << 2 << false;
    QTest::newRow("upload, 2 streams, connections cut") << Direction::Upload << 2 << true;
    QTest::newRow("download, 4 streams, connections cut") << Direction::Download << 4 << true;
    QTest::newRow("upload, 4 streams") << Direction::Upload << 4 << false;
}

// The progress of a file in ranges is the bytes of all its ranges that arrived: never ahead of
// the destination, and, whenever the server is frozen for a moment (a quarter of the way, and
// once the ranges move again after every connection was cut there), within 2 % of it; at the
// end exactly the file.
void TransferQueueTest::splitFileProgressIsWhatArrived()
{
    QFETCH(Direction, direction);
    QFETCH(int, streams);
    QFETCH(bool, dropMidway);
    constexpr qint64 kSize = 256 * kMiB;
    constexpr qint64 kTolerance = kSize / 50;
    const auto [request, source, destination] = transferOf(direction, "split.bin");
    QVERIFY(testfiles::writeRandomFile(source, kSize));
    m_sshd.giveToUser(source);

    TransferQueue queue;
    queue.setStreamCount(streams);
    queue.setRangeRamp(false);
    useLogin(queue);
    enum class Step { Moving, Cut, Reconnecting, FrozenAgain };
    Step step = Step::Moving;
    qint64 lastReported = -1;
    qint64 frozenAt = -1;  // what was reported when the server was first frozen
    QStringList aheadOfTheBytes;
    quint64 id = 0;
    connect(&queue, &TransferQueue::transferProgress, this, [&](const TransferRequest &, qint64 done, qint64) {
        lastReported = done;
        const qint64 arrived = arrivedBytes(destination);
        const qint64 inTotals = queue.totals(direction).bytesDone;
        if (std::max(done, inTotals) > arrived + kTolerance)
            aheadOfTheBytes << QString("%1 (totals %2) with %3 there").arg(done).arg(inTotals).arg(arrived);
        // A stream is back after the cut: its range moves again (on a fast link the file may be
        // nearly done before every stream has cleared the row's try).
        if (step == Step::Reconnecting && (queue.item(id)->detail.isEmpty() || done > frozenAt)) {
            // A freeze that found no connection yet (they are signing in) is let go again.
            if (m_sshd.freezeConnections() > 0)
                step = Step::FrozenAgain;
            else
                m_sshd.thawConnections();
        }
    });
    connect(queue.model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &) {
        if (step == Step::Cut && from.siblingAtColumn(TransferQueue::StateColumn).data().toString().startsWith("Reconnecting"))
            step = Step::Reconnecting;
    });
    const auto sampleFrozen = [&] {
        qint64 reported = 0;
        qint64 arrived = 0;
        const bool settled = settlesFrozen(queue, id, destination, &reported, &arrived);
        QVERIFY(settled);
        QVERIFY2(qAbs(reported - arrived) <= kTolerance, qPrintable(QString("%1 reported, %2 there").arg(reported).arg(arrived)));
        QVERIFY2(qAbs(lastReported - arrived) <= kTolerance, qPrintable(QString("%1 last, %2 there").arg(lastReported).arg(arrived)));
        QVERIFY2(arrived < kSize, "the file was there before the server was frozen");
    };
    id = queue.enqueue(request);

    // A quarter of the way by the bytes on disk, which the reports may trail.
    QVERIFY(QTest::qWaitFor([&] { return arrivedBytes(destination) >= kSize / 4 || !isActive(queue); }, 60000));
    QVERIFY(m_sshd.freezeConnections() > 0);
    sampleFrozen();
    frozenAt = lastReported;
    if (dropMidway) {
        step = Step::Cut;
        QVERIFY(m_sshd.dropConnections() > 0);  // every range stops where it was frozen
    }
    m_sshd.thawConnections();
    QVERIFY(!QTest::currentTestFailed());
    if (dropMidway) {
        QVERIFY2(QTest::qWaitFor([&] { return step == Step::FrozenAgain || !isActive(queue); }, 60000),
                 qPrintable(QString::number(int(step))));
        QCOMPARE(step, Step::FrozenAgain);
        sampleFrozen();
        m_sshd.thawConnections();
        QVERIFY(!QTest::currentTestFailed());
    }
    QVERIFY(waitUntilIdle(queue, 120000));

    QVERIFY2(queue.item(id)->state == State::Done, qPrintable(queue.item(id)->detail));
    QVERIFY2(aheadOfTheBytes.isEmpty(), qPrintable(aheadOfTheBytes.join("; ")));
    QCOMPARE(lastReported, kSize);
    QCOMPARE(queue.totals(direction).bytesDone, kSize);
    QCOMPARE(queue.totals(direction).bytesTotal, kSize);
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
}

// While the server is frozen nothing moves: what the queue shows and what is on disk stop
// changing once the reports on their way have come in.
bool TransferQueueTest::settlesFrozen(const TransferQueue &queue, quint64 id, const QString &destination,
                                      qint64 *reported, qint64 *arrived) const
{
    int steadyRounds = 0;
    for (int round = 0; round < 40 && steadyRounds < 3; ++round) {
        QTest::qWait(100);
        const qint64 nowReported = queue.item(id)->bytesDone;
        const qint64 nowArrived = arrivedBytes(destination);
        steadyRounds = nowReported == *reported && nowArrived == *arrived ? steadyRounds + 1 : 0;
        *reported = nowReported;
        *arrived = nowArrived;
    }
    return steadyRounds >= 3;
}

void TransferQueueTest::goesOnAfterALostConnection_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("restartServer");  // or only its connections end
    QTest::addColumn<int>("streams");         // over 1 the file moves in ranges
    QTest::addColumn<int>("breaks");          // each after the run before moved bytes
    QTest::newRow("download, connection killed") << Direction::Download << false << 1 << 1;
    QTest::newRow("upload, connection killed") << Direction::Upload << false << 1 << 1;
    QTest::newRow("download, server restarted") << Direction::Download << true << 1 << 1;
    QTest::newRow("upload, server restarted") << Direction::Upload << true << 1 << 1;
    QTest::newRow("download in ranges, connections killed") << Direction::Download << false << 2 << 1;
    QTest::newRow("upload in ranges, server restarted") << Direction::Upload << true << 2 << 1;
    // More breaks than tries: each run got further, so each break starts from the first try.
    QTest::newRow("download, server restarted after every try")
        << Direction::Download << true << 1 << TransferQueue::kReconnectTries + 1;
}

// The connection breaks mid-file: the queue signs in again and the file goes on from its part
// file (so the next run starts past the bytes already moved) and arrives whole.
void TransferQueueTest::goesOnAfterALostConnection()
{
    QFETCH(Direction, direction);
    QFETCH(bool, restartServer);
    QFETCH(int, streams);
    QFETCH(int, breaks);
    const auto [initial, source, destination] = transferOf(direction, "big.bin");
    const TransferRequest request = initial;
    QVERIFY(testfiles::writeRandomFile(source, 200 * kMiB));

    TransferQueue queue;
    queue.setStreamCount(streams);
    queue.setRangeRamp(false);
    useLogin(queue);
    qint64 doneBeforeBreak = -1;
    qint64 firstDoneAfterBreak = -1;
    int broken = 0;
    int starts = 0;
    connect(&queue, &TransferQueue::transferStarted, this, [&] { ++starts; });
    connect(&queue, &TransferQueue::transferProgress, this, [&](const TransferRequest &, qint64 done, qint64) {
        // A whole file's next run is a new start; its reports, not the last run's, count.
        const bool currentRun = streams > 1 || starts == broken + 1;
        // The second run's first report, even one that already reaches the next break (a fast
        // link moves tens of MiB between two reports).
        if (broken == 1 && starts == 2 && firstDoneAfterBreak < 0)
            firstDoneAfterBreak = done;
        if (broken < breaks && currentRun && done >= (60 + 30 * broken) * kMiB) {
            if (broken == 0)
                doneBeforeBreak = done;
            ++broken;
            QVERIFY(restartServer ? m_sshd.restart() : m_sshd.dropConnections() > 0);
        }
    });
    QSet<QString> tries;
    connect(queue.model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &) {
        const QString state = from.siblingAtColumn(TransferQueue::StateColumn).data().toString();
        if (state.startsWith("Reconnecting"))
            tries << state;
    });
    const quint64 id = queue.enqueue(request);
    QVERIFY(waitUntilIdle(queue, 120000));

    QCOMPARE(broken, breaks);
    QVERIFY2(queue.item(id)->state == State::Done, qPrintable(queue.item(id)->detail));
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
    if (streams == 1) {
        // Whole files go on from their part file (ranges from their record: see tst_unfinishedtransfers).
        QCOMPARE(starts, breaks + 1);
        QVERIFY2(firstDoneAfterBreak >= doneBeforeBreak / 2,
                 qPrintable(QString("%1 after, %2 before").arg(firstDoneAfterBreak).arg(doneBeforeBreak)));
        // The one connection was back at its first try every time.
        QCOMPARE(tries, QSet<QString>{"Reconnecting (try 1 of 3)…"});
    }
    QCOMPARE(QDir(QFileInfo(destination).path()).entryList({".big.bin*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A folder job cut off by a lost connection runs again once signed in; the files its first run
// copied count as done and are not asked about.
void TransferQueueTest::jobGoesOnAfterALostConnection()
{
    const QString folder = m_sshd.home() + "/queue/folder";
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 12; ++i)
        QVERIFY(testfiles::writeRandomFile(folder + QStringLiteral("/file-%1.bin").arg(i), 16 * kMiB));
    m_sshd.giveToUser(folder);
    TransferQueue queue;
    queue.setStreamCount(1);
    useLogin(queue);
    // Both spies are attached before the job is enqueued, so no signal can be missed.
    QSignalSpy questions(&queue, &TransferQueue::overwriteQuestion);
    QSignalSpy finished(&queue, &TransferQueue::jobFinished);
    bool broken = false;
    connect(&queue, &TransferQueue::jobProgress, this, [&](const TransferJobProgress &progress) {
        // Three of twelve files done leaves copied files to recognise and others still to move
        // when the job runs again.
        if (!broken && progress.filesDone >= 3) {
            broken = true;
            QVERIFY(m_sshd.dropConnections() > 0);
        }
    });
    TransferJobRequest job;
    job.direction = Direction::Download;
    job.sources = QStringList{folder};
    job.destinationFolder = m_local;
    const quint64 id = queue.enqueue(job);
    QVERIFY(waitUntilIdle(queue, 120000));

    QVERIFY(broken);
    QCOMPARE(queue.item(id)->state, State::Done);
    // The first run's files already lie in the destination, so a job that took them for foreign
    // ones would ask here.
    QCOMPARE(questions.size(), 0);
    // The job reports its end once, not once for each run, and its count of 12 includes the files
    // copied before the break.
    QCOMPARE(finished.size(), 1);
    const auto result = finished.at(0).at(0).value<TransferJobResult>();
    QCOMPARE(result.filesDone, 12);
    QVERIFY(result.succeeded());
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("/file-%1.bin").arg(i);
        QCOMPARE(testfiles::sha256OfFile(m_local + "/folder" + name), testfiles::sha256OfFile(folder + name));
    }
}

void TransferQueueTest::oneJobSpreadsOverTheStreams_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("streams");
    QTest::addColumn<bool>("dropMidway");  // every connection is cut once a third has arrived
    QTest::newRow("upload, 2 streams") << Direction::Upload << 2 << false;
    QTest::newRow("download, 3 streams") << Direction::Download << 3 << false;
    QTest::newRow("upload, connections cut") << Direction::Upload << 2 << true;
    QTest::newRow("download, connections cut") << Direction::Download << 2 << true;
}

// A job alone in the queue moves its small files over every stream, and every file arrives
// once and whole, also when the connections break under it.
void TransferQueueTest::oneJobSpreadsOverTheStreams()
{
    QFETCH(Direction, direction);
    QFETCH(int, streams);
    QFETCH(bool, dropMidway);
    const bool upload = direction == Direction::Upload;
    const QString sourceTop = (upload ? m_local : m_sshd.home() + "/queue") + "/tree";
    const QString destinationFolder = upload ? m_sshd.home() + "/queue" : m_local;
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = sourceTop + (i % 2 ? "/odd" : "");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(testfiles::writeRandomFile(folder + QStringLiteral("/f%1").arg(i), 4096 + i));
    }
    m_sshd.giveToUser(upload ? destinationFolder : sourceTop);

    TransferQueue queue;
    queue.setStreamCount(streams);
    useLogin(queue);
    // A job of small files may be done before a connection it asks to help has signed in:
    // here every stream is signed in and idle when it starts.
    QVERIFY(signInEveryStream(queue));
    QSignalSpy questions(&queue, &TransferQueue::overwriteQuestion);
    QSignalSpy finished(&queue, &TransferQueue::jobFinished);
    int mostConnections = 0;
    bool dropped = false;
    connect(&queue, &TransferQueue::jobProgress, this, [&](const TransferJobProgress &progress) {
        mostConnections = std::max(mostConnections, m_sshd.connectionCount());
        if (dropMidway && !dropped && progress.filesDone >= kFiles / 3 && mostConnections == streams) {
            dropped = true;
            QVERIFY(m_sshd.dropConnections() > 0);
        }
    });
    TransferJobRequest job;
    job.direction = direction;
    job.sources = QStringList{sourceTop};
    job.destinationFolder = destinationFolder;
    const quint64 id = queue.enqueue(job);
    QVERIFY(waitUntilIdle(queue, 120000));

    QCOMPARE(mostConnections, streams);
    QCOMPARE(dropped, dropMidway);
    QCOMPARE(queue.item(id)->state, State::Done);
    QCOMPARE(questions.size(), 0);
    QCOMPARE(finished.size(), 1);
    const auto result = finished.at(0).at(0).value<TransferJobResult>();
    QCOMPARE(result.filesDone, kFiles);
    QVERIFY(result.succeeded());
    // Another connection moved some of the files over channels of its own. (A job cut off
    // early may end before a helper is signed in; its rows test the files, not the help.)
    if (!dropMidway)
        QVERIFY2(result.filesMovedByHelpers > 0, qPrintable(QString::number(result.filesMovedByHelpers)));
    const QString arrived = destinationFolder + "/tree";
    for (int i = 0; i < kFiles; ++i) {
        const QString name = (i % 2 ? "/odd" : "") + QStringLiteral("/f%1").arg(i);
        QCOMPARE(testfiles::sha256OfFile(arrived + name), testfiles::sha256OfFile(sourceTop + name));
    }
    const QStringList leftovers = QDir(arrived).entryList(QDir::Files | QDir::Hidden) + QDir(arrived + "/odd").entryList(QDir::Files | QDir::Hidden);
    // No part file left beside them; a failure names what was left.
    const QStringList strays = leftovers.filter(QRegularExpression(QStringLiteral("^(?!f\\d+$)")));
    QVERIFY2(leftovers.size() == kFiles, qPrintable(strays.join(QStringLiteral(", "))));
}

void TransferQueueTest::partFileLeftEarlierIsOffered_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("answer");        // "resume", "start over" or "cancel"
    QTest::addColumn<bool>("partMatches");      // the part file holds the source's first bytes
    QTest::newRow("download, resumed") << Direction::Download << "resume" << true;
    QTest::newRow("upload, resumed") << Direction::Upload << "resume" << true;
    QTest::newRow("download, resume refused: the source changed") << Direction::Download << "resume" << false;
    QTest::newRow("upload, resume refused: the source changed") << Direction::Upload << "resume" << false;
    QTest::newRow("download, started over") << Direction::Download << "start over" << true;
    QTest::newRow("upload, cancelled") << Direction::Upload << "cancel" << true;
}

// A part file an unfinished run left (a crash, say) is offered when the same transfer is asked
// for again: going on from it sends only the rest, once its last bytes match the source.
void TransferQueueTest::partFileLeftEarlierIsOffered()
{
    QFETCH(Direction, direction);
    QFETCH(QString, answer);
    QFETCH(bool, partMatches);
    const auto [initial, source, destination] = transferOf(direction, "left.bin");
    TransferRequest request = initial;
    request.askBeforeReplacing = true;
    // Has to match the name the queue gives its part files: left.bin becomes
    // .left.bin.tarnwick-part in the destination's folder. With another name the queue would find
    // nothing to offer.
    const QString part = QFileInfo(destination).path() + "/.left.bin.tarnwick-part";
    QVERIFY(testfiles::writeRandomFile(source, 24 * kMiB));
    m_sshd.giveToUser(source);
    {
        // The inner scope closes both files, so the part file is fully written out before the
        // queue looks at it.
        QFile from(source);
        QFile to(part);
        QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly));
        QByteArray head = from.read(16 * kMiB);
        // Changes the tenth byte from the end, index 16777206 of 16777216. The XOR with a nonzero
        // value always alters it and the size stays the same, so only comparing content can reveal
        // the difference.
        if (!partMatches)
            head[head.size() - 10] = char(head[head.size() - 10] ^ 0x5a);
        to.write(head);
    }
    m_sshd.giveToUser(part);

    TransferQueue queue;
    useLogin(queue);
    QList<OverwriteQuestion> questions;
    connect(&queue, &TransferQueue::overwriteQuestion, this, [&](const OverwriteQuestion &question) {
        questions << question;
        OverwriteAnswer reply;
        // For "cancel" the choice below is still filled in, as Replace, so the queue has to let
        // the cancellation win.
        reply.cancelled = answer == "cancel";
        reply.choice = answer == "resume" ? OverwriteChoice::Resume : OverwriteChoice::Replace;
        queue.answerOverwrite(reply);
    });
    // Keeps just the first progress report, which tells where the transfer began; -1 marks that
    // none has come.
    qint64 firstDone = -1;
    connect(&queue, &TransferQueue::transferProgress, this, [&](const TransferRequest &, qint64 done, qint64) {
        if (firstDone < 0)
            firstDone = done;
    });
    const quint64 id = queue.enqueue(request);
    QVERIFY(waitUntilIdle(queue));

    // One question even when the resume is refused: the queue then starts over without asking
    // again.
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions[0].partFileFound);
    // The destination itself does not exist yet, so the size in the question is the part file's.
    QCOMPARE(questions[0].destination.size, 16 * kMiB);
    if (answer == "cancel") {
        QCOMPARE(queue.item(id)->state, State::Cancelled);
        // Cancelling keeps the part file at its full size, so it can be offered another time.
        QCOMPARE(QFileInfo(part).size(), 16 * kMiB);
        QVERIFY(!QFile::exists(destination));
        return;
    }
    QVERIFY2(queue.item(id)->state == State::Done, qPrintable(queue.item(id)->detail));
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
    QVERIFY(!QFile::exists(part));
    const bool wentOn = answer == "resume" && partMatches;
    // A resumed transfer counts the 16 MiB already there, so its first report is at or above that.
    // One that starts over, by choice or after a mismatch, must begin below it.
    QVERIFY2(wentOn ? firstDone >= 16 * kMiB : firstDone < 16 * kMiB, qPrintable(QString::number(firstDone)));
}

// A reconnect that meets another host key stops every transfer; the file being replaced stays
// as it was.
void TransferQueueTest::changedHostKeyStopsEverything()
{
    const TransferRequest request = download("big.bin");
    QVERIFY(testfiles::writeRandomFile(request.remotePath, 200 * kMiB));
    QFile existing(request.localPath);
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("the old file") > 0);
    // Closing writes the text to disk before the queue can touch the path.
    existing.close();

    TransferQueue queue;
    queue.setStreamCount(1);
    useLogin(queue);
    QSignalSpy changed(&queue, &TransferQueue::hostKeyChanged);
    bool restarted = false;
    connect(&queue, &TransferQueue::transferProgress, this, [&](const TransferRequest &, qint64 done, qint64) {
        // At 20 of 200 MiB the transfer is well under way and far from done. known_hosts still has
        // the old key, so the next sign-in must be refused.
        if (!restarted && done >= 20 * kMiB) {
            restarted = true;
            QVERIFY(m_sshd.restartWithNewHostKey(SshdFixture::KeyType::Ed25519));
        }
    });
    const quint64 id = queue.enqueue(request);
    const quint64 waiting = queue.enqueue(download("other.bin"));
    QVERIFY(waitUntilIdle(queue, 60000));

    // One signal stands for the whole queue, although two transfers end because of it.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<ConnectFailure>().error, ConnectError::HostKeyMismatch);
    QCOMPARE(queue.item(id)->state, State::Failed);
    QCOMPARE(queue.item(waiting)->state, State::Failed);
    QFile kept(request.localPath);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The old content survives only if the download has been writing elsewhere and replaces the
    // file at the end.
    QCOMPARE(kept.readAll(), QByteArray("the old file"));
    QCOMPARE(queue.connectedStreams(), 0);
    trustCurrentHostKey();  // for the tests after this one
}

// The queue keeps the password to sign in again; it never shows up in what the program logs.
void TransferQueueTest::noSecretInAnyOutput()
{
    QVERIFY(testfiles::writeRandomFile(m_sshd.home() + "/queue/small.bin", kMiB));
    // Turns on all tarnwick logging, debug lines included; with it off, a missing password would
    // prove little.
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.*=true"));
    // Every stream's thread logs: the shared capture collects their lines under a lock.
    windowtesting::captureOutput();
    {
        // The inner scope destroys the queue before the capture is released, so lines logged while
        // it shuts down are searched too.
        TransferQueue queue;
        queue.setStreamCount(2);
        useLogin(queue);
        queue.enqueue(download("small.bin"));
        // The local file does not exist, so the log also covers a transfer that fails.
        queue.enqueue(upload("missing-local.bin"));
        waitUntilIdle(queue);
        queue.forgetLogin();
    }
    windowtesting::releaseOutput();
    // Shows that the capture really saw the sign-in; without it the next check would pass on an
    // empty log.
    QVERIFY(windowtesting::outputContains(QStringLiteral("User authentication succeeded")));
    QVERIFY2(!windowtesting::outputContains(m_sshd.password()), "the password reached the debug output");
}

void TransferQueueTest::signingInAgainKeepsTheTransfers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("kept");
    QTest::newRow("same account") << m_sshd.user() << true;
    QTest::newRow("another account") << "somebody-else" << false;
}

// The window signs in again while a transfer runs: to the same account the transfer goes on,
// to another one it ends.
void TransferQueueTest::signingInAgainKeepsTheTransfers()
{
    QFETCH(QString, user);
    QFETCH(bool, kept);
    // Large enough to be still running when the second login arrives.
    QVERIFY(testfiles::writeRandomFile(m_sshd.home() + "/queue/again.bin", 100 * kMiB));
    m_sshd.giveToUser(m_sshd.home() + "/queue/again.bin");
    TransferQueue queue;
    useLogin(queue);
    const quint64 id = queue.enqueue(download("again.bin"));
    QVERIFY(QTest::qWaitFor([&] { return queue.item(id)->bytesDone > 0; }, 20000));
    ConnectRequest again;
    // Host and port are the same in both rows, so the user alone decides whether the account
    // counts as the same.
    again.host = m_sshd.host();
    again.port = m_sshd.port();
    again.user = user;
    again.password = "typed again";
    queue.setLogin(again);
    QVERIFY(waitUntilIdle(queue));
    // A change of account ends the transfer as Cancelled, not Failed, and leaves no file under the
    // final name.
    QCOMPARE(queue.item(id)->state, kept ? State::Done : State::Cancelled);
    QCOMPARE(QFile::exists(m_local + "/again.bin"), kept);
}

// The queue needs an event loop but no widgets, so the test runs without a display.
QTEST_GUILESS_MAIN(TransferQueueTest)
#include "tst_transferqueue.moc"

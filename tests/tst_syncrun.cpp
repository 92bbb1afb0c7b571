#include "sshdfixture.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "treelayout.h"
#include "windowtesting.h"

#include "connection/remoteconnection.h"
#include "queue/transferqueue.h"
#include "sync/comparerun.h"
#include "sync/syncplan.h"
#include "sync/syncrun.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace tarnwick;
using Kind = SyncAction::Kind;

Q_DECLARE_METATYPE(tarnwick::SyncMode)

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

qint64 modifiedOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_mtim.tv_sec) : -1;
}

} // namespace

// Running a plan on a real sshd through the transfer queue: each mode ends with both folders
// alike as it promises, a mirror deletes nothing it did not list, a conflict stays as it was on
// both sides, a failed copy holds every delete back, and a run cut by the server's end goes on
// when run again with nothing lost.
class SyncRunTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eachModeMakesTheFoldersAlike_data();
    void eachModeMakesTheFoldersAlike();
    void mirrorNeverDeletesWhatThePlanDidNotList();
    void conflictStaysUntouchedOnBothSides();
    void failedCopyHoldsTheDeletesBack();
    void runCutByTheServerGoesOnWithNothingLost_data();
    void runCutByTheServerGoesOnWithNothingLost();
    void pausedRunStartsNoCopyUntilItGoesOn();
    void cancelledRunDeletesNothing();

private:
    Comparison compare();
    SyncReport run(const SyncPlan &plan, int timeoutMs = 120000);
    bool reconnect();
    QString localRoot() const { return m_env.home() + "/sync/local"; }
    QString remoteRoot() const { return m_sshd.home() + "/sync/remote"; }
    void write(const QString &local, const QString &remote);

    TestEnvironment m_env;
    SshdFixture m_sshd;
    std::unique_ptr<RemoteConnection> m_connection;
    std::unique_ptr<TransferQueue> m_queue;
};

void SyncRunTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(windowtesting::trustHost(m_env, m_sshd));
}

bool SyncRunTest::reconnect()
{
    m_connection = std::make_unique<RemoteConnection>();
    QSignalSpy connected(m_connection.get(), &RemoteConnection::connected);
    m_connection->connectToServer(passwordLoginTo(m_sshd, m_env.knownHostsPath()));
    return connected.wait(30000);
}

void SyncRunTest::init()
{
    QVERIFY(reconnect());
    m_queue = std::make_unique<TransferQueue>();
    m_queue->setTimeouts(5000, 10000);
    m_queue->setReconnectPause(200);
    m_queue->setLogin(passwordLoginTo(m_sshd, m_env.knownHostsPath()));
}

void SyncRunTest::cleanup()
{
    m_queue.reset();
    m_connection.reset();
    QDir(localRoot()).removeRecursively();
    ::chmod(QFile::encodeName(remoteRoot() + "/locked").constData(), 0755);
    QDir(remoteRoot()).removeRecursively();
}

void SyncRunTest::write(const QString &local, const QString &remote)
{
    QVERIFY(treelayout::write(localRoot(), local));
    QVERIFY(treelayout::write(remoteRoot(), remote));
    m_sshd.giveToUser(m_sshd.home() + "/sync");
}

Comparison SyncRunTest::compare()
{
    CompareRun compareRun(m_connection.get());
    compareRun.useClockOffset(0);
    QSignalSpy finished(&compareRun, &CompareRun::finished);
    compareRun.start(localRoot(), remoteRoot(), SameBy::SizeAndTime);
    if (!finished.wait(60000) && finished.isEmpty())
        return {};
    return finished.first().first().value<Comparison>();
}

SyncReport SyncRunTest::run(const SyncPlan &plan, int timeoutMs)
{
    SyncRun syncRun(m_connection.get(), m_queue.get());
    syncRun.setWindow(3);
    QSignalSpy finished(&syncRun, &SyncRun::finished);
    syncRun.start(plan);
    if (!finished.wait(timeoutMs) && finished.isEmpty())
        return {};
    return finished.first().first().value<SyncReport>();
}

void SyncRunTest::eachModeMakesTheFoldersAlike_data()
{
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<QString>("after");  // the comparison once the run is done

    QTest::newRow("upload newer and missing") << SyncMode::UploadNewerAndMissing
                                              << "a:same b:only-there d:same d/x:same e:only-there e/y:only-there "
                                                 "m:newer-there n:same z:same";
    QTest::newRow("download newer and missing") << SyncMode::DownloadNewerAndMissing
                                                << "a:only-here b:same d:only-here d/x:only-here e:same e/y:same "
                                                   "m:same n:newer-here z:same";
    QTest::newRow("mirror local to remote") << SyncMode::MirrorLocalToRemote << "a:same d:same d/x:same m:same n:same z:same";
    QTest::newRow("mirror remote to local") << SyncMode::MirrorRemoteToLocal << "b:same e:same e/y:same m:same n:same z:same";
    QTest::newRow("both ways") << SyncMode::BothWays
                               << "a:same b:same d:same d/x:same e:same e/y:same m:same n:same z:same";
}

void SyncRunTest::eachModeMakesTheFoldersAlike()
{
    QFETCH(SyncMode, mode);
    QFETCH(QString, after);
    write("a=1 d/ d/x=22 n=new@100 m=old z=1", "b=333 e/ e/y=4444 n=old m=new@100 z=1");
    const SyncPlan plan = makeSyncPlan(compare(), mode);
    const SyncReport report = run(plan);
    QVERIFY2(report.failed.isEmpty(), qPrintable(report.failed.isEmpty() ? QString() : report.failed.first().why));
    QCOMPARE(report.done.size(), plan.actions.size() - plan.count(Kind::Skip) - plan.count(Kind::Conflict));
    QCOMPARE(treelayout::statesOf(compare()), after);
    // A copy holds its source's bytes and time.
    if (mode == SyncMode::MirrorLocalToRemote) {
        QCOMPARE(contentOf(remoteRoot() + "/n"), QByteArray("new"));
        QCOMPARE(modifiedOf(remoteRoot() + "/n"), treelayout::kBase + 100);
    }
}

// Between the comparison and the run, a file appears in a folder the mirror deletes: it stays,
// and so does its folder; what the plan listed goes.
void SyncRunTest::mirrorNeverDeletesWhatThePlanDidNotList()
{
    write("keep=1", "keep=1 old=1 gone/ gone/a=1");
    const SyncPlan plan = makeSyncPlan(compare(), SyncMode::MirrorLocalToRemote);
    QCOMPARE(plan.count(Kind::DeleteRemote), 3);
    QVERIFY(treelayout::write(remoteRoot(), "gone/late=1"));
    m_sshd.giveToUser(m_sshd.home() + "/sync");
    const SyncReport report = run(plan);
    QVERIFY(!QFile::exists(remoteRoot() + "/old"));
    QVERIFY(!QFile::exists(remoteRoot() + "/gone/a"));
    QCOMPARE(contentOf(remoteRoot() + "/gone/late"), QByteArray("1"));
    QCOMPARE(report.failed.size(), 1);
    QCOMPARE(report.failed.first().action.path, QStringLiteral("gone"));
}

// Changed on both sides since the last run: neither side is touched, and the report says so.
void SyncRunTest::conflictStaysUntouchedOnBothSides()
{
    write("a=1 b=1", "a=1 b=1");
    const PairState last = pairStateAfter(compare(), {});
    QVERIFY(treelayout::write(localRoot(), "a=here@100 b=2@100"));
    QVERIFY(treelayout::write(remoteRoot(), "a=there@200"));
    m_sshd.giveToUser(m_sshd.home() + "/sync");
    const SyncPlan plan = makeSyncPlan(compare(), SyncMode::BothWays, last);
    QCOMPARE(plan.count(Kind::Conflict), 1);
    const SyncReport report = run(plan);
    QVERIFY(report.failed.isEmpty());
    QCOMPARE(report.conflicts, 1);
    QCOMPARE(contentOf(localRoot() + "/a"), QByteArray("here"));
    QCOMPARE(contentOf(remoteRoot() + "/a"), QByteArray("there"));
    QCOMPARE(modifiedOf(localRoot() + "/a"), treelayout::kBase + 100);
    QCOMPARE(modifiedOf(remoteRoot() + "/a"), treelayout::kBase + 200);
    QCOMPARE(contentOf(remoteRoot() + "/b"), QByteArray("2"));  // changed here only: uploaded
}

// An upload into a folder the server does not let the user write fails: the mirror then
// deletes nothing at all.
void SyncRunTest::failedCopyHoldsTheDeletesBack()
{
    write("locked/ locked/new=1 keep=1", "locked/ keep=1 extra=1");
    QVERIFY(::chmod(QFile::encodeName(remoteRoot() + "/locked").constData(), 0555) == 0);
    const SyncPlan plan = makeSyncPlan(compare(), SyncMode::MirrorLocalToRemote);
    QCOMPARE(plan.count(Kind::Upload), 1);
    QCOMPARE(plan.count(Kind::DeleteRemote), 1);
    const SyncReport report = run(plan);
    QCOMPARE(report.failed.size(), 1);
    QVERIFY(report.deletesHeldBack);
    QCOMPARE(contentOf(remoteRoot() + "/extra"), QByteArray("1"));
}

// The server ends every connection while the copies move. Whatever the queue got across before
// its tries ran out is whole; run again from a new comparison, the rest follows, and at the end
// both sides are alike with every byte as it was at the source.
void SyncRunTest::runCutByTheServerGoesOnWithNothingLost_data()
{
    QTest::addColumn<bool>("restartServer");
    QTest::newRow("every connection killed") << false;
    QTest::newRow("the server killed and started again") << true;
}

void SyncRunTest::runCutByTheServerGoesOnWithNothingLost()
{
    QFETCH(bool, restartServer);
    QString local;
    for (int i = 0; i < 12; ++i)
        local += QStringLiteral("f%1=%2 ").arg(i).arg(QString(20000, QChar('a' + i)));
    write(local + "big/", "stale=1");
    for (int i = 0; i < 3; ++i) {
        QFile big(localRoot() + QStringLiteral("/big/b%1").arg(i));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(QByteArray(8 * 1024 * 1024, char('0' + i))) == 8 * 1024 * 1024);
    }
    const SyncPlan plan = makeSyncPlan(compare(), SyncMode::MirrorLocalToRemote);
    SyncRun syncRun(m_connection.get(), m_queue.get());
    syncRun.setWindow(3);
    QSignalSpy finished(&syncRun, &SyncRun::finished);
    int dropped = 0;
    connect(m_queue.get(), &TransferQueue::transferFinished, this, [this, &dropped, restartServer, done = 0]() mutable {
        if (++done != 2)
            return;
        if (restartServer)
            dropped = m_sshd.restart() ? 1 : -1;
        else
            dropped = m_sshd.dropConnections();
    });
    syncRun.start(plan);
    QVERIFY(finished.wait(180000) || !finished.isEmpty());
    m_queue->disconnect(this);
    QVERIFY(dropped > 0);

    for (int round = 0; round < 3; ++round) {
        QVERIFY(reconnect());
        const Comparison comparison = compare();
        if (treelayout::statesOf(comparison).split(' ').filter(QRegularExpression(":(?!same)")).isEmpty())
            break;
        const SyncReport again = run(makeSyncPlan(comparison, SyncMode::MirrorLocalToRemote), 180000);
        Q_UNUSED(again);
    }
    const Comparison after = compare();
    QVERIFY2(treelayout::statesOf(after).split(' ').filter(QRegularExpression(":(?!same)")).isEmpty(),
             qPrintable(treelayout::statesOf(after)));
    for (int i = 0; i < 12; ++i)
        QCOMPARE(contentOf(remoteRoot() + QStringLiteral("/f%1").arg(i)), QString(20000, QChar('a' + i)).toUtf8());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(contentOf(remoteRoot() + QStringLiteral("/big/b%1").arg(i)), QByteArray(8 * 1024 * 1024, char('0' + i)));
    QVERIFY(!QFile::exists(remoteRoot() + "/stale"));
}

// Paused, the run lets the copy under way end and starts no other; Go On moves the rest.
void SyncRunTest::pausedRunStartsNoCopyUntilItGoesOn()
{
    write("a=1 b=2 c=3 d=4", "");
    const SyncPlan plan = makeSyncPlan(compare(), SyncMode::UploadNewerAndMissing);
    SyncRun syncRun(m_connection.get(), m_queue.get());
    syncRun.setWindow(1);
    QSignalSpy finished(&syncRun, &SyncRun::finished);
    QSignalSpy progress(&syncRun, &SyncRun::progress);
    syncRun.start(plan);
    syncRun.pause();
    QVERIFY(progress.wait(30000) || !progress.isEmpty());
    QCOMPARE(m_queue->items().size(), 1);  // the one under way when paused, and no other
    QVERIFY(finished.isEmpty());
    syncRun.resume();
    QVERIFY(finished.wait(60000) || !finished.isEmpty());
    const SyncReport report = finished.first().first().value<SyncReport>();
    QCOMPARE(report.done.size(), 4);
    QCOMPARE(m_queue->items().size(), 4);
}

// Cancelled under way: what was not copied is reported as not done, and nothing is deleted.
void SyncRunTest::cancelledRunDeletesNothing()
{
    write("a=1 b=2 c=3 d=4", "old=1");
    const SyncPlan plan = makeSyncPlan(compare(), SyncMode::MirrorLocalToRemote);
    SyncRun syncRun(m_connection.get(), m_queue.get());
    syncRun.setWindow(1);
    QSignalSpy finished(&syncRun, &SyncRun::finished);
    connect(&syncRun, &SyncRun::progress, &syncRun, [&syncRun] { syncRun.cancel(); });
    syncRun.start(plan);
    QVERIFY(finished.wait(60000) || !finished.isEmpty());
    const SyncReport report = finished.first().first().value<SyncReport>();
    QVERIFY(report.cancelled);
    QVERIFY(report.deletesHeldBack);
    QVERIFY(report.done.size() < 4);
    QCOMPARE(contentOf(remoteRoot() + "/old"), QByteArray("1"));
}

QTEST_GUILESS_MAIN(SyncRunTest)
#include "tst_syncrun.moc"

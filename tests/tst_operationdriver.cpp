// The driver that steps a session's operations, against the real sshd: operations take turns and
// none waits behind another, replies reach the operation that asked while others move, a cancel
// ends only its own operation, a session that goes ends every operation as lost, and a server
// that stops answering is noticed as a stall.

#include "connection/operationdriver.h"
#include "sftp/sftpsession.h"
#include "sftp/sftpsessionkeeper.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;

namespace {

// Moves for a number of steps, then finishes; notes when it finished among the others.
class CountingOperation : public Operation
{
public:
    CountingOperation(int steps, QStringList &log, QString name) : m_left(steps), m_log(log), m_name(std::move(name)) {}
    OperationStep step() override
    {
        if (cancelled()) {
            m_log << m_name + " cancelled";
            return OperationStep::Finished;
        }
        if (--m_left > 0)
            return OperationStep::Moved;
        m_log << m_name;
        return OperationStep::Finished;
    }
    void endLost() override { m_log << m_name + " lost"; }

private:
    int m_left;
    QStringList &m_log;
    QString m_name;
};

// STATs a path over the shared SFTP session and waits for the answer.
class StatOperation : public Operation
{
public:
    StatOperation(SftpSession &sftp, QByteArray path) : m_sftp(sftp), m_path(std::move(path)) {}
    OperationStep step() override
    {
        if (m_answered || m_lost)
            return OperationStep::Finished;
        if (!m_asked && m_sftp.isReady()) {
            m_asked = true;
            const std::uint32_t id = m_sftp.nextId();
            m_sftp.send(id, sftpwire::encodeStat(id, std::string_view(m_path.constData(), m_path.size())),
                        [this](const sftpwire::Reply &reply) {
                            m_answered = true;
                            m_size = reply.type == sftpwire::PacketType::Attrs ? qint64(reply.attributes.size) : -1;
                        });
            return OperationStep::Moved;
        }
        return OperationStep::Waiting;
    }
    void endLost() override { m_lost = true; }
    bool answered() const { return m_answered; }
    bool lost() const { return m_lost; }
    qint64 size() const { return m_size; }

private:
    SftpSession &m_sftp;
    QByteArray m_path;
    bool m_asked = false;
    bool m_answered = false;
    bool m_lost = false;
    qint64 m_size = -1;
};

} // namespace

class OperationDriverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void operationsTakeTurns();
    void repliesReachTheirOperationWhileAnotherMoves();
    void cancelEndsOnlyItsOperation();
    void detachEndsEveryOperationAsLost();
    void serverThatStopsAnsweringIsAStall();

private:
    TestEnvironment m_env;
    SshdFixture m_sshd;
    std::unique_ptr<SshTestSession> m_ssh;
    std::unique_ptr<SftpSession> m_sftp;
    std::unique_ptr<OperationDriver> m_driver;
    QStringList m_log;  // the counting operations' notes (they may outlive a test's function)
};

void OperationDriverTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
}

void OperationDriverTest::init()
{
    m_log.clear();
    m_ssh = std::make_unique<SshTestSession>();
    QVERIFY2(m_ssh->open(m_sshd), qPrintable(m_ssh->errorString()));
    m_sftp = std::make_unique<SftpSession>();
    m_driver = std::make_unique<OperationDriver>();
    m_driver->attach(m_ssh->session(), m_ssh->socketDescriptor(), 30000);
    m_sftp->open(m_ssh->session());
    m_driver->start(std::make_unique<SftpSessionKeeper>(*m_sftp), {});
}

void OperationDriverTest::cleanup()
{
    m_sshd.thawConnections();
    m_driver.reset();
    m_sftp.reset();
    m_ssh.reset();
}

// A long operation does not hold up short ones started after it: each round every one steps.
void OperationDriverTest::operationsTakeTurns()
{
    QStringList &log = m_log;
    int finished = 0;
    const auto count = [&finished](Operation &) { ++finished; };
    m_driver->start(std::make_unique<CountingOperation>(100000, log, "long"), count);
    m_driver->start(std::make_unique<CountingOperation>(3, log, "short"), count);
    m_driver->start(std::make_unique<CountingOperation>(50, log, "middle"), count);
    QTRY_COMPARE_WITH_TIMEOUT(finished, 3, 30000);
    QCOMPARE(log, (QStringList{"short", "middle", "long"}));
}

// 200 STATs over the shared SFTP session while a busy operation moves all the time: each STAT
// gets its own file's size.
void OperationDriverTest::repliesReachTheirOperationWhileAnotherMoves()
{
    QStringList &log = m_log;
    bool busyDone = false;
    m_driver->start(std::make_unique<CountingOperation>(1000000, log, "busy"), [&](Operation &) { busyDone = true; });
    QFile file(m_sshd.home() + "/sized");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(777, 'x')) == 777);
    file.close();
    m_sshd.giveToUser(file.fileName());
    std::vector<StatOperation *> stats;
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        auto stat = std::make_unique<StatOperation>(*m_sftp, QFile::encodeName(file.fileName()));
        stats.push_back(stat.get());
        m_driver->start(std::move(stat), [&](Operation &done) {
            auto *finished = static_cast<StatOperation *>(&done);
            QVERIFY(finished->answered());
            QCOMPARE(finished->size(), qint64(777));
            ++answered;
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(answered, 200, 30000);
    QVERIFY(!busyDone);
    m_driver->detach();  // the busy one's callback goes with the test
}

void OperationDriverTest::cancelEndsOnlyItsOperation()
{
    QStringList &log = m_log;
    Operation *first = m_driver->start(std::make_unique<CountingOperation>(10000000, log, "first"), {});
    m_driver->start(std::make_unique<CountingOperation>(10000000, log, "second"), {});
    m_driver->cancel(first);
    QTRY_COMPARE(log, QStringList{"first cancelled"});
    QTest::qWait(100);
    QCOMPARE(log, QStringList{"first cancelled"});
    QVERIFY(m_driver->count() >= 2);  // the second and the keeper run on
    m_driver->detach();
}

// The session goes: what still runs ends as lost, its result taken once.
void OperationDriverTest::detachEndsEveryOperationAsLost()
{
    QStringList &log = m_log;
    int finished = 0;
    m_driver->start(std::make_unique<CountingOperation>(10000000, log, "moving"), [&](Operation &) { ++finished; });
    m_sshd.freezeConnections();
    auto stat = std::make_unique<StatOperation>(*m_sftp, "/");
    StatOperation *waiting = stat.get();
    bool statLost = false;
    m_driver->start(std::move(stat), [&](Operation &) { statLost = waiting->lost(); });
    QTest::qWait(200);
    m_driver->detach();
    QCOMPARE(log, QStringList{"moving lost"});
    QCOMPARE(finished, 1);
    QVERIFY(statLost);
    QCOMPARE(m_driver->count(), 0);
}

void OperationDriverTest::serverThatStopsAnsweringIsAStall()
{
    m_driver->attach(m_ssh->session(), m_ssh->socketDescriptor(), 1500);
    m_driver->start(std::make_unique<SftpSessionKeeper>(*m_sftp), {});
    QSignalSpy stalled(m_driver.get(), &OperationDriver::stalled);
    QTRY_VERIFY(m_sftp->isReady());
    QVERIFY(m_sshd.freezeConnections() > 0);
    m_driver->start(std::make_unique<StatOperation>(*m_sftp, "/"), {});
    QTRY_VERIFY_WITH_TIMEOUT(!stalled.isEmpty(), 10000);
}

QTEST_GUILESS_MAIN(OperationDriverTest)
#include "tst_operationdriver.moc"

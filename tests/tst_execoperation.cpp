// A command on the server as an operation over an exec channel of its own, against the real
// sshd: exit status, standard error kept up to its limit, a signal, output beyond its limit, a
// gigabyte streamed piece by piece, a cancel that ends a command that would run for minutes, and
// several commands at once on one session, each with its own outcome.

#include "connection/operationdriver.h"
#include "ssh/execoperation.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QTest>

#include <sys/socket.h>

using namespace tarnwick;

class ExecOperationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandEndsAsItSays_data();
    void commandEndsAsItSays();
    void gigabyteStreamsPieceByPiece();
    void cancelEndsALongCommand();
    void manyCommandsAtOnceEachWithItsOwnOutcome();
    void lostSessionEndsTheCommandAsLost();

private:
    // Runs the command to its end on the driver; false when it did not end in time.
    bool run(ExecOperation::Settings settings, CommandOutcome &outcome, QByteArray &output);

    TestEnvironment m_env;
    SshdFixture m_sshd;
    std::unique_ptr<SshTestSession> m_ssh;
    std::unique_ptr<OperationDriver> m_driver;
};

void ExecOperationTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
}

void ExecOperationTest::init()
{
    m_ssh = std::make_unique<SshTestSession>();
    QVERIFY2(m_ssh->open(m_sshd), qPrintable(m_ssh->errorString()));
    m_driver = std::make_unique<OperationDriver>();
    m_driver->attach(m_ssh->session(), m_ssh->socketDescriptor(), 30000);
}

void ExecOperationTest::cleanup()
{
    m_sshd.thawConnections();
    m_driver.reset();
    if (m_ssh && m_ssh->session())
        libssh2_session_set_blocking(m_ssh->session(), 1);
    m_ssh.reset();
}

bool ExecOperationTest::run(ExecOperation::Settings settings, CommandOutcome &outcome, QByteArray &output)
{
    bool finished = false;
    m_driver->start(std::make_unique<ExecOperation>(m_ssh->session(), std::move(settings)), [&](Operation &done) {
        auto &command = static_cast<ExecOperation &>(done);
        outcome = command.outcome();
        output = command.output();
        finished = true;
    });
    return QTest::qWaitFor([&] { return finished; }, 60000);
}

void ExecOperationTest::commandEndsAsItSays_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("keepErrors");
    QTest::addColumn<qsizetype>("outputLimit");
    QTest::addColumn<bool>("exited");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("exitSignal");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<bool>("outputCut");

    const qsizetype plenty = 1024 * 1024;
    QTest::newRow("output and status 0") << QByteArray("printf 'one\\ntwo\\n'") << false << plenty << true << 0
                                         << QString() << QByteArray("one\ntwo\n") << QByteArray() << false;
    QTest::newRow("status 3") << QByteArray("exit 3") << false << plenty << true << 3 << QString() << QByteArray()
                              << QByteArray() << false;
    QTest::newRow("no such command") << QByteArray("no-such-command-here") << false << plenty << true << 127
                                     << QString() << QByteArray() << QByteArray() << false;
    QTest::newRow("standard error kept") << QByteArray("echo said; echo oops >&2; exit 1") << true << plenty << true
                                         << 1 << QString() << QByteArray("said\n") << QByteArray("oops\n") << false;
    QTest::newRow("standard error dropped") << QByteArray("echo oops >&2") << false << plenty << true << 0
                                            << QString() << QByteArray() << QByteArray() << false;
    QTest::newRow("standard error up to its limit")
        << QByteArray("head -c 100000 /dev/zero | tr '\\0' e >&2") << true << plenty << true << 0 << QString()
        << QByteArray() << QByteArray(4096, 'e') << false;
    QTest::newRow("ended by a signal") << QByteArray("kill -TERM $$") << false << plenty << false << 0
                                       << QString("TERM") << QByteArray() << QByteArray() << false;
    QTest::newRow("output beyond its limit") << QByteArray("head -c 10000000 /dev/zero") << false << qsizetype(100000)
                                             << false << -1 << QString() << QByteArray() << QByteArray() << true;
}

void ExecOperationTest::commandEndsAsItSays()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, keepErrors);
    QFETCH(qsizetype, outputLimit);
    QFETCH(bool, exited);
    QFETCH(int, exitStatus);
    QFETCH(QString, exitSignal);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    QFETCH(bool, outputCut);

    ExecOperation::Settings settings;
    settings.command = command;
    settings.keepErrors = keepErrors;
    settings.outputLimit = outputLimit;
    CommandOutcome outcome;
    QByteArray kept;
    QVERIFY(run(settings, outcome, kept));
    QCOMPARE(outcome.start, CommandOutcome::Start::Started);
    QVERIFY(!outcome.connectionLost);
    QVERIFY(!outcome.cancelled);
    QCOMPARE(outcome.outputCut, outputCut);
    QCOMPARE(outcome.exited, exited);
    if (exited)
        QCOMPARE(outcome.exitStatus, exitStatus);
    QCOMPARE(outcome.exitSignal, exitSignal);
    if (!outputCut)
        QCOMPARE(kept, output);
    else
        QVERIFY(kept.size() <= outputLimit);
    QCOMPARE(outcome.errors, errors);
}

// Handed on as it comes, a gigabyte is never kept whole: every byte arrives, then the status.
void ExecOperationTest::gigabyteStreamsPieceByPiece()
{
    constexpr qint64 kBytes = 1024LL * 1024 * 1024;
    qint64 streamed = 0;
    bool allZero = true;
    ExecOperation::Settings settings;
    settings.command = "head -c 1073741824 /dev/zero";
    settings.output = [&](const char *data, qsizetype size) {
        streamed += size;
        allZero = allZero && std::all_of(data, data + size, [](char c) { return c == 0; });
    };
    CommandOutcome outcome;
    QByteArray kept;
    QVERIFY(run(settings, outcome, kept));
    QCOMPARE(streamed, kBytes);
    QVERIFY(allZero);
    QVERIFY(kept.isEmpty());
    QVERIFY(outcome.exited);
    QCOMPARE(outcome.exitStatus, 0);
}

// A command that would run for ten minutes ends at the cancel: its channel closed, its outcome
// says cancelled, and the session runs the next command.
void ExecOperationTest::cancelEndsALongCommand()
{
    ExecOperation::Settings settings;
    settings.command = "echo started; sleep 600";
    bool finished = false;
    CommandOutcome outcome;
    QByteArray seen;
    settings.output = [&](const char *data, qsizetype size) { seen.append(data, size); };
    Operation *command = m_driver->start(std::make_unique<ExecOperation>(m_ssh->session(), settings),
                                         [&](Operation &done) {
                                             outcome = static_cast<ExecOperation &>(done).outcome();
                                             finished = true;
                                         });
    QTRY_COMPARE_WITH_TIMEOUT(seen, QByteArray("started\n"), 30000);
    QVERIFY(!finished);
    m_driver->cancel(command);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
    QVERIFY(outcome.cancelled);
    QVERIFY(!outcome.exited);
    QVERIFY(!outcome.connectionLost);

    ExecOperation::Settings next;
    next.command = "echo next";
    QByteArray output;
    QVERIFY(run(next, outcome, output));
    QCOMPARE(output, QByteArray("next\n"));
}

// Eight commands started together open their channels in turn and each gets its own output
// (sshd's MaxSessions, 10, counts the test session's SFTP channel too).
void ExecOperationTest::manyCommandsAtOnceEachWithItsOwnOutcome()
{
    constexpr int kCommands = 8;
    QMap<int, QByteArray> outputs;
    QMap<int, int> statuses;
    QMap<int, int> starts;
    QMap<int, bool> losts;
    for (int i = 0; i < kCommands; ++i) {
        ExecOperation::Settings settings;
        settings.command = QByteArray("echo command-") + QByteArray::number(i) + "; exit " + QByteArray::number(i);
        m_driver->start(std::make_unique<ExecOperation>(m_ssh->session(), settings), [&, i](Operation &done) {
            auto &command = static_cast<ExecOperation &>(done);
            outputs[i] = command.output();
            statuses[i] = command.outcome().exited ? command.outcome().exitStatus : -1;
            starts[i] = int(command.outcome().start);
            losts[i] = command.outcome().connectionLost;
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(outputs.size(), kCommands, 60000);
    for (int i = 0; i < kCommands; ++i) {
        QVERIFY2(outputs.value(i) == QByteArray("command-") + QByteArray::number(i) + "\n", qPrintable(QStringLiteral("command %1: \"%2\", status %3, start %4, lost %5").arg(i).arg(QString::fromLatin1(outputs.value(i))).arg(statuses.value(i)).arg(starts.value(i)).arg(losts.value(i))));
        QCOMPARE(statuses.value(i), i);
    }
}

// The server stops answering and the session goes: the command ends as lost, without a status.
void ExecOperationTest::lostSessionEndsTheCommandAsLost()
{
    ExecOperation::Settings settings;
    settings.command = "echo started; sleep 600";
    QByteArray seen;
    settings.output = [&](const char *data, qsizetype size) { seen.append(data, size); };
    bool finished = false;
    CommandOutcome outcome;
    m_driver->start(std::make_unique<ExecOperation>(m_ssh->session(), settings), [&](Operation &done) {
        outcome = static_cast<ExecOperation &>(done).outcome();
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 30000);
    QVERIFY(m_sshd.freezeConnections() > 0);
    // As the connection does when it gives a session up: its socket is shut first.
    ::shutdown(m_ssh->socketDescriptor(), SHUT_RDWR);
    m_driver->detach();
    QVERIFY(finished);
    QVERIFY(outcome.connectionLost);
    QVERIFY(!outcome.exited);
}

QTEST_GUILESS_MAIN(ExecOperationTest)
#include "tst_execoperation.moc"

// The child process that carries a connection for ProxyJump and ProxyCommand: its argument
// list, the bytes through the socket pair, its exit and last words, and its end with close().
#include "ssh/proxychannel.h"
#include "testenvironment.h"
#include "texts/usermessages.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;

namespace {

// Signal 0 delivers nothing and only tests for the process. An errno other than ESRCH, such as
// EPERM, still means that it exists, and a child that has ended but was not yet waited for counts
// as existing too.
bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Returns at most 256 bytes from a single read. A timeout, an error and the end of the stream all
// come back as an empty array, so a caller cannot tell them apart.
QByteArray readSome(int fd, int timeoutMs)
{
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

} // namespace

class ProxyChannelTest : public QObject
{
    Q_OBJECT

private slots:
    void argumentsFollowTheConfig_data();
    void argumentsFollowTheConfig();
    void carriesBytesAndEndsWithItsChildren();
    void failedCommandGivesExitStatusAndLastLine();
    void missingProgramIsAnError();
    void waitsForTheFirstWordsOrTheAbort();

private:
    TestEnvironment m_environment;
};

void ProxyChannelTest::argumentsFollowTheConfig_data()
{
    QTest::addColumn<QString>("proxyJump");
    QTest::addColumn<QString>("proxyCommand");
    QTest::addColumn<QStringList>("expected");
    const QString target = "[10.1.2.3]:2022";
    QTest::newRow("neither") << "" << "" << QStringList{};
    QTest::newRow("one jump") << "bob@jump.example:2200" << ""
                              << QStringList{"ssh", "-W", target, "--", "ssh://bob@jump.example:2200"};
    QTest::newRow("jump as a URI") << "ssh://bob@jump.example" << ""
                                   << QStringList{"ssh", "-W", target, "--", "ssh://bob@jump.example"};
    QTest::newRow("three jumps: the last carries, the others lead to it")
        << "first,carol@second:2,third" << ""
        << QStringList{"ssh", "-J", "first,carol@second:2", "-W", target, "--", "ssh://third"};
    QTest::newRow("jump wins over a command") << "jump" << "nc %h %p"
                                              << QStringList{"ssh", "-W", target, "--", "ssh://jump"};
    QTest::newRow("command with every token")
        << "" << "connect -u %r -n %n %h:%p 100%% %x"
        << QStringList{"/bin/sh", "-c", "exec connect -u alice -n inner 10.1.2.3:2022 100% %x"};
}

void ProxyChannelTest::argumentsFollowTheConfig()
{
    QFETCH(QString, proxyJump);
    QFETCH(QString, proxyCommand);
    QFETCH(QStringList, expected);
    OpenSshHostConfig config;
    config.hostname = "10.1.2.3";
    config.port = 2022;
    config.proxyJump = proxyJump;
    config.proxyCommand = proxyCommand;
    QCOMPARE(proxyArguments(config, "alice", "inner"), expected);
}

// The child's standard input and output are the other end of the descriptor; close() ends the
// child and whatever it started, which shares its process group.
void ProxyChannelTest::carriesBytesAndEndsWithItsChildren()
{
    ProxyChannel channel;
    // The shell starts a sleep in the background, reports its pid on standard error and turns into
    // cat, which sends back what it reads.
    QVERIFY2(channel.start({"/bin/sh", "-c", "sleep 60 & echo $! >&2; exec cat"},
                           QProcessEnvironment::systemEnvironment()),
             qPrintable(proxyStartErrorText(channel.startError())));
    QTRY_VERIFY_WITH_TIMEOUT(!channel.lastErrorLine().isEmpty(), 5000);
    const pid_t grandchild = pid_t(channel.lastErrorLine().toInt());
    // toInt() gives 0 for text that is no number, and kill(0, 0) would address the test's own
    // process group and succeed, hence the check for a positive pid.
    QVERIFY(grandchild > 0 && processExists(grandchild));

    QCOMPARE(::write(channel.descriptor(), "ping\n", 5), ssize_t(5));
    QCOMPARE(readSome(channel.descriptor(), 5000), QByteArray("ping\n"));

    const pid_t child = channel.processId();
    channel.close();
    QCOMPARE(channel.descriptor(), -1);
    // No retry here: close() must have waited for the child by the time it returns, as an unreaped
    // one would still count as existing. The grandchild is not this process's to wait for, so its
    // end is polled.
    QVERIFY(!processExists(child));
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(grandchild), 5000);
}

void ProxyChannelTest::failedCommandGivesExitStatusAndLastLine()
{
    ProxyChannel channel;
    QVERIFY(channel.start({"/bin/sh", "-c", "echo first >&2; echo 'last words' >&2; exit 7"},
                          QProcessEnvironment::systemEnvironment()));
    int status = -1;
    QVERIFY(channel.waitForExit(5000, &status));
    QCOMPARE(status, 7);
    // The exit status can be known before the last text from standard error has been read, so this
    // comparison is retried.
    QTRY_COMPARE_WITH_TIMEOUT(channel.lastErrorLine(), QStringLiteral("last words"), 5000);
    QCOMPARE(readSome(channel.descriptor(), 1000), QByteArray());  // end of stream
}

void ProxyChannelTest::missingProgramIsAnError()
{
    ProxyChannel channel;
    QVERIFY(!channel.start({"/nonexistent/tarnwick-proxy"}, QProcessEnvironment::systemEnvironment()));
    const QString error = proxyStartErrorText(channel.startError());
    QVERIFY2(error.contains("/nonexistent/tarnwick-proxy"), qPrintable(error));
    QVERIFY(!channel.isRunning());
}

// A jump host's ssh may take minutes over a passphrase before the target's greeting arrives.
void ProxyChannelTest::waitsForTheFirstWordsOrTheAbort()
{
    std::atomic<bool> abort{false};
    ProxyChannel talking;
    QVERIFY(talking.start({"/bin/sh", "-c", "sleep 0.5; echo SSH-2.0-late; exec cat"},
                          QProcessEnvironment::systemEnvironment()));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(talking.waitUntilReadable(10000, abort));
    // The clock starts after the child does, so part of the half second may be gone already; 400
    // ms allows for that.
    QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));

    ProxyChannel silent;
    QVERIFY(silent.start({"/bin/sh", "-c", "exec sleep 60"}, QProcessEnvironment::systemEnvironment()));
    std::thread stopper([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort = true;
    });
    clock.restart();
    const bool readable = silent.waitUntilReadable(10000, abort);
    stopper.join();
    QVERIFY(!readable);
    // Well below the 10000 ms limit, so a wait that ran to its end instead of heeding the abort at
    // 300 ms fails here.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(ProxyChannelTest)
#include "tst_proxychannel.moc"

// Connecting through the real window against a real sshd: host-key questions and known_hosts,
// every failure box, and that the window never blocks while an attempt runs.

#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QFile>
#include <QHeaderView>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

// addColumn and QFETCH store a data column's value through the meta-type system, which has to know
// this enum before fingerprintMatchesSshKeygen can use it as a column.
Q_DECLARE_METATYPE(SshdFixture::KeyType)

using namespace windowtesting;

// Each test builds its own MainWindow, fills in the login, clicks Connect and then waits on what
// becomes visible: boxes recorded by a MessageBoxAnswerer, rows in the remote list, or the Connect
// button being enabled again. One sshd serves the whole run, while known_hosts is deleted before
// each test, so a host counts as new unless the test writes an entry itself. Answers are queued
// before the click that leads to the question. The answerer is declared before the window, so it
// is still alive while the window is destroyed.
class ConnectTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these four by name: initTestCase and cleanupTestCase run once around the whole
    // run, init and cleanup around each test and around each data row of a test. The slots ending
    // in _data supply the rows for the test of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstConnectionAsksThenRemembers();
    void decliningAddsNothing();
    void changedKeyIsRefusedAndFileKept();
    void wrongPasswordThenRightPassword();
    void failuresShowTheirBox_data();
    void failuresShowTheirBox();
    void silentPeerEndsWithinTheLimit();
    void resultBoxesRunNoEventLoopOfTheirOwn_data();
    void resultBoxesRunNoEventLoopOfTheirOwn();
    void invalidPortIsRefused_data();
    void invalidPortIsRefused();
    void fingerprintMatchesSshKeygen_data();
    void fingerprintMatchesSshKeygen();
    void knownHostsPreservedAndRevokedRefused();
    void windowStaysResponsiveDuringAttempt();
    void closingDuringAttemptIsPrompt();

private:
    // The fixture's login, with another port or password where a case needs one.
    void fillLogin(MainWindow &window, quint16 port, const QString &password);
    bool waitForRemoteRows(MainWindow &window);
    bool waitForConnectEnabled(MainWindow &window, int timeoutMs = 20000);
    QString fixtureEntryName() const;

    // Members are constructed in this order and destroyed in reverse, so the environment exists
    // before the server fixture and outlives it.
    TestEnvironment m_env;
    SshdFixture m_sshd;
};

void ConnectTest::initTestCase()
{
    // Capturing begins before the server starts, so output from the start is covered by the
    // password check too. When the start fails, Qt Test runs none of the tests.
    captureOutput();
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
}

void ConnectTest::init()
{
    // The result is ignored because remove() also returns false when there is no file, which is
    // the normal case for the first test.
    QFile::remove(m_env.knownHostsPath());
}

void ConnectTest::cleanup()
{
    // This runs after each data row as well, and after a failed test, so a leaked password is
    // reported beside the case that was running.
    QVERIFY2(!outputContains(m_sshd.password()), "the password reached the debug output");
}

void ConnectTest::cleanupTestCase()
{
    releaseOutput();
}

QString ConnectTest::fixtureEntryName() const
{
    return QStringLiteral("[127.0.0.1]:%1").arg(m_sshd.port());
}

void ConnectTest::fillLogin(MainWindow &window, quint16 port, const QString &password)
{
    // The shared helper runs first and the two fields are overwritten afterwards; in the other
    // order the caller's port and password would be lost. The namespace has to be spelled out
    // because this member hides the free function of the same name. The fields are found by object
    // name, so renaming them in the window means renaming them here.
    windowtesting::fillLogin(&window, m_sshd);
    window.findChild<QLineEdit *>("passwordLineEdit")->setText(password);
    window.findChild<QLineEdit *>("lineEdit")->setText(QString::number(port));
}

bool ConnectTest::waitForRemoteRows(MainWindow &window)
{
    auto *tree = remoteList(&window);
    // Events are processed while polling, so the attempt can go on. The first row ends the wait,
    // which means that an empty remote folder would time out, and that rows left from an earlier
    // listing satisfy it at once.
    return QTest::qWaitFor([tree] { return rowCount(tree) > 0; }, 20000);
}

bool ConnectTest::waitForConnectEnabled(MainWindow &window, int timeoutMs)
{
    auto *button = window.findChild<QPushButton *>("connectButton");
    // The button is disabled while an attempt runs, so its return to enabled marks the end of the
    // attempt. Called before an attempt has begun, this returns true immediately.
    return QTest::qWaitFor([button] { return button->isEnabled(); }, timeoutMs);
}

void ConnectTest::firstConnectionAsksThenRemembers()
{
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);
    {
        // The inner scope destroys this window before the file is read, so the second window has
        // only known_hosts to tell it that the host is trusted.
        MainWindow window;
        fillLogin(window, m_sshd.port(), m_sshd.password());
        clickConnect(&window);
        QVERIFY(waitForRemoteRows(window));
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("New Host Key"));

        // The start folder is the account's real home, whatever its name.
        auto *tree = remoteList(&window);
        const QString firstPath = pathOf(rowAt(tree, 0));
        // The added slash demands a path inside the home folder: with home /home/u, a row under
        // /home/u2 would not pass.
        QVERIFY2(firstPath.startsWith(m_sshd.home() + "/"), qPrintable(firstPath));
    }
    const QByteArray recorded = readAll(m_env.knownHostsPath());
    // One newline means one complete entry, so the line was neither written twice nor left
    // unterminated.
    QCOMPARE(recorded.count('\n'), 1);
    QVERIFY2(recorded.startsWith(fixtureEntryName().toUtf8() + ' '), recorded.constData());

    // The recorded boxes are dropped and no answer is queued, so the count of 0 below proves that
    // the second connection asked nothing. The byte comparison after it shows that the file was
    // not rewritten either.
    answerer.clear();
    MainWindow again;
    fillLogin(again, m_sshd.port(), m_sshd.password());
    clickConnect(&again);
    QVERIFY(waitForRemoteRows(again));
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(readAll(m_env.knownHostsPath()), recorded);
}

void ConnectTest::decliningAddsNothing()
{
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::No);
    MainWindow window;
    fillLogin(window, m_sshd.port(), m_sshd.password());
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1));
    QVERIFY(waitForConnectEnabled(window));
    // A box or a row that must not appear cannot be waited for, so the event loop gets another 100
    // ms in which a late one would show up.
    QTest::qWait(100);
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(readAll(m_env.knownHostsPath()), QByteArray());
    QCOMPARE(rowCount(remoteList(&window)), 0);
}

void ConnectTest::changedKeyIsRefusedAndFileKept()
{
    // Opening a file for writing does not create missing folders, so .ssh has to exist first;
    // mkpath also succeeds when it is already there.
    QDir().mkpath(m_env.home() + "/.ssh");
    // The entry names the fixture's host and port but holds a newly generated key, so the lookup
    // finds the host with a key other than the one the server presents. The comment line is there
    // to be preserved along with the entry.
    const QByteArray original = "# my servers\n" + fixtureEntryName().toUtf8() + ' '
                                + SshdFixture::generatePublicKeyLine(SshdFixture::KeyType::Ed25519).toUtf8() + "\n";
    QFile file(m_env.knownHostsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(original);
    file.close();

    MessageBoxAnswerer answerer;
    MainWindow window;
    fillLogin(window, m_sshd.port(), m_sshd.password());
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1));
    const SeenBox box = answerer.boxes().at(0);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.contains("changed"), qPrintable(box.text));
    // The fingerprint expected in the box is that of the key the server presents now, not that of
    // the recorded one.
    QVERIFY2(box.text.contains(m_sshd.sshKeygenFingerprint()), qPrintable(box.text));
    QVERIFY2(box.text.contains(m_env.knownHostsPath()), qPrintable(box.text));
    QVERIFY(waitForConnectEnabled(window));
    QCOMPARE(readAll(m_env.knownHostsPath()), original);
}

void ConnectTest::wrongPasswordThenRightPassword()
{
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);
    MainWindow window;
    fillLogin(window, m_sshd.port(), QStringLiteral("not-the-password"));
    clickConnect(&window);
    // Two boxes are expected: index 0 is the host key question answered with Yes, index 1 the
    // authentication failure.
    QVERIFY(answerer.waitForBoxes(2));
    QCOMPARE(answerer.boxes().at(1).title, QStringLiteral("Authentication Failed"));
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("Invalid username or password."));
    QVERIFY(waitForConnectEnabled(window));

    // The next attempt starts clean, on a fresh TCP connection.
    fillLogin(window, m_sshd.port(), m_sshd.password());
    clickConnect(&window);
    QVERIFY(waitForRemoteRows(window));
    // The count stays at 2 because the key was accepted in the first attempt; the failed login did
    // not undo that, so the host key question does not return.
    QCOMPARE(answerer.boxes().size(), 2);

    QCOMPARE(window.windowTitle(),
             QStringLiteral("Connected to %1@%2:%3 \u2014 Tarnwick").arg(m_sshd.user(), m_sshd.host()).arg(m_sshd.port()));

    // Once more while connected: asked first; No keeps the session as it is.
    answerer.queueAnswer(QMessageBox::No);
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(3));
    QCOMPARE(answerer.boxes().at(2).title, QStringLiteral("Replace the connection?"));
    QVERIFY(window.connection().isConnected());

    // Yes: the open session is ended and a new one made.
    answerer.queueAnswer(QMessageBox::Yes);
    // The tree still shows rows of the open session, so waitForRemoteRows would return at once.
    // This watcher is created before the click so that it sees the rows of the new session arrive.
    RowArrivals freshRows(remoteList(&window));
    clickConnect(&window);
    QVERIFY(freshRows.wait());
    // Exactly one more box than before: replacing the session brings neither a host key question
    // nor an error box.
    QCOMPARE(answerer.boxes().size(), 4);
    QCOMPARE(answerer.boxes().at(3).title, QStringLiteral("Replace the connection?"));
}

void ConnectTest::failuresShowTheirBox_data()
{
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The peer value selects the branch in the test. The text is compared as a prefix, so a box
    // may add details after it.
    QTest::newRow("closed port") << QByteArray("closed") << "Connection Failed" << "Unable to connect to SSH server.";
    QTest::newRow("not an SSH server") << QByteArray("http") << "SSH Handshake Error" << "Unable to perform handshake.";
}

void ConnectTest::failuresShowTheirBox()
{
    QFETCH(QByteArray, peer);
    QFETCH(QString, title);
    QFETCH(QString, text);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The port is read while the server listens, since serverPort() returns 0 after close().
    // Closing then leaves a port number on which nothing listens, and a connection to it is
    // refused.
    const quint16 port = server.serverPort();
    if (peer == "closed") {
        server.close();
    } else {
        // This handler runs on the test's own thread, from the event loop that waitForBoxes keeps
        // going. If the window blocked that thread during the attempt, the reply would never be
        // sent.
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket *client = server.nextPendingConnection();
            client->write("HTTP/1.1 400 Bad Request\r\n\r\n");
            // disconnectFromHost() waits until pending data is written before it closes, so the
            // HTTP line still reaches the client.
            client->disconnectFromHost();
        });
    }

    MessageBoxAnswerer answerer;
    MainWindow window;
    fillLogin(window, port, m_sshd.password());
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().at(0).title, title);
    QVERIFY2(answerer.boxes().at(0).text.startsWith(text), qPrintable(answerer.boxes().at(0).text));
    QVERIFY(waitForConnectEnabled(window));
}

void ConnectTest::silentPeerEndsWithinTheLimit()
{
    // A listening socket that never accepts: the TCP handshake completes, then nothing is said.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();

    MessageBoxAnswerer answerer;
    MainWindow window;
    // The limits are shortened before the click, which lets the box arrive well inside the 15 s
    // wait. Its title is the handshake one because the TCP connection itself succeeds.
    window.connection().setTimeouts(5000, 1500);
    fillLogin(window, silent.serverPort(), m_sshd.password());
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1, 15000));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("SSH Handshake Error"));
    QVERIFY(answerer.boxes().at(0).text.contains("did not answer"));
}

void ConnectTest::resultBoxesRunNoEventLoopOfTheirOwn_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The situation strings are compared literally in the test, so a changed spelling here would
    // silently skip that case's setup. The known_hosts text stops before the error number because
    // only its beginning is compared.
    QTest::newRow("invalid port") << "invalid port" << "Invalid Port"
                                  << "The port \"x\" is not valid. Enter a whole number from 1 to 65535.";
    QTest::newRow("connect failure") << "closed port" << "Connection Failed" << "Unable to connect to SSH server.";
    QTest::newRow("known_hosts not writable") << "known_hosts not writable" << "Error"
                                              << "Failed to write to known_hosts file. Error code: ";
    QTest::newRow("not connected") << "not connected" << "Error" << "SFTP session not initialized.";
}

// A box that reports a result is shown and the slot returns: no box runs an event loop of its
// own, so no later result is handled inside the slot that showed an earlier one.
void ConnectTest::resultBoxesRunNoEventLoopOfTheirOwn()
{
    QFETCH(QString, situation);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // The event loops already running around this test: a box may add none.
    const int loopsAround = QThread::currentThread()->loopLevel();
    MessageBoxAnswerer answerer;
    if (situation == "known_hosts not writable")
        answerer.queueAnswer(QMessageBox::Yes);  // the host key question
    MainWindow window;
    fillLogin(window, m_sshd.port(), m_sshd.password());
    // A plain file where ~/.ssh should be: the key is trusted for this attempt, but not written.
    const QString sshDir = m_env.home() + "/.ssh";
    const QString sshDirAside = m_env.home() + "/.ssh-aside";
    // The guard is set up before .ssh is touched, and it also runs when a failing QVERIFY returns
    // early. Without it the blocking file would stay in place and later tests could not write
    // known_hosts. The other situations leave the folder alone.
    const auto restoreSshDir = qScopeGuard([&] {
        if (situation != "known_hosts not writable")
            return;
        QFile::remove(sshDir);
        if (QFileInfo::exists(sshDirAside))
            QFile::rename(sshDirAside, sshDir);
    });
    if (situation == "known_hosts not writable") {
        // With no .ssh folder there is nothing to move, and the first half of the condition
        // already passes.
        QVERIFY(!QFileInfo::exists(sshDir) || QFile::rename(sshDir, sshDirAside));
        // Opening for writing creates an empty file, closed at the end of this block. A path below
        // a plain file cannot be opened even by root, whereas permission bits alone would not stop
        // root.
        QFile blocker(sshDir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QTcpServer closed;
    if (situation == "closed port") {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        window.findChild<QLineEdit *>("lineEdit")->setText(QString::number(closed.serverPort()));
        closed.close();
    }
    if (situation == "invalid port")
        window.findChild<QLineEdit *>("lineEdit")->setText("x");

    if (situation == "not connected") {
        // Without a click on Connect there is no session, so Return in the remote path field asks
        // for a folder that cannot be listed.
        QLineEdit *remoteLine = pathLine(remoteList(&window));
        remoteLine->setText("/");
        QTest::keyClick(remoteLine, Qt::Key_Return);
    } else {
        clickConnect(&window);
    }
    // The wait goes by title and not by count: in the known_hosts case the host key question comes
    // first, so a count of 1 would be reached before the result box appears.
    const auto shown = [&answerer, &title] {
        for (const SeenBox &box : answerer.boxes()) {
            if (box.title == title)
                return true;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(shown, 20000));
    if (situation == "known_hosts not writable")
        QVERIFY(waitForRemoteRows(window));  // the key is trusted for this attempt: it goes on
    for (const SeenBox &box : answerer.boxes()) {
        // The level is checked for each recorded box, which includes the host key question; the
        // text is checked only for the box with the expected title.
        QCOMPARE(box.eventLoopLevel, loopsAround);
        if (box.title == title)
            QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
    }
    QVERIFY(waitForConnectEnabled(window));
}

void ConnectTest::invalidPortIsRefused_data()
{
    QTest::addColumn<QString>("port");
    // 0 and 65536 lie just outside the valid range of 1 to 65535. A service name such as "ssh" is
    // refused as well, not looked up.
    QTest::newRow("zero") << "0";
    QTest::newRow("too large") << "65536";
    QTest::newRow("not a number") << "ssh";
    QTest::newRow("empty") << "";
}

void ConnectTest::invalidPortIsRefused()
{
    QFETCH(QString, port);
    MessageBoxAnswerer answerer;
    MainWindow window;
    fillLogin(window, m_sshd.port(), m_sshd.password());
    window.findChild<QLineEdit *>("lineEdit")->setText(port);
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Invalid Port"));
    // The button is checked directly, without waiting, because a refused port must not start an
    // attempt. The missing known_hosts file below agrees with that: init removed it and nothing
    // wrote it again.
    QVERIFY(window.findChild<QPushButton *>("connectButton")->isEnabled());
    QVERIFY(!QFile::exists(m_env.knownHostsPath()));
}

void ConnectTest::fingerprintMatchesSshKeygen_data()
{
    QTest::addColumn<SshdFixture::KeyType>("keyType");
    QTest::newRow("ed25519") << SshdFixture::KeyType::Ed25519;
    QTest::newRow("rsa") << SshdFixture::KeyType::Rsa;
    QTest::newRow("ecdsa-256") << SshdFixture::KeyType::Ecdsa256;
    QTest::newRow("ecdsa-384") << SshdFixture::KeyType::Ecdsa384;
    QTest::newRow("ecdsa-521") << SshdFixture::KeyType::Ecdsa521;
}

void ConnectTest::fingerprintMatchesSshKeygen()
{
    QFETCH(SshdFixture::KeyType, keyType);
    // The key type belongs to the server, so each row starts an sshd of its own instead of using
    // the shared one. The login therefore comes from the free function with this server, not from
    // the member that uses m_sshd.
    SshdFixture sshd;
    SshdFixture::Options options;
    options.keyType = keyType;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));

    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);
    MainWindow window;
    windowtesting::fillLogin(&window, sshd);
    clickConnect(&window);
    QVERIFY(waitForRemoteRows(window));
    QCOMPARE(answerer.boxes().size(), 1);
    const QString question = answerer.boxes().at(0).text;
    // The expected value comes from the fixture's ssh-keygen result and not from the window's own
    // code, so a mistake in hashing or formatting cannot confirm itself.
    QVERIFY2(question.contains("Fingerprint: " + sshd.sshKeygenFingerprint()), qPrintable(question));

    // The recorded entry is found again (ECDSA 384 and 521 keys are recorded, not refused).
    const QByteArray recorded = readAll(m_env.knownHostsPath());
    QVERIFY2(recorded.contains(sshd.hostPublicKeyLine()), recorded.constData());
}

void ConnectTest::knownHostsPreservedAndRevokedRefused()
{
    // Lines libssh2 cannot parse come before the host's entry and must not hide it.
    QDir().mkpath(m_env.home() + "/.ssh");
    // The host name, key type and spaces take 25 bytes, so with 5000 key characters and the
    // newline this line is 5026 bytes long.
    const QByteArray longLine = "long.example.org ssh-rsa " + QByteArray(5000, 'A') + "\n";
    const QByteArray others = "# comment\n\n"
                              "@cert-authority *.example.org " + SshdFixture::generatePublicKeyLine(SshdFixture::KeyType::Ed25519).toUtf8() + "\n"
                              "!bad.example.org,*.example.org " + SshdFixture::generatePublicKeyLine(SshdFixture::KeyType::Ed25519).toUtf8() + "\n"
                              "crlf.example.org " + SshdFixture::generatePublicKeyLine(SshdFixture::KeyType::Ed25519).toUtf8() + "\r\n"
                              "sk.example.org sk-ssh-ed25519@openssh.com AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2guY29tAAAAIE\n"
                              + longLine + "x " + SshdFixture::generatePublicKeyLine(SshdFixture::KeyType::Ed25519).toUtf8() + "\n";
    QFile file(m_env.knownHostsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(others);
    file.close();

    // A new host: after Yes the file is the original bytes plus exactly one line.
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);
    {
        MainWindow window;
        fillLogin(window, m_sshd.port(), m_sshd.password());
        clickConnect(&window);
        QVERIFY(waitForRemoteRows(window));
        QCOMPARE(answerer.boxes().size(), 1);
    }
    const QByteArray original = readAll(m_env.knownHostsPath());
    QVERIFY(original.startsWith(others));
    // Everything past others.size() is what the window appended; one newline there means one
    // entry.
    QCOMPARE(original.mid(others.size()).count('\n'), 1);
    QVERIFY(original.mid(others.size()).startsWith(fixtureEntryName().toUtf8() + ' '));

    // Found where it is recorded, after all the lines libssh2 cannot read.
    answerer.clear();
    {
        MainWindow window;
        fillLogin(window, m_sshd.port(), m_sshd.password());
        clickConnect(&window);
        QVERIFY(waitForRemoteRows(window));
        QCOMPARE(answerer.boxes().size(), 0);
    }
    QCOMPARE(readAll(m_env.knownHostsPath()), original);

    // The same key listed as revoked is refused, never offered for trust.
    const QByteArray revoked = original + "@revoked * " + m_sshd.hostPublicKeyLine() + "\n";
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(revoked);
    file.close();
    MainWindow window;
    fillLogin(window, m_sshd.port(), m_sshd.password());
    clickConnect(&window);
    // No answer is queued and the boxes were cleared before the previous connection, which showed
    // none, so index 0 is the refusal.
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().at(0).icon, QMessageBox::Critical);
    QVERIFY2(answerer.boxes().at(0).text.contains("revoked"), qPrintable(answerer.boxes().at(0).text));
    QVERIFY(waitForConnectEnabled(window));
    QCOMPARE(readAll(m_env.knownHostsPath()), revoked);
}

void ConnectTest::windowStaysResponsiveDuringAttempt()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();

    MessageBoxAnswerer answerer;
    MainWindow window;
    window.connection().setTimeouts(5000, 2000);
    fillLogin(window, silent.serverPort(), m_sshd.password());

    // The counter is declared before the timer, so the timer is destroyed first and its handler
    // cannot touch a counter that is gone.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // The timer runs on the window's thread. Timeouts missed while that thread is blocked are not
    // made up later, so a blocked window would show only a few ticks and stay below the limit of
    // 10.
    timer.start(50);
    clickConnect(&window);
    // Checked right after the click, with no wait between: the button is disabled by the click
    // itself, which prevents a second attempt beside the first.
    QVERIFY(!window.findChild<QPushButton *>("connectButton")->isEnabled());
    QVERIFY(answerer.waitForBoxes(1, 15000));
    // The event loop kept serving while the attempt ran (about 40 ticks in 2 s).
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
}

void ConnectTest::closingDuringAttemptIsPrompt()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();

    // The window is on the heap so that its destruction can be timed by itself. The silent peer
    // never answers, so deleting the window has to end the attempt without waiting for a reply.
    auto *window = new MainWindow;
    fillLogin(*window, silent.serverPort(), m_sshd.password());
    clickConnect(window);
    QTest::qWait(300);  // the attempt is now blocked in the handshake
    QElapsedTimer clock;
    clock.start();
    delete window;
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// This generates main(), which creates the application object and runs the slots. The .moc include
// after it is needed because a class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(ConnectTest)
#include "tst_connect.moc"

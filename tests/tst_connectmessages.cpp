// The words made from the values the ssh folder hands over: the "Tried:" list of a failed
// sign-in, a proxy that could not be started, and a zip command that a signal ended.
#include "texts/usermessages.h"

#include <QTest>

#include <cerrno>

using namespace tarnwick;
using Method = SignInAttempt::Method;

namespace {

// The accepted methods are fixed, so rows differ in what was tried and which RSA keys were
// refused. Leaving out `refusedRsa` gives a failure with no refused RSA key.
ConnectFailure signInFailure(const QList<SignInAttempt> &tried, const QList<SignInAttempt> &refusedRsa = {})
{
    ConnectFailure failure;
    failure.error = ConnectError::Authentication;
    failure.acceptedMethods = {QStringLiteral("publickey"), QStringLiteral("password")};
    failure.triedMethods = tried;
    failure.refusedRsaKeys = refusedRsa;
    return failure;
}

// `passphraseNotGiven` is what the box words as "(no passphrase)" after the path; with the default
// false the key is listed by its path alone.
SignInAttempt keyFile(const QString &path, bool passphraseNotGiven = false)
{
    SignInAttempt attempt{Method::KeyFile, path};
    attempt.passphraseNotGiven = passphraseNotGiven;
    return attempt;
}

// A start error and a last line can both be set, which lets a row check which of the two the box
// shows. An empty `ProxyStartError` stands for a proxy that did start.
ConnectFailure proxyFailure(const ProxyStartError &startError, const QString &lastLine)
{
    ConnectFailure failure;
    failure.error = ConnectError::ProxyFailed;
    failure.proxyCommand = QStringLiteral("ssh -W [10.0.0.2]:22 -- ssh://jump");
    failure.proxyExitStatus = 127;
    failure.proxyStartError = startError;
    failure.proxyLastError = lastLine;
    return failure;
}

// The exit status is -1 here because a signal ended the command. That number still appears in the
// expected text, so changing it means changing the sentence in the rows too.
ArchiveResult killedZip(const QString &signal, const QString &lastLine)
{
    ArchiveResult result;
    result.stage = ArchiveResult::Stage::CommandFailed;
    result.exitStatus = -1;
    result.exitSignal = signal;
    result.lastErrorLine = lastLine;
    return result;
}

} // namespace

// Qt Test runs each slot ending in `_data` first to fill a table, then calls the slot of the same
// name once per row.
class ConnectMessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void failureBoxNamesWhatWasTried_data();
    void failureBoxNamesWhatWasTried();
    void archiveBoxSaysTheSignal_data();
    void archiveBoxSaysTheSignal();
};

void ConnectMessagesTest::failureBoxNamesWhatWasTried_data()
{
    QTest::addColumn<ConnectFailure>("failure");
    QTest::addColumn<QString>("title");
    // A leading "\n" in this column pins the words to the start of a line in the box.
    QTest::addColumn<QString>("expected");  // a part of the box's text
    QTest::addColumn<QString>("absent");    // what must not be in it; empty: nothing

    const QString home = QStringLiteral("/home/a/.ssh/");
    QTest::newRow("every kind, in the order tried")
        << signInFailure({{Method::AgentKey, QStringLiteral("alice@laptop")}, keyFile(home + "id_ed25519", true),
                          {Method::KeyboardInteractive, {}}, {Method::Password, {}}})
        << "Authentication Failed"
        << "\nTried: agent key alice@laptop, key file /home/a/.ssh/id_ed25519 (no passphrase), "
           "keyboard-interactive, password."
        << "";
    QTest::newRow("agent key without a comment")
        << signInFailure({{Method::AgentKey, {}}}) << "Authentication Failed" << "\nTried: agent key (no comment)."
        << "";
    // The RSA key is listed both as tried and as refused. Its passphrase flag is false, so "(no
    // passphrase)" must not slip into the text.
    QTest::newRow("refused RSA key")
        << signInFailure({keyFile(home + "id_rsa"), {Method::Password, {}}}, {keyFile(home + "id_rsa")})
        << "Authentication Failed"
        << "\nThe server refused the RSA key (key file /home/a/.ssh/id_rsa). RSA keys need a newer libssh2"
        << "(no passphrase)";
    // With a password as the one thing tried, the plain sentence is enough and the "Tried:" list
    // has to stay away.
    QTest::newRow("password alone") << signInFailure({{Method::Password, {}}}) << "Authentication Failed"
                                    << "Invalid username or password." << "Tried:";
    // Both causes are set: the start error must win, and the proxy's last line must not be shown
    // beside it.
    QTest::newRow("proxy program missing")
        << proxyFailure({ProxyStartError::Step::Spawn, ENOENT, QStringLiteral("ssh")}, QStringLiteral("stale line"))
        << "Proxy Failed" << "exited with status 127.\ncannot run ssh: No such file or directory" << "stale line";
    // No program name is given, as the failure came before anything was run. EMFILE is the limit
    // of one process and ENFILE that of the whole system, so this row and the next expect
    // different system words.
    QTest::newRow("no socket pair")
        << proxyFailure({ProxyStartError::Step::SocketPair, EMFILE, {}}, {}) << "Proxy Failed"
        << "\ncannot make a socket pair: Too many open files" << "";
    QTest::newRow("no pipe") << proxyFailure({ProxyStartError::Step::Pipe, ENFILE, {}}, {}) << "Proxy Failed"
                             << "\ncannot make a pipe: Too many open files in system" << "";
    // Without a start error the proxy's own last line explains the failure, and no "cannot ..."
    // line may appear.
    QTest::newRow("proxy ended, its last line")
        << proxyFailure({}, QStringLiteral("Permission denied (publickey).")) << "Proxy Failed"
        << "exited with status 127.\nPermission denied (publickey)." << "cannot";
}

void ConnectMessagesTest::failureBoxNamesWhatWasTried()
{
    QFETCH(ConnectFailure, failure);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QFETCH(QString, absent);

    const UserMessage box = connectFailureMessage(failure);
    QCOMPARE(box.title, title);
    QVERIFY2(box.text.contains(expected), qPrintable(box.text));
    // Every string contains the empty string, so without this guard a row with nothing to exclude
    // would fail.
    if (!absent.isEmpty())
        QVERIFY2(!box.text.contains(absent), qPrintable(box.text));
}

void ConnectMessagesTest::archiveBoxSaysTheSignal_data()
{
    QTest::addColumn<ArchiveResult>("result");
    QTest::addColumn<QString>("expected");  // the whole text

    // The sentence both rows start with; what follows on the second line depends on whether zip
    // left a last line.
    const QString ended = QStringLiteral("The archive could not be made on the server: zip ended with exit status -1.");
    QTest::newRow("killed, silent") << killedZip("TERM", {}) << ended + "\nsignal TERM";
    // A last line takes the place of the signal: KILL is set here, yet the expected text does not
    // mention it.
    QTest::newRow("killed after a last line") << killedZip("KILL", "zip I/O error") << ended + "\nzip I/O error";
}

void ConnectMessagesTest::archiveBoxSaysTheSignal()
{
    QFETCH(ArchiveResult, result);
    QFETCH(QString, expected);
    // The whole text is compared, so an extra signal line after "zip I/O error" would fail the
    // row.
    QCOMPARE(archiveFailedMessage(result).text, expected);
}

// The guiless main makes a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(ConnectMessagesTest)
#include "tst_connectmessages.moc"

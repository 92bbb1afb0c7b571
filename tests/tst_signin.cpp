// Signing in through the real window the way the user's OpenSSH does: ~/.ssh/config resolved by
// ssh -G, agent keys, identity files (encrypted ones through the real passphrase dialog),
// keyboard-interactive prompts, password, and the failure texts. Against real sshd fixtures and
// a real ssh-agent; ssh sees the test's home as the user's (TestEnvironment).

#include "signin/askpass.h"
#include "window/mainwindow.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "sshkeys.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <libssh2.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QQueue>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace windowtesting;
using KeyType = SshdFixture::KeyType;
using KeyboardInteractive = SshdFixture::KeyboardInteractive;

namespace {

// Locks the key files of the encrypted-key and jump-host rows. cleanup() searches the captured
// output for this very text, so it has to stay a string that nothing else would print.
const char keyPassphrase[] = "Fixture-Key-Passphrase-2468";

// A prompt dialog the window showed, and what the test typed into it.
struct SeenPrompt {
    QString title;
    QString text;
    int fields = 0;
    // True when the first field shows what is typed (QLineEdit::Normal), false when it masks it.
    // The askpass rows compare it with their echo column.
    bool firstEchoes = false;
};

// Answers the window's prompt dialogs (passphrase, server prompts) with queued answers;
// an empty answer list presses Cancel.
class PromptAnswerer
{
public:
    // The handler holds a pointer to this object, so the object must stay in place for as long as
    // boxes may call it. Tests with a window declare the window last, so it is destroyed before
    // the two answerers it depends on.
    explicit PromptAnswerer(MessageBoxAnswerer &boxes)
    {
        boxes.setOtherModalHandler([this](QWidget *widget) { return answer(widget); });
    }
    // One call stands for one dialog, served in the order queued. Entry i of the list goes into
    // the field named promptField followed by i.
    void queue(const QStringList &answers) { m_answers.enqueue(answers); }
    QList<SeenPrompt> seen() const { return m_seen; }

private:
    // Runs while the dialog is open and closes it itself. Returning false means the widget is no
    // prompt dialog: nothing is recorded and no queued answer is used up.
    bool answer(QWidget *widget)
    {
        auto *dialog = qobject_cast<QDialog *>(widget);
        // The object name promptField0 is what marks a prompt dialog, so renaming the field in the
        // window's code would make the tests miss every prompt.
        if (!dialog || !dialog->findChild<QLineEdit *>("promptField0"))
            return false;
        const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
        auto *text = dialog->findChild<QLabel *>("promptText");
        // Recorded before the answer is chosen, so a cancelled dialog counts in seen() as well.
        m_seen.append({dialog->windowTitle(), text ? text->text() : QString(), int(fields.size()),
                       fields.first()->echoMode() == QLineEdit::Normal});
        // A dialog beyond the queued answers gets Cancel instead of holding the test up, and it
        // still shows as an extra entry in seen().
        const QStringList answers = m_answers.isEmpty() ? QStringList() : m_answers.dequeue();
        if (answers.isEmpty()) {
            dialog->reject();
            return true;
        }
        // Fields are looked up by number, not by their order in the widget tree, so each line edit
        // in the dialog needs a promptField name. A list that is too short leaves the rest blank:
        // with two fields and one answer, value(1) is an empty string.
        for (int i = 0; i < fields.size(); ++i)
            dialog->findChild<QLineEdit *>(QStringLiteral("promptField%1").arg(i))->setText(answers.value(i));
        dialog->accept();
        return true;
    }

    QQueue<QStringList> m_answers;
    QList<SeenPrompt> m_seen;
};

// True while a process of this test's user runs with all these arguments (from /proc).
bool processRunsWith(const QList<QByteArray> &arguments)
{
    // /proc also has directories that are no process, and a process may end between the listing
    // and the open. Both show up as a cmdline that cannot be opened, and are passed over.
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile file("/proc/" + entry + "/cmdline");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> running = file.readAll().split('\0');
        if (std::all_of(arguments.begin(), arguments.end(), [&](const QByteArray &a) { return running.contains(a); }))
            return true;
    }
    return false;
}

// Copies just the named variables into this process, whose children inherit them. A name that the
// given environment lacks is set to an empty value, not removed.
void setEnvironment(const QProcessEnvironment &environment, const QStringList &names)
{
    for (const QString &name : names)
        qputenv(name.toUtf8().constData(), environment.value(name).toUtf8());
}

} // namespace

// Each test starts its own servers and agent. What they share is the home directory in m_env, the
// process environment and the captured output, so a test that changes an environment variable has
// to put it back before its first check that can return.
class SignInTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these four by name. The first and last run once around the whole run, init()
    // and cleanup() around every data row, so a row can count on an empty ~/.ssh.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void signsInWithAKey_data();
    void signsInWithAKey();
    void encryptedKeyAsksForItsPassphrase_data();
    void encryptedKeyAsksForItsPassphrase();
    void keyboardInteractivePrompts_data();
    void keyboardInteractivePrompts();
    void configAliasSetsHostUserPortAndKnownHostsName_data();
    void configAliasSetsHostUserPortAndKnownHostsName();
    void everyUserKnownHostsFileIsRead_data();
    void everyUserKnownHostsFileIsRead();
    void agentKeysOfferedAsConfigured_data();
    void agentKeysOfferedAsConfigured();
    void typedValuesServeWhenSshIsMissing();
    void askpassModeAnswersSsh_data();
    void askpassModeAnswersSsh();
    void passwordIsReachedWithinMaxAuthTries();
    void securityKeys_data();
    void securityKeys();
    void failureSaysWhatWasTried_data();
    void failureSaysWhatWasTried();
    void aliasThatDoesNotAnswerShowsWhereItLed();
    void unansweredPromptEndsWithTheConnection();
    void jumpHostCarriesTheConnection_data();
    void jumpHostCarriesTheConnection();
    void failedProxyShowsHowItEnded_data();
    void failedProxyShowsHowItEnded();

private:
    QString sshDir() const { return m_env.home() + "/.ssh"; }
    bool writeConfig(const QByteArray &config) const;
    // The user's login as the boxes hold it; an empty user and port 22 leave both to the config.
    void fill(MainWindow &window, const QString &host, const QString &user, quint16 port, const QString &password);
    bool connectedTo(MainWindow &window, const SshdFixture &sshd);
    bool waitForConnectEnabled(MainWindow &window);

    // Built with the test object, before the first slot runs, and kept for the whole run. Files
    // placed in home() outside .ssh therefore outlast a row, since init() empties .ssh alone.
    TestEnvironment m_env;
};

void SignInTest::initTestCase()
{
    // From here on the debug output is kept, which is what lets cleanup() search it for secrets
    // after every row.
    captureOutput();
}

void SignInTest::init()
{
    // Drops the config, keys and recorded hosts of the row before. A leftover id_ed25519 or Host *
    // block would change which keys the next row offers and could let it pass for the wrong
    // reason.
    QDir(sshDir()).removeRecursively();
    QDir().mkpath(sshDir());
    QFile::setPermissions(sshDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void SignInTest::cleanup()
{
    // Never started, only asked for its texts. The password and second answer must therefore stay
    // the same in every SshdFixture; if each instance made up its own, the search below would look
    // for strings that no server had used.
    SshdFixture names;
    for (const QString &secret : {names.password(), names.secondAnswer(), QString(keyPassphrase)})
        QVERIFY2(!outputContains(secret), "a secret reached the debug output");
}

void SignInTest::cleanupTestCase()
{
    releaseOutput();
}

bool SignInTest::writeConfig(const QByteArray &config) const
{
    const QString path = sshDir() + "/config";
    const bool written = writeFile(path, config);
    // OpenSSH refuses a user config that others may write to, so the mode is set to owner only
    // whatever the umask left.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return written;
}

void SignInTest::fill(MainWindow &window, const QString &host, const QString &user, quint16 port,
                      const QString &password)
{
    // The widgets are found by object name, and a name changed in the window's form makes
    // findChild() return null here. The box called lineEdit is the one for the port.
    window.findChild<QComboBox *>("ipComboBox")->setEditText(host);
    window.findChild<QComboBox *>("usernameComboBox")->setEditText(user);
    window.findChild<QLineEdit *>("passwordLineEdit")->setText(password);
    window.findChild<QLineEdit *>("lineEdit")->setText(QString::number(port));
}

bool SignInTest::connectedTo(MainWindow &window, const SshdFixture &sshd)
{
    // Waits for the listing of the server's home directory, so success means that both the sign-in
    // and the first directory read worked. The trailing slash belongs to the path being waited
    // for.
    return waitForRemoteListing(&window, sshd.home() + '/');
}

bool SignInTest::waitForConnectEnabled(MainWindow &window)
{
    auto *button = window.findChild<QPushButton *>("connectButton");
    // Waits up to 20 seconds with the event loop running, so that results from the connection can
    // still reach the window. The failure tests use it to show that another attempt is possible
    // after the box is closed.
    return QTest::qWaitFor([button] { return button->isEnabled(); }, 20000);
}

void SignInTest::signsInWithAKey_data()
{
    // The source decides both where the key lies and how it is found: in an agent named by the
    // environment, in an agent named by the config, or in a file under one of ssh's default names.
    QTest::addColumn<QString>("source");
    QTest::addColumn<KeyType>("keyType");
    QTest::newRow("agent") << "agent" << KeyType::Ed25519;
    QTest::newRow("default identity file") << "default file" << KeyType::Ed25519;
    QTest::newRow("identity file without .pub") << "file without pub" << KeyType::Ed25519;
    QTest::newRow("ecdsa identity file") << "ecdsa file" << KeyType::Ecdsa256;
    QTest::newRow("agent named by IdentityAgent") << "identity agent" << KeyType::Ed25519;
    // The server takes no SHA-1 signatures (OpenSSH's defaults): the key signs rsa-sha2-512.
    QTest::newRow("rsa identity file") << "rsa file" << KeyType::Rsa;
    QTest::newRow("rsa key in the agent") << "agent" << KeyType::Rsa;
}

// The server takes keys only, so nothing but the key can sign in.
void SignInTest::signsInWithAKey()
{
    QFETCH(QString, source);
    QFETCH(KeyType, keyType);
    // 0x010b00 reads as 1, 11, 0. libssh2_version() returns null when the library is older than
    // the version asked for, so the row is skipped below 1.11.0.
    if (keyType == KeyType::Rsa && !libssh2_version(0x010b00))
        QSKIP("libssh2 1.10 signs with RSA keys the SHA-1 way only, which sshd refuses");
    SshdFixture sshd;
    SshdFixture::Options options;
    options.passwordAuthentication = false;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    // With the host key recorded beforehand no New Host Key question comes up, which the check for
    // zero boxes further down relies on.
    QVERIFY(trustHost(m_env, sshd));

    const bool agentOnly = source == "agent" || source == "identity agent";
    // Agent keys are made outside ~/.ssh, where no default identity file is looked for. The file
    // rows use default names, so they need no config to be found.
    const QString keyPath = agentOnly ? m_env.home() + "/agent_key"
                            : source == "ecdsa file" ? sshDir() + "/id_ecdsa"
                            : source == "rsa file"   ? sshDir() + "/id_rsa"
                                                     : sshDir() + "/id_ed25519";
    const UserKey key = generateUserKey(keyType, keyPath);
    QVERIFY(key.isValid() && sshd.addAuthorizedKey(key.publicKeyLine));
    // With the .pub file gone, the public half has to be taken from the private key file.
    if (source == "file without pub")
        QVERIFY(QFile::remove(keyPath + ".pub"));
    SshAgent agent;
    if (agentOnly) {
        QVERIFY2(agent.start() && agent.addKey(keyPath), qPrintable(agent.errorString()));
        // The files go once the agent has loaded the key, and not before. After that only the
        // agent can sign, so a pass cannot come from reading the file.
        QVERIFY(QFile::remove(keyPath) && QFile::remove(keyPath + ".pub"));
        // One row names the socket in the environment, the other in the config only, so each way
        // of finding the agent is tried by itself.
        if (source == "agent")
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.socketPath()));
        else
            QVERIFY(writeConfig("Host *\n    IdentityAgent " + QFile::encodeName(agent.socketPath()) + "\n"));
    }

    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), QString());
    clickConnect(&window);
    const bool connected = connectedTo(window, sshd);
    // Comes before the checks because a failing QVERIFY returns from the function at once. The
    // variable would then stay set and point the later rows at an agent that has ended.
    qunsetenv("SSH_AUTH_SOCK");
    QVERIFY2(connected, sshd.log().constData());
    QCOMPARE(answerer.boxes().size(), 0);
    QVERIFY(sshd.log().contains("Accepted publickey for " + sshd.user().toUtf8()));
    // sshd ends its Accepted line with the key type and fingerprint. SHA256 here is the hash of
    // the fingerprint, not the one used in the signature.
    if (keyType == KeyType::Rsa)
        QVERIFY2(sshd.log().contains(" RSA SHA256:"), sshd.log().constData());
    QFile::remove(sshDir() + "/id_rsa");
    QFile::remove(sshDir() + "/id_rsa.pub");
}

void SignInTest::encryptedKeyAsksForItsPassphrase_data()
{
    QTest::addColumn<QList<QStringList>>("answers");  // one entry per dialog; empty: Cancel
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("right passphrase") << QList<QStringList>{{keyPassphrase}} << true;
    QTest::newRow("wrong, then right")
        << QList<QStringList>{{"not-the-passphrase"}, {keyPassphrase}} << true;
    // After three wrong answers the key is given up. The count of dialogs in the test shows that
    // no fourth one opens.
    QTest::newRow("wrong three times")
        << QList<QStringList>{{"wrong-1"}, {"wrong-2"}, {"wrong-3"}} << false;
    // The inner braces stand for one dialog answered with an empty list, which is Cancel. Without
    // them the row would expect no dialog at all, and the count check would fail at 1 against 0.
    QTest::newRow("cancel skips the key") << QList<QStringList>{{}} << false;
}

void SignInTest::encryptedKeyAsksForItsPassphrase()
{
    QFETCH(QList<QStringList>, answers);
    QFETCH(bool, signsIn);
    SshdFixture sshd;
    SshdFixture::Options options;
    options.passwordAuthentication = false;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));
    const QString keyPath = sshDir() + "/id_ed25519";
    // The public key is authorized on the server in every row, so the passphrase is the one thing
    // that decides whether the sign-in works.
    const UserKey key = generateUserKey(KeyType::Ed25519, keyPath, keyPassphrase);
    QVERIFY(key.isValid() && sshd.addAuthorizedKey(key.publicKeyLine));

    MessageBoxAnswerer answerer;
    PromptAnswerer prompts(answerer);
    for (const QStringList &answer : answers)
        prompts.queue(answer);
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), QString());
    clickConnect(&window);
    if (signsIn) {
        QVERIFY2(connectedTo(window, sshd), sshd.log().constData());
        QCOMPARE(answerer.boxes().size(), 0);
    } else {
        QVERIFY(answerer.waitForBoxes(1));
        QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Authentication Failed"));
        // Three wrong answers and Cancel end the same way for the user: the key file is still
        // listed, marked as having had no passphrase.
        QVERIFY2(answerer.boxes().at(0).text.contains("key file " + keyPath + " (no passphrase)"),
                 qPrintable(answerer.boxes().at(0).text));
    }
    // Equal counts show that each queued answer was asked for once and that no further dialog came
    // up: "wrong, then right" must give exactly 2.
    QCOMPARE(prompts.seen().size(), answers.size());
    for (int i = 0; i < prompts.seen().size(); ++i) {
        const SeenPrompt prompt = prompts.seen().at(i);
        QCOMPARE(prompt.title, QStringLiteral("Key Passphrase"));
        QVERIFY2(prompt.text.contains(keyPath), qPrintable(prompt.text));
        // The first dialog must not speak of a wrong passphrase and each later one must: for two
        // dialogs the expected values are false, then true.
        QCOMPARE(prompt.text.contains("Wrong passphrase"), i > 0);
    }
}

void SignInTest::keyboardInteractivePrompts_data()
{
    QTest::addColumn<KeyboardInteractive>("mode");
    QTest::addColumn<bool>("passwordFilled");
    // The rows hold words instead of the real answers, which the test takes from its fixture. The
    // length of the list is also the number of dialogs expected.
    QTest::addColumn<QStringList>("dialogAnswers");  // "password" or "second", one dialog each
    QTest::newRow("one prompt, answered in the dialog") << KeyboardInteractive::OnePrompt << false << QStringList{"password"};
    QTest::newRow("one prompt, from the password box") << KeyboardInteractive::OnePrompt << true << QStringList{};
    QTest::newRow("two prompts, both in dialogs")
        << KeyboardInteractive::TwoPrompts << false << QStringList{"password", "second"};
    QTest::newRow("two prompts, the first from the password box")
        << KeyboardInteractive::TwoPrompts << true << QStringList{"second"};
}

void SignInTest::keyboardInteractivePrompts()
{
    QFETCH(KeyboardInteractive, mode);
    QFETCH(bool, passwordFilled);
    QFETCH(QStringList, dialogAnswers);
    SshdFixture sshd;
    SshdFixture::Options options;
    options.keyboardInteractive = mode;
    // With the password method off, a filled password box can only help by answering the server's
    // first prompt. The log line checked at the end names the method that was really used.
    options.passwordAuthentication = false;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));

    MessageBoxAnswerer answerer;
    PromptAnswerer prompts(answerer);
    for (const QString &which : dialogAnswers)
        prompts.queue({which == "password" ? sshd.password() : sshd.secondAnswer()});
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), passwordFilled ? sshd.password() : QString());
    clickConnect(&window);
    QVERIFY2(connectedTo(window, sshd), sshd.log().constData());
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(prompts.seen().size(), dialogAnswers.size());
    // Two prompts arrive as two dialogs with one field each, not as one dialog with two fields.
    for (const SeenPrompt &prompt : prompts.seen())
        QCOMPARE(prompt.fields, 1);
    QVERIFY(sshd.log().contains("Accepted keyboard-interactive/pam for " + sshd.user().toUtf8()));
}

void SignInTest::configAliasSetsHostUserPortAndKnownHostsName_data()
{
    QTest::addColumn<QByteArray>("extraOptions");
    QTest::addColumn<QString>("recordedName");  // %1: the port
    QTest::newRow("HostName and Port") << QByteArray() << "[127.0.0.1]:%1";
    // An alias is recorded without brackets or port, and in lower case: My-Server in the config
    // becomes my-server in the file.
    QTest::newRow("HostKeyAlias") << QByteArray("    HostKeyAlias My-Server\n") << "my-server";
}

// The boxes hold only the alias (user empty, port 22): HostName, User, Port and IdentityFile
// come from ~/.ssh/config, and the host key is recorded under the name ssh would use.
void SignInTest::configAliasSetsHostUserPortAndKnownHostsName()
{
    QFETCH(QByteArray, extraOptions);
    QFETCH(QString, recordedName);
    SshdFixture sshd;
    SshdFixture::Options options;
    options.passwordAuthentication = false;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    // work_key is not a default name, so the key can only be found through the IdentityFile line
    // of the config.
    const UserKey key = generateUserKey(KeyType::Ed25519, sshDir() + "/work_key");
    QVERIFY(key.isValid() && sshd.addAuthorizedKey(key.publicKeyLine));
    QVERIFY(writeConfig("Host work\n    HostName 127.0.0.1\n    Port " + QByteArray::number(sshd.port())
                        + "\n    User " + sshd.user().toUtf8() + "\n    IdentityFile ~/.ssh/work_key\n"
                        + extraOptions));

    MessageBoxAnswerer answerer;
    // The host is deliberately not trusted beforehand: the question has to appear, and Yes makes
    // the window record the key.
    answerer.queueAnswer(QMessageBox::Yes);
    {
        // The inner block ends the first window and its connection before the recorded file is
        // read and the second window opens.
        MainWindow window;
        fill(window, "work", QString(), 22, QString());
        clickConnect(&window);
        QVERIFY2(connectedTo(window, sshd), sshd.log().constData());
    }
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("New Host Key"));
    const QByteArray recorded = readAll(m_env.knownHostsPath());
    // Only the start is compared, since a line end follows the key. The name comes first, then a
    // space and the key, so an entry under any other name fails here.
    QVERIFY2(recorded.startsWith(recordedName.arg(sshd.port()).toUtf8() + ' ' + sshd.hostPublicKeyLine()),
             recorded.constData());

    // Found again under that name: no second question.
    answerer.clear();
    MainWindow again;
    fill(again, "work", QString(), 22, QString());
    clickConnect(&again);
    QVERIFY(connectedTo(again, sshd));
    QCOMPARE(answerer.boxes().size(), 0);
    // An unchanged file shows that the second connection did not append the same key again.
    QCOMPARE(readAll(m_env.knownHostsPath()), recorded);
}

void SignInTest::everyUserKnownHostsFileIsRead_data()
{
    QTest::addColumn<bool>("recordedInSecond");
    QTest::newRow("key recorded in the second file") << true;
    QTest::newRow("new key goes to the first file") << false;
}

// UserKnownHostsFile lists two files: a key recorded in either is found; a new one is appended
// to the first, and ~/.ssh/known_hosts (not listed) is left alone.
void SignInTest::everyUserKnownHostsFileIsRead()
{
    QFETCH(bool, recordedInSecond);
    SshdFixture sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    QVERIFY(writeConfig("Host *\n    UserKnownHostsFile ~/.ssh/first_hosts ~/.ssh/second_hosts\n"));
    const QByteArray entry = QString("[127.0.0.1]:%1 ").arg(sshd.port()).toUtf8() + sshd.hostPublicKeyLine();
    // In the other row the second file exists but holds only a comment line. Comparing it byte for
    // byte later shows that the new key was not put there.
    const QByteArray second = recordedInSecond ? entry + '\n' : QByteArray("# nothing here yet\n");
    QVERIFY(writeFile(sshDir() + "/second_hosts", second));

    MessageBoxAnswerer answerer;
    // Queued in both rows. When the key is already in the second file the answer stays unused,
    // which the count of 0 boxes confirms.
    answerer.queueAnswer(QMessageBox::Yes);
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), sshd.password());
    clickConnect(&window);
    QVERIFY2(connectedTo(window, sshd), sshd.log().constData());
    QCOMPARE(answerer.boxes().size(), recordedInSecond ? 0 : 1);
    QCOMPARE(readAll(sshDir() + "/second_hosts"), second);
    QVERIFY(!QFile::exists(m_env.knownHostsPath()));
    // A key found in the second file must not be copied to the first, so that file is not even
    // created.
    if (recordedInSecond)
        QVERIFY(!QFile::exists(sshDir() + "/first_hosts"));
    else
        QVERIFY(readAll(sshDir() + "/first_hosts").startsWith(entry));
}

void SignInTest::agentKeysOfferedAsConfigured_data()
{
    QTest::addColumn<QByteArray>("options");
    // The password box is filled and correct, so every row connects. What tells the rows apart is
    // the method that sshd logs as accepted.
    QTest::addColumn<QByteArray>("accepted");
    QTest::newRow("agent keys offered") << QByteArray("IdentitiesOnly no") << QByteArray("Accepted publickey");
    QTest::newRow("IdentitiesOnly: only the named file") << QByteArray("IdentitiesOnly yes")
                                                         << QByteArray("Accepted password");
    QTest::newRow("IdentityAgent none: no agent") << QByteArray("IdentityAgent none")
                                                  << QByteArray("Accepted password");
}

// The agent holds the one authorized key; the config names another, unauthorized one.
void SignInTest::agentKeysOfferedAsConfigured()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, accepted);
    SshdFixture sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));
    // The file stays on disk, but outside ~/.ssh and named in no config, so the server can get
    // this key only through the agent.
    const UserKey inAgent = generateUserKey(KeyType::Ed25519, m_env.home() + "/agent_key");
    const UserKey named = generateUserKey(KeyType::Ed25519, sshDir() + "/named_key");  // not authorized
    QVERIFY(inAgent.isValid() && named.isValid() && sshd.addAuthorizedKey(inAgent.publicKeyLine));
    SshAgent agent;
    QVERIFY2(agent.start() && agent.addKey(inAgent.privateKeyPath), qPrintable(agent.errorString()));
    QVERIFY(writeConfig("Host *\n    IdentityFile ~/.ssh/named_key\n    " + options + "\n"));
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.socketPath()));

    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), sshd.password());
    clickConnect(&window);
    const bool connected = connectedTo(window, sshd);
    qunsetenv("SSH_AUTH_SOCK");
    QVERIFY2(connected, sshd.log().constData());
    QVERIFY2(sshd.log().contains(accepted + " for " + sshd.user().toUtf8()), sshd.log().constData());
}

// Without ssh (not on PATH) the typed host, user and port are used as they are.
void SignInTest::typedValuesServeWhenSshIsMissing()
{
    SshdFixture sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));
    QTemporaryDir emptyBin;
    const QByteArray path = qgetenv("PATH");
    // An empty directory as the whole PATH means that no ssh can be found. It is set after the
    // fixture is up, so that whatever the fixture runs to start is not affected.
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), sshd.password());
    clickConnect(&window);
    const bool connected = connectedTo(window, sshd);
    // Restored ahead of the checks, because a failing one returns at once and would leave the
    // later tests without ssh.
    qputenv("PATH", path);
    QVERIFY2(connected, sshd.log().constData());
    QCOMPARE(answerer.boxes().size(), 0);
}

void SignInTest::askpassModeAnswersSsh_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QStringList>("answer");  // empty: Cancel
    QTest::addColumn<bool>("echo");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("passphrase") << "Enter passphrase for key '/home/a/.ssh/id_ed25519': "
                                << QStringList{"typed answer"} << false << 0 << QByteArray("typed answer\n");
    // The answer to this question is no secret, so the field shows what is typed. The passphrase
    // and password rows expect a masked one.
    QTest::newRow("unknown jump host key")
        << "Are you sure you want to continue connecting (yes/no/[fingerprint])? " << QStringList{"yes"} << true << 0
        << QByteArray("yes\n");
    // Exit code 1 with nothing written tells ssh that there is no answer. Code 0 with an empty
    // line would be taken as an empty password.
    QTest::newRow("cancelled") << "user@jump's password: " << QStringList{} << false << 1 << QByteArray();
}

// What ssh runs through SSH_ASKPASS: the prompt in the dialog, the answer on standard output.
void SignInTest::askpassModeAnswersSsh()
{
    QFETCH(QString, prompt);
    QFETCH(QStringList, answer);
    QFETCH(bool, echo);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QString parsed;
    // The call is recognised by its arguments: program name, flag, prompt. A plain start with the
    // name alone must not be taken for one, or the window would never open.
    QVERIFY(askpass::isAskpassCall({"tarnwick", "--askpass", prompt}, &parsed));
    QCOMPARE(parsed, prompt);
    QVERIFY(!askpass::isAskpassCall({"tarnwick"}, &parsed));

    MessageBoxAnswerer answerer;
    PromptAnswerer prompts(answerer);
    // Queued before run(), which returns only when the dialog has been dealt with.
    prompts.queue(answer);
    // A temporary file takes the place of standard output, so the exact bytes that ssh would read
    // can be compared.
    std::FILE *out = std::tmpfile();
    QVERIFY(out);
    QCOMPARE(askpass::run(prompt, out), exitCode);
    // C requires a reposition between writing to a stream and reading from it. It also brings the
    // read back to the first byte.
    std::rewind(out);
    char buffer[256] = {};
    const size_t length = std::fread(buffer, 1, sizeof buffer, out);
    std::fclose(out);
    QCOMPARE(QByteArray(buffer, qsizetype(length)), output);
    QCOMPARE(prompts.seen().size(), 1);
    // ssh ends its prompts with a space, which the dialog drops.
    QCOMPARE(prompts.seen().at(0).text, prompt.trimmed());
    QCOMPARE(prompts.seen().at(0).firstEchoes, echo);
}

// The agent holds more unaccepted keys than MaxAuthTries allows; the password must still be tried.
void SignInTest::passwordIsReachedWithinMaxAuthTries()
{
    SshdFixture sshd;
    SshdFixture::Options options;
    // sshd hangs up at the third refused attempt, which leaves room for two refused keys before
    // the password. There are five here, four in the agent and one file, so offering all of them
    // on one connection would never get to the password.
    options.maxAuthTries = 3;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));
    SshAgent agent;
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    for (int i = 0; i < 4; ++i) {
        const UserKey key = generateUserKey(KeyType::Ed25519, m_env.home() + QString("/unaccepted_%1").arg(i));
        QVERIFY(key.isValid() && agent.addKey(key.privateKeyPath));
    }
    // A fifth key, under a default name, so that the limit has to hold for agent keys and identity
    // files taken together.
    QVERIFY(generateUserKey(KeyType::Ed25519, sshDir() + "/id_ed25519").isValid());
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.socketPath()));

    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), sshd.password());
    clickConnect(&window);
    const bool connected = connectedTo(window, sshd);
    qunsetenv("SSH_AUTH_SOCK");
    QVERIFY2(connected, sshd.log().constData());
    QVERIFY(sshd.log().contains("Accepted password for " + sshd.user().toUtf8()));
}

void SignInTest::securityKeys_data()
{
    QTest::addColumn<bool>("inAgent");
    QTest::addColumn<QStringList>("expected");  // parts of the failure box; %1: the key file's path
    QTest::newRow("held by the agent: offered")
        << true << QStringList{"Tried: agent key tarnwick-sk, password."};
    QTest::newRow("a file only: named, not skipped")
        << false << QStringList{"Tried: password.",
                                "Not used: key file %1, a security key (sk-ssh-ed25519@openssh.com): Tarnwick signs "
                                "with those only through ssh-agent"};
}

// A security key needs its authenticator, which this machine lacks: through the agent it is
// offered to the server, which takes it, and signing then fails; a file alone is named in the box.
void SignInTest::securityKeys()
{
    QFETCH(bool, inAgent);
    QFETCH(QStringList, expected);
    SshdFixture sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));
    // For the agent row the file lies outside ~/.ssh and serves only to load the agent. For the
    // other row it has a default name, so it is found as an identity file.
    const QString keyPath = inAgent ? m_env.home() + "/sk_key" : sshDir() + "/id_ed25519_sk";
    const UserKey key = writeSecurityKeyFile(keyPath, "tarnwick-sk");
    // Authorized in both rows, so the server would accept the key. The failure comes from the
    // missing authenticator and the wrong password below.
    QVERIFY(key.isValid() && sshd.addAuthorizedKey(key.publicKeyLine));
    SshAgent agent;
    if (inAgent) {
        QVERIFY2(agent.start() && agent.addKey(keyPath), qPrintable(agent.errorString()));
        // Makes sure the agent really holds the key; otherwise a missing offer could be blamed on
        // the window.
        QVERIFY(agent.listedKeys().join('\n').contains("sk-ssh-ed25519@openssh.com"));
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.socketPath()));
    }

    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), "not-the-password");
    clickConnect(&window);
    const bool boxShown = answerer.waitForBoxes(1);
    // The variable and the key files are cleared away before the first check that can return.
    qunsetenv("SSH_AUTH_SOCK");
    QFile::remove(keyPath);
    QFile::remove(keyPath + ".pub");
    QVERIFY(boxShown);
    const QString text = answerer.boxes().at(0).text;
    for (const QString &part : expected)
        QVERIFY2(text.contains(part.contains("%1") ? part.arg(keyPath) : part), qPrintable(text));
    // The server saw the key, and was ready to take its signature.
    QCOMPARE(sshd.log().contains("Accepted key ED25519-SK"), inAgent);
    QVERIFY(waitForConnectEnabled(window));
}

void SignInTest::failureSaysWhatWasTried_data()
{
    QTest::addColumn<KeyType>("keyType");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("passwordAuthentication");
    QTest::addColumn<int>("maxAuthTries");
    QTest::addColumn<QStringList>("expected");  // %1: the key file's path
    QTest::newRow("unaccepted key, wrong password")
        << KeyType::Ed25519 << false << true << 0
        << QStringList{"The server accepts: publickey, password.", "Tried: key file %1, password."};
    // The refused key uses up the single attempt. The password was typed but never sent, so the
    // box must not list it as tried.
    QTest::newRow("server hangs up after one attempt")
        << KeyType::Ed25519 << false << true << 1
        << QStringList{"Tried: key file %1.", "The server ended the connection after the last of these"};
    QTest::newRow("RSA key refused, no password")
        << KeyType::Rsa << true << false << 0
        << QStringList{"The server accepts: publickey.", "Tried: key file %1.",
                       "RSA keys need a newer libssh2; use an ed25519 key or the password"};
}

void SignInTest::failureSaysWhatWasTried()
{
    QFETCH(KeyType, keyType);
    QFETCH(bool, authorized);
    QFETCH(bool, passwordAuthentication);
    QFETCH(int, maxAuthTries);
    QFETCH(QStringList, expected);
    // libssh2 1.11 signs with RSA keys as rsa-sha2-256/512, which sshd takes: only 1.10 (the
    // system's, -DTARNWICK_SYSTEM_LIBSSH2=ON on Debian 12) has its RSA key refused.
    if (keyType == KeyType::Rsa && libssh2_version(0x010b00))
        QSKIP("this libssh2 signs with RSA keys the SHA-2 way: sshd accepts the key");
    SshdFixture sshd;
    SshdFixture::Options options;
    options.passwordAuthentication = passwordAuthentication;
    options.maxAuthTries = maxAuthTries;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));
    const QString keyPath = sshDir() + (keyType == KeyType::Rsa ? "/id_rsa" : "/id_ed25519");
    const UserKey key = generateUserKey(keyType, keyPath);
    // The key is authorized only when the row says so. Otherwise the condition is already true and
    // addAuthorizedKey() is not called.
    QVERIFY(key.isValid() && (!authorized || sshd.addAuthorizedKey(key.publicKeyLine)));

    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, sshd.host(), sshd.user(), sshd.port(), "not-the-password");
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1));
    const SeenBox box = answerer.boxes().at(0);
    QCOMPARE(box.title, QStringLiteral("Authentication Failed"));
    for (const QString &part : expected)
        QVERIFY2(box.text.contains(part.arg(keyPath)), qPrintable(box.text));
    // cleanup() looks only for the fixtures' own secrets in the debug output, so the wrong
    // password typed here is checked in the box itself.
    QVERIFY(!box.text.contains("not-the-password"));
    QVERIFY(waitForConnectEnabled(window));
}

void SignInTest::aliasThatDoesNotAnswerShowsWhereItLed()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // Listening and closing again yields a port on which nothing answers. The number is read
    // first, because serverPort() returns 0 once the server is closed.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    QVERIFY(writeConfig("Host gone\n    HostName 127.0.0.1\n    Port " + QByteArray::number(closedPort) + "\n"));

    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, "gone", "someone", 22, QString());
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Connection Failed"));
    // The text has to give the address and port that the config led to, as the alias alone would
    // not tell the user what failed to answer.
    QVERIFY2(answerer.boxes().at(0).text.contains(QString("gone leads to 127.0.0.1 port %1").arg(closedPort)),
             qPrintable(answerer.boxes().at(0).text));
}

// The connection thread waits inside libssh2's prompt callback; ending the connection must not
// wait for an answer that never comes.
void SignInTest::unansweredPromptEndsWithTheConnection()
{
    SshdFixture sshd;
    SshdFixture::Options options;
    options.keyboardInteractive = KeyboardInteractive::OnePrompt;
    options.passwordAuthentication = false;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));

    auto *connection = new tarnwick::RemoteConnection;
    // The spy is attached before connecting, so the question cannot be missed.
    QSignalSpy questions(connection->worker(), &tarnwick::SshWorker::promptQuestion);
    // No password is set in the request, so the server's prompt has to be put to the user.
    tarnwick::ConnectRequest request;
    request.host = sshd.host();
    request.port = sshd.port();
    request.user = sshd.user();
    connection->connectToServer(request);
    QVERIFY(questions.wait(20000));
    const auto question = questions.at(0).at(0).value<tarnwick::PromptRequest>();
    QCOMPARE(question.kind, tarnwick::PromptRequest::Kind::KeyboardInteractive);
    QCOMPARE(question.fields.size(), 1);
    QVERIFY(!question.fields.at(0).echo);

    QElapsedTimer clock;
    // Only the deletion is timed. The question stays unanswered, so the destructor itself has to
    // end the wait; the 3 seconds leave room for closing the connection.
    clock.start();
    delete connection;
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void SignInTest::jumpHostCarriesTheConnection_data()
{
    QTest::addColumn<bool>("encryptedJumpKey");
    QTest::newRow("jump key in ~/.ssh") << false;
    QTest::newRow("encrypted jump key, passphrase through SSH_ASKPASS") << true;
}

// ProxyJump: OpenSSH's ssh signs in to the jump host with the user's own key and forwards the
// stream (ssh -W); the jump server's log shows the forwarding. The child ends with the window.
void SignInTest::jumpHostCarriesTheConnection()
{
    QFETCH(bool, encryptedJumpKey);
    SshdFixture target;
    QVERIFY2(target.start(), qPrintable(target.errorString()));
    SshdFixture jump;
    SshdFixture::Options jumpOptions;
    // ssh -W opens a forwarded channel on the jump host, which sshd turns down unless TCP
    // forwarding is allowed.
    jumpOptions.allowTcpForwarding = true;
    jumpOptions.passwordAuthentication = false;
    QVERIFY2(jump.start(jumpOptions), qPrintable(jump.errorString()));
    // Authorized on the jump host only. The target is reached with the password, so the two logs
    // show which server took which sign-in.
    const UserKey key = generateUserKey(KeyType::Ed25519, sshDir() + "/id_ed25519",
                                        encryptedJumpKey ? QString(keyPassphrase) : QString());
    QVERIFY(key.isValid() && jump.addAuthorizedKey(key.publicKeyLine));
    // ssh checks the jump host's key itself; the target's key is the window's question.
    QVERIFY(writeFile(m_env.knownHostsPath(),
                      QString("[127.0.0.1]:%1 ").arg(jump.port()).toUtf8() + jump.hostPublicKeyLine() + '\n'));
    QVERIFY(writeConfig("Host inner\n    HostName 127.0.0.1\n    Port " + QByteArray::number(target.port())
                        + "\n    ProxyJump " + jump.user().toUtf8() + "@127.0.0.1:" + QByteArray::number(jump.port())
                        + "\n"));
    AskpassScript askpass;
    // The same list serves for setting and for clearing, so a variable added here is also removed
    // afterwards.
    const QStringList askpassNames{"SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "TARNWICK_ASKPASS_STATE",
                                   "TARNWICK_ASKPASS_ANSWER_1"};
    if (encryptedJumpKey) {
        QProcessEnvironment environment;
        askpass.addTo(environment, {keyPassphrase});
        // ssh is started by the window's code, not by the test, so the variables have to be in
        // this process's own environment to reach it.
        setEnvironment(environment, askpassNames);
    }

    // The target as it stands on the command line of the ssh child. Its port belongs to this row's
    // fixture, so another ssh process is not mistaken for it.
    const QByteArray forwarded = QString("[127.0.0.1]:%1").arg(target.port()).toUtf8();
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);
    {
        MainWindow window;
        fill(window, "inner", target.user(), 22, target.password());
        clickConnect(&window);
        const bool connected = connectedTo(window, target);
        // Cleared before the checks for the same reason as the agent socket elsewhere. In the row
        // without a passphrase none of them was set here, and clearing does nothing.
        for (const QString &name : askpassNames)
            qunsetenv(name.toUtf8().constData());
        QVERIFY2(connected, jump.log().constData());
        // Checked while the window is still open. The same call after the block must find nothing,
        // which shows that closing the window ended the child.
        QVERIFY(processRunsWith({"-W", forwarded}));
    }
    // The one question concerns the target. The jump host was recorded beforehand and must not be
    // asked about.
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("New Host Key"));
    const QByteArray forwarding = "target 127.0.0.1 port " + QByteArray::number(target.port());
    QVERIFY2(jump.log().contains("direct-tcpip") && jump.log().contains(forwarding), jump.log().constData());
    QVERIFY(target.log().contains("Accepted password for " + target.user().toUtf8()));
    // An encrypted jump key leads to exactly one passphrase request through the script, a plain
    // key to none.
    QCOMPARE(askpass.prompts().size(), encryptedJumpKey ? 1 : 0);
    QVERIFY(!processRunsWith({"-W", forwarded}));
}

void SignInTest::failedProxyShowsHowItEnded_data()
{
    QTest::addColumn<QByteArray>("proxyOption");  // %J: the jump fixture's port
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("proxy command exits")
        << QByteArray("ProxyCommand sh -c 'echo first >&2; echo proxy-went-wrong >&2; exit 3'")
        << QStringList{"through \"sh -c 'echo first >&2; echo proxy-went-wrong >&2; exit 3'\" ended",
                       "exited with status 3", "proxy-went-wrong"};
    // ssh exits with 255 for errors of its own, here the refused sign-in. The -W argument in the
    // text shows that ProxyJump was run as an ssh child to the target's address and port.
    QTest::newRow("jump host refuses the sign-in")
        << QByteArray("ProxyJump tarnwick-test@127.0.0.1:%J")
        << QStringList{"-W [127.0.0.1]:22", "exited with status 255", "Permission denied"};
}

void SignInTest::failedProxyShowsHowItEnded()
{
    QFETCH(QByteArray, proxyOption);
    QFETCH(QStringList, expected);
    SshdFixture jump;  // takes no key of this user
    SshdFixture::Options jumpOptions;
    jumpOptions.allowTcpForwarding = true;
    jumpOptions.passwordAuthentication = false;
    QVERIFY2(jump.start(jumpOptions), qPrintable(jump.errorString()));
    // The jump host's key is recorded so that ssh gets as far as the sign-in. Otherwise it would
    // stop at the host key and the text would differ.
    QVERIFY(writeFile(m_env.knownHostsPath(),
                      QString("[127.0.0.1]:%1 ").arg(jump.port()).toUtf8() + jump.hostPublicKeyLine() + '\n'));
    // %J is the test's own placeholder and is filled in before ssh sees the config. The
    // ProxyCommand row has none and stays as it is.
    proxyOption.replace("%J", QByteArray::number(jump.port()));
    // Port 22 is never contacted: in both rows the proxy ends before it opens a way to the target.
    QVERIFY(writeConfig("Host behind\n    HostName 127.0.0.1\n    Port 22\n    " + proxyOption + "\n"));

    MessageBoxAnswerer answerer;
    MainWindow window;
    fill(window, "behind", "someone", 22, "not-the-password");
    clickConnect(&window);
    QVERIFY(answerer.waitForBoxes(1));
    const SeenBox box = answerer.boxes().at(0);
    // A proxy that ends has a title of its own, apart from Connection Failed and Authentication
    // Failed, although the user sees the same window and made the same click.
    QCOMPARE(box.title, QStringLiteral("Proxy Failed"));
    for (const QString &part : expected)
        QVERIFY2(box.text.contains(part), qPrintable(box.text));
    QVERIFY(waitForConnectEnabled(window));
}

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included below
// for the program to link.
QTEST_MAIN(SignInTest)
#include "tst_signin.moc"

// Remembered logins through the real window: histories in the settings file, passwords in a
// real Secret Service (gnome-keyring on a private bus), and what happens when there is none.

#include "keyringfixture.h"
#include "logins/loginstore.h"
#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace windowtesting;

namespace {

// Returns the entries of the list, not the text in the edit field, so typed text appears here only
// once the box has inserted it.
QStringList itemsOf(QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

} // namespace

// Making a MainWindow plays a start of the program and destroying it plays the end, so the blocks
// inside the tests mark restarts. The keyring and the SSH server are shared by the whole run,
// while the settings file and the message box answerer are renewed for each test function and data
// row.
class LoginWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void savedPasswordFillsTheField();
    void savedPasswordSurvivesRestarts();
    void portComesBackWithItsHost();
    void enterInALoginFieldConnects_data();
    void enterInALoginFieldConnects();
    void histories_data();
    void histories();
    void settingsFallbackIsReadThenRemoved();
    void withoutSecretServiceEverythingElseWorks();

private:
    // findChild matches object names and gives null for an unknown one. The tests use the results
    // without a null check, so these names have to follow the form.
    QComboBox *hostBox(MainWindow &window) { return window.findChild<QComboBox *>("ipComboBox"); }
    QComboBox *userBox(MainWindow &window) { return window.findChild<QComboBox *>("usernameComboBox"); }
    QLineEdit *passwordField(MainWindow &window) { return window.findChild<QLineEdit *>("passwordLineEdit"); }
    QCheckBox *saveBox(MainWindow &window) { return window.findChild<QCheckBox *>("savePasswordCheckBox"); }
    QString statusText(MainWindow &window) { return window.findChild<QLabel *>("statusLabel")->text(); }
    void connectWith(MainWindow &window, const QString &host, const QString &user, const QString &password,
                     bool savePassword, quint16 port);
    QString storedPassword(const QString &host, const QString &user) const;
    QString settingsPath() const { return m_env.configHome() + "/Orlenby.inc/Quenvale.conf"; }
    // The tests count on nothing listening on this loopback port, so that an attempt fails quickly
    // and ends in a failure box.
    quint16 closedPort() const { return 1; }

    TestEnvironment m_env;
    KeyringFixture m_keyring;
    SshdFixture m_sshd;
    // Renewed in init and deleted in cleanup, so the count of boxes seen starts from zero in each
    // test.
    MessageBoxAnswerer *m_answerer = nullptr;
};

void LoginWindowTest::initTestCase()
{
    // Capturing starts before the fixtures, so their output is searched for the password as well.
    // trustHost comes last because it needs the server that start() brought up.
    captureOutput();
    QVERIFY2(m_keyring.start(), qPrintable(m_keyring.errorString()));
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(trustHost(m_env, m_sshd));
}

void LoginWindowTest::init()
{
    // This clears the histories and ports but not the keyring. The two tests that store the
    // server's password therefore end with an unticked Connect that removes it again.
    QFile::remove(settingsPath());
    m_answerer = new MessageBoxAnswerer(this);
}

void LoginWindowTest::cleanup()
{
    // Deleted before the checks, because a failed QVERIFY returns at once and would leave this
    // answerer alive beside the one the next init makes.
    delete m_answerer;
    m_answerer = nullptr;
    // Whatever happened, the password is in no settings file and in no output.
    QVERIFY(!readAll(settingsPath()).contains(m_sshd.password().toUtf8()));
    QVERIFY2(!outputContains(m_sshd.password()), "the password reached the debug output");
}

void LoginWindowTest::connectWith(MainWindow &window, const QString &host, const QString &user,
                                  const QString &password, bool savePassword, quint16 port)
{
    // The order of the fields matters: changing the host or user makes the window fill in a
    // remembered password, and a known host brings its port. Password, tick and port are therefore
    // set afterwards, or the window could replace what the test wants to send.
    hostBox(window)->setEditText(host);
    userBox(window)->setEditText(user);
    passwordField(window)->setText(password);
    window.findChild<QCheckBox *>("savePasswordCheckBox")->setChecked(savePassword);
    window.findChild<QLineEdit *>("lineEdit")->setText(QString::number(port));
    // Counted before the click, so a box from an earlier attempt in the same test does not end the
    // wait for this one.
    const int boxesBefore = m_answerer->boxes().size();
    clickConnect(&window);
    auto *button = window.findChild<QPushButton *>("connectButton");
    // The attempt ends either with the remote listing or with a failure box.
    QVERIFY(QTest::qWaitFor([&] {
        // The enabled button alone proves nothing, since it is enabled before the click too. A new
        // box or a row in the remote list shows that there is an outcome.
        return button->isEnabled()
               && (m_answerer->boxes().size() > boxesBefore
                   || rowCount(remoteList(&window)) > 0);
    }, 20000));
}

QString LoginWindowTest::storedPassword(const QString &host, const QString &user) const
{
    // Asks the keyring through secret-tool and not through the window. A pair without an entry
    // gives an empty string, which the waits for a forgotten password rely on.
    return m_keyring.lookupWithSecretTool(
        KeyringFixture::qtKeychainAttributes(LoginStore::serviceName(), LoginStore::credentialKey(host, user)));
}

void LoginWindowTest::savedPasswordFillsTheField()
{
    const QString host = m_sshd.host();
    {
        MainWindow window;
        connectWith(window, host, m_sshd.user(), m_sshd.password(), true, m_sshd.port());
        // The store does its work after Connect, so the keyring is polled; a single look could
        // come too early.
        QVERIFY(QTest::qWaitFor([&] { return storedPassword(host, m_sshd.user()) == m_sshd.password(); }, 10000));
    }
    {
        // At start the boxes show the oldest entries and the field gets the pair's password.
        MainWindow window;
        QCOMPARE(hostBox(window)->currentText(), host);
        QCOMPARE(userBox(window)->currentText(), m_sshd.user());
        QVERIFY(QTest::qWaitFor([&] { return passwordField(window)->text() == m_sshd.password(); }, 5000));

        // Changing either box to the pair fills the field; a pair without an entry empties it.
        userBox(window)->setEditText("someone-else");
        // This text goes in after the user has changed, so for the wait below to succeed the
        // window must empty the field itself when it learns that the pair has no entry.
        passwordField(window)->setText("typed");
        QVERIFY(QTest::qWaitFor([&] { return passwordField(window)->text().isEmpty(); }, 5000));
        userBox(window)->setEditText(m_sshd.user());
        QVERIFY(QTest::qWaitFor([&] { return passwordField(window)->text() == m_sshd.password(); }, 5000));

        // Connect unticked forgets it.
        connectWith(window, host, m_sshd.user(), m_sshd.password(), false, m_sshd.port());
        QVERIFY(QTest::qWaitFor([&] { return storedPassword(host, m_sshd.user()).isEmpty(); }, 10000));
    }
    MainWindow window;
    // The user box already shows the remembered user. Going to another host and back makes the
    // window look the pair up again, and since its password was forgotten, the typed text has to
    // go.
    hostBox(window)->setEditText("elsewhere");
    passwordField(window)->setText("typed");
    hostBox(window)->setEditText(host);
    QVERIFY(QTest::qWaitFor([&] { return passwordField(window)->text().isEmpty(); }, 5000));
}

void LoginWindowTest::savedPasswordSurvivesRestarts()
{
    const QString host = m_sshd.host();
    {
        MainWindow window;
        connectWith(window, host, m_sshd.user(), m_sshd.password(), true, m_sshd.port());
        QVERIFY(QTest::qWaitFor([&] { return storedPassword(host, m_sshd.user()) == m_sshd.password(); }, 10000));
    }
    // Each start finds the password and the ticked box; a plain Connect keeps both as they are.
    for (int restart = 1; restart <= 2; ++restart) {
        // The first round shows that the password comes back, the second that the Connect of the
        // first round did not lose it.
        MainWindow window;
        QVERIFY(QTest::qWaitFor([&] { return passwordField(window)->text() == m_sshd.password(); }, 5000));
        // The test does not tick the box: a new window starts with it unticked, so the window must
        // have ticked it on finding the password. Otherwise the plain Connect below would count as
        // a wish to forget.
        QVERIFY(saveBox(window)->isChecked());
        window.findChild<QLineEdit *>("lineEdit")->setText(QString::number(m_sshd.port()));
        clickConnect(&window);
        QVERIFY(waitForRemoteListing(&window, m_sshd.home() + '/'));
        // Something that must stay as it is cannot be polled for: without the pause, the
        // comparison could pass before a wrong removal had taken place.
        QTest::qWait(200);  // the store's job for this Connect has ended by now
        QCOMPARE(storedPassword(host, m_sshd.user()), m_sshd.password());
    }
    // Unticked on purpose, it is forgotten.
    MainWindow window;
    // The tick arrives with the answer to the lookup. connectWith unticks the box, and an answer
    // coming after that could tick it again and turn the forgetting into saving.
    QVERIFY(QTest::qWaitFor([&] { return saveBox(window)->isChecked(); }, 5000));
    connectWith(window, host, m_sshd.user(), m_sshd.password(), false, m_sshd.port());
    QVERIFY(QTest::qWaitFor([&] { return storedPassword(host, m_sshd.user()).isEmpty(); }, 10000));
}

void LoginWindowTest::portComesBackWithItsHost()
{
    {
        MainWindow window;
        connectWith(window, m_sshd.host(), m_sshd.user(), m_sshd.password(), false, m_sshd.port());
        QCOMPARE(window.windowTitle(), QStringLiteral("Connected to %1@%2:%3 \u2014 Tarnwick")
                                           .arg(m_sshd.user(), m_sshd.host()).arg(m_sshd.port()));
    }
    {
        MainWindow window;
        connectWith(window, "127.0.0.2", "user", QString(), false, closedPort());
        // The attempt failed, so the title stays plain. The port is remembered all the same, as
        // the next window shows.
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick"));
    }
    MainWindow window;
    QLineEdit *port = window.findChild<QLineEdit *>("lineEdit");
    QCOMPARE(hostBox(window)->currentText(), m_sshd.host());
    QCOMPARE(port->text(), QString::number(m_sshd.port()));
    hostBox(window)->setEditText("127.0.0.2");
    // Compared at once, with no wait: the port follows the host within the edit itself, unlike the
    // password, which arrives later.
    QCOMPARE(port->text(), QString::number(closedPort()));
    // A host never connected to leaves the port as typed.
    port->setText("2222");
    hostBox(window)->setEditText("127.0.0.77");
    QCOMPARE(port->text(), QStringLiteral("2222"));
    hostBox(window)->setEditText(m_sshd.host());
    QCOMPARE(port->text(), QString::number(m_sshd.port()));
}

void LoginWindowTest::enterInALoginFieldConnects_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("host") << "ipComboBox";
    QTest::newRow("user") << "usernameComboBox";
    QTest::newRow("password") << "passwordLineEdit";
    QTest::newRow("port") << "lineEdit";
}

void LoginWindowTest::enterInALoginFieldConnects()
{
    QFETCH(QString, field);
    MainWindow window;
    fillLogin(&window, m_sshd);
    // An editable QComboBox by default adds the typed text to its list on Return, so the lists are
    // noted before the key press and compared afterwards.
    const QStringList hosts = itemsOf(hostBox(window));
    const QStringList users = itemsOf(userBox(window));
    QWidget *target = window.findChild<QWidget *>(field);
    // Keys go to the inner line edit of an editable combo box, where a user's typing would land.
    if (auto *box = qobject_cast<QComboBox *>(target))
        target = box->lineEdit();
    QTest::keyClick(target, Qt::Key_Return);
    QVERIFY(waitForRemoteListing(&window, m_sshd.home() + '/'));
    // Enter does not slip the typed text into the lists: they show what earlier runs remembered.
    QCOMPARE(itemsOf(hostBox(window)), hosts);
    QCOMPARE(itemsOf(userBox(window)), users);
}

void LoginWindowTest::histories_data()
{
    QTest::addColumn<QStringList>("hosts");  // one Connect per entry, all with user "user"
    QTest::addColumn<QStringList>("expectedHosts");
    // Only names that resolve without asking a name server: the tests stay on loopback.
    QTest::newRow("same host twice") << QStringList{"127.0.0.1", "127.0.0.1"} << QStringList{"127.0.0.1"};
    // Both names lead to the same machine; the spelling alone makes them two entries.
    QTest::newRow("case makes two hosts") << QStringList{"localhost", "LOCALHOST"}
                                          << QStringList{"localhost", "LOCALHOST"};
    QTest::newRow("empty host once") << QStringList{"", "", "127.0.0.2"} << QStringList{"", "127.0.0.2"};
    QTest::newRow("oldest first") << QStringList{"127.0.0.4", "127.0.0.3", "127.0.0.2", "127.0.0.3"}
                                  << QStringList{"127.0.0.4", "127.0.0.3", "127.0.0.2"};
}

void LoginWindowTest::histories()
{
    QFETCH(QStringList, hosts);
    QFETCH(QStringList, expectedHosts);
    {
        MainWindow window;
        for (const QString &host : hosts)
            connectWith(window, host, "user", QString(), false, closedPort());
        // Remembered now, offered only from the next start on.
        QCOMPARE(hostBox(window)->count(), 0);
    }
    // Read after the window is gone, so that anything it writes while closing is part of the
    // reference.
    const QByteArray settings = readAll(settingsPath());
    {
        MainWindow window;
        QCOMPARE(itemsOf(hostBox(window)), expectedHosts);
        QCOMPARE(itemsOf(userBox(window)), QStringList{"user"});
        // The same pair again changes nothing in the file.
        connectWith(window, expectedHosts.last(), "user", QString(), false, closedPort());
    }
    // The second window has closed too, so a rewrite at its end would be noticed as well as one
    // during Connect.
    QCOMPARE(readAll(settingsPath()), settings);
}

void LoginWindowTest::settingsFallbackIsReadThenRemoved()
{
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[127.0.0.9]\nold-user\\password=from-the-file\n");
    // Closing flushes the buffered text to disk before the window reads its settings.
    file.close();

    MainWindow window;
    hostBox(window)->setEditText("127.0.0.9");
    userBox(window)->setEditText("old-user");
    QVERIFY(QTest::qWaitFor([&] { return passwordField(window)->text() == "from-the-file"; }, 5000));

    // The box is unticked, so the password is to be forgotten. The port is closed, so the removal
    // from the file must not depend on a successful login.
    connectWith(window, "127.0.0.9", "old-user", "from-the-file", false, closedPort());
    QVERIFY(QTest::qWaitFor([&] { return !readAll(settingsPath()).contains("from-the-file"); }, 5000));
}

void LoginWindowTest::withoutSecretServiceEverythingElseWorks()
{
    m_keyring.stopSecretService();
    {
        MainWindow window;
        connectWith(window, m_sshd.host(), m_sshd.user(), m_sshd.password(), true, m_sshd.port());
        QVERIFY(rowCount(remoteList(&window)) > 0);
        // With no box allowed, the wait in connectWith must have ended through rows in the remote
        // list, so the login itself worked.
        QCOMPARE(m_answerer->boxes().size(), 0);  // no box: the status line says it
        const bool said = QTest::qWaitFor([&] {
            return statusText(window) == "Password not saved: no credential store (such as GNOME Keyring) is running.";
        }, 5000);
        QVERIFY2(said, qPrintable(statusText(window)));
    }
    MainWindow window;
    // The host is remembered although its password could not be saved.
    QCOMPARE(itemsOf(hostBox(window)), QStringList{m_sshd.host()});
    // Going to another user and back makes the window look the pair up again, with typed text in
    // the field. It must empty the field even though no credential service is there to ask.
    userBox(window)->setEditText("x");
    passwordField(window)->setText("typed");
    userBox(window)->setEditText(m_sshd.user());
    QVERIFY(QTest::qWaitFor([&] { return passwordField(window)->text().isEmpty(); }, 5000));
    // init() does not start the service again, so this test does. It also lets secret-tool look
    // inside and confirm that the password was not stored in the meantime.
    QVERIFY(m_keyring.startSecretService());
    QCOMPARE(storedPassword(m_sshd.host(), m_sshd.user()), QString());
}

QTEST_MAIN(LoginWindowTest)
#include "tst_loginwindow.moc"

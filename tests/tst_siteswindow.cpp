// Sites in the real window: the "Sites…" button and dialog, the host box's offers, a site's
// Connect against the real sshd (its key file, its start folders, then its last folders after a
// restart) and bookmarks (Ctrl+D, the remote path line's drop-down, Ctrl+B).

#include "window/mainwindow.h"
#include "window/sitecontrols.h"
#include "logins/loginstore.h"
#include "logins/sitestore.h"
#include "messageboxanswerer.h"
#include "sites/sitesdialog.h"
#include "texts/usermessages.h"
#include "sshdfixture.h"
#include "sshkeys.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace windowtesting;
using tarnwick::Site;
using tarnwick::SiteStore;

namespace {

// The unnamed QSettings object lives only until the end of the statement, and its destructor
// writes the emptied store out. Every helper and test here opens settings by the same two names,
// so they all work on one store.
void clearSettings()
{
    QSettings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")).clear();
}

// Called before a MainWindow is built, so that the window finds the sites in the settings when it
// starts. The local QSettings object is destroyed on return, which writes the change out.
void storeSites(const QList<Site> &sites)
{
    QSettings settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale"));
    SiteStore(settings).setSites(sites);
}

// Opens the settings anew on each call. QSettings objects for the same store share their values
// within a process, so an edit just made in the dialog is seen here without a sync or a wait.
QList<Site> storedSites()
{
    QSettings settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale"));
    return SiteStore(settings).sites();
}

// findChild gives null when no combo box has that object name, and callers use the result
// unchecked. The name must therefore match the form exactly.
QComboBox *box(QWidget *window, const char *name)
{
    return window->findChild<QComboBox *>(QLatin1String(name));
}

// The port field is a plain line edit, so the port is compared as text, "22" and not 22.
QString portText(QWidget *window)
{
    return window->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->text();
}

QString statusText(QWidget *window)
{
    return window->findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// The dialog is a window of its own, so it is looked for among the top-level widgets. Asking for
// visibility leaves out one that was closed but still exists. Null means none is open, which lets
// callers poll with this function.
QWidget *sitesDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("sitesDialog") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// Shortcuts and keyboard focus need an active window, so tests that send keys start here. Returns
// false if the window does not become active within the wait's default time.
bool activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

// One sshd, one key and one test environment serve all tests of the class. What a test changes for
// itself are the settings and the ssh config, which init() and cleanup() reset around each test,
// or around each data row where there are rows.
class SitesWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sitesButtonSitsInFreeRoom();
    void dialogOpensWithSitesAndConfigHosts_data();
    void dialogOpensWithSitesAndConfigHosts();
    void dialogEditsAreStoredAtOnce();
    void configHostShowsWhatConnectUses_data();
    void configHostShowsWhatConnectUses();
    void pickingAnOfferFillsTheLogin_data();
    void pickingAnOfferFillsTheLogin();
    void siteConnectOpensStartThenLastFolders_data();
    void siteConnectOpensStartThenLastFolders();
    void bookmarkThenDropDownGoesThere_data();
    void bookmarkThenDropDownGoesThere();

private:
    Site fixtureSite() const;
    bool connectThroughSite(MainWindow &window, const QString &how);

    // Members are destroyed in reverse order, so the environment declared first outlives the sshd
    // fixture and the key, whose file lies in the environment's home.
    TestEnvironment m_env;
    SshdFixture m_sshd;
    UserKey m_key;
};

// Runs once before all tests; if a check fails here, Qt Test runs none of them. It lays out both
// homes, makes the key and has the server accept it, so that the tests only need to store a site
// and connect.
void SitesWindowTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QDir home(m_sshd.home());
    // The connect test moves into projects/alpha, the bookmark test into logs, where today.log
    // shows that the folder's real content was listed.
    QVERIFY(home.mkpath("projects/alpha"));
    QVERIFY(home.mkpath("logs"));
    QVERIFY(writeFile(m_sshd.home() + "/logs/today.log", "x"));
    // Called after the folders and the log file exist, so that the call covers them too.
    m_sshd.giveToUser(m_sshd.home());
    // start and later are siblings: the connect test leaves the first through ".." and enters the
    // second.
    QVERIFY(QDir(m_env.home()).mkpath("work/start"));
    QVERIFY(QDir(m_env.home()).mkpath("work/later"));
    // Outside ~/.ssh and not one of ssh's default names: only the site's key file names it.
    QVERIFY(QDir(m_env.home()).mkpath("keys"));
    // The file name has a space in it, so the key's path must survive storing and the sign-in as
    // one piece.
    m_key = generateUserKey(SshdFixture::KeyType::Ed25519, m_env.home() + "/keys/site key");
    QVERIFY(m_key.isValid());
    QVERIFY(m_sshd.addAuthorizedKey(m_key.publicKeyLine));
    // Done before any connect, because the connecting tests end by checking that no message box
    // came up.
    QVERIFY(trustHost(m_env, m_sshd));
}

// Each test writes the ssh config it needs, so one left by an earlier test would add hosts to the
// list and upset the row counts. Removing a file that is not there merely returns false, which is
// ignored.
void SitesWindowTest::init()
{
    clearSettings();
    QFile::remove(m_env.home() + "/.ssh/config");
}

// Runs after a failed test too, so a check that returns early leaves no sites or history behind.
void SitesWindowTest::cleanup()
{
    clearSettings();
}

// A site that can sign in to the running sshd without a password. Its name matters to other code
// here: connectThroughSite() types "fix" to find it, and the dialog test compares the list row
// with "fixture". The folders carry no trailing slash, while the listings are awaited with one.
Site SitesWindowTest::fixtureSite() const
{
    Site site;
    site.name = "fixture";
    site.host = m_sshd.host();
    site.port = m_sshd.port();
    site.user = m_sshd.user();
    site.keyFile = m_key.privateKeyPath;
    site.remoteStartFolder = m_sshd.home() + "/projects";
    site.localStartFolder = m_env.home() + "/work/start";
    return site;
}

// The button lies inside the window and over none of the form's widgets.
void SitesWindowTest::sitesButtonSitsInFreeRoom()
{
    MainWindow window;
    window.show();
    auto *button = window.findChild<QToolButton *>("sitesButton");
    QVERIFY(button);
    QVERIFY(button->isVisible());
    // A widget's geometry is in its parent's coordinates, so this check and the one against the
    // siblings hold for a button that is a direct child of the central widget.
    QVERIFY(window.centralWidget()->rect().contains(button->geometry()));
    // children() also returns objects that are no widgets, such as layouts, which the cast filters
    // out. Hidden widgets take no room and are skipped.
    for (QObject *child : window.centralWidget()->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && widget != button && widget->isVisible())
            QVERIFY2(!widget->geometry().intersects(button->geometry()), qPrintable(widget->objectName()));
    }
}

void SitesWindowTest::dialogOpensWithSitesAndConfigHosts_data()
{
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("button") << false;
    QTest::newRow("Ctrl+Shift+S") << true;
}

// Stored sites first, then the config's hosts, which can be duplicated but not changed.
void SitesWindowTest::dialogOpensWithSitesAndConfigHosts()
{
    QFETCH(bool, byShortcut);
    storeSites({fixtureSite()});
    QVERIFY(QDir(m_env.home()).mkpath(".ssh"));
    // The Host line has two patterns, but only jumphost can be connected to by name. The wildcard
    // *.corp must give no row, which is why two rows are expected below: the stored site and
    // jumphost.
    QVERIFY(writeFile(m_env.home() + "/.ssh/config", "Host jumphost *.corp\n  User ops\n"));
    MainWindow window;
    QVERIFY(activate(&window));
    if (byShortcut)
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    else
        window.findChild<QToolButton *>("sitesButton")->click();
    // Polled, since the dialog need not be up as soon as the click or key press returns.
    QVERIFY(QTest::qWaitFor([] { return sitesDialog() != nullptr; }, 5000));
    QWidget *dialog = sitesDialog();

    auto *list = dialog->findChild<QListWidget *>("siteList");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("fixture"));
    // The space after the name shows that a config host's row carries further text, unlike the
    // stored site's row, which is the bare name.
    QVERIFY(list->item(1)->text().startsWith("jumphost "));
    QVERIFY(dialog->findChild<QLineEdit *>("siteHost")->isEnabled());
    list->setCurrentRow(1);
    QCOMPARE(dialog->findChild<QLineEdit *>("siteHost")->text(), QStringLiteral("jumphost"));
    QVERIFY(!dialog->findChild<QLineEdit *>("siteHost")->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton *>("deleteSiteButton")->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>("duplicateSiteButton")->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>("connectSiteButton")->isEnabled());
    dialog->close();
}

// Add, type the fields, duplicate, delete: the settings follow each step; a site still
// missing its host is not stored, and a config host's copy is a site of the user's own.
void SitesWindowTest::dialogEditsAreStoredAtOnce()
{
    QVERIFY(QDir(m_env.home()).mkpath(".ssh"));
    QVERIFY(writeFile(m_env.home() + "/.ssh/config", "Host jumphost\n"));
    MainWindow window;
    window.show();
    // showSites() hands back the open dialog instead of blocking until it closes, so the test can
    // work on its widgets directly.
    QWidget *dialog = window.sites()->showSites();
    auto *list = dialog->findChild<QListWidget *>("siteList");
    const auto field = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(name); };

    dialog->findChild<QPushButton *>("addSiteButton")->click();
    // No sites are stored yet, so the new one takes row 0 and the config host moves down to row 1.
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(storedSites().isEmpty());
    QVERIFY(!dialog->findChild<QLabel *>("siteProblem")->text().isEmpty());
    QVERIFY(!dialog->findChild<QPushButton *>("connectSiteButton")->isEnabled());
    // Selecting everything first makes the typed name replace whatever name the new site was
    // given.
    field("siteName")->selectAll();
    QTest::keyClicks(field("siteName"), "office");
    QTest::keyClicks(field("siteHost"), "files.example.org");
    QTest::keyClicks(field("siteUser"), "anna");
    QTest::keyClicks(field("siteRemoteStartFolder"), "/srv/data");
    dialog->findChild<QSpinBox *>("sitePort")->setValue(2222);
    QVERIFY(dialog->findChild<QLabel *>("siteProblem")->text().isEmpty());
    // No save button is pressed anywhere: the fields typed above must already be in the settings.
    QCOMPARE(storedSites().size(), 1);
    const Site office = storedSites().first();
    QCOMPARE(office.name, QStringLiteral("office"));
    QCOMPARE(office.host, QStringLiteral("files.example.org"));
    QCOMPARE(office.user, QStringLiteral("anna"));
    QCOMPARE(office.port, quint16(2222));
    QCOMPARE(office.remoteStartFolder, QStringLiteral("/srv/data"));
    QCOMPARE(list->currentItem()->text(), QStringLiteral("office"));

    // The copy goes in after its original and gets " (2)" added to its name, so the store holds
    // "office" and "office (2)". Deleting row 0 then leaves only the copy.
    dialog->findChild<QPushButton *>("duplicateSiteButton")->click();
    QCOMPARE(storedSites().size(), 2);
    QCOMPARE(storedSites()[1].name, QStringLiteral("office (2)"));
    QCOMPARE(storedSites()[1].host, QStringLiteral("files.example.org"));

    list->setCurrentRow(0);
    dialog->findChild<QPushButton *>("deleteSiteButton")->click();
    QCOMPARE(storedSites().size(), 1);
    QCOMPARE(storedSites()[0].name, QStringLiteral("office (2)"));

    list->setCurrentRow(1);  // the config host, after the user's sites
    QVERIFY(list->currentItem()->text().startsWith("jumphost"));
    // The copy joins the end of the user's sites, not the end of the list. The rows become "office
    // (2)", "jumphost (2)" and then the config host, now at row 2. The copy is selected and its
    // host can be edited.
    dialog->findChild<QPushButton *>("duplicateSiteButton")->click();
    QCOMPARE(storedSites().size(), 2);
    QCOMPARE(storedSites()[1].name, QStringLiteral("jumphost (2)"));
    QCOMPARE(storedSites()[1].host, QStringLiteral("jumphost"));
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(field("siteHost")->isEnabled());
    QVERIFY(list->item(2)->text().startsWith("jumphost "));
    dialog->close();
}

void SitesWindowTest::configHostShowsWhatConnectUses_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("included");  // ~/.ssh/extra, when the config includes it
    QTest::newRow("in the config") << QByteArray("Host inclbox\n  HostName 10.1.2.3\n  Port 2222\n  User ops\n")
                                   << QByteArray();
    // ssh looks for a relative Include path of the user's config in ~/.ssh, so this finds
    // ~/.ssh/extra. The block is the same as in the first row, hence the same expected values.
    QTest::newRow("through an Include") << QByteArray("Include extra\n")
                                        << QByteArray("Host inclbox\n  HostName 10.1.2.3\n  Port 2222\n  User ops\n");
}

// A config host shows, read-only, the host name, port and user ssh -G gives it, not its own
// name and port 22.
void SitesWindowTest::configHostShowsWhatConnectUses()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, included);
    QVERIFY(QDir(m_env.home()).mkpath(".ssh"));
    QVERIFY(writeFile(m_env.home() + "/.ssh/config", config));
    if (!included.isEmpty())
        QVERIFY(writeFile(m_env.home() + "/.ssh/extra", included));
    MainWindow window;
    window.show();
    QWidget *dialog = window.sites()->showSites();
    auto *list = dialog->findChild<QListWidget *>("siteList");
    // A host that stands only in the included file must be listed too, so the count is one for
    // both rows.
    QCOMPARE(list->count(), 1);
    list->setCurrentRow(0);
    const auto field = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(name); };
    // The host name is waited for because ssh's answer may come after the row is selected. Port
    // and user are then compared without waiting, so the dialog has to fill them in together with
    // the host name.
    QTRY_COMPARE(field("siteHost")->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(dialog->findChild<QSpinBox *>("sitePort")->value(), 2222);
    QCOMPARE(field("siteUser")->text(), QStringLiteral("ops"));
    QCOMPARE(field("siteName")->text(), QStringLiteral("inclbox"));
    QVERIFY(!field("siteHost")->isEnabled());
    QVERIFY(!dialog->findChild<QSpinBox *>("sitePort")->isEnabled());
    // Stored sites are the user's own only; a duplicate keeps the config's name for ssh.
    dialog->findChild<QPushButton *>("duplicateSiteButton")->click();
    QCOMPARE(storedSites().size(), 1);
    QCOMPARE(storedSites()[0].host, QStringLiteral("inclbox"));
    dialog->close();
    // init() removes only the config itself, so the included file is cleared here.
    QFile::remove(m_env.home() + "/.ssh/extra");
}

void SitesWindowTest::pickingAnOfferFillsTheLogin_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("offer");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    // The form starts with user "someone" and port 2200, so each expected value shows whether the
    // offer replaced a field. A site replaces both, whether it is found by its name or by its
    // host.
    QTest::newRow("site by name") << "work" << "work box" << "10.9.9.9" << "deploy" << "2222";
    QTest::newRow("site by host") << "10.9" << "10.9.9.9" << "10.9.9.9" << "deploy" << "2222";
    // The config says User ops, yet the user box must end up empty and the port at 22: the user is
    // emptied, not filled from the config, and ssh looks it up itself.
    QTest::newRow("config host: user and port left to ssh") << "jump" << "jumphost" << "jumphost" << "" << "22";
    // A host from the history brings only its remembered port, so 2200 becomes 2022 while the user
    // "someone" stays.
    QTest::newRow("host typed before: its port") << "old" << "old.example" << "old.example" << "someone" << "2022";
}

// Typed into the host box, an offer is picked from the list that opens, as with the keyboard.
void SitesWindowTest::pickingAnOfferFillsTheLogin()
{
    QFETCH(QString, typed);
    QFETCH(QString, offer);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, port);
    Site work;
    work.name = "work box";
    work.host = "10.9.9.9";
    work.user = "deploy";
    work.port = 2222;
    storeSites({work});
    {
        QSettings settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale"));
        // Both the history and the port have to be in the settings before the window is built,
        // hence the inner scope, which ends with them written.
        settings.setValue("ipHistory", QStringList{"old.example"});
        LoginStore(settings).rememberPort("old.example", 2022);
    }
    QVERIFY(QDir(m_env.home()).mkpath(".ssh"));
    QVERIFY(writeFile(m_env.home() + "/.ssh/config", "Host jumphost\n  User ops\n"));

    MainWindow window;
    QVERIFY(activate(&window));
    QComboBox *hostBox = box(&window, "ipComboBox");
    box(&window, "usernameComboBox")->setEditText("someone");
    window.findChild<QLineEdit *>("lineEdit")->setText("2200");
    // Emptied first, so that the typed letters are the whole text the completer matches against.
    hostBox->setEditText(QString());
    hostBox->setFocus();
    QTest::keyClicks(hostBox->lineEdit(), typed);

    QCompleter *completer = window.sites()->hostCompleter();
    QVERIFY(QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, 5000));
    // The completion model holds only the offers that match the typed text, unlike the completer's
    // source model. Its indexes are also the ones the popup shows, so one can be passed to
    // visualRect() below.
    QAbstractItemModel *offers = completer->completionModel();
    QModelIndex picked;
    for (int row = 0; row < offers->rowCount(); ++row) {
        const QModelIndex index = offers->index(row, 0);
        if (index.data(completer->completionRole()).toString() == offer)
            picked = index;
    }
    QVERIFY2(picked.isValid(), qPrintable(offer));
    QAbstractItemView *popup = completer->popup();
    // An item view receives its mouse events on the viewport, and visualRect() is in viewport
    // coordinates, so the click lands in the middle of the offer.
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(picked).center());

    // Host and port are awaited together, since one may be set before the other. The user is then
    // compared at once, so it must be filled by that time.
    QVERIFY(QTest::qWaitFor([&] { return hostBox->currentText() == host && portText(&window) == port; }, 5000));
    QCOMPARE(box(&window, "usernameComboBox")->currentText(), user);
    QTest::qWait(50);  // a late fill would show here
    QCOMPARE(hostBox->currentText(), host);
    QCOMPARE(portText(&window), port);
}

void SitesWindowTest::siteConnectOpensStartThenLastFolders_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Connect in the sites dialog") << "dialog";
    QTest::newRow("Enter on the host box's offer") << "offer";
}

// True means only that Connect was set off, not that a connection stands; the caller waits for the
// listings. False means the window did not become active or the offers did not open. Any text in
// how other than "dialog" takes the way through the host box.
bool SitesWindowTest::connectThroughSite(MainWindow &window, const QString &how)
{
    if (!activate(&window))
        return false;
    if (how == QLatin1String("dialog")) {
        QWidget *dialog = window.sites()->showSites();
        // The test stores a single site, and stored sites come first, so row 0 is the fixture's.
        dialog->findChild<QListWidget *>("siteList")->setCurrentRow(0);
        dialog->findChild<QPushButton *>("connectSiteButton")->click();
        return true;
    }
    QComboBox *hostBox = box(&window, "ipComboBox");
    hostBox->setEditText(QString());
    hostBox->setFocus();
    QTest::keyClicks(hostBox->lineEdit(), "fix");
    QCompleter *completer = window.sites()->hostCompleter();
    if (!QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, 5000))
        return false;
    // Enter on the offer connects, as Enter in the host box does: with the site's fields.
    completer->popup()->setCurrentIndex(completer->completionModel()->index(0, 0));
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    return true;
}

// No password anywhere: the site's key file signs in. The first Connect opens the start
// folders; after moving and a restart of the window, the next opens the folders left.
void SitesWindowTest::siteConnectOpensStartThenLastFolders()
{
    QFETCH(QString, how);
    storeSites({fixtureSite()});
    MessageBoxAnswerer answerer;
    // Held by pointer so that the test can destroy the window midway and build another, which
    // stands for a restart. It is declared after the answerer and so goes first at the end.
    auto window = std::make_unique<MainWindow>();
    QVERIFY(connectThroughSite(*window, how));
    QVERIFY(waitForRemoteListing(window.get(), m_sshd.home() + "/projects/"));
    QVERIFY(waitForLocalListing(window.get(), m_env.home() + "/work/start/"));
    // An empty password box shows that the sign-in did not lean on a password.
    QCOMPARE(window->findChild<QLineEdit *>("passwordLineEdit")->text(), QString());

    clickRow(remoteList(window.get()), rowNamed(remoteList(window.get()), "alpha"));
    QVERIFY(waitForRemoteListing(window.get(), m_sshd.home() + "/projects/alpha/"));
    clickRow(localList(window.get()), rowNamed(localList(window.get()), ".."));
    // Going up appends ".." to the path instead of shortening it, so the expected local path keeps
    // "start/../" from here on.
    QVERIFY(waitForLocalListing(window.get(), m_env.home() + "/work/start/../"));
    clickRow(localList(window.get()), rowNamed(localList(window.get()), "later"));
    QVERIFY(waitForLocalListing(window.get(), m_env.home() + "/work/start/../later/"));
    // Whatever is to be remembered must have reached the settings by the time the window is gone.
    window.reset();

    window = std::make_unique<MainWindow>();
    QVERIFY(connectThroughSite(*window, how));
    QVERIFY(waitForRemoteListing(window.get(), m_sshd.home() + "/projects/alpha/"));
    // The last folder comes back in the same unshortened form in which it was left.
    QVERIFY(waitForLocalListing(window.get(), m_env.home() + "/work/start/../later/"));
    // Opening the last folder must not overwrite the start folder: the site keeps the two apart.
    QCOMPARE(storedSites().first().remoteStartFolder, m_sshd.home() + "/projects");
    QCOMPARE(answerer.boxes().size(), 0);
}

void SitesWindowTest::bookmarkThenDropDownGoesThere_data()
{
    QTest::addColumn<bool>("asSite");
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("site, Ctrl+B") << true << true;
    QTest::newRow("typed by hand, Ctrl+B") << false << true;
    QTest::newRow("site, path line's drop-down") << true << false;
}

// Ctrl+D on a folder, then back home: the drop-down lists the folder and goes there; the
// bookmark is kept for the next run under the site, or under the login typed.
void SitesWindowTest::bookmarkThenDropDownGoesThere()
{
    QFETCH(bool, asSite);
    QFETCH(bool, byShortcut);
    Site site = fixtureSite();
    // Without start folders the connection opens in the home folder, where the row "logs" is to be
    // found.
    site.remoteStartFolder.clear();
    site.localStartFolder.clear();
    if (asSite)
        storeSites({site});
    MessageBoxAnswerer answerer;
    auto window = std::make_unique<MainWindow>();
    QVERIFY(activate(window.get()));
    // No site is passed here, only the server. For the rows with a stored site, the window has to
    // recognise it by the login fields, or the bookmark would not be found under the site's key at
    // the end.
    QVERIFY(connectWindow(window.get(), m_sshd));
    // The namespace is spelled out because the new variable has the function's name and already
    // hides it within its own initializer.
    QLineEdit *pathLine = windowtesting::pathLine(remoteList(window.get()));
    QAction *dropDown = window->findChild<QAction *>("bookmarksAction");
    QVERIFY(dropDown && dropDown->isVisible());
    QVERIFY(pathLine->actions().contains(dropDown));

    const QString logs = m_sshd.home() + "/logs";
    clickRow(remoteList(window.get()), rowNamed(remoteList(window.get()), "logs"));
    QVERIFY(waitForRemoteListing(window.get(), logs + "/"));
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(statusText(window.get()), tarnwick::bookmarkAddedText(logs));
    // Pressing Ctrl+D again on the same folder adds nothing and shows a different text; the menu
    // further down must still have one entry.
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(statusText(window.get()), tarnwick::bookmarkKnownText(logs));

    clickRow(remoteList(window.get()), rowNamed(remoteList(window.get()), ".."));
    QVERIFY(waitForRemoteListing(window.get(), logs + "/../"));
    if (byShortcut)
        QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);
    else
        dropDown->trigger();
    // The menu is polled for as the active popup, so both ways of opening it must return while it
    // is still up.
    QVERIFY(QTest::qWaitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }, 5000));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(menu->objectName(), QStringLiteral("bookmarksMenu"));
    QCOMPARE(menu->actions().size(), 1);
    QVERIFY(MessageBoxAnswerer::chooseMenuEntry(menu, logs));
    QVERIFY(waitForRemoteListing(window.get(), logs + "/"));
    // The path alone could match without a new listing, so a file that lies only in logs is looked
    // for as well.
    QVERIFY(hasRow(remoteList(window.get()), "today.log"));
    window.reset();

    QSettings settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale"));
    // The same folder is kept under different keys: the site's own when one was stored, otherwise
    // one made of user, host and port.
    const QString key = asSite ? site.memoryKey() : tarnwick::accountMemoryKey(m_sshd.user(), m_sshd.host(), m_sshd.port());
    QCOMPARE(SiteStore(settings).bookmarks(key), QStringList{logs});
    QCOMPARE(answerer.boxes().size(), 0);
}

// Widgets need a QApplication, which this macro sets up; the guiless variant would create only a
// QCoreApplication.
QTEST_MAIN(SitesWindowTest)
#include "tst_siteswindow.moc"

// Several windows against two real sshd servers: a window per connection, the windows brought
// back at the next start, and synchronized browsing between a window's two lists.

#include "window/mainwindow.h"
#include "window/windowregistry.h"
#include "keyringfixture.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "texts/usermessages.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace windowtesting;
using testfiles::sha256OfFile;
using testfiles::writeRandomFile;

namespace {

// The label must exist in the window passed in, since the result of findChild is used directly.
QString statusText(QWidget *window)
{
    return window->findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// Expected titles go through the tarnwick text functions instead of literals, so the tests compare
// which server is named and do not depend on the wording.
QString titleFor(const SshdFixture &sshd)
{
    return tarnwick::windowTitleFor(tarnwick::serverName(sshd.user(), sshd.host(), sshd.port()));
}

// Looks through the actions attached to the window itself, not into its menus, and the text must
// match exactly. Returns null when none fits, and callers use the result unchecked.
QAction *actionNamed(QWidget *window, const QString &text)
{
    for (QAction *action : window->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A shortcut key only reaches its window while that window is active, so tests call this before
// sending one. False means the window system did not activate it in time.
bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Types the folder into the list's path line and presses Enter.
void goTo(QAbstractItemView *list, const QString &folder)
{
    QLineEdit *line = pathLine(list);
    line->setFocus();
    line->setText(folder);
    // Return only starts the move; the listing arrives later, so callers wait for it before they
    // rely on the folder.
    QTest::keyClick(line, Qt::Key_Return);
}

// Opens the folder row with this name, as a click does, once the list shows it.
bool openRow(QAbstractItemView *list, const QString &name)
{
    // The list may still show the previous folder when this is called. On a time-out nothing is
    // clicked and the caller gets false.
    if (!QTest::qWaitFor([&] { return hasRow(list, name); }, 20000))
        return false;
    clickRow(list, rowNamed(list, name));
    return true;
}

// Missing parent folders are made too, and a folder that already exists counts as success, so data
// rows can ask for the same tree again. Stops at the first failure and keeps what was made before
// it.
bool mkpaths(const QString &root, const QStringList &folders)
{
    for (const QString &folder : folders)
        if (!QDir().mkpath(root + QLatin1Char('/') + folder))
            return false;
    return true;
}

} // namespace

// The two servers and the keyring are started once and shared by all tests, so files put into the
// home folders stay from one test to the next. Only the settings are emptied in between.
class WindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondWindowSignsInToAnotherServerWhileTheFirstTransfers();
    void newWindowLooksAsTheForm_data();
    void newWindowLooksAsTheForm();
    void lastSessionComesBackWithItsFolders_data();
    void lastSessionComesBackWithItsFolders();
    void synchronizedBrowsing_data();
    void synchronizedBrowsing();

private:
    void connectTo(MainWindow *window, const SshdFixture &sshd, bool savePassword = false);

    // Declared first, so it is built before the keyring and the servers and destroyed after them.
    TestEnvironment m_env;
    KeyringFixture m_keyring;
    SshdFixture m_first;
    SshdFixture m_second;
};

// A failure here makes Qt Test skip all the test functions, so none runs with only one server up.
void WindowsTest::initTestCase()
{
    QVERIFY2(m_keyring.start(), qPrintable(m_keyring.errorString()));
    for (SshdFixture *sshd : {&m_first, &m_second}) {
        QVERIFY2(sshd->start(), qPrintable(sshd->errorString()));
        QVERIFY(trustHost(m_env, *sshd));
    }
}

// Runs before each data row as well as each test, so settings stored by one row are not found by
// the next.
void WindowsTest::init()
{
    QSettings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")).clear();
}

// Runs after the test function has returned, when its local registry is already gone. Deferred
// deletions are sent explicitly because processing ordinary events does not deliver them.
void WindowsTest::cleanup()
{
    // Windows closed by a test go at the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A failing QVERIFY in here returns only from this helper, not from the test. Callers therefore
// check QTest::currentTestFailed() afterwards and leave by themselves.
void WindowsTest::connectTo(MainWindow *window, const SshdFixture &sshd, bool savePassword)
{
    // Set in both cases, so the box does not keep a state from earlier.
    window->findChild<QCheckBox *>(QStringLiteral("savePasswordCheckBox"))->setChecked(savePassword);
    QVERIFY(connectWindow(window, sshd));
}

// Each window has its own session and queue: the second signs in elsewhere, the first's
// download still arrives whole, and each title names its own server.
void WindowsTest::secondWindowSignsInToAnotherServerWhileTheFirstTransfers()
{
    const QString source = m_first.home() + QStringLiteral("/large.bin");
    // 128 MiB gives the download time to report progress and be held before it is complete.
    QVERIFY(writeRandomFile(source, 128 * 1024 * 1024));
    m_first.giveToUser(source);
    const QString target = m_env.home() + QStringLiteral("/large.bin");

    MessageBoxAnswerer answerer;
    WindowRegistry registry;
    MainWindow *first = registry.openWindow();
    connectTo(first, m_first);
    if (QTest::currentTestFailed())
        return;
    bool started = false;
    connect(&first->transfers(), &tarnwick::TransferQueue::transferProgress, this,
            [&](const tarnwick::TransferRequest &, qint64 done, qint64) { started = started || done > 0; });
    // Queued directly instead of by a click. The direction keeps its default, which the totals
    // call further down expects to be Download.
    tarnwick::TransferRequest download;
    download.remotePath = source;
    download.localPath = target;
    first->transfers().enqueue(download);
    QVERIFY(QTest::qWaitFor([&] { return started; }, 20000));
    // The first server holds still, so the download is surely under way meanwhile.
    QVERIFY(m_first.freezeConnections() > 0);

    QVERIFY(activate(first));
    QTest::keyClick(first, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(registry.windows().size(), 2);
    // The registry lists windows in the order they were opened, so the new one is at index 1.
    MainWindow *second = registry.windows().at(1);
    QVERIFY(second != first);
    connectTo(second, m_second);
    // Sampled while the first server is still held, because after the thaw the download could
    // finish at any moment. The check for a failed sign-in also waits until after the thaw, so
    // that failure does not leave the first server frozen.
    const bool stillRunning = first->transfers().totals(tarnwick::TransferRequest::Direction::Download).active > 0;
    m_first.thawConnections();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(stillRunning);
    // No box yet means the second sign-in asked nothing and the download has not reported its end.
    // The first box to come is therefore the download's result.
    QVERIFY(answerer.boxes().isEmpty());

    QVERIFY(answerer.waitForBoxes(1, 120000));
    QCOMPARE(answerer.boxes().at(0).text, QStringLiteral("File downloaded successfully!"));
    QCOMPARE(sha256OfFile(target), sha256OfFile(source));
    QCOMPARE(first->windowTitle(), titleFor(m_first));
    QCOMPARE(second->windowTitle(), titleFor(m_second));
    // The second sign-in must not have cost the first window its session.
    QVERIFY(first->connection().isConnected());
    QVERIFY(waitForRemoteListing(second, m_second.home() + QLatin1Char('/')));
}

// A window opened beside a connected one, after an enlarged one closed, is laid out exactly as a
// fresh window at the form's size: every widget of the form in the same place, the same title,
// menu bar and size.
void WindowsTest::newWindowLooksAsTheForm_data()
{
    QTest::addColumn<bool>("byRightClick");
    QTest::newRow("right click beside the form's widgets") << true;
    QTest::newRow("Alt+F") << false;
}

void WindowsTest::newWindowLooksAsTheForm()
{
    WindowRegistry registry;
    MainWindow *first = registry.openWindow();
    connectTo(first, m_first);
    if (QTest::currentTestFailed())
        return;
    MainWindow *enlarged = registry.openWindow();
    // A size unlike the form's: if the last window's size were carried over, the new window would
    // measure 1100 by 800 instead of 870 by 575.
    enlarged->resize(1100, 800);
    QVERIFY(enlarged->close());
    QFETCH(bool, byRightClick);
    // This time through the window's own menu.
    MessageBoxAnswerer answerer;
    bool chosen = false;
    // Set before the menu is opened, since the result is checked as soon as the click or key press
    // returns.
    answerer.setOtherModalHandler([&](QWidget *popup) {
        chosen = MessageBoxAnswerer::chooseMenuEntry(popup, QStringLiteral("New Window"));
        return chosen;
    });
    if (byRightClick) {
        QWidget *central = first->centralWidget();
        const QPoint beside(10, 530);
        // The point must hit the central widget itself. If a form widget ever covers it, the test
        // stops here instead of trying that widget's own menu.
        QVERIFY(!central->childAt(beside));
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, beside, central->mapToGlobal(beside));
        QCoreApplication::sendEvent(central, &rightClick);
    } else {
        QVERIFY(activate(first));
        QTest::keyClick(first, Qt::Key_F, Qt::AltModifier);
    }
    QVERIFY(chosen);
    // The connected window and the new one; the enlarged window must have left the list by now.
    QCOMPARE(registry.windows().size(), 2);
    MainWindow *opened = registry.windows().at(1);

    // Built outside the registry, so nothing the registry does to its windows can affect the
    // comparison.
    MainWindow reference;
    reference.resize(reference.minimumSize());
    // Must be shown, because the children of a hidden window all report themselves as not visible.
    reference.show();
    // The literal size pins the form down; comparing with the reference alone would pass if both
    // windows were wrong in the same way.
    QCOMPARE(opened->size(), QSize(870, 575));
    QCOMPARE(opened->size(), reference.size());
    QCOMPARE(opened->windowTitle(), reference.windowTitle());
    QCOMPARE(opened->menuBar()->actions().size(), reference.menuBar()->actions().size());
    const QList<QWidget *> formWidgets = reference.centralWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Guards the loop below, which would pass without checking anything if the search found no
    // widgets.
    QVERIFY(formWidgets.size() > 20);
    for (QWidget *formWidget : formWidgets) {
        // Widgets are paired by object name, so those without one cannot be looked up in the other
        // window.
        if (formWidget->objectName().isEmpty())
            continue;
        auto *same = opened->centralWidget()->findChild<QWidget *>(formWidget->objectName(), Qt::FindDirectChildrenOnly);
        QVERIFY2(same, qPrintable(formWidget->objectName()));
        // Geometry is relative to the central widget, so the windows' positions on the screen do
        // not matter.
        QCOMPARE(same->geometry(), formWidget->geometry());
        QCOMPARE(same->isVisible(), formWidget->isVisible());
    }
    QCOMPARE(rowCount(remoteList(opened)), 0);
    QVERIFY(!opened->connection().isConnected());
}

void WindowsTest::lastSessionComesBackWithItsFolders_data()
{
    QTest::addColumn<bool>("always");
    QTest::addColumn<bool>("savePassword");
    QTest::addColumn<bool>("closedOneByOne");  // instead of Quit: only the last window comes back
    QTest::newRow("offered, password saved") << false << true << false;
    QTest::newRow("always, password saved") << true << true << false;
    QTest::newRow("offered, password not saved") << false << false << false;
    QTest::newRow("closed one by one") << false << true << true;
}

// Two windows at their folders are remembered by Quit; the next start brings both back, asked
// or always, and signs in with the saved password; without one each waits with its form filled.
void WindowsTest::lastSessionComesBackWithItsFolders()
{
    QFETCH(bool, always);
    QFETCH(bool, savePassword);
    QFETCH(bool, closedOneByOne);
    QVERIFY(mkpaths(m_first.home(), {QStringLiteral("alpha/inner")}));
    QVERIFY(mkpaths(m_second.home(), {QStringLiteral("beta")}));
    QVERIFY(mkpaths(m_env.home(), {QStringLiteral("localA"), QStringLiteral("localB")}));
    m_first.giveToUser(m_first.home() + QStringLiteral("/alpha"));
    m_second.giveToUser(m_second.home() + QStringLiteral("/beta"));
    // What one window is expected to come back with. Paths have no trailing slash; the listing
    // waits add it.
    struct Place {
        const SshdFixture *sshd;
        QString remote;
        QString local;
        QSize size;
    };
    // In opening order, which is also the order expected after the restart. The sizes differ, so
    // windows that swapped places would be noticed.
    QList<Place> places = {
        {&m_first, m_first.home() + QStringLiteral("/alpha/inner"), m_env.home() + QStringLiteral("/localA"),
         QSize(870, 575)},
        {&m_second, m_second.home() + QStringLiteral("/beta"), m_env.home() + QStringLiteral("/localB"),
         QSize(1000, 700)},
    };

    {
        // The block ends this registry before the next one starts, as leaving and restarting the
        // program would.
        WindowRegistry before;
        for (const Place &place : places) {
            MainWindow *window = before.openWindow();
            connectTo(window, *place.sshd, savePassword);
            if (QTest::currentTestFailed())
                return;
            window->resize(place.size);
            goTo(remoteList(window), place.remote);
            QVERIFY(waitForRemoteListing(window, place.remote + QLatin1Char('/')));
            goTo(localList(window), place.local);
            QVERIFY(waitForLocalListing(window, place.local + QLatin1Char('/')));
        }
        // An unconnected window has nothing to bring back.
        before.openWindow();
        if (always)
            actionNamed(before.windows().first(), QStringLiteral("Reopen Last Session at Every Start"))->trigger();
        if (closedOneByOne) {
            // A copy, because closing windows changes the registry's own list.
            QList<MainWindow *> open = before.windows();
            // With windows first, second, unconnected, takeLast removes the unconnected one and
            // prepend puts it in front, so the closing order is unconnected, first, second.
            open.prepend(open.takeLast());  // the unconnected one first, the second server's last
            for (MainWindow *window : open)
                QVERIFY(window->close());
            // Drops the first server's entry, leaving one window expected: the second server's, at
            // beta with size 1000 by 700.
            places = places.mid(1);
        } else {
            before.quit();
        }
        QTRY_VERIFY(before.windows().isEmpty());
    }

    MessageBoxAnswerer answerer;
    WindowRegistry after;
    after.start();
    if (!always) {
        // Offered in a bar of the first window, which is the form meanwhile.
        QTRY_COMPARE(after.windows().size(), 1);
        auto *reopen = after.windows().first()->findChild<QPushButton *>(QStringLiteral("reopenLastSessionButton"));
        QVERIFY(reopen);
        reopen->click();
    }
    // The window that made the offer must be used for one of the places: after Quit two windows
    // are expected, not three.
    QTRY_COMPARE_WITH_TIMEOUT(after.windows().size(), places.size(), 20000);
    for (int i = 0; i < places.size(); ++i) {
        MainWindow *window = after.windows().at(i);
        const Place &place = places[i];
        QCOMPARE(window->size(), place.size);
        QVERIFY(waitForLocalListing(window, place.local + QLatin1Char('/')));
        // Size and local folder come back even without a password, so they are checked before this
        // branch. The remote folder cannot be listed until someone signs in, so the row ends here.
        if (!savePassword) {
            const QString server = tarnwick::serverName(place.sshd->user(), place.sshd->host(), place.sshd->port());
            QTRY_COMPARE_WITH_TIMEOUT(statusText(window), tarnwick::passwordNeededText(server), 20000);
            QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("ipComboBox"))->currentText(), place.sshd->host());
            QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("usernameComboBox"))->currentText(),
                     place.sshd->user());
            QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->text(),
                     QString::number(place.sshd->port()));
            // The window must wait for the password and not try to sign in without one.
            QVERIFY(!window->connection().isConnecting() && !window->connection().isConnected());
            continue;
        }
        QVERIFY(waitForRemoteListing(window, place.remote + QLatin1Char('/')));
        QCOMPARE(window->windowTitle(), titleFor(*place.sshd));
    }
    QCOMPARE(answerer.boxes().size(), 0);
}

void WindowsTest::synchronizedBrowsing_data()
{
    QTest::addColumn<bool>("fromRemote");
    QTest::addColumn<QStringList>("opened");  // folder rows clicked one after the other
    QTest::addColumn<QString>("followed");    // where the other list goes; empty: it stays
    QTest::newRow("local to remote") << false << QStringList{"shared", "deeper"} << "shared/deeper";
    QTest::newRow("remote to local") << true << QStringList{"shared", "deeper"} << "shared/deeper";
    QTest::newRow("down and back up") << true << QStringList{"shared", "deeper", ".."} << "shared";
    QTest::newRow("missing on the remote side") << false << QStringList{"localonly"} << QString();
    QTest::newRow("missing on the local side") << true << QStringList{"remoteonly"} << QString();
}

// With it on, opening a folder in one list opens the same relative folder in the other; where
// there is none, the other list stays and the status line says so, without a box.
void WindowsTest::synchronizedBrowsing()
{
    QFETCH(bool, fromRemote);
    QFETCH(QStringList, opened);
    QFETCH(QString, followed);
    const QString remoteRoot = m_first.home() + QStringLiteral("/tree");
    const QString localRoot = m_env.home() + QStringLiteral("/tree");
    // The folder shared/deeper exists on both sides, while remoteonly and localonly each exist on
    // one, which gives the rows without a counterpart.
    QVERIFY(mkpaths(remoteRoot, {QStringLiteral("shared/deeper"), QStringLiteral("remoteonly")}));
    QVERIFY(mkpaths(localRoot, {QStringLiteral("shared/deeper"), QStringLiteral("localonly")}));
    m_first.giveToUser(remoteRoot);

    MessageBoxAnswerer answerer;
    WindowRegistry registry;
    MainWindow *window = registry.openWindow();
    connectTo(window, m_first);
    if (QTest::currentTestFailed())
        return;
    goTo(remoteList(window), remoteRoot);
    QVERIFY(waitForRemoteListing(window, remoteRoot + QLatin1Char('/')));
    goTo(localList(window), localRoot);
    QVERIFY(waitForLocalListing(window, localRoot + QLatin1Char('/')));
    QVERIFY(activate(window));
    // Switched on only after both lists show their tree folders, the starting points for all
    // relative paths below.
    QTest::keyClick(window, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(actionNamed(window, QStringLiteral("Synchronized Browsing"))->isChecked());

    QAbstractItemView *from = fromRemote ? remoteList(window) : localList(window);
    QAbstractItemView *other = fromRemote ? localList(window) : remoteList(window);
    const QString fromRoot = fromRemote ? remoteRoot : localRoot;
    const QString otherRoot = fromRemote ? localRoot : remoteRoot;
    QString path = fromRoot;
    for (const QString &name : opened) {
        QVERIFY2(openRow(from, name), qPrintable(name));
        // Resolves the parent entry: after shared and deeper, opening .. turns
        // tree/shared/deeper/.. into tree/shared.
        path = QDir::cleanPath(path + QLatin1Char('/') + name);
        // The next name is looked up only after this folder is reached.
        QVERIFY(QTest::qWaitFor([&] { return pathLine(from)->text() == path; }, 20000));
    }

    if (followed.isEmpty()) {
        // These rows open a single folder, so its name under the other root is the missing path,
        // such as tree/localonly on the server.
        const QString missing = otherRoot + QLatin1Char('/') + opened.last();
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window), tarnwick::syncFolderMissingText(missing), 20000);
        // Checked after the status text has appeared, when the attempt to follow is known to be
        // over.
        QCOMPARE(pathLine(other)->text(), otherRoot);
        QVERIFY(answerer.boxes().isEmpty());
        return;
    }
    const QString expected = QDir::cleanPath(otherRoot + QLatin1Char('/') + followed);
    QTRY_COMPARE_WITH_TIMEOUT(pathLine(other)->text(), expected, 20000);
    // The path line alone does not show that the folder was listed; the parent row does.
    QVERIFY(QTest::qWaitFor([&] { return hasRow(other, QStringLiteral("..")); }, 20000));
    // The list that was clicked must stay put: the other list's move must not be followed back.
    QCOMPARE(pathLine(from)->text(), path);
    QVERIFY(answerer.boxes().isEmpty());
}

// Supplies main with a QApplication. The moc include after it is needed because the Q_OBJECT class
// is defined in a source file, not in a header.
QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QAbstractItemView>
#include <QInputDialog>
#include <QLocale>
#include <QTreeView>

#include "transfers/transferpanel.h"
#include "window/mainwindow.h"
#include "window/windowregistry.h"

#include "fakeeditor.h"
#include "fakeportal.h"
#include "keyringfixture.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <optional>

#include <sys/stat.h>

using namespace windowtesting;

namespace {

// A desktop file for HTML whose program is the fake editor, in the test's own XDG data folder.
void registerFakeEditorForHtml(const TestEnvironment &)
{
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    QVERIFY(QDir().mkpath(folder));
    const QString exec = "python3 \"" + fakeEditorScript() + "\" replace \"<p>picked</p>\" %f";
    QVERIFY(writeFile(folder + "/fake-editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake Editor\nMimeType=text/html;\nExec="
                          + exec.toUtf8() + "\n"));
    QVERIFY(writeFile(folder + "/hidden-editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=Hidden Editor\nNoDisplay=true\nMimeType=text/html;\nExec=false %f\n"));
}

// The one edited copy under the private folder, or an empty path.
QString editedCopy(const QString &name)
{
    const QDir copies(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-edits");
    const QStringList folders = copies.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? copies.filePath(folders.first() + '/' + name) : QString();
}

// "Editing — last uploaded" and a time in the locale's short form within the last two minutes.
bool saysUploadedJustNow(const QString &state)
{
    const QString prefix = QStringLiteral("Editing \u2014 last uploaded ");
    if (!state.startsWith(prefix))
        return false;
    const QTime shown = QLocale().toTime(state.mid(prefix.size()), QLocale::ShortFormat);
    if (!shown.isValid())
        return false;
    int secondsAgo = shown.secsTo(QTime::currentTime());
    if (secondsAgo < -12 * 3600)  // shown before midnight, read after it
        secondsAgo += 24 * 3600;
    return secondsAgo >= -60 && secondsAgo <= 120;
}

} // namespace

// Editing a remote file from the window: "Open" and Shift+Enter start the application on a
// private copy and its saves reach the server; closing asks while a save is not uploaded.
class EditWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openingAFileUploadsItsSaves_data();
    void openingAFileUploadsItsSaves();
    void closingThePortalsChooserEndsTheEdit();
    void closingAsksWhileASaveIsNotUploaded_data();
    void closingAsksWhileASaveIsNotUploaded();
    void thePanelShowsEachEditWithRetryAndStop();
    void aCopyLeftByAnEarlierRunIsKeptAndSaidAtStart();
    void aSaveWhileTheConnectionIsLostGoesUpAfterConnect_data();
    void aSaveWhileTheConnectionIsLostGoesUpAfterConnect();
    void afterSaveBesideTheEditSavesBeside();
    void aSaveRightBeforeStopOrCloseGoesUpFirst_data();
    void aSaveRightBeforeStopOrCloseGoesUpFirst();

private:
    bool connectAndOpenFolder(MainWindow &window);
    // Opens page.html from its menu, with an application that never saves it: the copy's path.
    QString openPageForEditing(MainWindow &window, MessageBoxAnswerer &answerer);
    QString folder() const { return m_sshd.home() + "/editing"; }

    TestEnvironment m_env;
    // A session bus of the test's own, with no desktop portal unless a test puts its fake there.
    KeyringFixture m_bus;
    SshdFixture m_sshd;
};

void EditWindowTest::initTestCase()
{
    QVERIFY2(m_bus.start(KeyringFixture::Mode::WithoutSecretService), qPrintable(m_bus.errorString()));
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(trustHost(m_env, m_sshd));
}

void EditWindowTest::init()
{
    // A window closed with a save not uploaded keeps its copy; each test begins without one.
    QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-edits").removeRecursively();
    QDir(folder()).removeRecursively();
    QVERIFY(QDir().mkpath(folder()));
    QVERIFY(writeFile(folder() + "/page.html", "<p>opened</p>\n"));
    m_sshd.giveToUser(folder());
}

void EditWindowTest::cleanup()
{
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    qunsetenv("TARNWICK_EDIT_APPLICATION");
}

bool EditWindowTest::connectAndOpenFolder(MainWindow &window)
{
    if (!connectWindow(&window, m_sshd))
        return false;
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "editing"));
    return waitForRemoteListing(&window, folder() + "/");
}

void EditWindowTest::openingAFileUploadsItsSaves_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu entry Open") << "open";
    QTest::newRow("Shift+Enter") << "key";
    QTest::newRow("Open With, no portal: an application of the file's type") << "openWith";
    QTest::newRow("Open With, the desktop portal's chooser") << "portal";
}

void EditWindowTest::openingAFileUploadsItsSaves()
{
    QFETCH(QString, how);
    FakePortal portal("<p>picked</p>");
    if (how == "portal")
        QVERIFY(portal.start(m_bus.busAddress()));
    if (how == "openWith" || how == "portal")
        registerFakeEditorForHtml(m_env);  // the environment's program is not used by Open With
    else
        qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("replace", "<p>saved</p>\n").toUtf8());
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    QAbstractItemView *list = remoteList(&window);
    const QModelIndex row = rowNamed(list, "page.html");
    QVERIFY(row.isValid());
    if (how == "key") {
        makeCurrent(list, row);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return, Qt::ShiftModifier);
    } else if (how == "portal") {
        answerer.setOtherModalHandler([](QWidget *widget) {
            return MessageBoxAnswerer::chooseMenuEntry(widget, QStringLiteral("Open With\u2026"));
        });
        openContextMenu(list, row);
    } else if (how == "openWith") {
        answerer.setOtherModalHandler([](QWidget *widget) {
            if (MessageBoxAnswerer::chooseMenuEntry(widget, QStringLiteral("Open With\u2026")))
                return true;
            auto *dialog = qobject_cast<QInputDialog *>(widget);
            if (!dialog || !dialog->comboBoxItems().contains("Fake Editor"))
                return false;
            dialog->setTextValue("Fake Editor");
            dialog->accept();
            return true;
        });
        openContextMenu(list, row);
    } else {
        answerer.setOtherModalHandler(
            [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
        openContextMenu(list, row);
    }
    const QByteArray saved = how == "openWith" || how == "portal" ? "<p>picked</p>" : "<p>saved</p>\n";
    QVERIFY(QTest::qWaitFor([&] { return readAll(folder() + "/page.html") == saved; }, 60000));
    // The portal got the private copy's descriptor, with its own chooser asked for.
    QCOMPARE(portal.openedPaths().size(), how == "portal" ? 1 : 0);
    if (how == "portal") {
        QCOMPARE(QFileInfo(portal.openedPaths().first()).fileName(), QStringLiteral("page.html"));
        QVERIFY(portal.openedPaths().first().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-edits/"));
        QCOMPARE(portal.options().first().value("ask").toBool(), true);
    }
    QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"page.html"});
    QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).title + ": " + answerer.boxes().value(0).text));

    // The private copy lives in a 0700 folder of its own until "Stop Editing".
    const QDir copies(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-edits");
    const QStringList folders = copies.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    QCOMPARE(QFileInfo(copies.filePath(folders.first())).permissions() & 0x0777,
             QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Stop Editing"); });
    openContextMenu(list, rowNamed(list, "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return copies.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 30000));
}

// The person closes the desktop's chooser without picking an application: the edit that Open
// With began ends, and its copy goes; nothing reaches the server.
void EditWindowTest::closingThePortalsChooserEndsTheEdit()
{
    FakePortal portal("unused", FakePortal::Choice::ChooserClosed);
    QVERIFY(portal.start(m_bus.busAddress()));
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    QTreeView *edits = window.showTransfers()->editsView();
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, QStringLiteral("Open With\u2026")); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return portal.openedPaths().size() == 1; }, 60000));
    const QString copyFolder = QFileInfo(portal.openedPaths().first()).path();
    QVERIFY(QTest::qWaitFor([&] { return edits->model()->rowCount() == 0 && !QFileInfo::exists(copyFolder); }, 30000));
    QCOMPARE(readAll(folder() + "/page.html"), QByteArray("<p>opened</p>\n"));
    QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).text));
}

void EditWindowTest::closingAsksWhileASaveIsNotUploaded_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("close anyway") << QMessageBox::Yes << true;
    QTest::newRow("stay") << QMessageBox::No << false;
}

void EditWindowTest::closingAsksWhileASaveIsNotUploaded()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, closed);
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("inplace", "<p>kept here</p>\n").toUtf8());
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    // The folder refuses the upload's temporary file: the save stays here only.
    QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0555) == 0);
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return window.findChild<QLabel *>("statusLabel")->text().startsWith("Upload failed: "); }, 60000));

    answerer.queueAnswer(answer);
    window.close();
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("Edits not yet uploaded"));
    QCOMPARE(window.isVisible(), !closed);
    QCOMPARE(readAll(folder() + "/page.html"), QByteArray("<p>opened</p>\n"));
}

// Each edit is a row of the transfers panel with its state; a failed upload offers Retry Upload
// in the row's menu, and Stop Editing there ends the edit and removes the copy.
void EditWindowTest::thePanelShowsEachEditWithRetryAndStop()
{
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("inplace", "<p>saved</p>\n").toUtf8());
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    TransferPanel *panel = window.showTransfers();
    QTreeView *edits = panel->editsView();
    QVERIFY(!edits->isVisible());
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return readAll(folder() + "/page.html") == "<p>saved</p>\n"; }, 60000));
    QVERIFY(edits->isVisible());
    QCOMPARE(edits->model()->rowCount(), 1);
    const QModelIndex name = edits->model()->index(0, 0);
    const QModelIndex state = edits->model()->index(0, 1);
    QCOMPARE(name.data().toString(), QStringLiteral("page.html"));
    QVERIFY(QTest::qWaitFor([&] { return saysUploadedJustNow(state.data().toString()); }, 30000));

    // The folder refuses the upload's temporary file: the next save fails until Retry.
    const QString copy = editedCopy("page.html");
    QVERIFY(QFileInfo::exists(copy));
    QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0555) == 0);
    QVERIFY(writeFile(copy, "<p>second</p>\n"));
    QVERIFY(QTest::qWaitFor([&] { return state.data().toString().startsWith("Upload failed: "); }, 60000));
    QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0755) == 0);
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Retry Upload"); });
    openContextMenu(edits, name);
    QVERIFY(QTest::qWaitFor([&] { return readAll(folder() + "/page.html") == "<p>second</p>\n"; }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return saysUploadedJustNow(state.data().toString()); }, 30000));

    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Stop Editing"); });
    openContextMenu(edits, name);
    QVERIFY2(QTest::qWaitFor([&] { return edits->model()->rowCount() == 0; }, 30000), qPrintable(state.data().toString()));
    QVERIFY(!edits->isVisible());
    QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
    QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).title + ": " + answerer.boxes().value(0).text));
}

// A window that crashed left a copy: the next one says where it is kept and leaves it alone,
// also when the same file is edited again.
void EditWindowTest::aCopyLeftByAnEarlierRunIsKeptAndSaidAtStart()
{
    const QString root = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-edits";
    {
        qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("sidefiles", "unused").toUtf8());
        MessageBoxAnswerer answerer;
        MainWindow crashed;
        crashed.show();
        QVERIFY(connectAndOpenFolder(crashed));
        answerer.setOtherModalHandler(
            [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
        openContextMenu(remoteList(&crashed), rowNamed(remoteList(&crashed), "page.html"));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(editedCopy("page.html")); }, 60000));
        // Its save, never uploaded; the window goes without ending its edits, as a crash does.
        QVERIFY(writeFile(editedCopy("page.html"), "<p>saved before the crash</p>\n"));
        QTest::qWait(0);
    }
    const QString left = editedCopy("page.html");
    QVERIFY(QFile::copy(left, left + ".kept"));  // what it held when the window went

    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("inplace", "<p>saved again</p>\n").toUtf8());
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QCOMPARE(window.findChild<QLabel *>("statusLabel")->text(),
             "The copy of an edited file from an earlier run is kept in " + root + ".");
    QVERIFY(connectAndOpenFolder(window));
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return readAll(folder() + "/page.html") == "<p>saved again</p>\n"; }, 60000));
    QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    QCOMPARE(readAll(left), readAll(left + ".kept"));
}

void EditWindowTest::aSaveWhileTheConnectionIsLostGoesUpAfterConnect_data()
{
    QTest::addColumn<QByteArray>("theirs");  // someone's save on the server meanwhile; empty: none
    QTest::newRow("the server's file as it was") << QByteArray();
    QTest::newRow("the server's file changed meanwhile") << QByteArray("<p>theirs</p>\n");
}

// The connection breaks between two saves: the second is kept here and goes up after the next
// Connect, once the server's file was checked; a file changed meanwhile is asked about.
void EditWindowTest::aSaveWhileTheConnectionIsLostGoesUpAfterConnect()
{
    QFETCH(QByteArray, theirs);
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("inplace", "<p>before</p>\n").toUtf8());
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    QTreeView *edits = window.showTransfers()->editsView();
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return readAll(folder() + "/page.html") == "<p>before</p>\n"; }, 60000));
    const QModelIndex state = edits->model()->index(0, 1);
    QVERIFY(QTest::qWaitFor([&] { return saysUploadedJustNow(state.data().toString()); }, 30000));

    QVERIFY(m_sshd.dropConnections() > 0);
    QVERIFY(writeFile(editedCopy("page.html"), "<p>while away</p>\n"));
    QVERIFY2(QTest::qWaitFor([&] { return state.data().toString() == "Saved here; uploaded after the next sign-in"; },
                             60000),
             qPrintable(state.data().toString()));
    QVERIFY(!window.connection().isConnected());
    QCOMPARE(readAll(folder() + "/page.html"), QByteArray("<p>before</p>\n"));
    if (!theirs.isEmpty())
        QVERIFY(writeFile(folder() + "/page.html", theirs));

    if (!theirs.isEmpty())
        answerer.queueAnswer(QStringLiteral("Save Beside"));
    fillLogin(&window, m_sshd);
    clickConnect(&window);
    const QString beside = folder() + "/page (my edit).html";
    const QString mine = theirs.isEmpty() ? folder() + "/page.html" : beside;
    QVERIFY(QTest::qWaitFor([&] { return readAll(mine) == "<p>while away</p>\n"; }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return saysUploadedJustNow(state.data().toString()); }, 30000));
    QCOMPARE(readAll(folder() + "/page.html"), theirs.isEmpty() ? QByteArray("<p>while away</p>\n") : theirs);
    QCOMPARE(QFileInfo::exists(beside), !theirs.isEmpty());
    const QStringList questions = [&] {
        QStringList titles;
        for (const SeenBox &box : answerer.boxes())
            titles << box.title;
        return titles;
    }();
    QCOMPARE(questions, theirs.isEmpty() ? QStringList() : QStringList{"File changed on the server"});
}

QString EditWindowTest::openPageForEditing(MainWindow &window, MessageBoxAnswerer &answerer)
{
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("sidefiles", "unused").toUtf8());
    const QDir copies(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-edits");
    const QStringList before = copies.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page.html"));
    // The application starts once the copy is watched, and leaves its side files beside it.
    QString copy;
    const bool opened = QTest::qWaitFor([&] {
        for (const QString &name : copies.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!before.contains(name) && QFileInfo::exists(copies.filePath(name + "/page.html~")))
                copy = copies.filePath(name + "/page.html");
        }
        return !copy.isEmpty();
    }, 60000);
    answerer.setOtherModalHandler({});
    return opened ? copy : QString();
}

// A colleague changed page.html and the person saved beside it: the edit's next saves go to
// "page (my edit).html" without a question, its row says so, and the colleague's file is never
// written again. That file opened again is an edit of its own; the one beside is this edit.
void EditWindowTest::afterSaveBesideTheEditSavesBeside()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    QTreeView *edits = window.showTransfers()->editsView();
    const QString copy = openPageForEditing(window, answerer);
    QVERIFY(!copy.isEmpty());
    const QByteArray theirs = "<p>the colleague's page</p>\n";
    QVERIFY(writeFile(folder() + "/page.html", theirs));
    const QString beside = folder() + "/page (my edit).html";
    answerer.queueAnswer(QStringLiteral("Save Beside"));
    QVERIFY(writeFile(copy, "<p>mine</p>\n"));
    QVERIFY(QTest::qWaitFor([&] { return readAll(beside) == "<p>mine</p>\n"; }, 60000));
    const QModelIndex state = edits->model()->index(0, 1);
    QVERIFY2(QTest::qWaitFor([&] { return saysUploadedJustNow(state.data().toString()); }, 30000),
             qPrintable(state.data().toString()));
    QCOMPARE(edits->model()->index(0, 0).data().toString(), QStringLiteral("page.html \u2192 page (my edit).html"));
    QCOMPARE(edits->model()->index(0, 0).data(Qt::ToolTipRole).toString(), beside);

    QVERIFY(writeFile(copy, "<p>mine, again</p>\n"));
    QVERIFY(QTest::qWaitFor([&] { return readAll(beside) == "<p>mine, again</p>\n"
                                         && saysUploadedJustNow(state.data().toString()); }, 60000));
    QCOMPARE(readAll(folder() + "/page.html"), theirs);
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File changed on the server"));

    const QString second = openPageForEditing(window, answerer);
    QVERIFY(!second.isEmpty() && second != copy);
    QCOMPARE(edits->model()->rowCount(), 2);
    QCOMPARE(readAll(second), theirs);
    QVERIFY(QTest::qWaitFor([&] { return hasRow(remoteList(&window), "page (my edit).html"); }, 30000));
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Stop Editing"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page (my edit).html"));
    QVERIFY(QTest::qWaitFor([&] { return edits->model()->rowCount() == 1; }, 30000));
    QVERIFY(!QFileInfo::exists(copy));
    QCOMPARE(readAll(second), theirs);
    QCOMPARE(edits->model()->index(0, 0).data().toString(), QStringLiteral("page.html"));
    QCOMPARE(edits->model()->index(0, 1).data().toString(), QStringLiteral("Editing"));
    QCOMPARE(readAll(beside), QByteArray("<p>mine, again</p>\n"));
    QCOMPARE(readAll(folder() + "/page.html"), theirs);
    QCOMPARE(answerer.boxes().size(), 1);
}

void EditWindowTest::aSaveRightBeforeStopOrCloseGoesUpFirst_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("refused");  // the server's folder refuses the upload
    QTest::newRow("Stop Editing in the panel's row menu") << "panel" << false;
    QTest::newRow("Stop Editing in the file's menu") << "file menu" << false;
    QTest::newRow("closing the window") << "close" << false;
    QTest::newRow("Quit") << "quit" << false;
    QTest::newRow("Stop Editing, the upload fails") << "panel" << true;
    QTest::newRow("closing the window, the upload fails") << "close" << true;
}

// A save, then at once (long before the watch's quiet time is over) the edit is stopped or the
// window closed: the save goes up through the usual check, and the copy goes only once it is on
// the server. The window stays open until then. A save that cannot go up keeps the copy, and the
// row says why.
void EditWindowTest::aSaveRightBeforeStopOrCloseGoesUpFirst()
{
    QFETCH(QString, how);
    QFETCH(bool, refused);
    MessageBoxAnswerer answerer;
    WindowRegistry registry;
    QPointer<MainWindow> window = registry.openWindow();
    QVERIFY(connectAndOpenFolder(*window));
    QTreeView *edits = window->showTransfers()->editsView();
    const QString copy = openPageForEditing(*window, answerer);
    QVERIFY(!copy.isEmpty());
    std::optional<QByteArray> onServerAtRemoval;
    QObject watcher;
    connect(edits->model(), &QAbstractItemModel::rowsAboutToBeRemoved, &watcher,
            [&] { onServerAtRemoval = readAll(folder() + "/page.html"); });
    if (refused)
        QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0555) == 0);

    const QByteArray lastWords = "<p>the last words</p>\n";
    QVERIFY(writeFile(copy, lastWords));
    const QString closing = QStringLiteral("The window closes once the last saves of edited files are on the server.");
    if (how == "panel" || how == "file menu") {
        answerer.setOtherModalHandler(
            [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Stop Editing"); });
        if (how == "panel")
            openContextMenu(edits, edits->model()->index(0, 0));
        else
            openContextMenu(remoteList(window), rowNamed(remoteList(window), "page.html"));
    } else {
        if (how == "close")
            QVERIFY(!window->close());
        else
            registry.quit();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->findChild<QLabel *>("statusLabel")->text(), closing);
        if (refused)
            answerer.queueAnswer(QMessageBox::No);
    }

    if (!refused) {
        QVERIFY(QTest::qWaitFor([&] { return onServerAtRemoval.has_value(); }, 60000));
        QCOMPARE(*onServerAtRemoval, lastWords);
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
        const bool closes = how == "close" || how == "quit";
        QVERIFY(QTest::qWaitFor([&] { return !window || !window->isVisible() || !closes; }, 30000));
        if (!closes)
            QCOMPARE(edits->model()->rowCount(), 0);
        QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).title));
        return;
    }
    const QModelIndex state = edits->model()->index(0, 1);
    QVERIFY(QTest::qWaitFor([&] { return state.data().toString().startsWith("Upload failed: "); }, 60000));
    if (how == "close") {
        QVERIFY(answerer.waitForBoxes(1));
        QCOMPARE(answerer.boxes().first().title, QStringLiteral("Edits not yet uploaded"));
        QVERIFY(window->isVisible());
    }
    QVERIFY(!onServerAtRemoval);
    QCOMPARE(readAll(copy), lastWords);
    QCOMPARE(readAll(folder() + "/page.html"), QByteArray("<p>opened</p>\n"));
    if (how != "panel")
        return;
    // Stopped, the copy waits for Retry Upload, and goes once that is up.
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0755) == 0);
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Retry Upload"); });
    openContextMenu(edits, edits->model()->index(0, 0));
    QVERIFY(QTest::qWaitFor([&] { return onServerAtRemoval.has_value(); }, 60000));
    QCOMPARE(*onServerAtRemoval, lastWords);
    QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
}

QTEST_MAIN(EditWindowTest)
#include "tst_editwindow.moc"

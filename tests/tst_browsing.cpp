// Browsing both trees through the real window against a real sshd: listings, clicks that
// transfer files, the remote context menu and the server-side zip archive.

#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "connection/sshworker.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QFile>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QSettings>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QThreadPool>

#include <functional>

#include <utime.h>

using namespace windowtesting;

namespace {

// Picks `entry` from the context menu that opens, then hands every file dialog to onDialog.
void chooseEntryThenDialogs(MessageBoxAnswerer &answerer, const QString &entry,
                            const std::function<void(QFileDialog *)> &onDialog)
{
    // The handler keeps its own copies of the entry and the callback, because it runs later, when
    // a menu or dialog opens, long after this function has returned. A callback that captures the
    // caller's locals by reference still needs those locals alive at that time.
    answerer.setOtherModalHandler([entry, onDialog](QWidget *widget) {
        // The menu is tried first. A widget that does not yield the entry falls through to the
        // dialog check below, so one handler serves the whole chain of menu, dialog and further
        // dialogs.
        if (MessageBoxAnswerer::chooseMenuEntry(widget, entry))
            return true;
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog)
            return false;
        onDialog(dialog);
        return true;
    });
}

// Types the path into the dialog's name field and presses its accept button, as a user would.
void acceptFileDialog(QFileDialog *dialog, const QString &path)
{
    // "fileNameEdit" is the object name inside Qt's own file dialog. A native platform dialog has
    // no such child, so the check below would fail there.
    auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(nameField);
    nameField->setText(path);
    // The call is queued so that the dialog closes from its own event loop, after the handler that
    // is running now has returned. It goes by name because accept() is protected in QFileDialog.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

// Lists an archive's entry names, sorted, so that tests need not know the order in which zip
// stored them. When unzip cannot be run or finds no archive, its output is empty and so is the
// list, which then fails the caller's comparison.
QStringList zipEntries(const QString &archive)
{
    QProcess unzip;
    // With -Z1, unzip prints one bare name per line, without header or totals, so splitting at
    // line ends gives the names.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    unzip.waitForFinished();
    QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The sort compares plain character codes, so a folder's own entry comes before what it holds:
    // "d/", "d/a.txt", "d/sub/", "d/sub/b.txt".
    entries.sort();
    return entries;
}

// A folder of more files than a list puts in order as their rows come.
constexpr int kLongFolderFiles = 12000;

} // namespace

// One server and one environment serve all the tests, while each test opens windows of its own.
// Files that a test makes in either home stay for the tests after it, so a test works in a folder
// of its own or removes what could disturb the others. Qt Test runs the slots in the order
// declared here.
class BrowsingTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. If a check in it fails, Qt Test runs none of the tests.
    void initTestCase();
    // Runs before each test function and again before each of its data rows.
    void init();

    void remoteListingShowsEveryEntry();
    void remoteClicksList_data();
    void remoteClicksList();
    void unreadableRemoteDirectoryKeepsRows();
    void doubleClickOnAFolderRowOffersNothing_data();
    void doubleClickOnAFolderRowOffersNothing();
    void lostConnectionIsSaidAndConnectReturns_data();
    void lostConnectionIsSaidAndConnectReturns();
    void lostConnectionIsNoticedWhileIdle();
    void downloadDoesNotNeedTheBrowsingConnection();
    void localListingOrderAndClicks();
    void listsShowDetails_data();
    void listsShowDetails();
    void orderChosenFromTheHeaderMenu_data();
    void orderChosenFromTheHeaderMenu();
    void longListIsPutInOrderAfterItsListing_data();
    void longListIsPutInOrderAfterItsListing();
    void closingWhileALongListIsPutInOrder();
    void clickDownloadAndClickUpload();
    void pathLinesShowTheFolderAndTakeTypedPaths();
    void keysInTheRemoteList_data();
    void keysInTheRemoteList();
    void listsShowWhatArrivesInTheirFolder();
    void contextMenuOffersTheRowsEntryFirst_data();
    void contextMenuOffersTheRowsEntryFirst();
    void contextMenuDownloadsFileToChosenName();
    void directoryArchiveDownload_data();
    void directoryArchiveDownload();
    void archiveFailureWarnsWithoutDialog();

private:
    // Connects the window and lists the remote folder with the awkward names.
    bool connectAndOpenTree(MainWindow &window);
    void makeOrderFolder(const QString &folder);
    QString makeLongFolder();
    void chooseFromHeaderMenu(QAbstractItemView *list, MessageBoxAnswerer &answerer, const QString &choice);

    // Members are built in this order and destroyed in reverse, so the environment outlives the
    // server fixture.
    TestEnvironment m_env;
    SshdFixture m_sshd;
    QString m_tree;  // the remote folder with awkward names, inside the fixture's home
};

void BrowsingTest::initTestCase()
{
    // A server that does not start ends the run here, with the fixture's own reason in the output.
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    m_tree = m_sshd.home() + "/tree";
    QDir home(m_sshd.home());
    // "plain dir" gets both a file and a subfolder: the tests that list it look for "top.txt" or
    // for "inner" to tell that they arrived.
    QVERIFY(home.mkpath("tree/plain dir/inner"));
    QVERIFY(writeFile(m_tree + "/plain dir/inner/deep.txt", "deep"));
    QVERIFY(writeFile(m_tree + "/plain dir/top.txt", "top"));
    QVERIFY(home.mkpath("tree/locked"));
    // The size is not zero, so a download that is missing or empty cannot pass a comparison of
    // sizes.
    QVERIFY(writeFile(m_tree + "/file.txt", QByteArray(3000, 'x')));
    // The first link leads to a folder and must be listed as one. The second leads to a name that
    // does not exist, so nothing tells that it is a folder and it must be listed as a file.
    QVERIFY(QFile::link(m_tree + "/plain dir", m_tree + "/link to dir"));
    QVERIFY(QFile::link(m_tree + "/missing", m_tree + "/dangling"));
    m_sshd.giveToUser(m_sshd.home());
    // The mode is taken away last, once the tree is built and handed to the server's user. Without
    // any permission bits the folder cannot be read by that user, which
    // unreadableRemoteDirectoryKeepsRows() relies on.
    QVERIFY(QFile::setPermissions(m_tree + "/locked", QFileDevice::Permissions()));

    // The client trusts the fixture's key already: these tests are about browsing.
    QVERIFY(trustHost(m_env, m_sshd));
}

void BrowsingTest::init()
{
    // Without this, a file downloaded by an earlier test could satisfy a later check. It also
    // means that a test which wants to show the local Downloads folder has to make it first.
    QDir(m_env.downloadsPath()).removeRecursively();
}

// False means that the sign-in or the listing failed, so callers wrap it in QVERIFY. On success
// the remote list shows the awkward names, and their paths start with the tree folder.
bool BrowsingTest::connectAndOpenTree(MainWindow &window)
{
    if (!connectWindow(&window, m_sshd))
        return false;
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "tree"));
    // The listing is named with its trailing slash because a row's path is the listed folder, a
    // slash and the row's name.
    return waitForRemoteListing(&window, m_tree + "/");
}

void BrowsingTest::remoteListingShowsEveryEntry()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));

    // The link to a folder counts as a folder, the one without a target as a file. "." and ".."
    // are rows like the others and are part of the count.
    const struct { const char *name; bool isDirectory; } expected[] = {
        {".", true}, {"..", true}, {"plain dir", true}, {"locked", true}, {"file.txt", false},
        {"link to dir", true}, {"dangling", false},
    };
    // The count rules out extra rows, and the loop below rules out missing ones. Together they
    // prove that the list holds exactly these seven.
    QCOMPARE(rowCount(remoteList(&window)), int(std::size(expected)));
    for (const auto &entry : expected) {
        const QModelIndex row = rowNamed(remoteList(&window), entry.name);
        QVERIFY2(row.isValid(), entry.name);
        // Paths are joined and not resolved, so the row ".." carries the tree folder's path
        // followed by "/..".
        QCOMPARE(pathOf(row), m_tree + "/" + entry.name);
        QCOMPARE(isFolder(row), entry.isDirectory);
    }
    // ".." and "." first, then by name, descending.
    QCOMPARE(rowNames(remoteList(&window)),
             QStringList({"..", ".", "plain dir", "locked", "link to dir", "file.txt", "dangling"}));
    // No box at the end means that no error and no question came up along the way. Many of the
    // tests here close with this check.
    QCOMPARE(answerer.boxes().size(), 0);
}

void BrowsingTest::remoteClicksList_data()
{
    QTest::addColumn<QString>("row");
    // The path is relative to the server user's home and written as the window builds it: a click
    // on ".." inside "tree" lists "/tree/..", not "/".
    QTest::addColumn<QString>("listedPath");
    QTest::addColumn<QString>("expectedRow");  // a row the new listing must hold
    QTest::newRow("..") << ".." << "/tree/.." << "tree";
    QTest::newRow(".") << "." << "/tree/." << "file.txt";
    QTest::newRow("directory") << "plain dir" << "/tree/plain dir" << "top.txt";
    // The link keeps its own name in the path, while the rows are those of its target: "inner"
    // lies in "plain dir".
    QTest::newRow("symlinked directory") << "link to dir" << "/tree/link to dir" << "inner";
}

void BrowsingTest::remoteClicksList()
{
    QFETCH(QString, row);
    QFETCH(QString, listedPath);
    QFETCH(QString, expectedRow);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    clickRow(remoteList(&window), rowNamed(remoteList(&window), row));
    // Even for "." the awaited path differs from the one on show: the rows go from "tree/" to
    // "tree/./", so the two listings can be told apart.
    QVERIFY(waitForRemoteListing(&window, m_sshd.home() + listedPath + "/"));
    QVERIFY(hasRow(remoteList(&window), expectedRow));
    QCOMPARE(answerer.boxes().size(), 0);
}

void BrowsingTest::unreadableRemoteDirectoryKeepsRows()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    // Taken before the click, to show that a failed listing leaves the rows that were there and
    // does not empty the list.
    const QStringList before = rowNames(remoteList(&window));
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "locked"));
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Error"));
    // The text is compared up to the error code, whose value is left open. On failure the whole
    // text is printed.
    QVERIFY2(answerer.boxes().at(0).text.startsWith("Unable to open remote directory: " + m_tree + "/locked\nError code: "),
             qPrintable(answerer.boxes().at(0).text));
    QCOMPARE(rowNames(remoteList(&window)), before);
}

void BrowsingTest::doubleClickOnAFolderRowOffersNothing_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("folder");     // the row double-clicked
    QTest::addColumn<QString>("listedPath"); // what its listing's rows start with
    QTest::newRow("remote") << true << "plain dir" << "/tree/plain dir/";
    QTest::newRow("local") << false << "a folder" << "/twice/a folder/";
}

// The first click of a double-click already replaces the rows, so the second one lands on whatever
// has moved under the pointer. If that is a file, it must not start a transfer or ask about one.
void BrowsingTest::doubleClickOnAFolderRowOffersNothing()
{
    QFETCH(bool, remote);
    QFETCH(QString, folder);
    QFETCH(QString, listedPath);
    // Made before the window opens, so that the listing of the local home already has the row
    // "twice". The remote row uses the folders from initTestCase().
    QVERIFY(QDir().mkpath(m_env.home() + "/twice/a folder"));
    QVERIFY(writeFile(m_env.home() + "/twice/a folder/b.txt", "b"));

    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    QAbstractItemView *tree = remote ? remoteList(&window) : localList(&window);
    // The local case first goes one level down, so that its folder is the third row after ".." and
    // ".", just as "plain dir" is in the remote list.
    if (!remote) {
        clickRow(tree, rowNamed(tree, "twice"));
        QVERIFY(waitForLocalListing(&window, m_env.home() + "/twice/"));
    }
    const QString root = remote ? m_sshd.home() : m_env.home();

    // The first click lists the folder; its rows replace the old ones.
    const QModelIndex row = rowNamed(tree, folder);
    QVERIFY(row.isValid());
    // The position is worked out before the click, because the index no longer stands for a row
    // once the listing has replaced the rows.
    const QPoint pos = pointOnRow(tree, row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, pos);
    // The list may be empty for a moment between the old rows and the new, so the count is checked
    // before the first row is read.
    QVERIFY(QTest::qWaitFor([&] {
        return rowCount(tree) > 0 && pathOf(rowAt(tree, 0)).startsWith(root + listedPath);
    }, 20000));
    // This proves that the test tests something. In the remote list "plain dir" is the third row
    // after ".." and "."; its own listing reads "..", ".", "top.txt", "inner", so the same spot
    // now holds the file "top.txt". In the local list it is "b.txt".
    const QModelIndex under = tree->indexAt(pos);
    QVERIFY2(under.isValid() && !isFolder(under), "a file row must lie under the pointer now");

    // The second click of the double-click lands there: Qt delivers it as these two events.
    const QPointF at(pos);
    const QPointF global(tree->viewport()->mapToGlobal(pos));
    // The events are sent by hand because the listing had to arrive between the two clicks. The
    // second press of a double-click reaches a widget as MouseButtonDblClick and not as another
    // MouseButtonPress.
    QMouseEvent second(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(tree->viewport(), &second);
    // After a release no button is held any more, hence Qt::NoButton as the state beside
    // Qt::LeftButton as the cause.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(tree->viewport(), &release);
    // Leaves time for an unwanted question to appear. Without the wait, the check for no boxes
    // could pass too early.
    QTest::qWait(300);
    QCOMPARE(answerer.boxes().size(), 0);
    QVERIFY(pathOf(rowAt(tree, 0)).startsWith(root + listedPath));
}

void BrowsingTest::lostConnectionIsSaidAndConnectReturns_data()
{
    QTest::addColumn<QString>("row");        // clicked after the server went away
    QTest::addColumn<QString>("interrupted"); // what the box says did not happen
    // %1 is filled with the tree folder's path when the box is checked, since that path is not
    // known until the server has started.
    QTest::newRow("listing") << "plain dir" << "The folder %1/plain dir could not be listed.";
}

void BrowsingTest::lostConnectionIsSaidAndConnectReturns()
{
    QFETCH(QString, row);
    QFETCH(QString, interrupted);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    // More than zero dropped means that there was a live connection to lose. The window is not
    // told; the click below is what runs into the loss.
    QVERIFY(m_sshd.dropConnections() > 0);

    clickRow(remoteList(&window), rowNamed(remoteList(&window), row));
    // The last box is looked at, so the wait does not depend on how many came before it.
    QVERIFY(QTest::qWaitFor([&] {
        const QList<SeenBox> boxes = answerer.boxes();
        return !boxes.isEmpty() && boxes.last().title == "Connection lost";
    }, 20000));
    // The first arg() fills %1 and %2 in one pass, and the second fills %3, the lowest place left.
    // For user "u", host "h" and port 22 the result is "u@h:22".
    const QString server = QStringLiteral("%1@%2:%3").arg(m_sshd.user(), m_sshd.host()).arg(m_sshd.port());
    QCOMPARE(answerer.boxes().last().text, "Connection lost to " + server + ".\n" + interrupted.arg(m_tree)
                                               + "\nPress Connect to connect again.");
    // Unlike a folder that cannot be read, a lost connection does empty the list, as its rows
    // could no longer be opened.
    QCOMPARE(rowCount(remoteList(&window)), 0);
    QCOMPARE(window.findChild<QLabel *>("statusLabel")->text(), "Connection lost to " + server + ".");
    // The remote list's path line says so instead of a folder.
    QLineEdit *remoteLine = pathLine(remoteList(&window));
    // The pointer is checked before use, because a missing path line should fail the test and not
    // crash it.
    QVERIFY(remoteLine);
    QVERIFY(remoteLine->text().isEmpty());
    QCOMPARE(remoteLine->placeholderText(), QString("Not connected"));

    // Connect comes back to the folder the tree showed. (The login is typed again: without a
    // credential store here, the password lookup of the first typing answers late and empties it.)
    answerer.clear();
    fillLogin(&window, m_sshd);
    clickConnect(&window);
    // When the listing does not come, the last 3000 bytes of the server's log are printed with the
    // failure.
    QVERIFY2(waitForRemoteListing(&window, m_tree + "/"), m_sshd.log().right(3000).constData());
    // The rows may show before the listing's end clears its progress from the status line.
    QVERIFY2(QTest::qWaitFor([&] { return window.findChild<QLabel *>("statusLabel")->text().isEmpty(); }, 5000),
             qPrintable(window.findChild<QLabel *>("statusLabel")->text()));
    // The boxes were cleared before connecting again, so this counts from there on: the second
    // sign-in raised none.
    QCOMPARE(answerer.boxes().size(), 0);
}

// Transfers sign in on connections of their own: a click download after the browsing
// connection broke still arrives.
void BrowsingTest::downloadDoesNotNeedTheBrowsingConnection()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    QVERIFY(m_sshd.dropConnections() > 0);

    // The answer is queued before the click, so that it is ready when the question opens.
    answerer.queueAnswer(QMessageBox::Yes);  // the download's question
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "file.txt"));
    // Two boxes are due: the question, then the result.
    QVERIFY(answerer.waitForBoxes(2, 30000));
    QCOMPARE(answerer.boxes().last().text, QString("File downloaded successfully!"));
    // A missing file has size 0 in QFileInfo, while the original has 3000 bytes, so this also
    // proves that the file exists.
    QCOMPARE(QFileInfo(m_env.downloadsPath() + "/file.txt").size(), QFileInfo(m_tree + "/file.txt").size());
}

void BrowsingTest::lostConnectionIsNoticedWhileIdle()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    // Set before connecting and kept short, so that the loss is noticed well within the 15 seconds
    // allowed below.
    window.connection().setKeepaliveInterval(1);
    QVERIFY(connectAndOpenTree(window));
    QVERIFY(window.windowTitle().startsWith("Connected to "));
    QVERIFY(m_sshd.dropConnections() > 0);

    // Nothing is asked of the server; the window finds out by itself, and says so without a box.
    const QString server = QStringLiteral("%1@%2:%3").arg(m_sshd.user(), m_sshd.host()).arg(m_sshd.port());
    auto *status = window.findChild<QLabel *>("statusLabel");
    // Waiting runs the event loop, which is all that happens here: no click or key prompts the
    // window to use the connection.
    QVERIFY(QTest::qWaitFor([&] { return status->text() == "Connection lost to " + server + "."; }, 15000));
    QCOMPARE(rowCount(remoteList(&window)), 0);
    // The title must drop its "Connected to" as well, so that no part of the window still claims a
    // connection.
    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick"));
    QCOMPARE(answerer.boxes().size(), 0);
}

void BrowsingTest::localListingOrderAndClicks()
{
    const QString local = m_env.home() + "/local";
    QDir().mkpath(local + "/sub");
    // The names cover a leading dot, two names that differ only in case, and a folder that sorts
    // after the files, which shows that folders are not grouped first in this list.
    QVERIFY(writeFile(local + "/.hidden", "h"));
    QVERIFY(writeFile(local + "/Notes", "n"));
    QVERIFY(writeFile(local + "/notes", "n"));
    QVERIFY(writeFile(local + "/apple", "a"));
    QVERIFY(writeFile(local + "/sub/inside", "i"));

    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    const QModelIndex row = rowNamed(localList(&window), "local");
    QVERIFY(row.isValid());
    QCOMPARE(pathOf(row), local);
    clickRow(localList(&window), row);
    QVERIFY(waitForLocalListing(&window, local + "/"));
    // ".." and "." first, then by name ignoring case; names that differ only in case sit next to each other.
    const QStringList names = rowNames(localList(&window));
    // ".hidden" comes before "apple" because a dot sorts before letters; a hidden file is listed
    // like the others.
    QCOMPARE(names.mid(0, 4), QStringList({"..", ".", ".hidden", "apple"}));
    // Which of "Notes" and "notes" comes first is left open, so both are compared in lower case.
    QCOMPARE(QStringList({names.at(4).toLower(), names.at(5).toLower()}), QStringList({"notes", "notes"}));
    // mid(6) takes everything from the seventh row on, so this also proves that nothing follows
    // "sub".
    QCOMPARE(names.mid(6), QStringList{"sub"});
    QVERIFY(hasRow(localList(&window), "sub") && hasRow(localList(&window), "apple"));
    QCOMPARE(isFolder(rowNamed(localList(&window), "sub")), true);
    QCOMPARE(isFolder(rowNamed(localList(&window), "apple")), false);

    clickRow(localList(&window), rowNamed(localList(&window), ".."));
    QVERIFY(waitForLocalListing(&window, local + "/../"));
    QVERIFY(hasRow(localList(&window), "local"));
    // The joined path is kept even where it leads back to the same folder, so "local" now reads
    // "local/../local" after the home folder.
    QCOMPARE(pathOf(rowNamed(localList(&window), "local")), local + "/../local");

    // A folder that cannot be listed leaves the tree empty, with no message.
    QVERIFY(QDir(local).removeRecursively());
    // The list still shows the home folder as it was read before the removal, so the row "local"
    // is there to be clicked although its folder is gone.
    clickRow(localList(&window), rowNamed(localList(&window), "local"));
    // Listing takes a moment, so the count is tried again until it is 0 or the macro's time runs
    // out.
    QTRY_COMPARE(rowCount(localList(&window)), 0);
    QCOMPARE(answerer.boxes().size(), 0);
}

// Five entries with known sizes, times and modes, in `folder`.
void BrowsingTest::makeOrderFolder(const QString &folder)
{
    // The numbers in the names tell natural order from plain text order: "Dir2" goes before
    // "dir10" because 2 is less than 10, although "1" sorts before "2" as text.
    QVERIFY(QDir().mkpath(folder + "/dir10"));
    QVERIFY(QDir().mkpath(folder + "/Dir2"));
    // Each key gives the files a different order. Descending by name it is file10, file2, File1;
    // by size file2, File1, file10; by date File1, file2, file10. An order by the wrong key
    // therefore shows.
    const struct { const char *name; int size; qint64 time; } files[] = {
        {"file2", 300, 2000000000}, {"file10", 10, 1000000000}, {"File1", 20, 2100000000},
    };
    for (const auto &file : files) {
        QVERIFY(writeFile(folder + "/" + file.name, QByteArray(file.size, 'x')));
        QFile handle(folder + "/" + file.name);
        // setFileTime() needs an open file. ReadWrite does not cut the file short, so the size
        // just written stays.
        QVERIFY(handle.open(QIODevice::ReadWrite));
        QVERIFY(handle.setFileTime(QDateTime::fromSecsSinceEpoch(file.time), QFileDevice::FileModificationTime));
    }
    // This is mode 640, which listsShowDetails() expects to read as "rw-r-----".
    QVERIFY(QFile::setPermissions(folder + "/file2", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    for (const char *dir : {"dir10", "Dir2"}) {
        // Both folders get the same time, so a sort by date has to settle their order by name. The
        // time lies between those of file2 and file10, so in a descending date order they would
        // stand between those two unless folders are put first.
        const utimbuf times{1500000000, 1500000000};
        // QFile cannot open a folder to set its time, so the system call does it. The first field
        // is the access time, the second the modification time.
        QCOMPARE(::utime(QFile::encodeName(folder + "/" + dir).constData(), &times), 0);
    }
}

void BrowsingTest::listsShowDetails_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("remote") << true;
    QTest::newRow("local") << false;
}

void BrowsingTest::listsShowDetails()
{
    QFETCH(bool, remote);
    const QString folder = (remote ? m_sshd.home() : m_env.home()) + "/details";
    makeOrderFolder(folder);
    m_sshd.giveToUser(folder);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    QAbstractItemView *tree = remote ? remoteList(&window) : localList(&window);
    clickRow(tree, rowNamed(tree, "details"));
    // Waits for a row by name and not for a path, so that the same line serves both lists.
    QVERIFY(QTest::qWaitFor([&] { return hasRow(tree, "file2"); }, 20000));

    const QModelIndex file = rowNamed(tree, "file2");
    QCOMPARE(pathOf(file), folder + "/file2");  // column 0 as always
    QCOMPARE(isFolder(file), false);
    // The cell shows a short size with its unit, the tooltip the exact number of bytes.
    QCOMPARE(cellText(file, 1), QStringLiteral("300 B"));
    QCOMPARE(cellToolTip(file, 1), QStringLiteral("300 bytes"));
    // The expected text is built from the same seconds in the machine's own time zone, so the test
    // holds in any zone.
    QCOMPARE(cellText(file, 2), QDateTime::fromSecsSinceEpoch(2000000000).toString("yyyy-MM-dd HH:mm"));
    QCOMPARE(cellText(file, 3), QStringLiteral("rw-r-----"));
    const QModelIndex folderRow = rowNamed(tree, "dir10");
    QVERIFY(folderRow.isValid());
    QCOMPARE(cellText(folderRow, 1), QString());  // a folder's own size says nothing
    QCOMPARE(cellText(folderRow, 2), QDateTime::fromSecsSinceEpoch(1500000000).toString("yyyy-MM-dd HH:mm"));
    // Only the owner's part is compared: the rest depends on the umask in force when the folder
    // was made.
    QVERIFY(cellText(folderRow, 3).startsWith("rwx"));
    QVERIFY(!cellIcon(folderRow, 0).isNull() && !cellIcon(file, 0).isNull());
    // Different cache keys mean different icons, so a folder and a file can be told apart by
    // sight.
    QVERIFY(cellIcon(folderRow, 0).cacheKey() != cellIcon(file, 0).cacheKey());
    QCOMPARE(answerer.boxes().size(), 0);
}

void BrowsingTest::orderChosenFromTheHeaderMenu_data()
{
    QTest::addColumn<QStringList>("choices");  // header menu entries, in turn
    QTest::addColumn<QStringList>("expected");
    // With no choice made, names run in natural order, backwards and without regard to case:
    // file10, file2, File1, dir10, Dir2. The rows ".." and "." stay on top in either direction.
    QTest::newRow("as always: name, descending")
        << QStringList() << QStringList{"..", ".", "file10", "file2", "File1", "dir10", "Dir2"};
    // Descending by size gives 300, 20 and 10 bytes. The folders, which show no size, come after
    // the files and are ordered by name, also descending.
    QTest::newRow("size keeps the direction")
        << QStringList{"Sort by Size"} << QStringList{"..", ".", "file2", "File1", "file10", "dir10", "Dir2"};
    QTest::newRow("name, ascending: natural order")
        << QStringList{"Ascending"} << QStringList{"..", ".", "Dir2", "dir10", "File1", "file2", "file10"};
    // The two choices add up, and neither changes the direction. By date alone the folders would
    // stand between file2 and file10, so the expected list proves that "Folders First" took
    // effect.
    QTest::newRow("date, descending, folders first")
        << QStringList{"Folders First", "Sort by Date"}
        << QStringList{"..", ".", "dir10", "Dir2", "File1", "file2", "file10"};
}

void BrowsingTest::orderChosenFromTheHeaderMenu()
{
    QFETCH(QStringList, choices);
    QFETCH(QStringList, expected);
    const QString folder = m_sshd.home() + "/order";
    makeOrderFolder(folder);
    m_sshd.giveToUser(folder);
    // The order is stored between starts, so what an earlier row chose has to be removed for this
    // one to begin with the default.
    QSettings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")).remove("remoteListOrder");

    // A failed check inside the lambda leaves the lambda only. The comparison of rows after the
    // call then fails the test as well.
    const auto openFolder = [&](MainWindow &window) {
        QVERIFY(connectWindow(&window, m_sshd));
        clickRow(remoteList(&window), rowNamed(remoteList(&window), "order"));
        QVERIFY(waitForRemoteListing(&window, folder + "/"));
    };
    {
        // The inner scope destroys the first window before the second is made, so the second can
        // know the order only from what was stored.
        MessageBoxAnswerer answerer;
        MainWindow window;
        openFolder(window);
        for (const QString &choice : choices)
            chooseFromHeaderMenu(remoteList(&window), answerer, choice);
        QCOMPARE(rowNames(remoteList(&window)), expected);
    }
    // The choice is remembered for the next start.
    MessageBoxAnswerer answerer;
    MainWindow window;
    openFolder(window);
    // No menu is opened in this window, so the order can come only from the stored choice.
    QCOMPARE(rowNames(remoteList(&window)), expected);
}

void BrowsingTest::chooseFromHeaderMenu(QAbstractItemView *list, MessageBoxAnswerer &answerer, const QString &choice)
{
    // The handler has to be in place before the event is sent, because the menu opens while the
    // event is being handled.
    answerer.setOtherModalHandler([choice](QWidget *popup) { return MessageBoxAnswerer::chooseMenuEntry(popup, choice); });
    // The part of the header below the title label.
    QHeaderView *header = columnHeader(list);
    QVERIFY(header);
    // Four pixels above the lower edge: in a header 40 pixels high this is y = 36, clear of the
    // title label above.
    const QPoint pos(20, header->viewport()->height() - 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, header->viewport()->mapToGlobal(pos));
    // sendEvent() returns once the header has handled the event, so callers can make the next
    // choice right after this call.
    QCoreApplication::sendEvent(header->viewport(), &event);
}

void BrowsingTest::longListIsPutInOrderAfterItsListing_data()
{
    QTest::addColumn<QStringList>("choices");  // header menu entries, in turn, once the listing ended
    QTest::addColumn<bool>("descending");
    QTest::newRow("as always: name, descending") << QStringList() << true;
    QTest::newRow("ascending chosen") << QStringList{"Ascending"} << false;
    // The choices follow each other while the rows are still being sorted. The rows must end in
    // the last one, and an "Ascending" that arrived late would show as f1 on top.
    QTest::newRow("chosen again before the first order ends") << QStringList{"Ascending", "Descending"} << true;
}

// A list too long to be put in order as its rows come is put in order once its listing ends,
// off the window's thread; the status line says so meanwhile.
void BrowsingTest::longListIsPutInOrderAfterItsListing()
{
    QFETCH(QStringList, choices);
    QFETCH(bool, descending);
    const QString folder = makeLongFolder();
    // An empty path means that the files could not be made, and the test stops before it opens a
    // window.
    QVERIFY(!folder.isEmpty());
    QSettings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")).remove("remoteListOrder");

    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    QAbstractItemView *tree = remoteList(&window);
    // The spy is set up before the click, so that the signal cannot be missed.
    QSignalSpy listed(window.connection().worker(), &tarnwick::SshWorker::directoryListed);
    clickRow(tree, rowNamed(tree, "long"));
    QVERIFY(listed.wait(30000));
    auto *status = window.findChild<QLabel *>("statusLabel");
    // The two rows over the file count are ".." and ".", so the text says 12002. It is read as
    // soon as the listing has ended, while the sort is still to come.
    QCOMPARE(status->text(), QString("Putting %1 rows in order…").arg(kLongFolderFiles + 2));
    for (const QString &choice : choices)
        chooseFromHeaderMenu(tree, answerer, choice);
    // An empty status line is the sign that the rows are back in the list and in order. Until then
    // their order means nothing.
    QVERIFY(QTest::qWaitFor([&] { return status->text().isEmpty(); }, 30000));

    // The expected names are counted out and not sorted, so the check does not lean on the order
    // it tests. Descending, i = 1 gives f12000 and i = 12000 gives f1.
    QStringList expected{"..", "."};
    for (int i = 1; i <= kLongFolderFiles; ++i)
        expected.append("f" + QString::number(descending ? kLongFolderFiles + 1 - i : i));
    QCOMPARE(rowNames(tree), expected);
    QCOMPARE(answerer.boxes().size(), 0);
}

// The window goes while its list is sorted: nothing of the sort reaches it, and the sort ends.
void BrowsingTest::closingWhileALongListIsPutInOrder()
{
    QVERIFY(!makeLongFolder().isEmpty());
    MessageBoxAnswerer answerer;
    {
        // The scope ends the window's life right after the sort is seen to have begun.
        MainWindow window;
        QVERIFY(connectWindow(&window, m_sshd));
        QSignalSpy listed(window.connection().worker(), &tarnwick::SshWorker::directoryListed);
        clickRow(remoteList(&window), rowNamed(remoteList(&window), "long"));
        QVERIFY(listed.wait(30000));
        // The text proves that the order is still under way; a window closed after the sort had
        // ended would test nothing.
        QVERIFY(window.findChild<QLabel *>("statusLabel")->text().startsWith("Putting "));
    }
    // The sort runs on a thread of the global pool and may outlive the window. A sort that never
    // ended would make this return false after 30 seconds.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // Runs the event loop once more, so that anything the finished sort had posted is delivered
    // now and would show itself within this test.
    QTest::qWait(50);
    QCOMPARE(answerer.boxes().size(), 0);
}

// f1 … f12000, empty; an empty path when they cannot be made.
QString BrowsingTest::makeLongFolder()
{
    const QString folder = m_sshd.home() + "/long";
    // The files are made in rising order, so if the last one exists, the others do too. The folder
    // is thus made once for all the tests that use it, and one left half done is filled up again.
    if (!QFileInfo::exists(folder + "/f" + QString::number(kLongFolderFiles))) {
        for (int i = 1; i <= kLongFolderFiles; ++i) {
            if (!QDir().mkpath(folder) || !writeFile(folder + "/f" + QString::number(i), QByteArray()))
                return QString();
        }
        // Needed only for a folder just made: files written by the test belong to whoever runs it
        // until they are handed over.
        m_sshd.giveToUser(folder);
    }
    return folder;
}

void BrowsingTest::clickDownloadAndClickUpload()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));

    // Download: the question, then the file in the local Downloads folder (created on demand).
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "file.txt"));
    QVERIFY(answerer.waitForBoxes(2));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Download"));
    QCOMPARE(answerer.boxes().at(0).text, "Download file: " + m_tree + "/file.txt?");
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("File downloaded successfully!"));
    // The server's home is a folder on this machine, so both ends can be read directly and
    // compared byte by byte.
    QCOMPARE(readAll(m_env.downloadsPath() + "/file.txt"), readAll(m_tree + "/file.txt"));

    // Upload: to Downloads under the account's real home on the server (created on demand).
    const QString local = m_env.home() + "/upload me.bin";
    QVERIFY(writeFile(local, QByteArray(5000, 'u')));
    // The file was written after the local list was read. Clicking "." lists the same folder again
    // and brings in the new row.
    clickRow(localList(&window), rowNamed(localList(&window), "."));
    QVERIFY(QTest::qWaitFor([&] { return hasRow(localList(&window), "upload me.bin"); }, 20000));
    // Clearing makes the upload's question box 0 again, which the checks below count on.
    answerer.clear();
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(localList(&window), rowNamed(localList(&window), "upload me.bin"));
    QVERIFY(answerer.waitForBoxes(2));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Upload"));
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("File uploaded successfully!"));
    QCOMPARE(readAll(m_sshd.home() + "/Downloads/upload me.bin"), QByteArray(5000, 'u'));

    // No: nothing moves.
    answerer.clear();
    answerer.queueAnswer(QMessageBox::No);
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "file.txt"));
    QVERIFY(answerer.waitForBoxes(1));
    // The answer was No, so a second box would mean that a transfer ran. The wait gives it time to
    // appear before the count.
    QTest::qWait(300);
    QCOMPARE(answerer.boxes().size(), 1);
}

void BrowsingTest::pathLinesShowTheFolderAndTakeTypedPaths()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    // Keyboard focus and shortcuts work only in an active window, and this test uses both.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QLineEdit *remoteLine = pathLine(remoteList(&window));
    QLineEdit *localLine = pathLine(localList(&window));
    QVERIFY(remoteLine && localLine);
    // The line shows the folder without the trailing slash that the listing's paths carry.
    QCOMPARE(remoteLine->text(), m_tree);
    QCOMPARE(localLine->text(), m_env.home());

    // The rows keep the path as built; the line shows it cleaned.
    clickRow(remoteList(&window), rowNamed(remoteList(&window), ".."));
    QVERIFY(waitForRemoteListing(&window, m_tree + "/../"));
    QCOMPARE(remoteLine->text(), m_sshd.home());

    // Ctrl+L in the remote list, a path, Enter.
    remoteList(&window)->setFocus();
    // The key goes to the window, not to a line. Which path line takes the focus follows from the
    // list that has it: the remote one here, the local one further down.
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(remoteLine->hasFocus());
    // The line holds the current folder, so it is emptied first; otherwise the typed path would be
    // mixed into the old one.
    remoteLine->clear();
    QTest::keyClicks(remoteLine, m_tree + "/plain dir");
    QTest::keyClick(remoteLine, Qt::Key_Return);
    QVERIFY(waitForRemoteListing(&window, m_tree + "/plain dir/"));
    QCOMPARE(remoteLine->text(), m_tree + "/plain dir");

    // In the local list: a path that is no folder is said and changes nothing.
    const QStringList before = rowNames(localList(&window));
    localList(&window)->setFocus();
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(localLine->hasFocus());
    localLine->clear();
    QTest::keyClicks(localLine, m_env.home() + "/nowhere");
    QTest::keyClick(localLine, Qt::Key_Return);
    // Checked without waiting: the local folder is looked up while Enter is being handled.
    QCOMPARE(window.findChild<QLabel *>("statusLabel")->text(), "No such folder: " + m_env.home() + "/nowhere");
    QCOMPARE(rowNames(localList(&window)), before);
    // The mistyped path does not stay in the line, which goes back to the folder whose rows are
    // still on show.
    QCOMPARE(localLine->text(), m_env.home());
    QCOMPARE(answerer.boxes().size(), 0);
}

void BrowsingTest::keysInTheRemoteList_data()
{
    QTest::addColumn<QString>("current");  // the row made current first, if any
    QTest::addColumn<QString>("keys");     // "Return", "Backspace", "F5" or text to type
    // Left empty when no other folder is to be listed, and the test then does not wait for a path.
    QTest::addColumn<QString>("listed");   // the folder then listed, inside the tree folder
    QTest::addColumn<QString>("focused");  // the row current at the end
    QTest::addColumn<QString>("question"); // the title of the box asked, if any
    QTest::newRow("Enter on a folder") << "plain dir" << "Return" << "/plain dir" << "" << "";
    QTest::newRow("Enter on a file") << "file.txt" << "Return" << "" << "file.txt" << "Download";
    // Backspace takes the same way as a click on "..", so the path it lists ends in "/.." and is
    // not shortened.
    QTest::newRow("Backspace goes up") << "" << "Backspace" << "/.." << "" << "";
    QTest::newRow("F5 lists again") << "" << "F5" << "" << "" << "";
    QTest::newRow("typing jumps to a name") << "" << "fil" << "" << "file.txt" << "";
}

void BrowsingTest::keysInTheRemoteList()
{
    QFETCH(QString, current);
    QFETCH(QString, keys);
    QFETCH(QString, listed);
    QFETCH(QString, focused);
    QFETCH(QString, question);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    QAbstractItemView *tree = remoteList(&window);
    if (!current.isEmpty()) {
        QVERIFY(hasRow(tree, current));
        makeCurrent(tree, rowNamed(tree, current));
    }
    // Appears only when the folder is read again.
    const QString fresh = m_tree + "/fresh.txt";
    // Written after the tree was listed, so the list does not have it yet. Its name does not begin
    // with "fil", so it is no match for the typed text either.
    QVERIFY(writeFile(fresh, "new"));

    if (keys == "Return")
        QTest::keyClick(tree, Qt::Key_Return);
    else if (keys == "Backspace")
        QTest::keyClick(tree, Qt::Key_Backspace);
    else if (keys == "F5")
        QTest::keyClick(tree, Qt::Key_F5);
    else
        QTest::keyClicks(tree, keys);

    if (!listed.isEmpty())
        QVERIFY(waitForRemoteListing(&window, m_tree + listed + "/"));
    // F5 lists the same path again, so the path cannot tell the new rows from the old. The new
    // file can.
    if (keys == "F5")
        QVERIFY(QTest::qWaitFor([&] { return hasRow(tree, "fresh.txt"); }, 20000));
    if (!question.isEmpty()) {
        QVERIFY(answerer.waitForBoxes(1));
        QCOMPARE(answerer.boxes().at(0).title, question);
    } else {
        // Nothing should be asked here, and the wait gives a wrong box time to show.
        QTest::qWait(200);
        QCOMPARE(answerer.boxes().size(), 0);
    }
    if (!focused.isEmpty()) {
        QVERIFY(currentRow(tree).isValid());
        QCOMPARE(cellText(currentRow(tree), 0), focused);
    }
    // It has to go before the next row starts, or that row's first listing would already hold it
    // and prove nothing about reading again.
    QVERIFY(QFile::remove(fresh));
}

void BrowsingTest::listsShowWhatArrivesInTheirFolder()
{
    QVERIFY(QDir().mkpath(m_sshd.home() + "/Downloads"));
    // The upload writes as the server's user, who needs to own the folder.
    m_sshd.giveToUser(m_sshd.home() + "/Downloads");
    // init() has removed this folder, and the window needs it to have a row to click.
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));
    const QString local = m_env.downloadsPath() + "/arriving up.bin";
    QVERIFY(writeFile(local, QByteArray(1000, 'u')));

    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));
    // The folder is reached by way of "..", so its path on show reads "tree/../Downloads". That is
    // another spelling of the folder that uploads go to, and the new row must appear all the same.
    clickRow(remoteList(&window), rowNamed(remoteList(&window), ".."));
    QVERIFY(waitForRemoteListing(&window, m_tree + "/../"));
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "Downloads"));
    QVERIFY(waitForRemoteListing(&window, m_tree + "/../Downloads/"));
    clickRow(localList(&window), rowNamed(localList(&window), "Downloads"));
    QVERIFY(waitForLocalListing(&window, m_env.downloadsPath() + "/"));

    // Upload into the remote folder on show.
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(localList(&window), rowNamed(localList(&window), "arriving up.bin"));
    QVERIFY(answerer.waitForBoxes(2));
    // No click lists the folder again after the upload, so the row can come only from the window's
    // own update.
    QVERIFY(QTest::qWaitFor([&] { return hasRow(remoteList(&window), "arriving up.bin"); }, 20000));
    QCOMPARE(cellText(rowNamed(remoteList(&window), "arriving up.bin"), 1), QStringLiteral("1000 B"));

    // Download into the local folder on show.
    answerer.clear();
    answerer.queueAnswer(QMessageBox::Yes);
    // Put straight into the server's folder, past the window, so the remote list has to be read
    // again by a click on "." before the row can be clicked.
    QVERIFY(writeFile(m_sshd.home() + "/Downloads/arriving down.txt", "down"));
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "."));
    QVERIFY(QTest::qWaitFor([&] { return hasRow(remoteList(&window), "arriving down.txt"); }, 20000));
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "arriving down.txt"));
    QVERIFY(answerer.waitForBoxes(2));
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("File downloaded successfully!"));
    QVERIFY(QTest::qWaitFor([&] { return hasRow(localList(&window), "arriving down.txt"); }, 20000));
}

void BrowsingTest::contextMenuOffersTheRowsEntryFirst_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("entries");  // the enabled ones, separators left out
    // These entries are the same for a file and a folder. What differs is the first entry, which
    // fits the kind of row, and the two "Open" entries, which only the file has.
    const QStringList rowActions = {"New Folder", "Rename", "Delete", "Refresh", "Copy Path"};
    const QStringList transferActions = {"Download to…", "Download Links to Files as Files"};
    // The server's own tools close every menu of a connected list.
    const QStringList serverTools = {"Open Terminal Here", "Find on Server…"};
    QTest::newRow("file") << "file.txt" << QStringList{"Download File"} + transferActions + rowActions
                          + QStringList{"Open", "Open With\u2026"} + serverTools;
    QTest::newRow("directory") << "plain dir" << QStringList{"Download Directory as Zip"} + transferActions + rowActions
                                      + serverTools;
    // An empty row name stands for a right click on the free space beside the rows, where there is
    // nothing to rename, delete or download.
    QTest::newRow("beside the rows") << QString() << QStringList{"New Folder", "Refresh"} + serverTools;
}

void BrowsingTest::contextMenuOffersTheRowsEntryFirst()
{
    QFETCH(QString, row);
    QFETCH(QStringList, entries);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));

    QStringList shown;
    int menus = 0;
    // Notes what the menu offers and closes it without choosing, so no action runs. Other widgets
    // are left to the answerer.
    answerer.setOtherModalHandler([&](QWidget *widget) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (!menu)
            return false;
        ++menus;
        for (QAction *action : menu->actions()) {
            // Disabled entries are left out, so one that is shown but cannot be used here does not
            // count as offered.
            if (!action->isSeparator() && action->isEnabled())
                shown.append(action->text());
        }
        menu->close();
        return true;
    });
    QAbstractItemView *tree = remoteList(&window);
    QVERIFY(row.isEmpty() || hasRow(tree, row));
    const QPoint pos = row.isEmpty() ? besideTheRows(tree) : pointOnRow(tree, rowNamed(tree, row));
    // A right click on a row selects it, as the mouse press before the menu does.
    tree->clearSelection();
    // The menu depends on the selection, and the helper's right click may not set it as a real
    // press would.
    if (!row.isEmpty())
        makeCurrent(tree, rowNamed(tree, row));
    rightClickAt(tree, pos);
    QTest::qWait(100);
    // With more than one menu the entries of both would run together in one list, so the count is
    // checked first.
    QCOMPARE(menus, 1);
    QCOMPARE(shown, entries);
}

void BrowsingTest::contextMenuDownloadsFileToChosenName()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpenTree(window));

    const QString chosen = m_env.home() + "/chosen name.txt";
    QStringList captions;
    // The callback notes the title before it accepts, so the test can tell later how many dialogs
    // opened and which.
    chooseEntryThenDialogs(answerer, "Download File", [&](QFileDialog *dialog) {
        captions.append(dialog->windowTitle());
        acceptFileDialog(dialog, chosen);
    });
    QAbstractItemView *tree = remoteList(&window);
    QVERIFY(hasRow(tree, "file.txt"));
    openContextMenu(tree, rowNamed(tree, "file.txt"));
    // One box is enough here: choosing the entry already says what is wanted, so there is no
    // question and the box is the result.
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(captions, QStringList{"Save file as"});
    QCOMPARE(answerer.boxes().at(0).text, QStringLiteral("File downloaded successfully!"));
    QCOMPARE(readAll(chosen), readAll(m_tree + "/file.txt"));
}

void BrowsingTest::directoryArchiveDownload_data()
{
    QTest::addColumn<QString>("name");
    // Two spaces in a row, because a name split into words and joined again would come back with
    // one.
    QTest::newRow("spaces") << "with  spaces";
    QTest::newRow("single quotes") << "it's 'quoted'";
    QTest::newRow("double quotes") << "say \"hi\"";
    // From here on the names hold what a shell would act on: a second command, substitutions and a
    // variable. They have to reach zip as plain text.
    QTest::newRow("semicolon command") << "x; touch pwned1";
    QTest::newRow("dollar and backticks") << "$(touch pwned2) `touch pwned3` $HOME";
    QTest::newRow("newline") << "two\nlines";
    // A name like this could be read as options if it stood alone as an argument.
    QTest::newRow("leading dash") << "-rf";
    QTest::newRow("non-ASCII") << "Grüße 日本";
}

void BrowsingTest::directoryArchiveDownload()
{
    QFETCH(QString, name);
    const QString remoteDir = m_sshd.home() + "/archives/" + name;
    QVERIFY(QDir().mkpath(remoteDir + "/sub"));
    QVERIFY(writeFile(remoteDir + "/a.txt", "a"));
    QVERIFY(writeFile(remoteDir + "/sub/b.txt", "b"));
    m_sshd.giveToUser(m_sshd.home() + "/archives");

    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "archives"));
    QVERIFY(waitForRemoteListing(&window, m_sshd.home() + "/archives/"));

    const QString localFolder = m_env.home() + "/zips";
    QDir().mkpath(localFolder);
    static int fetched = 0;
    // The counter is static, so it goes on from row to row: fetched-1.zip, fetched-2.zip and so
    // on. An archive from an earlier row can therefore not pass for this one's.
    const QString localZip = m_env.home() + QStringLiteral("/fetched-%1.zip").arg(++fetched);
    QStringList captions;
    QString proposed;
    chooseEntryThenDialogs(answerer, "Download Directory as Zip", [&](QFileDialog *dialog) {
        captions.append(dialog->windowTitle());
        // The title has just been added, so a size of 1 means the first dialog, which asks for the
        // folder. The one after it asks for the archive's name.
        if (captions.size() == 1) {
            acceptFileDialog(dialog, localFolder);
        } else {
            // Read before the path is typed in, as that replaces the proposal. value(0) gives an
            // empty string if nothing is selected.
            proposed = dialog->selectedFiles().value(0);
            acceptFileDialog(dialog, localZip);
        }
    });
    QAbstractItemView *tree = remoteList(&window);
    const QModelIndex row = rowNamed(tree, name);
    QVERIFY(row.isValid());
    openContextMenu(tree, row);
    QVERIFY(answerer.waitForBoxes(1, 30000));
    QCOMPARE(captions, QStringList({"Select local directory to save zip", "Save Zip As"}));
    // The proposal is the chosen local folder with ".zip" added, so ".../zips" becomes
    // ".../zips.zip"; the remote name plays no part in it.
    QCOMPARE(proposed, localFolder + ".zip");
    QCOMPARE(answerer.boxes().at(0).text, QStringLiteral("File downloaded successfully!"));

    // The archive holds exactly that directory's files, and nothing else ran on the server.
    // zip stores the path without its leading "/"; unzip -Z1 prints a newline in a name as ^J.
    const QString stored = (remoteDir + "/").mid(1).replace('\n', QStringLiteral("^J"));
    // Folders have entries of their own that end in a slash, so two files in two folders make four
    // entries.
    QCOMPARE(zipEntries(localZip), QStringList({stored, stored + "a.txt", stored + "sub/", stored + "sub/b.txt"}));
    // The archive is made beside the directory on the server and stays there after the download.
    QVERIFY(QFile::exists(remoteDir + ".zip"));
    // A command started over ssh runs in the user's home, so a "touch" taken from one of the names
    // would have left its file there.
    QVERIFY(!QFile::exists(m_sshd.home() + "/pwned1"));
    QVERIFY(!QFile::exists(m_sshd.home() + "/pwned2"));
    QVERIFY(!QFile::exists(m_sshd.home() + "/pwned3"));
}

void BrowsingTest::archiveFailureWarnsWithoutDialog()
{
    // A second server with its own home, started without zip, so that the shared one stays as the
    // other tests need it.
    SshdFixture noZip;
    SshdFixture::Options options;
    options.withoutZip = true;
    QVERIFY2(noZip.start(options), qPrintable(noZip.errorString()));
    QVERIFY(QDir().mkpath(noZip.home() + "/folder"));
    noZip.giveToUser(noZip.home());
    // This server has a key of its own, which initTestCase() did not cover. Without this the
    // window would ask about the host and add a box.
    QVERIFY(trustHost(m_env, noZip));

    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, noZip));
    int dialogs = 0;
    chooseEntryThenDialogs(answerer, "Download Directory as Zip", [&](QFileDialog *dialog) {
        ++dialogs;
        acceptFileDialog(dialog, m_env.home());
    });
    QAbstractItemView *tree = remoteList(&window);
    QVERIFY(hasRow(tree, "folder"));
    openContextMenu(tree, rowNamed(tree, "folder"));
    QVERIFY(answerer.waitForBoxes(1, 30000));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Error"));
    const QString text = answerer.boxes().at(0).text;
    // 127 is the exit status with which a shell reports a command it cannot find, so the message
    // passes on the server's real reason.
    QVERIFY2(text.contains("could not be made on the server") && text.contains("127"), qPrintable(text));
    // Gives a second dialog time to open before the dialogs are counted.
    QTest::qWait(200);
    QCOMPARE(dialogs, 1);  // the folder was asked for; "Save Zip As" never followed
}

QTEST_MAIN(BrowsingTest)
#include "tst_browsing.moc"

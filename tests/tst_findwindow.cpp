// Find on the Server through the real window against real sshd servers: the results window
// streams what the server's find found, shows a result in the remote list with its row selected,
// downloads and edits results, cancels on the server, notes more results than it shows, and
// walks over SFTP where the server runs no commands.

#include "base/remotenames.h"
#include "window/findonserver.h"
#include "window/findresultswindow.h"
#include "window/mainwindow.h"
#include "fakeeditor.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using namespace windowtesting;

namespace {

// The product is 100,100, just 100 over the 100,000 rows that notesMoreResultsThanItShows()
// expects. With 1,000 files in each folder the total would be exactly 100,000, and "More than"
// would no longer hold.
constexpr int kManyFolders = 100;
constexpr int kManyFilesEach = 1001;  // 100,100 files: more than a search shows

// Makes an empty file with two system calls, which keeps writing over a hundred thousand of them
// quick. The path is already in the file system's bytes. A file that exists keeps its content,
// since nothing truncates it, and a failure of either call gives false.
bool touch(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

// pgrep matches the pattern as a regular expression against whole command lines (-f), prints only
// the count (-c) and never counts itself. Output that is no number reads as 0.
int processesMatching(const QString &pattern)
{
    QProcess pgrep;
    pgrep.start("pgrep", {"-f", "-c", pattern});
    pgrep.waitForFinished(10000);
    return pgrep.readAllStandardOutput().trimmed().toInt();
}

// A set, because results stream in with no promised order. Two rows with one path would collapse
// here, so the tests also check the count in the status line.
QSet<QString> resultPaths(QAbstractItemView *results)
{
    QSet<QString> paths;
    for (int row = 0; row < rowCount(results); ++row)
        paths.insert(pathOf(rowAt(results, row)));
    return paths;
}

} // namespace

class FindWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once before the first test and cleanup() after each test and
    // each data row. The tests run in the order declared here, and one of them changes a file that
    // an earlier one searches.
    void initTestCase();
    void cleanup();

    void findsAndShowsAResultInTheList();
    void downloadsAndEditsResults();
    void endingTheSearchLeavesNothingOnTheServer_data();
    void endingTheSearchLeavesNothingOnTheServer();
    void notesMoreResultsThanItShows();
    void walksWhereTheServerRunsNoCommands();

private:
    // The servers run on this machine, so one path serves both sides: the tests write and read it
    // directly on disk and also open it in the remote list.
    QString tree() const { return m_sshd.home() + "/tree"; }
    // Connects to the server, opens `folder` in the remote list and the results window from the
    // list's menu; null where one of them does not come.
    FindResultsWindow *openFinder(MainWindow &window, const SshdFixture &server, const QString &folder);
    // Fills the fields, presses Find and waits until the search has ended; its last words.
    QString search(FindResultsWindow *finder, const QString &pattern, const QString &text = {});
    QString statusOf(FindResultsWindow *finder) const;

    TestEnvironment m_env;
    SshdFixture m_sshd;
};

void FindWindowTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(trustHost(m_env, m_sshd));
    // A quote and a leading dash: names that a shell or a program's option parsing would misread
    // if they were passed on unquoted.
    for (const char *folder : {"/a/b", "/single'quote dir", "/-dash"})
        QVERIFY(QDir().mkpath(tree() + folder));
    // Four .txt files in all. Two hold "needle" (this one and x.txt) and two hold "pin", so a
    // search by name finds 4 and a search for the text finds 2.
    QVERIFY(writeFile(tree() + "/a/b/target.txt", "a needle in a haystack\n"));
    QVERIFY(writeFile(tree() + "/a/other.txt", "no pin\n"));
    QVERIFY(writeFile(tree() + "/single'quote dir/x.txt", "needle\n"));
    // If a shell ever expanded this name, the command in it would create a file called "pwned";
    // findsAndShowsAResultInTheList() looks for that file.
    QVERIFY(writeFile(tree() + "/-dash/$(touch pwned).txt", "pin\n"));
    for (int folder = 0; folder < kManyFolders; ++folder) {
        const QByteArray path = QFile::encodeName(m_sshd.home()) + "/many/" + QByteArray::number(folder);
        QVERIFY(QDir().mkpath(QFile::decodeName(path)));
        for (int file = 0; file < kManyFilesEach; ++file)
            QVERIFY(touch(path + "/f" + QByteArray::number(file) + ".dat"));
    }
    // Runs after the last file is written, so that the whole tree is there when the home folder is
    // handed over.
    m_sshd.giveToUser(m_sshd.home());
}

void FindWindowTest::cleanup()
{
    // Done here rather than at the end of the test that sets it, because a failing QVERIFY leaves
    // the test early and the fake editor would stay set for the next one.
    qunsetenv("TARNWICK_EDIT_APPLICATION");
}

FindResultsWindow *FindWindowTest::openFinder(MainWindow &window, const SshdFixture &server, const QString &folder)
{
    window.show();
    if (!connectWindow(&window, server))
        return nullptr;
    QAbstractItemView *list = remoteList(&window);
    QLineEdit *line = pathLine(list);
    // The folder is typed into the path line and entered with Return, as a user would do it. The
    // listing is awaited with a slash at the end of the path.
    line->setText(folder);
    QTest::keyClick(line, Qt::Key_Return);
    if (!waitForRemoteListing(&window, folder + "/"))
        return nullptr;
    MessageBoxAnswerer answerer;
    // Set before the menu opens, since this handler is what picks the entry once the menu is up.
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, QStringLiteral("Find on Server…")); });
    // The invalid index stands for no row: the menu is asked for the folder being shown, not for
    // one of its entries.
    openContextMenu(list, QModelIndex());
    // resultsWindow() may still be null while the menu's action is under way, so the pointer is
    // tested before its visibility on every poll.
    if (!QTest::qWaitFor([&] { return window.finder()->resultsWindow() && window.finder()->resultsWindow()->isVisible(); },
                         10000))
        return nullptr;
    return window.finder()->resultsWindow();
}

QString FindWindowTest::statusOf(FindResultsWindow *finder) const
{
    // The widgets are looked up by object name here and in the tests, so renaming one in the
    // window's code breaks them at run time, not when they are built.
    return finder->findChild<QLabel *>("findStatus")->text();
}

QString FindWindowTest::search(FindResultsWindow *finder, const QString &pattern, const QString &text)
{
    // Both fields are written each time, so a text left over from an earlier search is cleared
    // when `text` is omitted. The Match case box is not touched and stays as the test left it.
    finder->findChild<QLineEdit *>("findName")->setText(pattern);
    finder->findChild<QLineEdit *>("findText")->setText(text);
    QTest::mouseClick(finder->findChild<QPushButton *>("findButton"), Qt::LeftButton);
    // The wait runs the event loop, which lets the results come in. After a minute the caller gets
    // a text that no test expects, so its comparison fails and prints the reason.
    if (!QTest::qWaitFor([&] { return !finder->isSearching(); }, 60000))
        return QStringLiteral("<still searching>");
    return statusOf(finder);
}

// Results stream in; a double click shows the result's folder in the remote list with its row
// selected and current.
void FindWindowTest::findsAndShowsAResultInTheList()
{
    MainWindow window;
    FindResultsWindow *finder = openFinder(window, m_sshd, tree());
    QVERIFY(finder);
    QCOMPARE(finder->findChild<QLineEdit *>("findFolder")->text(), tree());
    QCOMPARE(window.findChild<QAction *>("findOnServerAction")->shortcut(), QKeySequence("Ctrl+Shift+F"));
    QCOMPARE(window.findChild<QAction *>("openTerminalHereAction")->shortcut(), QKeySequence("Ctrl+Alt+T"));

    // The pattern is in capitals while the files end in .txt: with Match case off, all four are
    // found. Further down the same pattern with the box checked finds none.
    QCOMPARE(search(finder, "*.TXT"), QStringLiteral("4 found."));
    QAbstractItemView *results = finder->results();
    QCOMPARE(resultPaths(results), QSet<QString>({tree() + "/a/b/target.txt", tree() + "/a/other.txt",
                                                 tree() + "/single'quote dir/x.txt", tree() + "/-dash/$(touch pwned).txt"}));
    // Rows are named by their path below the searched folder, while pathOf() gives the full path.
    QVERIFY(rowNamed(results, "a/b/target.txt").isValid());
    // Looks beside the oddly named file and in the home folder, the two likely working directories
    // of a command run from its name.
    QVERIFY(!QFile::exists(tree() + "/-dash/pwned") && !QFile::exists(m_sshd.home() + "/pwned"));

    QCOMPARE(search(finder, "*", "needle"), QStringLiteral("2 found."));
    QCOMPARE(resultPaths(results), QSet<QString>({tree() + "/a/b/target.txt", tree() + "/single'quote dir/x.txt"}));
    finder->findChild<QCheckBox *>("findMatchCase")->setChecked(true);
    QCOMPARE(search(finder, "*.TXT"), QStringLiteral("0 found."));
    finder->findChild<QCheckBox *>("findMatchCase")->setChecked(false);

    // Only one file matches, so row 0 must be target.txt, and the folder shown after the double
    // click can only be a/b.
    QCOMPARE(search(finder, "target*"), QStringLiteral("1 found."));
    const QModelIndex found = rowAt(results, 0);
    // A real double click: a click, then the second press that Qt delivers as a double click.
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, results->visualRect(found).center());
    QTest::mouseDClick(results->viewport(), Qt::LeftButton, {}, results->visualRect(found).center());
    QAbstractItemView *list = remoteList(&window);
    QVERIFY(waitForRemoteListing(&window, tree() + "/a/b/"));
    // Retried, because the row may be selected only after the listing has arrived.
    QTRY_COMPARE(selectedNames(list), QStringList{"target.txt"});
    QCOMPARE(pathOf(currentRow(list)), tree() + "/a/b/target.txt");

    // A new session: the rows of the old one go, so that none is opened on the new one.
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);
    fillLogin(&window, m_sshd);
    clickConnect(&window);
    QTRY_VERIFY_WITH_TIMEOUT(rowCount(results) == 0, 20000);
    QCOMPARE(statusOf(finder), QStringLiteral("A new session began: search again to see what it holds."));
}

void FindWindowTest::downloadsAndEditsResults()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    FindResultsWindow *finder = openFinder(window, m_sshd, tree());
    QVERIFY(finder);
    QCOMPARE(search(finder, "*.txt"), QStringLiteral("4 found."));
    QAbstractItemView *results = finder->results();
    QVERIFY(selectRows(results, {"a/b/target.txt", "a/other.txt"}));

    const QString target = m_env.home() + "/from-the-search";
    QVERIFY(QDir().mkpath(target));
    // One handler serves two modal widgets in turn: first the context menu, then the file dialog
    // that its entry opens. It returns false for anything else.
    answerer.setOtherModalHandler([&](QWidget *widget) {
        if (MessageBoxAnswerer::chooseMenuEntry(widget, QStringLiteral("Download to…")))
            return true;
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog)
            return false;
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(target);
        // Queued, so the dialog closes only after this handler has returned. Calling it by name is
        // also needed because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    });
    // The menu is opened on one of the two selected rows, yet both files are expected: the
    // download takes the selection. They land side by side in the target, without the folders a
    // and a/b.
    openContextMenu(results, rowNamed(results, "a/other.txt"));
    QVERIFY(answerer.waitForBoxes(1, 60000));  // the job's summary
    QCOMPARE(readAll(target + "/target.txt"), QByteArray("a needle in a haystack\n"));
    QCOMPARE(readAll(target + "/other.txt"), QByteArray("no pin\n"));

    // Open: the file is edited in place, and the save reaches the server.
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("replace", "edited from the search\n").toUtf8());
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, QStringLiteral("Open")); });
    openContextMenu(results, rowNamed(results, "a/b/target.txt"));
    // Read straight from the disk the server writes to. From here on target.txt no longer holds
    // "needle", which does no harm because the test that counts the needles has already run.
    QVERIFY(QTest::qWaitFor([&] { return readAll(tree() + "/a/b/target.txt") == "edited from the search\n"; }, 60000));
}

void FindWindowTest::endingTheSearchLeavesNothingOnTheServer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("closing the results window") << "close results";
    QTest::newRow("Connect again") << "connect";
    QTest::newRow("closing the main window") << "close window";
}

// However a search ends, it ends on the server at once: no find or grep stays behind.
void FindWindowTest::endingTheSearchLeavesNothingOnTheServer()
{
    QFETCH(QString, how);
    SshdFixture slow;
    SshdFixture::Options options;
    // In place of grep this server runs a script that sleeps for about an hour, so the search
    // cannot end by itself before the test ends it. The odd number makes the process easy to find
    // by its command line.
    options.programScripts = {{"grep", "#!/bin/sh\n/usr/bin/sleep 3598.5\n"}};
    QVERIFY2(slow.start(options), qPrintable(slow.errorString()));
    QVERIFY(trustHost(m_env, slow));
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);  // Connect while connected asks first
    // Held by pointer, so that one of the cases can destroy the window in the middle of a search.
    auto window = std::make_unique<MainWindow>();
    // A second server, but the tree is still the one under m_sshd's home, since both servers see
    // the same disk.
    FindResultsWindow *finder = openFinder(*window, slow, tree());
    QVERIFY(finder);
    finder->findChild<QLineEdit *>("findText")->setText("needle");
    QTest::mouseClick(finder->findChild<QPushButton *>("findButton"), Qt::LeftButton);
    // Waits until the sleeping script really runs. Without this, finding no process later would
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(processesMatching("sleep 3598.5") > 0, 20000);
    QVERIFY(finder->isSearching());
    QVERIFY(statusOf(finder).startsWith("Searching"));

    if (how == "cancel") {
        auto *cancel = finder->findChild<QPushButton *>("findCancelButton");
        QVERIFY(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
    } else if (how == "close results") {
        finder->close();
    } else if (how == "connect") {
        fillLogin(window.get(), slow);
        clickConnect(window.get());
    } else {
        window.reset();
    }
    // The finder was reached through the main window, so it is not touched once that window has
    // been destroyed.
    if (window) {
        QTRY_VERIFY_WITH_TIMEOUT(!finder->isSearching(), 10000);
        QCOMPARE(statusOf(finder), how == "connect" ? QStringLiteral("The search ended with the session: 0 found.")
                                                    : QStringLiteral("Cancelled: 0 found."));
    }
    QTRY_COMPARE_WITH_TIMEOUT(processesMatching("sleep 3598.5"), 0, 5000);
    // Matches any command line that names the tree, which catches a find left behind even when the
    // sleeping script is gone.
    QTRY_COMPARE_WITH_TIMEOUT(processesMatching(tree()), 0, 5000);
    if (!window)
        return;
    if (how == "connect") {
        // The new session is there and lists; the results window holds nothing of the old one.
        auto *connect = window->findChild<QPushButton *>("connectButton");
        QTRY_VERIFY_WITH_TIMEOUT(connect->isEnabled() && window->connection().isConnected(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowCount(remoteList(window.get())) > 0, 20000);
        return;
    }
    // The window's session serves on.
    clickRow(remoteList(window.get()), rowNamed(remoteList(window.get()), "a"));
    // Opening a folder shows that only the search was ended and the connection still answers.
    QVERIFY(waitForRemoteListing(window.get(), tree() + "/a/"));
}

void FindWindowTest::notesMoreResultsThanItShows()
{
    MainWindow window;
    // The big tree lies beside tree(), not in it, so the other searches never walk its 100,100
    // files.
    FindResultsWindow *finder = openFinder(window, m_sshd, m_sshd.home() + "/many");
    QVERIFY(finder);
    const QString said = search(finder, "*.dat");
    QCOMPARE(said, QStringLiteral("More than 100,000 found: the first 100,000 are shown. Narrow the search to see the rest."));
    // The status may come before the last rows are in the view, so the count is awaited. It stops
    // at 100,000 and leaves out the 100 files beyond.
    QTRY_COMPARE_WITH_TIMEOUT(rowCount(finder->results()), 100000, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(processesMatching(m_sshd.home() + "/many"), 0, 5000);
}

void FindWindowTest::walksWhereTheServerRunsNoCommands()
{
    SshdFixture sftpOnly;
    SshdFixture::Options options;
    options.sftpOnly = true;
    QVERIFY2(sftpOnly.start(options), qPrintable(sftpOnly.errorString()));
    QVERIFY(trustHost(m_env, sftpOnly));
    MainWindow window;
    FindResultsWindow *finder = openFinder(window, sftpOnly, tree());
    QVERIFY(finder);
    QCOMPARE(search(finder, "*.TXT"),
             QStringLiteral("4 found.\nThe server runs no commands: its folders were walked over SFTP."));
    QCOMPARE(resultPaths(finder->results()).size(), 4);
    QVERIFY(search(finder, "*", "needle").startsWith("This server runs no commands, so files cannot be searched"));
    // The refused search has also cleared the four rows of the search before it.
    QCOMPARE(rowCount(finder->results()), 0);
}

// Creates a QApplication, which the widgets need. The .moc file is included below because the
// class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(FindWindowTest)
#include "tst_findwindow.moc"

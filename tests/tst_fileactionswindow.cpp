// The lists' file actions driven through the real window against a real sshd: Delete with its
// question, Rename onto a taken name, New Folder, Copy Path; by keys and by the context menu; a
// long delete cancelled through its progress dialog, with a transfer running meanwhile.

#include "window/mainwindow.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "local/localfilejob.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "namedtree.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>

using namespace windowtesting;
using namespace namedtree;

namespace {

// Reads the disk itself rather than the window's lists, so a test can tell what happened from what
// is shown. Hidden entries count, and the order by name lets a result be compared whole.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Answers the menu that opens with `entry` and every name dialog with `name`.
void chooseEntryAndName(MessageBoxAnswerer &answerer, const QString &entry, const QString &name,
                        QStringList *proposedNames = nullptr)
{
    // Captured by value, because the handler runs long after this function has returned. Of
    // proposedNames only the pointer is copied, so that list has to live as long as the handler
    // may be called. The handler stays set and answers later menus and dialogs too; false means
    // the widget was not one of its own.
    answerer.setOtherModalHandler([=](QWidget *widget) {
        if (MessageBoxAnswerer::chooseMenuEntry(widget, entry))
            return true;
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        if (!dialog)
            return false;
        // Read before the new name overwrites it: this is the name the dialog itself proposed.
        if (proposedNames)
            proposedNames->append(dialog->textValue());
        dialog->setTextValue(name);
        dialog->accept();
        return true;
    });
}

// Selects the rows, as clicks with Ctrl would, and puts the keyboard in the list.
void selectRowsAndFocus(QAbstractItemView *tree, const QStringList &names)
{
    // On failure the message lists the rows that are there beside the ones asked for.
    QVERIFY2(selectRows(tree, names), qPrintable(names.join(", ") + " in " + rowNames(tree).join(", ")));
    tree->setFocus();
}

// An upper limit, not a pause: the waits end as soon as their condition holds. WalkHold uses it
// too, so a walk that nobody releases goes on by itself after a minute.
constexpr int kWaitMs = 60000;
constexpr namedtree::Shape kTree;  // 5,000 files in 61 folders
constexpr int kTreeFiles = kTree.files;
// Counts the top folder as well, whereas the question about a single folder counts only what lies
// inside it. Hence the "- 1" in the tests: 61 folders are announced as 60.
constexpr int kTreeFolders = kTree.folders();
// 256 << 20 is 268,435,456 bytes. Widened before the shift, as the larger size below has to be: 16
// << 30 is 17,179,869,184 and does not fit a 32-bit int.
constexpr qint64 kLargeSize = qint64(256) << 20;  // sparse: costs the server no disk, takes a while to move
// A download that is cancelled: so large that it is still moving when the cancel is pressed, even
// on a link fast enough to move kLargeSize in a fraction of a second.
constexpr qint64 kEndlessSize = qint64(16) << 30;

bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    // Growing an empty file by resize() sets its length without writing the data. The file is
    // closed when it goes out of scope.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// Holds a delete (or the count before it) on the thread that runs it, at its first progress
// report, until released: whatever the test does meanwhile meets it part-way, however fast the
// disk is.
class WalkHold
{
public:
    WalkHold() = default;
    // Not copyable: a copy would share the state and the connection, and the first of the two to
    // go would end the hold for both.
    WalkHold(const WalkHold &) = delete;
    WalkHold &operator=(const WalkHold &) = delete;
    ~WalkHold()
    {
        // Disconnected first, so that no further report reaches the handler, then released, so
        // that a walk still waiting goes on. A test that returns early at a failed check therefore
        // leaves no thread blocked.
        QObject::disconnect(m_connection);
        release();
    }

    // The window's local deletes or its remote ones; its counts instead when told.
    void watch(MainWindow &window, bool remote, bool counts = false)
    {
        // The handler gets its own share of the state. It may still be inside hold() on the other
        // thread when this object is destroyed, and the semaphore and mutex must outlive that
        // call.
        const std::shared_ptr<State> state = m_state;
        if (remote) {
            const auto kind = counts ? tarnwick::RemoteFileRequest::Kind::Count : tarnwick::RemoteFileRequest::Kind::Delete;
            const tarnwick::SshWorker *worker = window.connection().worker();
            // The direct connection is what makes the hold work: the handler runs in the thread
            // that emits the signal, so blocking in it stops the walk itself. Through a queued
            // connection the walk would run on. The worker is taken from the window's connection,
            // so watch() is called after connecting.
            m_connection = QObject::connect(
                worker, &tarnwick::SshWorker::fileOperationProgress, worker,
                [state, kind](const tarnwick::RemoteFileProgress &progress) {
                    // The same signal reports counts and deletes. Without this check the count
                    // before the question would be held instead of the delete.
                    if (progress.request.kind == kind)
                        state->hold(progress.files, progress.folders, progress.currentPath);
                },
                Qt::DirectConnection);
            return;
        }
        // The local job is found as a child of the window; without one there would be nothing to
        // hold, so the test fails here.
        auto *job = window.findChild<tarnwick::LocalFileJob *>();
        QVERIFY(job);
        const auto operation = counts ? tarnwick::LocalFileOperation::Count : tarnwick::LocalFileOperation::Delete;
        m_connection = QObject::connect(
            job, &tarnwick::LocalFileJob::progress, job,
            [state, operation](const tarnwick::LocalFileProgress &progress) {
                if (progress.operation == operation)
                    state->hold(progress.files, progress.folders, progress.currentPath);
            },
            Qt::DirectConnection);
    }

    // Handles events while it waits. The window has to stay alive, since it is the window that
    // shows the question, takes the answer and starts the delete that is to be held.
    bool waitUntilHeld() { return QTest::qWaitFor([this] { return m_state->held.load(); }, kWaitMs); }
    // Adds a permit to the semaphore, so it also works before the walk arrives: hold() then finds
    // the permit and passes straight through. A second call, such as the destructor's after a
    // test's own, merely leaves a permit over.
    void release() { m_state->released.release(); }

    // How far it had come when it was held.
    qint64 files() const { return m_state->files; }
    qint64 folders() const { return m_state->folders; }
    QString path() const
    {
        // The path is written on the walk's thread and read on the test's. A QString cannot be
        // atomic like the counters, so it has a mutex.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->path;
    }

private:
    // What the two threads share. The walk's thread fills it once in hold() and then waits; the
    // test's thread reads the figures and gives the permit.
    struct State {
        void hold(qint64 doneFiles, qint64 doneFolders, const QString &current)
        {
            // The first report takes the hold and later ones return at once. After the release the
            // walk runs on unhindered, and the figures stay those of the moment it was held.
            if (taken.exchange(true))
                return;
            {
                // The lock ends with this block, before the wait below. Held any longer, it would
                // make path() wait for a walk that itself waits for the test.
                std::lock_guard<std::mutex> lock(mutex);
                path = current;
            }
            files = doneFiles;
            folders = doneFolders;
            // Set last: once waitUntilHeld() sees it, the path and both counters are in place.
            held = true;
            released.tryAcquire(1, kWaitMs);
        }

        // Two flags for two moments: taken claims the hold for one report, held says that its
        // figures can be read.
        std::atomic<bool> taken{false};
        std::atomic<bool> held{false};
        std::atomic<qint64> files{0};
        std::atomic<qint64> folders{0};
        mutable std::mutex mutex;
        QString path;
        QSemaphore released;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
    QMetaObject::Connection m_connection;
};

// Looked up by object name at each call. Null means that no such dialog exists, which the tests
// use to check that it is gone once the work is over.
QProgressDialog *deleteProgressDialog(MainWindow &window)
{
    return window.findChild<QProgressDialog *>(QStringLiteral("deleteProgressDialog"));
}

// Waits for the progress dialog of a count or delete to show, then cancels it by its button or
// by Escape.
bool cancelThroughTheDialog(MainWindow &window, bool byEscape)
{
    QProgressDialog *dialog = deleteProgressDialog(window);
    // The dialog may exist before it is shown, and a key or click needs it visible. With no dialog
    // at all the answer is false at once, so call this only when a count or delete is under way.
    if (!dialog || !QTest::qWaitFor([dialog] { return dialog->isVisible(); }, kWaitMs))
        return false;
    if (byEscape) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        return true;
    }
    // The push button inside a QProgressDialog is its cancel button.
    auto *cancel = dialog->findChild<QPushButton *>();
    if (!cancel)
        return false;
    QTest::mouseClick(cancel, Qt::LeftButton);
    return true;
}

QString statusText(MainWindow &window)
{
    return window.findChild<QLabel *>("statusLabel")->text();
}
} // namespace

// Each test makes its own answerer and window, in that order, so the window is destroyed while the
// answerer is still there. The server and the two home folders are shared, and init() puts their
// files back before each test and each row of its table.
class FileActionsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void deletesARemoteFolderWithAllItHolds_data();
    void deletesARemoteFolderWithAllItHolds();
    void deleteQuestionSaysWhatGoes_data();
    void deleteQuestionSaysWhatGoes();
    void deleteAnsweredNoKeepsEverything_data();
    void deleteAnsweredNoKeepsEverything();
    void renameOntoATakenNameAsksFirst_data();
    void renameOntoATakenNameAsksFirst();
    void newFolderAppearsInTheList_data();
    void newFolderAppearsInTheList();
    void namesThatAreNoNamesAreRefused_data();
    void namesThatAreNoNamesAreRefused();
    void dotRowsAreNeitherRenamedNorDeleted();
    void clicksWithCtrlOrShiftOnlySelect();
    void aRefusedDeleteNamesThePathAndTheReason();
    void copyPathPutsTheSelectedPathsOnTheClipboard();
    void aCancelledDeleteLeavesTheRestAndSaysHowFarItGot_data();
    void aCancelledDeleteLeavesTheRestAndSaysHowFarItGot();
    void aCancelledCountAsksNothingAndDeletesNothing_data();
    void aCancelledCountAsksNothingAndDeletesNothing();
    void aDeleteAndATransferAreCancelledEachOnItsOwn_data();
    void aDeleteAndATransferAreCancelledEachOnItsOwn();

private:
    bool connectAndOpen(MainWindow &window);
    QAbstractItemView *treeOf(MainWindow &window, bool remote) { return remote ? remoteList(&window) : localList(&window); }
    // The server runs on this machine, so the remote folder is a path on the local disk too. The
    // tests use that to check the server's side directly, without asking the window.
    QString folderOf(bool remote) const { return remote ? m_remote : m_env.home(); }
    void makeSamples(const QString &folder);

    TestEnvironment m_env;
    SshdFixture m_sshd;
    QString m_remote;  // the folder the remote list shows, inside the fixture's home
};

void FileActionsWindowTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    m_remote = m_sshd.home() + "/work";
    QVERIFY(trustHost(m_env, m_sshd));
}

// Every test starts from the same files on both sides.
void FileActionsWindowTest::init()
{
    // The remote work folder belongs to the tests and goes as a whole. In the local home only the
    // names that tests create are removed, as other things may live there.
    QDir(m_remote).removeRecursively();
    makeSamples(m_remote);
    // After the files are made, so that they too belong to the user the server acts for.
    m_sshd.giveToUser(m_sshd.home());
    const QString local = m_env.home();
    for (const QString &name : entriesOf(local)) {
        // "made " is how the name in newFolderAppearsInTheList begins, "big" is the tree of the
        // cancelled deletes, and "Downloads" receives the transfers.
        if (name == "doomed" || name == "empty" || name == "big" || name == "Downloads" || name.startsWith("made "))
            QDir(local + '/' + name).removeRecursively();
        else if (name.endsWith(".txt"))
            QFile::remove(local + '/' + name);
    }
    makeSamples(local);
}

void FileActionsWindowTest::makeSamples(const QString &folder)
{
    // The questions' numbers come from here. Inside doomed are 2 files and 1 folder; selected
    // together with a.txt it makes 3 files and 2 folders, since doomed itself is then counted.
    QVERIFY(QDir().mkpath(folder + "/doomed/inner"));
    QVERIFY(QDir().mkpath(folder + "/empty"));
    QVERIFY(writeFile(folder + "/doomed/one.txt", "1"));
    QVERIFY(writeFile(folder + "/doomed/inner/two.txt", "2"));
    QVERIFY(writeFile(folder + "/a.txt", "alpha"));
    QVERIFY(writeFile(folder + "/b.txt", "beta"));
}

// Connects and shows the work folder in the remote list and the home in the local one.
bool FileActionsWindowTest::connectAndOpen(MainWindow &window)
{
    if (!connectWindow(&window, m_sshd))
        return false;
    // A click without a modifier opens the folder. The listing is awaited, because the tests
    // select rows in it right after this returns.
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "work"));
    return waitForRemoteListing(&window, m_remote + "/");
}

void FileActionsWindowTest::deletesARemoteFolderWithAllItHolds_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("byKey");
    QTest::newRow("remote, Del key") << true << true;
    QTest::newRow("remote, menu") << true << false;
    QTest::newRow("local, Del key") << false << true;
}

void FileActionsWindowTest::deletesARemoteFolderWithAllItHolds()
{
    QFETCH(bool, remote);
    QFETCH(bool, byKey);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = treeOf(window, remote);
    selectRowsAndFocus(tree, {"doomed"});

    // Queued before the delete is asked for, so that the answer is ready when the question opens.
    answerer.queueAnswer(QMessageBox::Yes);
    if (byKey) {
        QTest::keyClick(tree, Qt::Key_Delete);
    } else {
        // The handler has to be in place before the menu opens, as the menu is modal.
        chooseEntryAndName(answerer, "Delete", QString());
        openContextMenu(tree, rowNamed(tree, "doomed"));
    }
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().at(0).text,
             "Delete " + folderOf(remote) + "/doomed and everything in it: 2 files and 1 folder?");
    QTRY_VERIFY_WITH_TIMEOUT(!hasRow(tree, "doomed"), 20000);
    QCOMPARE(entriesOf(folderOf(remote)).filter("doomed"), QStringList());
    QVERIFY(hasRow(tree, "a.txt"));
    // A box that should not come cannot be waited for, so the test gives it a moment to turn up
    // and then counts.
    QTest::qWait(100);
    QCOMPARE(answerer.boxes().size(), 1);  // no box after a delete that went well
    QCOMPARE(window.findChild<QLabel *>("statusLabel")->text(), QString());
    QVERIFY(!deleteProgressDialog(window));
}

void FileActionsWindowTest::deleteQuestionSaysWhatGoes_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("question");  // with %1 for the folder listed
    QTest::newRow("one file") << QStringList{"a.txt"} << "Delete file %1/a.txt?";
    // A folder with nothing in it gets a wording of its own, without the counts.
    QTest::newRow("empty folder") << QStringList{"empty"} << "Delete the empty folder %1/empty?";
    // In the list's order: the remote list is ordered by name, descending.
    QTest::newRow("two files") << QStringList{"a.txt", "b.txt"} << "Delete these 2 files?\n  %1/b.txt\n  %1/a.txt";
}

void FileActionsWindowTest::deleteQuestionSaysWhatGoes()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, question);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    selectRowsAndFocus(remoteList(&window), rows);

    answerer.queueAnswer(QMessageBox::No);
    QTest::keyClick(remoteList(&window), Qt::Key_Delete);
    QVERIFY(answerer.waitForBoxes(1));
    // arg() fills each %1 in the text, so the question about two files gets the folder in both of
    // its lines.
    QCOMPARE(answerer.boxes().at(0).text, question.arg(m_remote));
}

void FileActionsWindowTest::deleteAnsweredNoKeepsEverything_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("remote") << true;
    QTest::newRow("local") << false;
}

// Several rows: one question with the totals; No leaves everything.
void FileActionsWindowTest::deleteAnsweredNoKeepsEverything()
{
    QFETCH(bool, remote);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = treeOf(window, remote);
    selectRowsAndFocus(tree, {"a.txt", "doomed"});

    answerer.queueAnswer(QMessageBox::No);
    QTest::keyClick(tree, Qt::Key_Delete);
    QVERIFY(answerer.waitForBoxes(1));
    const QString text = answerer.boxes().at(0).text;
    QVERIFY2(text.startsWith("Delete these 2 items and everything in them: 3 files and 2 folders in all?"),
             qPrintable(text));
    // Looked for one by one, because the order of the lines follows the list, and the two lists
    // need not be sorted alike.
    QVERIFY2(text.contains(folderOf(remote) + "/a.txt") && text.contains(folderOf(remote) + "/doomed"),
             qPrintable(text));
    QTest::qWait(300);
    QCOMPARE(entriesOf(folderOf(remote) + "/doomed"), (QStringList{"inner", "one.txt"}));
    QVERIFY(QFileInfo::exists(folderOf(remote) + "/a.txt"));
    QCOMPARE(answerer.boxes().size(), 1);
}

void FileActionsWindowTest::renameOntoATakenNameAsksFirst_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("replace");
    QTest::newRow("remote, answered No") << true << false;
    QTest::newRow("remote, answered Yes") << true << true;
    QTest::newRow("local, answered No") << false << false;
}

void FileActionsWindowTest::renameOntoATakenNameAsksFirst()
{
    QFETCH(bool, remote);
    QFETCH(bool, replace);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = treeOf(window, remote);
    const QString folder = folderOf(remote);
    selectRowsAndFocus(tree, {"a.txt"});

    QStringList proposed;
    // F2 opens the name dialog directly, so there is no menu entry to choose; the name the dialog
    // proposes is kept for the check below.
    chooseEntryAndName(answerer, QString(), "b.txt", &proposed);
    answerer.queueAnswer(replace ? QMessageBox::Yes : QMessageBox::No);
    QTest::keyClick(tree, Qt::Key_F2);
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(proposed, QStringList{"a.txt"});
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Replace?"));
    QCOMPARE(answerer.boxes().at(0).text, folder + "/b.txt already exists.\nReplace it?");
    if (replace) {
        QTRY_VERIFY_WITH_TIMEOUT(!hasRow(tree, "a.txt"), 20000);
        // b.txt now has the contents of a.txt: the file was moved over the old one, whose "beta"
        // is gone.
        QCOMPARE(readAll(folder + "/b.txt"), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(folder + "/a.txt"));
    } else {
        QTest::qWait(300);
        QCOMPARE(readAll(folder + "/a.txt"), QByteArray("alpha"));
        QCOMPARE(readAll(folder + "/b.txt"), QByteArray("beta"));
    }
    QCOMPARE(answerer.boxes().size(), 1);
}

void FileActionsWindowTest::newFolderAppearsInTheList_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("remote") << true;
    QTest::newRow("local") << false;
}

void FileActionsWindowTest::newFolderAppearsInTheList()
{
    QFETCH(bool, remote);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = treeOf(window, remote);
    // Quotes, spaces and a dash inside the name must arrive on the disk unchanged. The beginning
    // "made " lets init() remove the folder from the local home.
    const QString name = "made \"here\" -x";

    chooseEntryAndName(answerer, "New Folder", name);
    // An invalid index opens the menu away from any row, so nothing listed is its subject.
    openContextMenu(tree, QModelIndex());
    QTRY_VERIFY_WITH_TIMEOUT(hasRow(tree, name), 20000);
    QVERIFY(QFileInfo(folderOf(remote) + '/' + name).isDir());
    QCOMPARE(answerer.boxes().size(), 0);

    // The same name again is refused with the reason.
    openContextMenu(tree, QModelIndex());
    // The handler set above still answers the menu and the dialog with the same name. This box is
    // the first of the test, as creating the folder showed none.
    QVERIFY(answerer.waitForBoxes(1));
    QVERIFY2(answerer.boxes().at(0).text.contains("Could not create the folder " + folderOf(remote) + '/' + name),
             qPrintable(answerer.boxes().at(0).text));
}

void FileActionsWindowTest::namesThatAreNoNamesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    // A slash would make the name a path, and the dot names already stand for the folder itself
    // and its parent. They are refused with a box, and the folder's entries stay as they were.
    QTest::newRow("slash") << "a.txt/x";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("dot") << ".";
    QTest::newRow("empty") << "";
}

void FileActionsWindowTest::namesThatAreNoNamesAreRefused()
{
    QFETCH(QString, name);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    const QStringList before = entriesOf(m_remote);

    chooseEntryAndName(answerer, "New Folder", name);
    openContextMenu(remoteList(&window), QModelIndex());
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Invalid Name"));
    QTest::qWait(200);
    QCOMPARE(entriesOf(m_remote), before);
}

// "." and ".." are never offered for Rename or Delete, by menu or by key.
void FileActionsWindowTest::dotRowsAreNeitherRenamedNorDeleted()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = remoteList(&window);
    selectRowsAndFocus(tree, {"..", "."});

    QStringList shown;
    // Only reads the menu's entries and closes it without choosing one, so what is checked is the
    // offer itself.
    answerer.setOtherModalHandler([&](QWidget *widget) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (!menu)
            return false;
        for (QAction *action : menu->actions())
            shown.append(action->text());
        menu->close();
        return true;
    });
    openContextMenu(tree, rowNamed(tree, ".."));
    // The entries are collected when the menu opens, so an empty list means that it has not been
    // seen yet; checking earlier would pass without having looked.
    QTRY_VERIFY(!shown.isEmpty());
    QVERIFY2(!shown.contains("Rename") && !shown.contains("Delete"), qPrintable(shown.join(", ")));
    // Both dot rows are selected, so the keys have a target and must still do nothing.
    QTest::keyClick(tree, Qt::Key_Delete);
    QTest::keyClick(tree, Qt::Key_F2);
    QTest::qWait(300);
    QCOMPARE(answerer.boxes().size(), 0);
    QVERIFY(QFileInfo::exists(m_remote + "/a.txt"));
}

// A file in a read-only folder cannot go: the box names it and says why.
void FileActionsWindowTest::aRefusedDeleteNamesThePathAndTheReason()
{
    // Removing a file needs write permission on the folder that holds it, not on the file. Without
    // it on inner, two.txt cannot go and the delete stops there.
    QVERIFY(QFile::setPermissions(m_remote + "/doomed/inner", QFile::ReadOwner | QFile::ExeOwner));
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = remoteList(&window);
    selectRowsAndFocus(tree, {"doomed"});

    answerer.queueAnswer(QMessageBox::Yes);
    QTest::keyClick(tree, Qt::Key_Delete);
    // Two boxes: the question, answered Yes, and then the failure.
    QVERIFY(answerer.waitForBoxes(2));
    // Given back before the checks, so that a failing check leaves a folder which init() can clear
    // for the next test.
    QFile::setPermissions(m_remote + "/doomed/inner", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const SeenBox failure = answerer.boxes().at(1);
    QCOMPARE(failure.icon, QMessageBox::Warning);
    QVERIFY2(failure.text.contains("Could not delete " + m_remote + "/doomed/inner/two.txt")
                 && failure.text.contains("SFTP status 3: permission denied"),
             qPrintable(failure.text));
    QVERIFY(QFileInfo::exists(m_remote + "/doomed/inner/two.txt"));
}

// Ctrl and Shift clicks gather rows without opening a folder or asking about a file; Delete
// then asks once about all of them.
void FileActionsWindowTest::clicksWithCtrlOrShiftOnlySelect()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = remoteList(&window);
    const auto click = [tree](const QString &name, Qt::KeyboardModifiers modifiers) {
        clickRow(tree, rowNamed(tree, name), modifiers);
    };

    click("doomed", Qt::ControlModifier);
    click("a.txt", Qt::ControlModifier);
    // Time for a folder to open or a question to appear if a click were taken for a plain one.
    // b.txt in the list then shows that doomed was not opened.
    QTest::qWait(300);
    QCOMPARE(answerer.boxes().size(), 0);
    QVERIFY(hasRow(tree, "b.txt"));  // still the same folder
    QCOMPARE(selectedNames(tree).size(), 2);

    answerer.queueAnswer(QMessageBox::No);
    QTest::keyClick(tree, Qt::Key_Delete);
    QVERIFY(answerer.waitForBoxes(1));
    QVERIFY2(answerer.boxes().at(0).text.startsWith("Delete these 2 items"), qPrintable(answerer.boxes().at(0).text));
}

void FileActionsWindowTest::copyPathPutsTheSelectedPathsOnTheClipboard()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *tree = remoteList(&window);
    selectRowsAndFocus(tree, {"a.txt", "doomed"});
    // Emptied first, so that the wait below ends with this copy and not with a text from before.
    QApplication::clipboard()->clear();

    chooseEntryAndName(answerer, "Copy Path", QString());
    // Opened on one of the two selected rows, the menu must act on the whole selection.
    openContextMenu(tree, rowNamed(tree, "a.txt"));
    QTRY_VERIFY(!QApplication::clipboard()->text().isEmpty());
    QStringList lines = QApplication::clipboard()->text().split('\n');
    // The paths come in the list's order; sorting makes the check independent of it.
    lines.sort();
    QCOMPARE(lines, (QStringList{m_remote + "/a.txt", m_remote + "/doomed"}));
}

void FileActionsWindowTest::aCancelledDeleteLeavesTheRestAndSaysHowFarItGot_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("local, Cancel button") << false << false;
    QTest::newRow("local, Escape") << false << true;
    QTest::newRow("remote, Cancel button") << true << false;
    QTest::newRow("remote, Escape") << true << true;
}

// A delete of 5,000 files is cancelled part-way through its progress dialog: the status line
// and the dialog say how far it has come, what it had not reached is there as it was, the box
// says how much went, and the list is shown again.
void FileActionsWindowTest::aCancelledDeleteLeavesTheRestAndSaysHowFarItGot()
{
    QFETCH(bool, remote);
    QFETCH(bool, byEscape);
    const QString top = folderOf(remote) + "/big";
    QVERIFY(makeTree(top, kTree));
    // The tree was just made by the test, so it has to be handed to the server's user before a
    // remote delete can remove it.
    m_sshd.giveToUser(m_remote);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    // Declared after the window and so destroyed before it: if a check fails and the test returns,
    // the walk is released before the window is taken down.
    WalkHold hold;
    hold.watch(window, remote);
    QAbstractItemView *list = treeOf(window, remote);
    selectRowsAndFocus(list, {"big"});

    answerer.queueAnswer(QMessageBox::Yes);
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(answerer.waitForBoxes(1));
    // 5,000 files and 60 folders, as the top folder is not counted among what it holds. The count
    // behind these numbers ran freely, because the hold waits for a delete.
    QCOMPARE(answerer.boxes().at(0).text,
             QStringLiteral("Delete %1 and everything in it: %2 files and %3 folders?")
                 .arg(top)
                 .arg(kTreeFiles)
                 .arg(kTreeFolders - 1));
    QVERIFY(hold.waitUntilHeld());
    QVERIFY(hold.files() + hold.folders() >= 1);
    // The expected text is made from the figures of the hold by the program's own function, so
    // this checks that the right numbers and path are shown, not the wording.
    const QString progress = tarnwick::walkProgressText(true, hold.files(), hold.folders(), hold.path());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(window), progress, kWaitMs);
    // Starts watching before the cancel, so that the new listing after the delete cannot slip by
    // unseen.
    RowArrivals listedAgain(list);
    QVERIFY(cancelThroughTheDialog(window, byEscape));
    QCOMPARE(deleteProgressDialog(window)->labelText(), progress);
    // Only after the cancel is pressed. The walk then finds it as soon as it goes on, so the held
    // figures are also the final ones. Released earlier, it would delete an unknown number of
    // files more, and the exact comparisons below would fail.
    hold.release();

    QVERIFY(answerer.waitForBoxes(2, kWaitMs));
    const SeenBox stopped = answerer.boxes().at(1);
    QCOMPARE(stopped.title, QStringLiteral("Delete Stopped"));
    QCOMPARE(stopped.text, tarnwick::deleteCancelledMessage({top}, hold.files(), hold.folders()).text);
    // Checks the number in the text itself, as the comparison above takes its expected text from
    // the program's own function. "1 file" also matches "1 files", so the singular needs no case
    // of its own.
    QVERIFY2(stopped.text.contains(QStringLiteral("%1 file").arg(hold.files())), qPrintable(stopped.text));
    const Survivors left = survivorsUnder(top);
    // What is left and what was reported as deleted must add up to the whole tree: with one file
    // gone, 4,999 remain, and none of them altered.
    QCOMPARE(left.changed, QStringList());
    QCOMPARE(left.files, kTreeFiles - hold.files());
    QCOMPARE(left.folders, kTreeFolders - hold.folders());
    QVERIFY(listedAgain.wait(kWaitMs));
    QTRY_VERIFY(hasRow(list, "big"));
    QVERIFY(!deleteProgressDialog(window));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QString(), kWaitMs);
    QCOMPARE(answerer.boxes().size(), 2);
}

void FileActionsWindowTest::aCancelledCountAsksNothingAndDeletesNothing_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("local") << false;
    QTest::newRow("remote") << true;
}

// The question waits for the count: a count cancelled part-way asks nothing and leaves
// everything; the next Delete counts afresh.
void FileActionsWindowTest::aCancelledCountAsksNothingAndDeletesNothing()
{
    QFETCH(bool, remote);
    const QString top = folderOf(remote) + "/big";
    QVERIFY(makeTree(top, kTree));
    m_sshd.giveToUser(m_remote);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    QAbstractItemView *list = treeOf(window, remote);
    selectRowsAndFocus(list, {"big"});
    {
        // The block sets the order: the cancel is pressed while the count is held, and the end of
        // the block releases it. The second Delete below then meets no hold and counts to the end.
        WalkHold hold;
        hold.watch(window, remote, true);
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(hold.waitUntilHeld());
        QTRY_COMPARE_WITH_TIMEOUT(statusText(window),
                                  tarnwick::walkProgressText(false, hold.files(), hold.folders(), hold.path()), kWaitMs);
        QVERIFY(cancelThroughTheDialog(window, false));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!deleteProgressDialog(window), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QString(), kWaitMs);
    // A question that came in spite of the cancel would need a moment to appear.
    QTest::qWait(300);
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(survivorsUnder(top).files, qint64(kTreeFiles));

    answerer.queueAnswer(QMessageBox::No);
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(answerer.waitForBoxes(1, kWaitMs));
    // The full numbers show that the second count started from nothing instead of going on from
    // where the first was stopped.
    QVERIFY2(answerer.boxes().at(0).text.endsWith(QStringLiteral("%1 files and %2 folders?").arg(kTreeFiles).arg(kTreeFolders - 1)),
             qPrintable(answerer.boxes().at(0).text));
}

void FileActionsWindowTest::aDeleteAndATransferAreCancelledEachOnItsOwn_data()
{
    QTest::addColumn<bool>("remote");          // which list's delete
    QTest::addColumn<bool>("cancelTheDelete");  // else the transfer's cancel is pressed
    QTest::newRow("remote delete cancelled, download goes on") << true << true;
    QTest::newRow("download cancelled, remote delete goes on") << true << false;
    QTest::newRow("local delete cancelled, download goes on") << false << true;
}

// A large download runs while a delete is held part-way; one of the two is cancelled, and the
// other runs to its end as if nothing had happened.
void FileActionsWindowTest::aDeleteAndATransferAreCancelledEachOnItsOwn()
{
    QFETCH(bool, remote);
    QFETCH(bool, cancelTheDelete);
    const QString top = folderOf(remote) + "/big";
    QVERIFY(makeTree(top, kTree));
    // The download has to finish when the delete is the one cancelled, and must still be running
    // when it is cancelled itself, hence the two sizes.
    QVERIFY(makeSparseFile(m_remote + "/large.bin", cancelTheDelete ? kLargeSize : kEndlessSize));
    m_sshd.giveToUser(m_remote);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectAndOpen(window));
    WalkHold hold;
    hold.watch(window, remote);
    QAbstractItemView *list = treeOf(window, remote);
    selectRowsAndFocus(list, {"big"});
    answerer.queueAnswer(QMessageBox::Yes);
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(answerer.waitForBoxes(1));
    QVERIFY(hold.waitUntilHeld());

    // The download starts while the delete is held, and is surely under way before either cancel.
    auto *bar = window.findChild<QProgressBar *>("downloadProgressBar");
    auto *cancelDownload = window.findChild<QAbstractButton *>("cancelDownloadButton");
    answerer.queueAnswer(QMessageBox::Yes);
    // A click on a file asks whether to download it; the answer queued above is for that question,
    // the second box of the test.
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "large.bin"));
    QVERIFY(answerer.waitForBoxes(2));
    // Progress above zero proves that data is moving, so the cancel that follows meets two jobs
    // really at work.
    QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, kWaitMs));
    QVERIFY(cancelDownload->isEnabled());
    const QString downloaded = m_env.downloadsPath() + "/large.bin";

    if (cancelTheDelete) {
        QVERIFY(cancelThroughTheDialog(window, false));
        hold.release();
        // Four boxes: the two questions, then the results of the delete and the download. The
        // longer limit leaves the download time to finish.
        QVERIFY(answerer.waitForBoxes(4, 3 * kWaitMs));
        QStringList titles;
        for (const SeenBox &box : answerer.boxes().mid(2))
            titles.append(box.title + ": " + box.text);
        // Which of the two results comes first depends on the speed of the download, so they are
        // sorted before the comparison.
        titles.sort();
        QCOMPARE(titles, (QStringList{
                             "Delete Stopped: "
                                 + tarnwick::deleteCancelledMessage({top}, hold.files(), hold.folders()).text,
                             "Download: File downloaded successfully!"}));
        QCOMPARE(QFileInfo(downloaded).size(), kLargeSize);
        QCOMPARE(survivorsUnder(top).files, kTreeFiles - hold.files());
        return;
    }
    // The delete is still held here, so the third box can only be the transfer's. It is released
    // afterwards and must then remove the whole tree.
    QTest::mouseClick(cancelDownload, Qt::LeftButton);
    QVERIFY(answerer.waitForBoxes(3, kWaitMs));
    QCOMPARE(answerer.boxes().at(2).text, QStringLiteral("Transfer cancelled."));
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(top), 3 * kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!hasRow(list, "big"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QString(), kWaitMs);
    QCOMPARE(answerer.boxes().size(), 3);  // a delete that went well shows no box
    // The cancelled download leaves no partial file under its final name.
    QVERIFY(!QFileInfo::exists(downloaded));
}

// The tests drive real widgets, so they need the full QApplication that this macro creates.
QTEST_MAIN(FileActionsWindowTest)
#include "tst_fileactionswindow.moc"

// Folder transfers started from the real window against a real sshd: rows dropped from one list
// onto the other (on a folder row, a file row, the empty area), files dropped from another
// program, drops that must do nothing, Download to… / Upload to…, and Ctrl/Shift clicks that
// only select.

#include "window/mainwindow.h"
#include "connection/sshworker.h"
#include "messageboxanswerer.h"
#include "transfers/overwritedialog.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "lists/transferdragdrop.h"
#include "windowtesting.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using tarnwick::SshWorker;
using tarnwick::TransferQueue;
using tarnwick::TransferJobRequest;
using tarnwick::TransferJobResult;
using namespace windowtesting;

namespace {

// The row's full path; empty when the list has no row of that name.
QString pathOf(QAbstractItemView *tree, const QString &name)
{
    // The qualified name is needed: inside this unnamed namespace the function being defined hides
    // the one that takes a model index.
    return windowtesting::pathOf(rowNamed(tree, name));
}

// The folder a list shows, as its rows' paths name it.
QString shownFolder(QAbstractItemView *tree, const QString &anyRow)
{
    // Drops the last part of the row's path, so a row at /home/x/remote.txt gives /home/x. The
    // lists show no separate folder path here, so the row named must be in the list.
    return QFileInfo(pathOf(tree, anyRow)).path();
}

// Looks the drag and drop object up among the view's children. It comes back null when the view
// has none, and the callers use it without asking.
TransferDragDrop *dragDropOf(QAbstractItemView *tree)
{
    return tree->findChild<TransferDragDrop *>();
}

QPoint pointOnRow(QAbstractItemView *tree, const QString &name)
{
    return windowtesting::pointOnRow(tree, rowNamed(tree, name));
}

// A point 3 pixels above the bottom edge of the viewport. It is empty only as long as the rows end
// above it, which the few rows of the two home folders are meant to leave room for.
QPoint emptyArea(QAbstractItemView *tree)
{
    return QPoint(20, tree->viewport()->height() - 3);
}

// Works on its own copy. Used where a test cares which paths a job got but not in which order the
// selection handed them over.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Finds the label by its object name, so renaming it in the window makes this fail on a null
// pointer.
QString statusText(QWidget *window)
{
    return window->findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// Answers every overwrite question with the button named, ticking "Apply to all" when told;
// counts the questions.
void answerOverwrites(MessageBoxAnswerer &answerer, const QString &button, bool applyToAll, int *questions)
{
    // The handler runs long after this function has returned, so it captures by copy. Of the
    // counter it copies just the pointer: the int must live as long as questions can come.
    answerer.setOtherModalHandler([=](QWidget *widget) {
        auto *dialog = qobject_cast<OverwriteDialog *>(widget);
        // Any other widget is left untouched and reported as not handled.
        if (!dialog)
            return false;
        ++*questions;
        // The tick has to be set first, since the click on the button is what gives the answer.
        dialog->findChild<QCheckBox *>(QStringLiteral("applyToAllCheckBox"))->setChecked(applyToAll);
        dialog->findChild<QPushButton *>(button)->click();
        return true;
    });
}

} // namespace

// Drives whole transfers through a MainWindow and checks both the job's request and the bytes that
// reached the disk. QtTest runs the private slots in the order declared, with a _data function
// supplying the rows for the test of the same name. The environment and the sshd are shared by all
// tests, while each test makes its own window and its own MessageBoxAnswerer, the latter first so
// that it outlives the window.
class TransferDropsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fiftyFilesEndWithOneSummary();

    void localRowsDroppedOnRemoteList_data();
    void localRowsDroppedOnRemoteList();
    void remoteRowsDroppedOnLocalList_data();
    void remoteRowsDroppedOnLocalList();
    void filesFromAnotherProgramDroppedOnRemoteList();
    void dragCarriesTheSelectionWithoutDots();
    void nameThatIsNotUtf8ArrivesByteForByte();
    void dropOntoItsOwnListDoesNothing_data();
    void dropOntoItsOwnListDoesNothing();
    void dropWithoutConnectionDoesNothing();
    void dropWhileAListingArrivesGoesIntoThatFolder();
    void downloadToAndUploadTo();
    void menuOffersNothingForDotRows();
    void draggingRowsIsNoClick();
    void modifierClicksOnlySelect_data();
    void modifierClicksOnlySelect();
    void jobAsksAboutExistingFiles_data();
    void jobAsksAboutExistingFiles();
    void clickTransferAsksBeforeReplacing_data();
    void clickTransferAsksBeforeReplacing();

private:
    // This name hides QObject::connect inside the class, which is why signal connections below are
    // written with the class name in front.
    bool connect(MainWindow *window);
    // Waits for the job's summary box and returns the request the worker started.
    TransferJobRequest startedJob(QSignalSpy &started, MessageBoxAnswerer &answerer);

    // Both live for the whole run, so files that a test leaves behind are seen by the next one
    // unless init() or the test removes them.
    TestEnvironment m_env;
    SshdFixture m_sshd;
};

// Builds the two home folders that the tests refer to by name: each side has one file, one folder
// with one file in it and one empty folder to drop into (inbox on the server, target locally). The
// contents are compared byte for byte later, so changing a string here means changing the checks
// too. QtTest runs no test function when this one fails.
void TransferDropsTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(writeFile(m_sshd.home() + "/remote.txt", "remote file"));
    QVERIFY(QDir().mkpath(m_sshd.home() + "/remotedir"));
    QVERIFY(writeFile(m_sshd.home() + "/remotedir/deep.txt", "deep remote file"));
    QVERIFY(QDir().mkpath(m_sshd.home() + "/inbox"));
    // Comes after the writes so that the finished tree is handed over. Tests that put more files
    // on the server later make a call of their own.
    m_sshd.giveToUser(m_sshd.home());

    QVERIFY(writeFile(m_env.home() + "/local.txt", "local file"));
    QVERIFY(QDir().mkpath(m_env.home() + "/localdir"));
    QVERIFY(writeFile(m_env.home() + "/localdir/inner.txt", "inner local file"));
    QVERIFY(QDir().mkpath(m_env.home() + "/target"));
    QVERIFY(trustHost(m_env, m_sshd));
}

// Every test starts from empty destinations.
void TransferDropsTest::init()
{
    // QtTest calls init() before every data row, not just before every test function, so the rows
    // of one test do not see each other's results either.
    for (const QString &folder : {m_sshd.home() + "/inbox", m_env.home() + "/target"}) {
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
    }
    // The inbox was just made anew by the test process, so what initTestCase() did for the old one
    // no longer counts.
    m_sshd.giveToUser(m_sshd.home() + "/inbox");
    // What earlier drops brought into the folders on show.
    QFile::remove(m_env.home() + "/remote.txt");
    // The rows "on a file row" and "on the empty area" bring the same names into the same folder.
    // Left in place, the first row's files would make the second row's job ask about overwriting.
    QDir(m_env.home() + "/remotedir").removeRecursively();
    QFile::remove(m_sshd.home() + "/local.txt");
    QDir(m_sshd.home() + "/localdir").removeRecursively();
}

// True only once the local list shows local.txt as well, so a test can look up rows on either side
// right after it.
bool TransferDropsTest::connect(MainWindow *window)
{
    return connectWindow(window, m_sshd) && hasRow(localList(window), "local.txt");
}

// Returns an empty request when no job starts within 20 seconds, and the callers' checks of its
// sources or destination then fail.
TransferJobRequest TransferDropsTest::startedJob(QSignalSpy &started, MessageBoxAnswerer &answerer)
{
    // The spy hears the worker's thread at once, so the signal may be in before the wait.
    if (started.isEmpty() && !started.wait(20000))
        return {};
    // The summary box comes at the end of the job, so after this wait the callers can read the
    // files that arrived.
    answerer.waitForBoxes(1, 60000);
    // Takes the first signal recorded. A spy used for a second job has to be cleared before, or
    // this returns the old request.
    return started.at(0).at(0).value<TransferJobRequest>();
}

// A drop on a file row counts as a drop into the folder on show: dropping on remote.txt expects
// the files next to it, so intoSubfolder stays empty, while dropping on inbox expects them inside.
void TransferDropsTest::localRowsDroppedOnRemoteList_data()
{
    QTest::addColumn<QString>("dropOnRow");  // empty: the empty area
    QTest::addColumn<QString>("intoSubfolder");
    QTest::newRow("on a folder row") << "inbox" << "inbox";
    QTest::newRow("on a file row") << "remote.txt" << "";
    QTest::newRow("on the empty area") << "" << "";
}

// Follows one upload from the selection to the disk: the selected rows become drag data, the
// remote list takes the drop, the queue starts one job, and the window reports its progress and
// then its end.
void TransferDropsTest::localRowsDroppedOnRemoteList()
{
    QFETCH(QString, dropOnRow);
    QFETCH(QString, intoSubfolder);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *local = localList(&window);
    QAbstractItemView *remote = remoteList(&window);
    const QStringList remoteRows = rowNames(remote);
    const QString remoteFolder = shownFolder(remote, "remote.txt");
    // Read before the drop, from the rows' own paths, so the job's destination is compared with
    // the exact spelling the list uses.
    const QString expectedFolder = intoSubfolder.isEmpty() ? remoteFolder : pathOf(remote, intoSubfolder);
    QSignalSpy started(&window.transfers(), &TransferQueue::jobStarted);
    QSignalSpy finished(&window.transfers(), &TransferQueue::jobFinished);
    // What the window shows while the job runs, read after its own handler of each report.
    auto *bar = window.findChild<QProgressBar *>("uploadProgressBar");
    auto *cancel = window.findChild<QAbstractButton *>("cancelUploadButton");
    QStringList statusWhileRunning;
    bool cancelEnabledWhileRunning = true;
    // Qt calls the slots of a signal in the order they were connected. Connecting after the window
    // is built puts this one behind the window's handler, so the label and button already show the
    // new state.
    QObject::connect(&window.transfers(), &TransferQueue::jobProgress, this, [&] {
        statusWhileRunning << statusText(&window);
        // Once false it stays false, so a single report with the button disabled is enough to fail
        // the test.
        cancelEnabledWhileRunning = cancelEnabledWhileRunning && cancel->isEnabled();
    });

    QVERIFY(selectRows(local, {"local.txt", "localdir"}));
    // The caller owns the drag data, and the unique_ptr frees it. It has to live until the drop
    // has been delivered.
    const std::unique_ptr<QMimeData> dragged(dragDropOf(local)->mimeDataForSelection());
    QVERIFY(dragged);
    QVERIFY(dropOn(remote, dragged.get(), dropOnRow.isEmpty() ? emptyArea(remote) : pointOnRow(remote, dropOnRow)));
    QCOMPARE(rowNames(remote), remoteRows);  // the drop itself adds no row

    const TransferJobRequest request = startedJob(started, answerer);
    QVERIFY(request.isUpload());
    // The folder goes into the request as one source, without its contents being listed here.
    QCOMPARE(sorted(request.sources), sorted({pathOf(local, "local.txt"), pathOf(local, "localdir")}));
    QCOMPARE(request.destinationFolder, expectedFolder);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Upload"));
    // Two sources, and also two files: local.txt and localdir/inner.txt. The folder itself is not
    // counted.
    QVERIFY2(answerer.boxes().at(0).text.startsWith("2 of 2 files arrived in "), qPrintable(answerer.boxes().at(0).text));
    const QString arrived = m_sshd.home() + (intoSubfolder.isEmpty() ? "" : "/" + intoSubfolder);
    QCOMPARE(readAll(arrived + "/local.txt"), QByteArray("local file"));
    QCOMPARE(readAll(arrived + "/localdir/inner.txt"), QByteArray("inner local file"));
    // The new listing comes from the server after the job has ended, so the row is waited for
    // rather than checked at once.
    if (intoSubfolder.isEmpty())  // the folder on show lists what arrived
        QVERIFY(QTest::qWaitFor([&] { return hasRow(remote, "localdir"); }, 20000));

    QVERIFY(!statusWhileRunning.isEmpty());
    // The joined texts are there for the failure message; the check reads the last report.
    QVERIFY2(statusWhileRunning.last().startsWith("Uploading 2 of 2 files"), qPrintable(statusWhileRunning.join('|')));
    QVERIFY(cancelEnabledWhileRunning);
    // With the job over there is nothing left to cancel.
    QVERIFY(!cancel->isEnabled());
    // Needed before the next check, since a bar whose maximum is still 0 could pass it with a
    // value of 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
}

// The same three places as for uploads, with target in the part of inbox.
void TransferDropsTest::remoteRowsDroppedOnLocalList_data()
{
    QTest::addColumn<QString>("dropOnRow");
    QTest::addColumn<QString>("intoSubfolder");
    QTest::newRow("on a folder row") << "target" << "target";
    QTest::newRow("on a file row") << "local.txt" << "";
    QTest::newRow("on the empty area") << "" << "";
}

// The mirror image of the upload test: the remote list supplies the drag data and the local list
// takes the drop, so the job must come out as a download.
void TransferDropsTest::remoteRowsDroppedOnLocalList()
{
    QFETCH(QString, dropOnRow);
    QFETCH(QString, intoSubfolder);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *local = localList(&window);
    QAbstractItemView *remote = remoteList(&window);
    const QStringList localRows = rowNames(local);
    // For target this is the path of that row; for the other two places it is the folder that
    // holds local.txt.
    const QString expectedFolder = intoSubfolder.isEmpty() ? shownFolder(local, "local.txt") : pathOf(local, intoSubfolder);
    QSignalSpy started(&window.transfers(), &TransferQueue::jobStarted);

    QVERIFY(selectRows(remote, {"remote.txt", "remotedir"}));
    const std::unique_ptr<QMimeData> dragged(dragDropOf(remote)->mimeDataForSelection());
    QVERIFY(dragged);
    QVERIFY(dropOn(local, dragged.get(), dropOnRow.isEmpty() ? emptyArea(local) : pointOnRow(local, dropOnRow)));
    QCOMPARE(rowNames(local), localRows);

    const TransferJobRequest request = startedJob(started, answerer);
    QVERIFY(!request.isUpload());
    // The remote paths travel exactly as the rows keep them.
    QCOMPARE(sorted(request.sources), sorted({pathOf(remote, "remote.txt"), pathOf(remote, "remotedir")}));
    QCOMPARE(request.destinationFolder, expectedFolder);
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("Download"));
    // The two files are remote.txt and remotedir/deep.txt.
    QVERIFY2(answerer.boxes().at(0).text.startsWith("2 of 2 files arrived in "), qPrintable(answerer.boxes().at(0).text));
    const QString arrived = m_env.home() + (intoSubfolder.isEmpty() ? "" : "/" + intoSubfolder);
    QCOMPARE(readAll(arrived + "/remote.txt"), QByteArray("remote file"));
    QCOMPARE(readAll(arrived + "/remotedir/deep.txt"), QByteArray("deep remote file"));
    if (intoSubfolder.isEmpty())
        QVERIFY(QTest::qWaitFor([&] { return hasRow(local, "remotedir"); }, 20000));
}

// A file manager's drag: file URLs, of which only the local ones can be uploaded.
void TransferDropsTest::filesFromAnotherProgramDroppedOnRemoteList()
{
    // Declared before the window, so the files are still there until the window is gone.
    QTemporaryDir desktop;
    QVERIFY(writeFile(desktop.path() + "/photo.jpg", "jpeg bytes"));
    QVERIFY(QDir().mkpath(desktop.path() + "/album"));
    QVERIFY(writeFile(desktop.path() + "/album/one.jpg", "first"));
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *remote = remoteList(&window);
    const QStringList remoteRows = rowNames(remote);
    QSignalSpy started(&window.transfers(), &TransferQueue::jobStarted);

    QMimeData data;
    // The web address sits between the two local files on purpose: it must be left out without
    // stopping the drop or the file after it.
    data.setUrls({QUrl::fromLocalFile(desktop.path() + "/photo.jpg"), QUrl("https://example.invalid/page.html"),
                  QUrl::fromLocalFile(desktop.path() + "/album")});
    QVERIFY(dropOn(remote, &data, pointOnRow(remote, "inbox")));
    QCOMPARE(rowNames(remote), remoteRows);
    const TransferJobRequest request = startedJob(started, answerer);
    QVERIFY(request.isUpload());
    // Compared unsorted: the sources keep the order of the URLs.
    QCOMPARE(request.sources, QStringList({desktop.path() + "/photo.jpg", desktop.path() + "/album"}));
    QCOMPARE(request.destinationFolder, pathOf(remote, "inbox"));
    QCOMPARE(readAll(m_sshd.home() + "/inbox/photo.jpg"), QByteArray("jpeg bytes"));
    QCOMPARE(readAll(m_sshd.home() + "/inbox/album/one.jpg"), QByteArray("first"));
}

// A batch is one job: its files move several at a time and it ends with one summary box, not
// a box per file.
void TransferDropsTest::fiftyFilesEndWithOneSummary()
{
    QTemporaryDir desktop;
    QList<QUrl> urls;
    for (int i = 0; i < 50; ++i) {
        const QString path = desktop.path() + QStringLiteral("/batch-%1.txt").arg(i);
        // Each file holds its own number, so contents that end up under another file's name are
        // noticed.
        QVERIFY(writeFile(path, QByteArray::number(i)));
        urls << QUrl::fromLocalFile(path);
    }
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QSignalSpy finished(&window.transfers(), &TransferQueue::jobFinished);
    QMimeData data;
    data.setUrls(urls);
    QVERIFY(dropOn(remoteList(&window), &data, pointOnRow(remoteList(&window), "inbox")));
    QVERIFY(answerer.waitForBoxes(1, 60000));
    // Gives a second box or a second finished signal time to appear; the two counts below would
    // otherwise be read too early to catch one.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(answerer.boxes().size(), 1);
    QVERIFY2(answerer.boxes().at(0).text.contains("50 files"), qPrintable(answerer.boxes().at(0).text));
    for (int i = 0; i < 50; ++i)
        QCOMPARE(readAll(m_sshd.home() + QStringLiteral("/inbox/batch-%1.txt").arg(i)), QByteArray::number(i));
}

// Local rows go out as file URLs (other programs take them too), remote rows as their paths in
// a type of their own; "." and ".." never go.
void TransferDropsTest::dragCarriesTheSelectionWithoutDots()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *local = localList(&window);
    QAbstractItemView *remote = remoteList(&window);

    QVERIFY(selectRows(local, {".", "..", "local.txt"}));
    std::unique_ptr<QMimeData> localData(dragDropOf(local)->mimeDataForSelection());
    QVERIFY(localData);
    // Three rows were selected and one URL remains, which shows that both dot rows were left out.
    QCOMPARE(localData->urls(), QList<QUrl>{QUrl::fromLocalFile(pathOf(local, "local.txt"))});
    QVERIFY(!localData->hasFormat(TransferDragDrop::remotePathsMimeType()));

    QVERIFY(selectRows(remote, {"..", "remote.txt"}));
    std::unique_ptr<QMimeData> remoteData(dragDropOf(remote)->mimeDataForSelection());
    QVERIFY(remoteData);
    // No URLs here: a path on the server would look like a local file to another program.
    QVERIFY(!remoteData->hasUrls());
    // Decoded by the local list's object, the one that receives such a drop, so this covers both
    // ends of the format.
    QCOMPARE(dragDropOf(local)->droppedPaths(remoteData.get()), QStringList{pathOf(remote, "remote.txt")});

    // With the dot rows taken out nothing is left, and the result is null rather than empty data.
    // The unique_ptr still takes it, so that an object returned by mistake is freed.
    QVERIFY(selectRows(remote, {".", ".."}));
    QVERIFY(!std::unique_ptr<QMimeData>(dragDropOf(remote)->mimeDataForSelection()));
}

// The remote path travels through the drag exactly as the row keeps it, so a name that is not
// UTF-8 reaches the job, and the disk, as the server's bytes.
void TransferDropsTest::nameThatIsNotUtf8ArrivesByteForByte()
{
    // The byte 0xE9 opens a three-byte sequence in UTF-8 and would need two continuation bytes
    // after it. A dot follows instead, so the name is not valid UTF-8.
    const QByteArray name = "caf\xe9.txt";
    const QByteArray remoteFile = QFile::encodeName(m_sshd.home()) + "/" + name;
    // Opened with the system call because the name has to reach the disk as these bytes; QFile
    // takes a QString and would encode it again.
    const int fd = ::open(remoteFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "latin-1", 7), ssize_t(7));
    ::close(fd);
    // A failing check returns from the function at once, so the guard is what removes both files
    // in that case too. Unlinking one that was never made does no harm.
    const auto removeFiles = qScopeGuard([&] {
        ::unlink(remoteFile.constData());
        ::unlink((QFile::encodeName(m_env.home()) + "/target/" + name).constData());
    });
    // The file was created after initTestCase() handed the folder over.
    m_sshd.giveToUser(m_sshd.home());
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *remote = remoteList(&window);
    QModelIndex row;
    // Searched by the start of the name, since how the odd byte is displayed is not what this test
    // is about.
    for (int i = 0; i < rowCount(remote) && !row.isValid(); ++i) {
        if (cellText(rowAt(remote, i), 0).startsWith("caf"))
            row = rowAt(remote, i);
    }
    QVERIFY(row.isValid());
    QSignalSpy started(&window.transfers(), &TransferQueue::jobStarted);
    remote->clearSelection();
    // Selected by index, because the row cannot be named in plain text as selectRows wants it.
    remote->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString rowPath = pathOf(row);
    const std::unique_ptr<QMimeData> dragged(dragDropOf(remote)->mimeDataForSelection());
    QVERIFY(dropOn(localList(&window), dragged.get(), pointOnRow(localList(&window), "target")));
    const TransferJobRequest request = startedJob(started, answerer);
    QCOMPARE(request.sources, QStringList{rowPath});
    const QByteArray arrived = QFile::encodeName(m_env.home()) + "/target/" + name;
    const int in = ::open(arrived.constData(), O_RDONLY);
    // value(0) gives an empty box when none was recorded, so building the message cannot fail by
    // itself.
    QVERIFY2(in >= 0, qPrintable(answerer.boxes().value(0).text));
    // More room than the 7 bytes expected, so a file that came out longer is noticed as well.
    char bytes[16] = {};
    const ssize_t size = ::read(in, bytes, sizeof bytes);
    ::close(in);
    QCOMPARE(QByteArray(bytes, int(size)), QByteArray("latin-1"));
}

void TransferDropsTest::dropOntoItsOwnListDoesNothing_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("dropOnRow");
    QTest::newRow("local rows on the local list") << false << "";
    QTest::newRow("local rows on a local folder row") << false << "target";
    QTest::newRow("remote rows on the remote list") << true << "";
    QTest::newRow("remote rows on a remote folder row") << true << "inbox";
}

// The folder row is the telling case: the same place takes a drop from the other list, but here
// dropOn must report a refusal.
void TransferDropsTest::dropOntoItsOwnListDoesNothing()
{
    QFETCH(bool, remote);
    QFETCH(QString, dropOnRow);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *tree = remote ? remoteList(&window) : localList(&window);
    const QStringList rows = rowNames(tree);
    QVERIFY(selectRows(tree, {remote ? "remote.txt" : "local.txt"}));
    const std::unique_ptr<QMimeData> dragged(dragDropOf(tree)->mimeDataForSelection());
    QVERIFY(!dropOn(tree, dragged.get(), dropOnRow.isEmpty() ? emptyArea(tree) : pointOnRow(tree, dropOnRow)));
    // No row in the queue's model means no job was made, not even one that is waiting.
    QCOMPARE(window.transfers().model()->rowCount(), 0);
    // Time for a late job, box or new listing to show itself before the checks.
    QTest::qWait(200);
    QCOMPARE(rowNames(tree), rows);
    QVERIFY(answerer.boxes().isEmpty());
}

void TransferDropsTest::dropWithoutConnectionDoesNothing()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    // The window has to be laid out first, as the drop position is worked out from the height of
    // the viewport.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(m_env.home() + "/local.txt")});
    // Whether the list accepts the drop is left open; what counts is that no job, row or box comes
    // of it.
    dropOn(remoteList(&window), &data, emptyArea(remoteList(&window)));
    QCOMPARE(window.transfers().model()->rowCount(), 0);
    QCOMPARE(rowCount(remoteList(&window)), 0);
    QVERIFY2(statusText(&window).contains("Not connected"), qPrintable(statusText(&window)));
    QTest::qWait(100);
    QVERIFY(answerer.boxes().isEmpty());
}

// The menus' entries for the selected rows: a local folder chooser for downloads, the remote
// folder typed (the folder on show proposed) for uploads.
// A long listing shows its first rows long before it ends; a drop onto them already goes into
// the folder they belong to, not the one shown before.
void TransferDropsTest::dropWhileAListingArrivesGoesIntoThatFolder()
{
    const QString crowd = m_sshd.home() + "/crowd";
    QVERIFY(QDir().mkpath(crowd));
    // Made before the window, so it runs after the window is gone, and also when a check fails.
    const auto removeCrowd = qScopeGuard([&] { QDir(crowd).removeRecursively(); });
    for (int i = 0; i < 5000; ++i)  // more than one batch of rows
        QVERIFY(writeFile(crowd + QString("/f%1").arg(i), QByteArray()));
    m_sshd.giveToUser(crowd);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *remote = remoteList(&window);
    QSignalSpy started(&window.transfers(), &TransferQueue::jobStarted);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(m_env.home() + "/local.txt")});
    bool dropped = false;
    // Dropped the moment the first rows of the folder reach the list, before its listing ends.
    QObject::connect(remote->model(), &QAbstractItemModel::rowsInserted, this,
                     [&](const QModelIndex &parent, int first) {
        // rowsInserted comes once per batch, and the flag keeps it to one drop. The slash after
        // the folder's path lets only rows inside it count, not the row of the folder itself in
        // the listing before. A refused drop leaves the flag false, so the next batch tries again.
        const QString path = pathOf(remote->model()->index(first, 0, parent));
        if (!dropped && path.startsWith(crowd + "/"))
            dropped = dropOn(remote, &data, emptyArea(remote));
    });
    // Opens the folder. The rows, and with them the drop, arrive later while startedJob() runs the
    // event loop.
    clickRow(remote, rowNamed(remote, "crowd"));

    const TransferJobRequest request = startedJob(started, answerer);
    QVERIFY(dropped);
    // The home folder here would mean the drop was matched to the listing shown before.
    QCOMPARE(request.destinationFolder, crowd);
    QCOMPARE(readAll(crowd + "/local.txt"), QByteArray("local file"));
}

// Runs two jobs through one window, first a download chosen in a folder dialog, then an upload to
// a typed folder.
void TransferDropsTest::downloadToAndUploadTo()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *local = localList(&window);
    QAbstractItemView *remote = remoteList(&window);
    QSignalSpy started(&window.transfers(), &TransferQueue::jobStarted);
    const QString localTarget = pathOf(local, "target");

    // Called for each modal widget in turn: first the context menu, where it picks the entry, then
    // the dialog that entry opens.
    answerer.setOtherModalHandler([&](QWidget *widget) {
        if (MessageBoxAnswerer::chooseMenuEntry(widget, "Download to…"))
            return true;
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog)
            return false;
        // fileNameEdit is the name Qt gives the field in its own file dialog, so this works with
        // that dialog and not with a native one.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(localTarget);
        // Queued, so the dialog closes after this handler has returned and not in the middle of
        // it. Calling by name also gets at accept(), which QFileDialog declares protected.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    });
    QVERIFY(selectRows(remote, {"remote.txt", "remotedir"}));
    // The click lands on one of the two selected rows, and both must still be in the request.
    rightClickAt(remote, pointOnRow(remote, "remote.txt"));
    TransferJobRequest request = startedJob(started, answerer);
    QVERIFY(!request.isUpload());
    QCOMPARE(sorted(request.sources), sorted({pathOf(remote, "remote.txt"), pathOf(remote, "remotedir")}));
    // Canonical paths, because the dialog may spell the same folder differently, for example
    // through a symbolic link.
    QCOMPARE(QDir(request.destinationFolder).canonicalPath(), QDir(localTarget).canonicalPath());

    // startedJob() reads the first signal and waits for the first box, so both records have to be
    // empty before the second job.
    started.clear();
    answerer.clear();
    QString proposed;
    const QString remoteTarget = pathOf(remote, "inbox");
    answerer.setOtherModalHandler([&](QWidget *widget) {
        if (MessageBoxAnswerer::chooseMenuEntry(widget, "Upload to…"))
            return true;
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        if (!dialog)
            return false;
        // Read before it is overwritten: the proposal is checked further down against the folder
        // the remote list shows.
        proposed = dialog->textValue();
        dialog->setTextValue(remoteTarget);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    });
    QVERIFY(selectRows(local, {"local.txt"}));
    rightClickAt(local, pointOnRow(local, "local.txt"));
    request = startedJob(started, answerer);
    QCOMPARE(proposed, shownFolder(remote, "remote.txt"));
    QVERIFY(request.isUpload());
    QCOMPARE(request.sources, QStringList{pathOf(local, "local.txt")});
    QCOMPARE(request.destinationFolder, remoteTarget);
}

void TransferDropsTest::menuOffersNothingForDotRows()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QStringList entries;
    answerer.setOtherModalHandler([&](QWidget *widget) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (!menu)
            return false;
        for (QAction *action : menu->actions())
            entries << action->text();
        // Closes the menu without choosing anything, so that the right click can return.
        menu->close();
        return true;
    });
    // The texts of both lists' menus are gathered in the same place and checked together at the
    // end.
    for (QAbstractItemView *tree : {remoteList(&window), localList(&window)}) {
        QVERIFY(selectRows(tree, {"..", "."}));
        rightClickAt(tree, pointOnRow(tree, ".."));
        QTest::qWait(100);
    }
    // Holds when a menu opens without these entries and equally when none opens.
    QVERIFY2(!entries.contains("Download to…") && !entries.contains("Upload to…"), qPrintable(entries.join(", ")));
}

// Pressing on a selected row and moving away drags the selection: the view neither selects the
// rows passed over nor takes the release for a click on the row (which would ask to download).
void TransferDropsTest::draggingRowsIsNoClick()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *tree = remoteList(&window);
    QVERIFY(selectRows(tree, {"remote.txt", "remotedir"}));
    const QPoint from = pointOnRow(tree, "remote.txt");
    // Far enough to count as a drag: with Qt's default distance of 10 pixels this moves 30,
    // sideways so that the row stays the same.
    const QPoint to = from + QPoint(3 * QApplication::startDragDistance(), 0);  // still on the row
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, from);
    // Built by hand because the event must say that the left button is held during the move, which
    // QTest::mouseMove has no argument for. NoButton is right for the first of the two, as no
    // button changes in a move.
    QMouseEvent move(QEvent::MouseMove, to, tree->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &move);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, to);
    // A click mistaken for one on the row would ask to download, and that box needs a moment to
    // come up.
    QTest::qWait(300);
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(isSelected(tree, rowNamed(tree, "remote.txt")));
    QVERIFY(isSelected(tree, rowNamed(tree, "remotedir")));
    QCOMPARE(window.transfers().model()->rowCount(), 0);
}

void TransferDropsTest::modifierClicksOnlySelect_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("modifier");
    QTest::newRow("Ctrl on the remote list") << true << int(Qt::ControlModifier);
    QTest::newRow("Shift on the remote list") << true << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl on the local list") << false << int(Qt::ControlModifier);
    QTest::newRow("Shift on the local list") << false << int(Qt::ShiftModifier);
}

// A file row would ask about a transfer and a folder row would open: with Ctrl or Shift held
// neither happens, the rows are only selected; a plain click still opens.
void TransferDropsTest::modifierClicksOnlySelect()
{
    QFETCH(bool, remote);
    QFETCH(int, modifier);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *tree = remote ? remoteList(&window) : localList(&window);
    const QString file = remote ? "remote.txt" : "local.txt";
    const QString folder = remote ? "inbox" : "target";
    const QStringList rows = rowNames(tree);

    // Besides showing that a plain click asks, this selects the file row, which the click with
    // Shift then extends from and the one with Ctrl adds to.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, pointOnRow(tree, file));
    QVERIFY(answerer.waitForBoxes(1));  // the plain click asks (and is told No)
    answerer.clear();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifier), pointOnRow(tree, folder));
    QTest::qWait(300);
    QVERIFY(answerer.boxes().isEmpty());
    QCOMPARE(rowNames(tree), rows);  // the folder did not open
    // Both ends must be selected: with Ctrl the folder joins the file, with Shift the range runs
    // from one to the other.
    QVERIFY(isSelected(tree, rowNamed(tree, file)));
    QVERIFY(isSelected(tree, rowNamed(tree, folder)));
    QCOMPARE(window.transfers().model()->rowCount(), 0);

    // A plain click on the folder opens it.
    clickRow(tree, rowNamed(tree, folder));
    // The file belongs to the folder shown before, so its row disappearing shows that the other
    // listing has taken over.
    QVERIFY(QTest::qWaitFor([&] { return !hasRow(tree, file); }, 20000));
}

// Two files are already there in each row. Ticking "Apply to all" leaves 1 question for both,
// without it there are 2.
void TransferDropsTest::jobAsksAboutExistingFiles_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("applyToAll");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("skip, for all") << "skipButton" << true << 1 << false;
    QTest::newRow("replace, each asked") << "replaceButton" << false << 2 << true;
}

// A drop into a folder that holds the same names: every existing file is asked about, without
// holding up the window, and "Apply to all" answers for the rest.
void TransferDropsTest::jobAsksAboutExistingFiles()
{
    QFETCH(QString, button);
    QFETCH(bool, applyToAll);
    QFETCH(int, questions);
    QFETCH(bool, replaced);
    // Both files get contents unlike the local ones, so the disk tells afterwards whether they
    // were kept or replaced. One sits in a subfolder, where the question must come up as well.
    QVERIFY(writeFile(m_sshd.home() + "/inbox/local.txt", "old"));
    QVERIFY(QDir().mkpath(m_sshd.home() + "/inbox/localdir"));
    QVERIFY(writeFile(m_sshd.home() + "/inbox/localdir/inner.txt", "old inner"));
    m_sshd.giveToUser(m_sshd.home() + "/inbox");
    MessageBoxAnswerer answerer;
    int asked = 0;
    answerOverwrites(answerer, button, applyToAll, &asked);
    MainWindow window;
    QVERIFY(connect(&window));
    QSignalSpy started(&window.transfers(), &TransferQueue::jobStarted);

    QVERIFY(selectRows(localList(&window), {"local.txt", "localdir"}));
    const std::unique_ptr<QMimeData> dragged(dragDropOf(localList(&window))->mimeDataForSelection());
    QVERIFY(dropOn(remoteList(&window), dragged.get(), pointOnRow(remoteList(&window), "inbox")));
    // Called for its waiting; the request is of no interest here.
    startedJob(started, answerer);
    // The overwrite questions are dialogs of their own and not counted as boxes, so the summary is
    // the only one.
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(asked, questions);
    const QString summary = answerer.boxes().at(0).text;
    // A skipped file is counted separately from those that arrived, hence the two different texts.
    QVERIFY2(summary.contains(replaced ? "2 of 2 files arrived" : "2 files skipped"), qPrintable(summary));
    QCOMPARE(readAll(m_sshd.home() + "/inbox/local.txt"), QByteArray(replaced ? "local file" : "old"));
    QCOMPARE(readAll(m_sshd.home() + "/inbox/localdir/inner.txt"),
             QByteArray(replaced ? "inner local file" : "old inner"));
}

void TransferDropsTest::clickTransferAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("button");
    QTest::newRow("download, skip") << false << "skipButton";
    QTest::newRow("download, replace") << false << "replaceButton";
    QTest::newRow("upload, skip") << true << "skipButton";
    QTest::newRow("upload, replace") << true << "replaceButton";
}

// A click transfer onto an existing file asks first; Skip keeps the file and shows no box.
void TransferDropsTest::clickTransferAsksBeforeReplacing()
{
    QFETCH(bool, upload);
    QFETCH(QString, button);
    const bool replace = button == "replaceButton";
    // A click transfer has no chosen destination: uploads go to Downloads in the remote home,
    // downloads to the local downloads folder.
    const QString target = upload ? m_sshd.home() + "/Downloads/local.txt" : m_env.downloadsPath() + "/remote.txt";
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(writeFile(target, "kept"));
    m_sshd.giveToUser(QFileInfo(target).path());
    MessageBoxAnswerer answerer;
    int asked = 0;
    answerOverwrites(answerer, button, false, &asked);
    MainWindow window;
    QVERIFY(connect(&window));
    QAbstractItemView *tree = upload ? localList(&window) : remoteList(&window);

    // Queued before the click, which brings up the question whether to transfer at all. Without a
    // queued answer it would be told No.
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(tree, rowNamed(tree, upload ? "local.txt" : "remote.txt"));
    if (replace) {
        // The first box is the question about the transfer, the second its result, so the title is
        // read from index 1.
        QVERIFY(answerer.waitForBoxes(2, 30000));
        QCOMPARE(answerer.boxes().at(1).title, upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
    } else {
        // Skipping ends without a box, so the status line is the only sign to wait for.
        QVERIFY(QTest::qWaitFor([&] { return statusText(&window).contains("Skipped"); }, 30000));
        QTest::qWait(200);
        QCOMPARE(answerer.boxes().size(), 1);  // only "Download file…?" / "Upload file…?"
    }
    QCOMPARE(asked, 1);
    QCOMPARE(readAll(target), replace ? QByteArray(upload ? "local file" : "remote file") : QByteArray("kept"));
    // init() does not clear the downloads folders, so the test takes its own file away.
    QFile::remove(target);
}

// Makes a QApplication before the tests run, which the windows here need; a guiless main would not
// do.
QTEST_MAIN(TransferDropsTest)
#include "tst_transferdrops.moc"

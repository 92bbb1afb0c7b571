// Transfers driven through the real window against a real sshd: completion boxes and bars,
// a window that keeps serving events during a large transfer, queued requests, cancel and close.

#include "window/mainwindow.h"
#include "connection/sshworker.h"
#include "messageboxanswerer.h"
#include "transfers/overwritedialog.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

using tarnwick::SshWorker;
using tarnwick::TransferQueue;
using tarnwick::TransferRequest;
using namespace windowtesting;

namespace {

// 512 × 1,048,576 = 536,870,912 bytes, which still fits the 32-bit int that QProgressBar counts
// in.
constexpr qint64 kLargeSize = qint64(512) << 20;  // sparse: costs no disk, takes a few seconds to move

// WriteOnly truncates whatever was at the path, then resize() extends the empty file without
// writing data. The result is false when either the open or the resize fails.
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// Hidden entries are listed as well, so a leftover dot file shows up in the comparisons. A folder
// that does not exist gives an empty list, just like an empty one.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// One environment and one sshd serve the whole run, with the source files placed once; what a test
// delivers goes to the two download folders, which init() clears. Each test builds its own window
// and answerer, so box counts and bar values start afresh.
class TransferWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void downloadAndUploadReachTheirBoxes_data();
    void downloadAndUploadReachTheirBoxes();
    void eventLoopKeepsServingDuringLargeTransfer();
    void twoQuickRequestsRunOneAfterTheOther();
    void endBoxDoesNotHoldTheNextResults();
    void cancelLeavesNothingBehind_data();
    void cancelLeavesNothingBehind();
    void closingDuringTransferIsPrompt();

private:
    // The server's home is on this machine's disk, so the tests read and clean this folder with
    // plain file calls instead of going through SFTP.
    QString remoteDownloads() const { return m_sshd.home() + "/Downloads"; }

    TestEnvironment m_env;
    SshdFixture m_sshd;
};

void TransferWindowTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    // Both sides have a small.bin of 3000 bytes, but filled with 's' here and 'l' locally: the
    // content, not the size, tells which side a delivered file came from.
    QVERIFY(writeFile(m_sshd.home() + "/small.bin", QByteArray(3000, 's')));
    QVERIFY(writeFile(m_sshd.home() + "/empty.bin", QByteArray()));
    QVERIFY(writeFile(m_sshd.home() + "/second.bin", QByteArray(7000, '2')));
    QVERIFY(makeSparseFile(m_sshd.home() + "/large.bin", kLargeSize));
    QVERIFY(QDir().mkpath(remoteDownloads()));
    m_sshd.giveToUser(m_sshd.home());

    QVERIFY(writeFile(m_env.home() + "/small.bin", QByteArray(3000, 'l')));
    QVERIFY(writeFile(m_env.home() + "/empty.bin", QByteArray()));
    QVERIFY(makeSparseFile(m_env.home() + "/large.bin", kLargeSize));
    QVERIFY(trustHost(m_env, m_sshd));
}

// Runs before every test and every data row. The local folder goes entirely, so a test that needs
// it beforehand must make it. On the server only the files go: the folder itself was made and
// handed to the sshd's user once, in initTestCase().
void TransferWindowTest::init()
{
    QDir(m_env.downloadsPath()).removeRecursively();
    for (const QString &name : entriesOf(remoteDownloads()))
        QFile::remove(remoteDownloads() + "/" + name);
}

void TransferWindowTest::downloadAndUploadReachTheirBoxes_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::newRow("download 3000 bytes") << false << "small.bin" << 3000;
    QTest::newRow("upload 3000 bytes") << true << "small.bin" << 3000;
    QTest::newRow("download empty file") << false << "empty.bin" << 0;
    QTest::newRow("upload empty file") << true << "empty.bin" << 0;
}

// Box 0 is the question that the click raises, answered Yes; box 1 reports the result. The bar
// counts bytes here: the 3000-byte rows must end with maximum and value both at 3000.
void TransferWindowTest::downloadAndUploadReachTheirBoxes()
{
    QFETCH(bool, upload);
    QFETCH(QString, name);
    QFETCH(int, size);
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    auto *bar = window.findChild<QProgressBar *>(upload ? "uploadProgressBar" : "downloadProgressBar");

    // Queued before the click, so the answer is already waiting when the question appears.
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(upload ? localList(&window) : remoteList(&window),
             rowNamed(upload ? localList(&window) : remoteList(&window), name));
    QVERIFY(answerer.waitForBoxes(2));
    QCOMPARE(answerer.boxes().at(1).title, upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
    QCOMPARE(answerer.boxes().at(1).text,
             upload ? QStringLiteral("File uploaded successfully!") : QStringLiteral("File downloaded successfully!"));
    if (size > 0) {
        QCOMPARE(bar->maximum(), size);
        QCOMPARE(bar->value(), size);
    } else {
        QCOMPARE(bar->value(), 0);  // an empty file moves no bar
    }
    const QString source = upload ? m_env.home() + "/" + name : m_sshd.home() + "/" + name;
    const QString target = upload ? remoteDownloads() + "/" + name : m_env.downloadsPath() + "/" + name;
    QCOMPARE(readAll(target), readAll(source));
}

void TransferWindowTest::eventLoopKeepsServingDuringLargeTransfer()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    auto *bar = window.findChild<QProgressBar *>("downloadProgressBar");

    // The first tick finds the clock invalid and only starts it; later ticks measure the time
    // since the one before. Ticks at 0, 12 and 1100 ms would give a longest gap of 1088 ms and
    // fail the limit below.
    qint64 longestGapMs = 0;
    int ticks = 0;
    QElapsedTimer sinceTick;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            longestGapMs = std::max(longestGapMs, sinceTick.elapsed());
        sinceTick.start();
        ++ticks;
    });
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "large.bin"));
    // Measuring starts once bytes have moved, which keeps the question box and the start of the
    // transfer out of the gaps.
    QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, 20000));
    timer.start(10);
    QVERIFY(answerer.waitForBoxes(2, 120000));
    timer.stop();
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("File downloaded successfully!"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(QFileInfo(m_env.downloadsPath() + "/large.bin").size(), kLargeSize);
    // The window was never frozen by the transfer: the timer kept firing all along.
    QVERIFY2(ticks > 5, qPrintable(QString::number(ticks)));
    // This limit means something only together with the tick count above: with one tick or none,
    // the longest gap would still be 0 and pass.
    QVERIFY2(longestGapMs < 1000, qPrintable(QString::number(longestGapMs)));
}

void TransferWindowTest::twoQuickRequestsRunOneAfterTheOther()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    // One transfer at a time: the order is read from the progress signals, the second transfer
    // may start only once the first has moved its last byte.
    window.transfers().setStreamCount(1);
    QStringList events;
    const TransferQueue *results = &window.transfers();
    connect(results, &TransferQueue::transferStarted, this,
            [&](const TransferRequest &request) { events << "start " + QFileInfo(request.remotePath).fileName(); });
    connect(results, &TransferQueue::transferProgress, this,
            [&](const TransferRequest &request, qint64 done, qint64 total) {
                // Intermediate progress is dropped, so each transfer should add two entries, its
                // start and its last byte. An overlap would put "start second.bin" ahead of "all
                // bytes large.bin" and fail the comparison.
                if (done == total)
                    events << "all bytes " + QFileInfo(request.remotePath).fileName();
            });

    answerer.queueAnswer(QMessageBox::Yes);
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "large.bin"));
    // The first question must have come up before the second click is made.
    QVERIFY(answerer.waitForBoxes(1));
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "second.bin"));
    // Four boxes: two questions and two results.
    QVERIFY(answerer.waitForBoxes(4, 120000));
    QCOMPARE(events, QStringList({"start large.bin", "all bytes large.bin", "start second.bin", "all bytes second.bin"}));
    QCOMPARE(readAll(m_env.downloadsPath() + "/second.bin"), QByteArray(7000, '2'));
}

// The end-of-transfer box must not run an event loop inside the slot that delivered the result:
// the next queued transfer's results would be handled inside that box, in the middle of the slot.
void TransferWindowTest::endBoxDoesNotHoldTheNextResults()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    // The level at which signals should arrive. A box run with exec() inside a slot adds a loop,
    // so anything delivered during it would record this level plus one.
    const int testLoopLevel = QThread::currentThread()->loopLevel();
    QList<int> levelsSeen;
    const TransferQueue *results = &window.transfers();
    connect(results, &TransferQueue::transferStarted, this,
            [&] { levelsSeen << QThread::currentThread()->loopLevel(); });
    connect(results, &TransferQueue::transferFinished, this,
            [&] { levelsSeen << QThread::currentThread()->loopLevel(); });

    // Queued without a question box, so only the end boxes are shown.
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));
    // The same remote file goes to two local names, so the requests do not compete for one target.
    // The direction keeps its default, and the end boxes' texts confirm a download.
    for (const char *name : {"/one.bin", "/two.bin"}) {
        TransferRequest request;
        request.remotePath = m_sshd.home() + "/second.bin";
        request.localPath = m_env.downloadsPath() + name;
        window.transfers().enqueue(request);
    }
    QVERIFY(answerer.waitForBoxes(2, 60000));
    QCOMPARE(answerer.boxes().at(0).text, QStringLiteral("File downloaded successfully!"));
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("File downloaded successfully!"));
    // Four values, a start and a finish for each of the two transfers. As all must be equal, it
    // does not matter in which order the transfers interleave.
    QCOMPARE(levelsSeen, QList<int>(4, testLoopLevel));
}

void TransferWindowTest::cancelLeavesNothingBehind_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

void TransferWindowTest::cancelLeavesNothingBehind()
{
    QFETCH(bool, upload);
    // An older file of the same name waits at the destination and must survive untouched.
    const QString target = upload ? remoteDownloads() + "/large.bin" : m_env.downloadsPath() + "/large.bin";
    // Needed for the download row, as init() has removed the local folder; the server's folder
    // already exists.
    QDir().mkpath(QFileInfo(target).path());
    QVERIFY(writeFile(target, "the old version"));
    m_sshd.giveToUser(remoteDownloads());

    MessageBoxAnswerer answerer;
    // The click transfer asks before it replaces the older file: the answer is Replace.
    answerer.setOtherModalHandler([](QWidget *widget) {
        if (!qobject_cast<OverwriteDialog *>(widget))
            return false;
        widget->findChild<QPushButton *>(QStringLiteral("replaceButton"))->click();
        return true;
    });
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    auto *bar = window.findChild<QProgressBar *>(upload ? "uploadProgressBar" : "downloadProgressBar");
    auto *cancel = window.findChild<QAbstractButton *>(upload ? "cancelUploadButton" : "cancelDownloadButton");
    QVERIFY(!cancel->isEnabled());

    answerer.queueAnswer(QMessageBox::Yes);
    QAbstractItemView *tree = upload ? localList(&window) : remoteList(&window);
    clickRow(tree, rowNamed(tree, "large.bin"));
    // Waiting for the first bytes makes the cancel strike a transfer under way, with most of the
    // 512 MiB normally still to come.
    QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, 20000));
    QVERIFY(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(answerer.waitForBoxes(2, 30000));
    QCOMPARE(answerer.boxes().at(1).title, QStringLiteral("Error"));
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("Transfer cancelled."));
    QVERIFY(!cancel->isEnabled());
    QCOMPARE(readAll(target), QByteArray("the old version"));
    // The old file must be the only entry, so a partial file under any other name, hidden or not,
    // fails here.
    QCOMPARE(entriesOf(QFileInfo(target).path()), QStringList{"large.bin"});
}

void TransferWindowTest::closingDuringTransferIsPrompt()
{
    MessageBoxAnswerer answerer;
    // Allocated on the heap so that its destruction happens inside the timed stretch: the 3-second
    // limit covers both close() and the destructor.
    auto *window = new MainWindow;
    QVERIFY(connectWindow(window, m_sshd));
    auto *bar = window->findChild<QProgressBar *>("downloadProgressBar");
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(remoteList(window), rowNamed(remoteList(window), "large.bin"));
    QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, 20000));

    QElapsedTimer clock;
    clock.start();
    window->close();
    delete window;
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // Checked after the window is gone: neither a partial large.bin nor a temporary file may
    // remain, whether or not the folder exists.
    QCOMPARE(entriesOf(m_env.downloadsPath()), QStringList());
}

// Supplies a main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TransferWindowTest)
#include "tst_transferwindow.moc"

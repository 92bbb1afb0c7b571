// Signing in with a one-time code, against a server that takes each code once: the window asks
// once, and every transfer after it runs without sending any answer again.

#include "window/mainwindow.h"
#include "fakeeditor.h"
#include "messageboxanswerer.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "onetimecodeserverfixture.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>

using tarnwick::TransferJobRequest;
using tarnwick::TransferQueue;
using tarnwick::TransferRequest;
using namespace windowtesting;

namespace {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(int(size), Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

constexpr qint64 kLargeSize = qint64(200) << 20;
constexpr int kFolderFiles = 200;
// A folder job of many small files and a few large ones, each large one past the size that
// goes side by side.
constexpr int kManySmallFiles = 2000;
constexpr int kManyLargeFiles = 3;
constexpr qint64 kManyLargeSize = qint64(3) << 20;

// Makes `count` small files of their own bytes in `folder`.
bool writeSmallFiles(const QString &folder, int count, quint32 seed)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i)
        if (!writeFile(folder + QString("/small%1.bin").arg(i), randomBytes(1000 + (i % 50) * 40, seed + i)))
            return false;
    return true;
}

// A large file of random MiB blocks, written a block at a time.
bool writeLargeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qint64 done = 0; done < size; done += 1 << 20)
        if (file.write(randomBytes(std::min<qint64>(1 << 20, size - done), quint32(done >> 20) + 7)) < 0)
            return false;
    return true;
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Every file below `from` has its twin below `to`, with the same bytes.
bool sameTree(const QString &from, const QString &to)
{
    const QStringList names = QDir(from).entryList(QDir::Files);
    return !names.isEmpty() && names == QDir(to).entryList(QDir::Files)
           && std::all_of(names.begin(), names.end(),
                          [&](const QString &name) { return readAll(from + "/" + name) == readAll(to + "/" + name); });
}

// The boxes that report a result, not the questions before a transfer.
QStringList resultTexts(const MessageBoxAnswerer &answerer)
{
    QStringList texts;
    for (const SeenBox &box : answerer.boxes())
        if (box.icon != QMessageBox::Question)
            texts.append(box.text);
    return texts;
}

// Types a fresh code into every code prompt the window shows, and counts them.
class CodeTyper
{
public:
    CodeTyper(MessageBoxAnswerer &boxes, OneTimeCodeServerFixture &server) : m_server(server)
    {
        boxes.setOtherModalHandler([this](QWidget *widget) { return answer(widget); });
    }
    int promptsSeen() const { return m_prompts; }

private:
    bool answer(QWidget *widget)
    {
        auto *dialog = qobject_cast<QDialog *>(widget);
        auto *field = dialog ? dialog->findChild<QLineEdit *>("promptField0") : nullptr;
        if (!field)
            return false;
        ++m_prompts;
        field->setText(m_server.freshCode());
        dialog->accept();
        return true;
    }

    OneTimeCodeServerFixture &m_server;
    int m_prompts = 0;
};

} // namespace

class OneTimeCodeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void clickDownloadsSendNoAnswerAgain();
    void queuedTransfersArriveWithOneAnswer_data();
    void queuedTransfersArriveWithOneAnswer();
    void listingDuringTransfersShowsRows();
    void listingDuringFolderJobShowsRows();
    void connectDuringFolderJobAsksBeforeItEnds();
    void cancelsStayApart_data();
    void cancelsStayApart();
    void cancelledFolderJobEnds_data();
    void cancelledFolderJobEnds();
    void lostSessionAsksOnceAtConnect();
    void borrowedConnectionRefusesListings();
    void editedFileIsCheckedAndUploadedWithOneAnswer();
    void refusedChannelsLeaveFewerStreams_data();
    void refusedChannelsLeaveFewerStreams();
    void passwordSignInKeepsItsConnections_data();
    void passwordSignInKeepsItsConnections();

private:
    QString largeRemote() const { return m_server.homeOnDisk() + "/large.bin"; }
    bool connectWithCode(MainWindow &window);
    bool listingWorks(MainWindow &window);
    // Puts a download of the server's large file into the queue, to `name` in the Downloads folder.
    quint64 enqueueLargeDownload(TransferQueue &queue, const QString &name);

    TestEnvironment m_env;
    OneTimeCodeServerFixture m_server;
};

void OneTimeCodeTest::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    QVERIFY(m_server.appendKnownHostsLineTo(m_env.knownHostsPath()));
    QVERIFY(writeFile(m_server.homeOnDisk() + "/first.bin", randomBytes(300000, 1)));
    QVERIFY(writeFile(m_server.homeOnDisk() + "/second.bin", randomBytes(200000, 2)));
    QVERIFY(QDir().mkpath(m_server.homeOnDisk() + "/folder"));
    for (int i = 0; i < kFolderFiles; ++i)
        QVERIFY(writeFile(m_server.homeOnDisk() + QString("/folder/file%1.bin").arg(i), randomBytes(4000 + i, 100 + i)));
    QVERIFY(writeLargeFile(largeRemote(), kLargeSize));
    QVERIFY(writeSmallFiles(m_server.homeOnDisk() + "/many", kManySmallFiles, 1000));
    for (int i = 0; i < kManyLargeFiles; ++i)
        QVERIFY(writeLargeFile(m_server.homeOnDisk() + QString("/many/large%1.bin").arg(i), kManyLargeSize));
}

void OneTimeCodeTest::init()
{
    QDir(m_env.downloadsPath()).removeRecursively();
}

bool OneTimeCodeTest::connectWithCode(MainWindow &window)
{
    window.show();
    fillLogin(&window, m_server);
    clickConnect(&window);
    return waitForRemoteListing(&window, m_server.home() + "/");
}

// A listing of the folder of 200 files asked for now gets all its rows.
quint64 OneTimeCodeTest::enqueueLargeDownload(TransferQueue &queue, const QString &name)
{
    QDir().mkpath(m_env.downloadsPath());
    TransferRequest request;
    request.remotePath = m_server.home() + "/large.bin";
    request.localPath = m_env.downloadsPath() + "/" + name;
    return queue.enqueue(request);
}

bool OneTimeCodeTest::listingWorks(MainWindow &window)
{
    auto *connection = window.findChild<tarnwick::RemoteConnection *>();
    if (!connection)
        return false;
    QSignalSpy listed(connection->worker(), &tarnwick::SshWorker::directoryListed);
    const quint64 id = connection->listDirectory(m_server.home() + "/folder");
    const auto ours = [&] {
        for (const QList<QVariant> &arguments : listed)
            if (arguments.at(0).value<tarnwick::RemoteListing>().id == id)
                return true;
        return false;
    };
    if (!QTest::qWaitFor(ours, 60000))
        return false;
    for (const QList<QVariant> &arguments : listed) {
        const auto listing = arguments.at(0).value<tarnwick::RemoteListing>();
        if (listing.id == id)
            return listing.opened && !listing.connectionLost && listing.entryCount == kFolderFiles + 2;
    }
    return false;
}

// Two clicks, each a transfer of its own: both arrive, and the server saw one answer only.
void OneTimeCodeTest::clickDownloadsSendNoAnswerAgain()
{
    const int acceptedBefore = m_server.answersAccepted();
    const int refusedBefore = m_server.answersRefused();
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    QCOMPARE(codes.promptsSeen(), 1);

    for (const char *name : {"first.bin", "second.bin"}) {
        answerer.queueAnswer(QMessageBox::Yes);
        clickRow(remoteList(&window), rowNamed(remoteList(&window), name));
        QVERIFY(answerer.waitForBoxes(answerer.boxes().size() + 1));
    }
    QVERIFY(answerer.waitForBoxes(4, 60000));
    QCOMPARE(resultTexts(answerer), QStringList(2, QStringLiteral("File downloaded successfully!")));
    for (const char *name : {"/first.bin", "/second.bin"})
        QCOMPARE(readAll(m_env.downloadsPath() + name), readAll(m_server.homeOnDisk() + name));
    QCOMPARE(codes.promptsSeen(), 1);
    QCOMPARE(m_server.answersAccepted() - acceptedBefore, 1);
    QCOMPARE(m_server.answersRefused() - refusedBefore, 0);
}

void OneTimeCodeTest::queuedTransfersArriveWithOneAnswer_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder job of 200 files") << "folder" << true;
    QTest::newRow("a 200 MiB file in ranges") << "large.bin" << false;
}

void OneTimeCodeTest::queuedTransfersArriveWithOneAnswer()
{
    QFETCH(QString, source);
    QFETCH(bool, folder);
    const int acceptedBefore = m_server.answersAccepted();
    const int refusedBefore = m_server.answersRefused();
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    TransferQueue &queue = window.transfers();
    QSignalSpy files(&queue, &TransferQueue::transferFinished);
    QSignalSpy jobs(&queue, &TransferQueue::jobFinished);
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));
    const QString target = m_env.downloadsPath() + "/" + source;
    if (folder) {
        TransferJobRequest job;
        job.direction = TransferRequest::Direction::Download;
        job.sources = {m_server.home() + "/" + source};
        job.destinationFolder = m_env.downloadsPath();
        queue.enqueue(job);
        QVERIFY(QTest::qWaitFor([&] { return jobs.size() == 1; }, 120000));
        QVERIFY(sameTree(m_server.homeOnDisk() + "/" + source, target));
    } else {
        TransferRequest request;
        request.remotePath = m_server.home() + "/" + source;
        request.localPath = target;
        queue.enqueue(request);
        QVERIFY(QTest::qWaitFor([&] { return files.size() == 1; }, 180000));
        QCOMPARE(digestOf(target), digestOf(largeRemote()));
    }
    QVERIFY(queue.borrowsSession());
    QCOMPARE(codes.promptsSeen(), 1);
    QCOMPARE(m_server.answersAccepted() - acceptedBefore, 1);
    QCOMPARE(m_server.answersRefused() - refusedBefore, 0);
}

// Two large downloads run over the signed-in session; a listing asked for meanwhile gets its
// rows while they still run. The time to the first rows is printed (the bound is 200 ms on
// loopback), the test asserts only that they come before the transfers end.
void OneTimeCodeTest::listingDuringTransfersShowsRows()
{
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    TransferQueue &queue = window.transfers();
    QSignalSpy finished(&queue, &TransferQueue::transferFinished);
    QSignalSpy progress(&queue, &TransferQueue::transferProgress);
    for (const char *name : {"one.bin", "two.bin"})
        enqueueLargeDownload(queue, name);
    QVERIFY(QTest::qWaitFor([&] { return progress.size() > 4; }, 60000));

    auto *connection = window.findChild<tarnwick::RemoteConnection *>();
    QVERIFY(connection);
    QList<qint64> firstRowsMs;
    for (int listing = 0; listing < 5 && finished.isEmpty(); ++listing) {
        QSignalSpy rows(connection->worker(), &tarnwick::SshWorker::directoryRows);
        QElapsedTimer clock;
        clock.start();
        connection->listDirectory(m_server.home() + "/folder");
        QVERIFY(QTest::qWaitFor([&] { return !rows.isEmpty(); }, 30000));
        firstRowsMs.append(clock.elapsed());
        connection->rowsShown();
        QTest::qWait(300);
    }
    qInfo() << "first rows of a listing during two large downloads, ms:" << firstRowsMs;
    QVERIFY(!firstRowsMs.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, 240000));
    for (const char *name : {"/one.bin", "/two.bin"})
        QCOMPARE(digestOf(m_env.downloadsPath() + name), digestOf(largeRemote()));
}

// A folder job of 2,000 small files and a few large ones runs on the signed-in session in
// batches: listings asked for while it runs get their rows before it ends, and the job's
// files and counts come out as from one run. The time to the first rows is printed.
void OneTimeCodeTest::listingDuringFolderJobShowsRows()
{
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    TransferQueue &queue = window.transfers();
    QSignalSpy jobs(&queue, &TransferQueue::jobFinished);
    QSignalSpy progress(&queue, &TransferQueue::jobProgress);
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));
    TransferJobRequest job;
    job.direction = TransferRequest::Direction::Download;
    job.sources = {m_server.home() + "/many"};
    job.destinationFolder = m_env.downloadsPath();
    queue.enqueue(job);
    QVERIFY(QTest::qWaitFor(
        [&] { return !progress.isEmpty() && progress.last().at(0).value<tarnwick::TransferJobProgress>().filesDone > 0; },
        60000));

    auto *connection = window.findChild<tarnwick::RemoteConnection *>();
    QVERIFY(connection);
    QList<qint64> firstRowsMs;
    int listingsBeforeTheEnd = 0;
    for (int listing = 0; listing < 5 && jobs.isEmpty(); ++listing) {
        QSignalSpy rows(connection->worker(), &tarnwick::SshWorker::directoryRows);
        QElapsedTimer clock;
        clock.start();
        connection->listDirectory(m_server.home() + "/folder");
        QVERIFY(QTest::qWaitFor([&] { return !rows.isEmpty() || !jobs.isEmpty(); }, 120000));
        if (!rows.isEmpty() && jobs.isEmpty()) {
            firstRowsMs.append(clock.elapsed());
            ++listingsBeforeTheEnd;
        }
        QVERIFY(QTest::qWaitFor([&] { return !rows.isEmpty(); }, 30000));
        connection->rowsShown();
        QTest::qWait(200);
    }
    qInfo() << "first rows of a listing during a folder job of" << kManySmallFiles << "small files, ms:"
            << firstRowsMs;
    QVERIFY2(listingsBeforeTheEnd > 0, "every listing waited for the end of the folder job");

    QVERIFY(QTest::qWaitFor([&] { return jobs.size() == 1; }, 240000));
    const auto result = jobs.first().at(0).value<tarnwick::TransferJobResult>();
    QVERIFY(result.succeeded());
    QCOMPARE(result.filesDone, qint64(kManySmallFiles + kManyLargeFiles));
    QCOMPARE(result.filesTotal, qint64(kManySmallFiles + kManyLargeFiles));
    QVERIFY(sameTree(m_server.homeOnDisk() + "/many", m_env.downloadsPath() + "/many"));
    QVERIFY(queue.borrowsSession());
    QCOMPARE(codes.promptsSeen(), 1);
}

// Connect pressed while a folder job runs on the signed-in session signs in again between two
// of its batches: the new code is asked for before the job ends, and the job goes on over
// the new session to arrive whole.
void OneTimeCodeTest::connectDuringFolderJobAsksBeforeItEnds()
{
    const int acceptedBefore = m_server.answersAccepted();
    const int refusedBefore = m_server.answersRefused();
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    TransferQueue &queue = window.transfers();
    QSignalSpy jobs(&queue, &TransferQueue::jobFinished);
    QSignalSpy progress(&queue, &TransferQueue::jobProgress);
    int promptsAtJobEnd = -1;
    connect(&queue, &TransferQueue::jobFinished, this, [&] { promptsAtJobEnd = codes.promptsSeen(); });
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));
    TransferJobRequest job;
    job.direction = TransferRequest::Direction::Download;
    job.sources = {m_server.home() + "/many"};
    job.destinationFolder = m_env.downloadsPath();
    queue.enqueue(job);
    QVERIFY(QTest::qWaitFor(
        [&] { return !progress.isEmpty() && progress.last().at(0).value<tarnwick::TransferJobProgress>().filesDone > 0; },
        60000));

    answerer.queueAnswer(QMessageBox::Yes);  // connect again while connected
    clickConnect(&window);
    QVERIFY(QTest::qWaitFor([&] { return jobs.size() == 1; }, 240000));
    QCOMPARE(promptsAtJobEnd, 2);
    const auto result = jobs.first().at(0).value<tarnwick::TransferJobResult>();
    QVERIFY(result.succeeded());
    QVERIFY(sameTree(m_server.homeOnDisk() + "/many", m_env.downloadsPath() + "/many"));
    QCOMPARE(m_server.answersAccepted() - acceptedBefore, 2);
    QCOMPARE(m_server.answersRefused() - refusedBefore, 0);
}

void OneTimeCodeTest::cancelsStayApart_data()
{
    QTest::addColumn<bool>("cancelTransfer");
    QTest::addColumn<bool>("deleteRunning");
    QTest::newRow("the transfer, the delete queued") << true << false;
    QTest::newRow("the transfer, the delete running") << true << true;
    QTest::newRow("the delete while queued") << false << false;
    QTest::newRow("the delete while running") << false << true;
}

// A large download runs on the signed-in session and a delete of a large folder is asked for
// on the window's connection: cancelling one of them leaves the other to end as it would.
void OneTimeCodeTest::cancelsStayApart()
{
    QFETCH(bool, cancelTransfer);
    QFETCH(bool, deleteRunning);
    const QString doomed = m_server.homeOnDisk() + "/doomed";
    QDir(doomed).removeRecursively();
    QVERIFY(writeSmallFiles(doomed, kManySmallFiles, 5000));

    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    TransferQueue &queue = window.transfers();
    QSignalSpy finished(&queue, &TransferQueue::transferFinished);
    QSignalSpy progress(&queue, &TransferQueue::transferProgress);
    const quint64 id = enqueueLargeDownload(queue, QStringLiteral("large.bin"));
    QVERIFY(QTest::qWaitFor([&] { return progress.size() > 4; }, 60000));
    QVERIFY(finished.isEmpty());

    auto *connection = window.findChild<tarnwick::RemoteConnection *>();
    QVERIFY(connection);
    QSignalSpy deleteProgress(connection->worker(), &tarnwick::SshWorker::fileOperationProgress);
    QSignalSpy deleted(connection->worker(), &tarnwick::SshWorker::fileOperationFinished);
    tarnwick::RemoteFileRequest removal;
    removal.kind = tarnwick::RemoteFileRequest::Kind::Delete;
    removal.paths = {m_server.home() + "/doomed"};
    removal = connection->fileOperation(removal);
    if (deleteRunning)
        QVERIFY(QTest::qWaitFor([&] { return !deleteProgress.isEmpty() || !deleted.isEmpty(); }, 60000));
    QVERIFY(deleted.isEmpty());
    if (cancelTransfer)
        queue.cancel(id);
    else
        connection->cancelFileOperation(removal.id);

    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1 && deleted.size() == 1; }, 240000));
    const auto outcome = finished.first().at(0).value<tarnwick::TransferOutcome>();
    const auto removed = deleted.first().at(0).value<tarnwick::RemoteFileResult>();
    if (cancelTransfer) {
        QCOMPARE(outcome.failure, tarnwick::TransferOutcome::Failure::Cancelled);
        QCOMPARE(queue.item(id)->state, TransferQueue::State::Cancelled);
        QVERIFY(removed.succeeded);
        QCOMPARE(removed.files, qint64(kManySmallFiles));
        QVERIFY(!QFileInfo::exists(doomed));
    } else {
        QCOMPARE(removed.problem, tarnwick::RemoteFileResult::Problem::Cancelled);
        QVERIFY(removed.files < kManySmallFiles);
        QVERIFY(QFileInfo::exists(doomed));
        QVERIFY(outcome.succeeded());
        QCOMPARE(queue.item(id)->state, TransferQueue::State::Done);
        QCOMPARE(digestOf(m_env.downloadsPath() + "/large.bin"), digestOf(largeRemote()));
    }
    QVERIFY(connection->isConnected());
    QCOMPARE(codes.promptsSeen(), 1);
}

// Where in a folder job's life on the signed-in session its Cancel comes.
enum class CancelPoint { BeforeItRuns, DuringTheWalk, BetweenBatches, AtOverwriteQuestion, WhileReconnecting };
Q_DECLARE_METATYPE(CancelPoint)

void OneTimeCodeTest::cancelledFolderJobEnds_data()
{
    QTest::addColumn<CancelPoint>("point");
    QTest::newRow("before the connection thread starts it") << CancelPoint::BeforeItRuns;
    QTest::newRow("during the folder walk") << CancelPoint::DuringTheWalk;
    QTest::newRow("between or inside its batches") << CancelPoint::BetweenBatches;
    QTest::newRow("while an overwrite question is open") << CancelPoint::AtOverwriteQuestion;
    QTest::newRow("while it waits for the session again") << CancelPoint::WhileReconnecting;
}

// A folder job of 2,000 files on the signed-in session, cancelled at each point of its life:
// it always ends, once, as cancelled, short of its files, and the next listing works.
void OneTimeCodeTest::cancelledFolderJobEnds()
{
    QFETCH(CancelPoint, point);
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    TransferQueue &queue = window.transfers();
    auto *connection = window.findChild<tarnwick::RemoteConnection *>();
    QVERIFY(connection);
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));

    if (point == CancelPoint::BeforeItRuns) {
        // A transfer first, so that a stream is ready and the job starts the moment it is queued.
        QSignalSpy files(&queue, &TransferQueue::transferFinished);
        TransferRequest first;
        first.remotePath = m_server.home() + "/first.bin";
        first.localPath = m_env.downloadsPath() + "/first.bin";
        queue.enqueue(first);
        QVERIFY(QTest::qWaitFor([&] { return files.size() == 1; }, 60000));
    }
    if (point == CancelPoint::AtOverwriteQuestion) {
        QVERIFY(QDir().mkpath(m_env.downloadsPath() + "/many"));
        QVERIFY(writeFile(m_env.downloadsPath() + "/many/small0.bin", "already here"));
    }

    QSignalSpy jobs(&queue, &TransferQueue::jobFinished);
    QSignalSpy progress(&queue, &TransferQueue::jobProgress);
    QSignalSpy questions(&queue, &TransferQueue::overwriteQuestion);
    TransferJobRequest job;
    job.direction = TransferRequest::Direction::Download;
    job.sources = {m_server.home() + "/many"};
    job.destinationFolder = m_env.downloadsPath();

    quint64 id = 0;
    QSignalSpy deleted(connection->worker(), &tarnwick::SshWorker::fileOperationFinished);
    if (point == CancelPoint::BeforeItRuns) {
        // A delete keeps the window's connection thread busy, so the job waits there behind it.
        const QString doomed = m_server.homeOnDisk() + "/doomed";
        QDir(doomed).removeRecursively();
        QVERIFY(writeSmallFiles(doomed, kManySmallFiles, 5000));
        QSignalSpy deleteProgress(connection->worker(), &tarnwick::SshWorker::fileOperationProgress);
        tarnwick::RemoteFileRequest removal;
        removal.kind = tarnwick::RemoteFileRequest::Kind::Delete;
        removal.paths = {m_server.home() + "/doomed"};
        connection->fileOperation(removal);
        QVERIFY(QTest::qWaitFor([&] { return !deleteProgress.isEmpty() || !deleted.isEmpty(); }, 60000));
        connect(&queue, &TransferQueue::jobStarted, this, [&] { queue.cancel(id); });
        id = queue.enqueue(job);
    } else {
        id = queue.enqueue(job);
        const auto filesDone = [&] {
            return progress.isEmpty() ? 0 : progress.last().at(0).value<tarnwick::TransferJobProgress>().filesDone;
        };
        switch (point) {
        case CancelPoint::DuringTheWalk:
            QVERIFY(QTest::qWaitFor([&] { return !progress.isEmpty() || !jobs.isEmpty(); }, 60000));
            break;
        case CancelPoint::AtOverwriteQuestion:
            QVERIFY(QTest::qWaitFor([&] { return !questions.isEmpty(); }, 60000));
            break;
        default:
            QVERIFY(QTest::qWaitFor([&] { return filesDone() > 0; }, 60000));
            break;
        }
        if (point == CancelPoint::WhileReconnecting) {
            m_server.dropConnections();
            QVERIFY(QTest::qWaitFor([&] { return queue.item(id)->state == TransferQueue::State::Reconnecting; },
                                    60000));
        }
        QVERIFY(jobs.isEmpty());
        queue.cancel(id);
    }

    QVERIFY2(QTest::qWaitFor([&] { return !jobs.isEmpty(); }, 120000), "the cancelled job never ended");
    const auto result = jobs.first().at(0).value<tarnwick::TransferJobResult>();
    QVERIFY(result.cancelled);
    QVERIFY(!result.succeeded());
    QVERIFY(result.filesDone < kManySmallFiles + kManyLargeFiles);
    QCOMPARE(queue.item(id)->state, TransferQueue::State::Cancelled);

    if (point == CancelPoint::WhileReconnecting) {
        QVERIFY(QTest::qWaitFor([&] { return !connection->isConnected(); }, 30000));
        clickConnect(&window);
        QVERIFY(waitForRemoteListing(&window, m_server.home() + "/"));
        QCOMPARE(codes.promptsSeen(), 2);
    }
    if (point == CancelPoint::BeforeItRuns)
        QVERIFY(QTest::qWaitFor([&] { return !deleted.isEmpty(); }, 120000));
    QVERIFY(listingWorks(window));
    // The job stays ended: nothing of it comes back, even over a new session.
    QTest::qWait(500);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(queue.item(id)->state, TransferQueue::State::Cancelled);
}

// The server cuts the session under a large download: the transfer pauses, the next Connect
// asks for one new code, and the download goes on to arrive whole.
void OneTimeCodeTest::lostSessionAsksOnceAtConnect()
{
    const int acceptedBefore = m_server.answersAccepted();
    const int refusedBefore = m_server.answersRefused();
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    TransferQueue &queue = window.transfers();
    QSignalSpy finished(&queue, &TransferQueue::transferFinished);
    QSignalSpy progress(&queue, &TransferQueue::transferProgress);
    const quint64 id = enqueueLargeDownload(queue, QStringLiteral("large.bin"));
    QVERIFY(QTest::qWaitFor([&] { return progress.size() > 4; }, 60000));

    m_server.dropConnections();
    auto *connection = window.findChild<tarnwick::RemoteConnection *>();
    QVERIFY(QTest::qWaitFor([&] { return !connection->isConnected(); }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return queue.item(id)->detail == "Connection lost: paused until the next Connect"; }, 30000));
    QVERIFY(finished.isEmpty());
    QCOMPARE(codes.promptsSeen(), 1);

    clickConnect(&window);
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, 180000));
    QCOMPARE(codes.promptsSeen(), 2);
    QCOMPARE(digestOf(m_env.downloadsPath() + "/large.bin"), digestOf(largeRemote()));
    QCOMPARE(m_server.answersAccepted() - acceptedBefore, 2);
    QCOMPARE(m_server.answersRefused() - refusedBefore, 0);
}

// A file opened for editing: the server's file is checked before the upload over the window's
// own session (this server runs no commands, so its size and date decide), and the save goes up
// over the borrowed channels, all with the one code typed at Connect.
void OneTimeCodeTest::editedFileIsCheckedAndUploadedWithOneAnswer()
{
    const int acceptedBefore = m_server.answersAccepted();
    QVERIFY(writeFile(m_server.homeOnDisk() + "/notes.txt", "opened\n"));
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("replace", "saved with one code\n").toUtf8());
    const auto unsetApplication = qScopeGuard([] { qunsetenv("TARNWICK_EDIT_APPLICATION"); });
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "notes.txt"));
    QVERIFY(QTest::qWaitFor([&] { return readAll(m_server.homeOnDisk() + "/notes.txt") == "saved with one code\n"; },
                            60000));
    QCOMPARE(codes.promptsSeen(), 1);
    QCOMPARE(m_server.answersAccepted() - acceptedBefore, 1);
    QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).text));
}

// A connection over a channel of the window's session moves files only: a listing asked of it
// is refused plainly (no crash on the session it does not own), and the window lists on.
void OneTimeCodeTest::borrowedConnectionRefusesListings()
{
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    tarnwick::RemoteConnection borrowed(&window.connection());
    QSignalSpy connected(borrowed.worker(), &tarnwick::SshWorker::connected);
    borrowed.connectToServer({});  // a borrower takes the lender's session, not a login
    QVERIFY(QTest::qWaitFor([&] { return connected.size() == 1; }, 60000));
    QSignalSpy listed(borrowed.worker(), &tarnwick::SshWorker::directoryListed);
    const quint64 id = borrowed.listDirectory(m_server.home() + "/folder");
    QVERIFY(QTest::qWaitFor([&] { return listed.size() == 1; }, 60000));
    const auto listing = listed.first().at(0).value<tarnwick::RemoteListing>();
    QCOMPARE(listing.id, id);
    QVERIFY(!listing.opened);
    QVERIFY(!listing.connectionLost);
    QVERIFY(listingWorks(window));
}

void OneTimeCodeTest::refusedChannelsLeaveFewerStreams_data()
{
    QTest::addColumn<int>("maxSessions");
    QTest::addColumn<int>("granted");
    // The window holds two session channels (its SFTP channel and the listing's own); one stream
    // is always there.
    QTest::newRow("four sessions: two more channels") << 4 << 2;
    QTest::newRow("one session: the window's own channel") << 1 << 1;
}

// A server that refuses channels of the signed-in session gets fewer streams; the panel's
// setting says how many, and a file in ranges still arrives whole over them.
void OneTimeCodeTest::refusedChannelsLeaveFewerStreams()
{
    QFETCH(int, maxSessions);
    QFETCH(int, granted);
    OneTimeCodeServerFixture server;
    OneTimeCodeServerFixture::Options options;
    options.maxSessions = maxSessions;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    QVERIFY(server.appendKnownHostsLineTo(m_env.knownHostsPath()));
    QVERIFY(QFile::copy(largeRemote(), server.homeOnDisk() + "/large.bin"));

    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, server);
    MainWindow window;
    window.show();
    fillLogin(&window, server);
    clickConnect(&window);
    QVERIFY(waitForRemoteListing(&window, server.home() + "/"));
    TransferQueue &queue = window.transfers();
    queue.setStreamCount(TransferQueue::kMostStreams);
    queue.setRangeRamp(false);
    window.showTransfers();
    QSignalSpy finished(&queue, &TransferQueue::transferFinished);
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));
    TransferRequest request;
    request.remotePath = server.home() + "/large.bin";
    request.localPath = m_env.downloadsPath() + "/refused.bin";
    queue.enqueue(request);
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, 180000));
    QCOMPARE(digestOf(request.localPath), digestOf(largeRemote()));
    QCOMPARE(queue.grantedChannels(), granted);
    QVERIFY(server.sessionsRefused() > 0);
    auto *label = window.findChild<QLabel *>("grantedChannelsLabel");
    QVERIFY(label);
    QCOMPARE(label->text(), granted == 1 ? QStringLiteral("The server granted 1 channel")
                                         : QStringLiteral("The server granted %1 channels").arg(granted));
    QCOMPARE(server.answersAccepted(), 1);
    QCOMPARE(server.answersRefused(), 0);
}

void OneTimeCodeTest::passwordSignInKeepsItsConnections_data()
{
    QTest::addColumn<int>("maxSessions");
    QTest::newRow("OpenSSH's default") << 0;
    QTest::newRow("MaxSessions 1") << 1;
}

// A password can sign in again: the queue keeps its own connections, whatever the server
// allows per connection.
void OneTimeCodeTest::passwordSignInKeepsItsConnections()
{
    QFETCH(int, maxSessions);
    SshdFixture sshd;
    SshdFixture::Options options;
    options.maxSessions = maxSessions;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(trustHost(m_env, sshd));
    QVERIFY(writeFile(sshd.home() + "/small.bin", randomBytes(50000, 9)));
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, sshd));
    answerer.queueAnswer(QMessageBox::Yes);
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "small.bin"));
    QVERIFY(answerer.waitForBoxes(2, 60000));
    QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("File downloaded successfully!"));
    QCOMPARE(readAll(m_env.downloadsPath() + "/small.bin"), readAll(sshd.home() + "/small.bin"));
    QVERIFY(!window.transfers().borrowsSession());
    QVERIFY(window.transfers().connectedStreams() >= 1);
}

QTEST_MAIN(OneTimeCodeTest)
#include "tst_onetimecode.moc"

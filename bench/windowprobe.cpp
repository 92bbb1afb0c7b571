/*
 * Measures how the real window behaves while it connects, opens a remote folder and transfers
 * files, one at a time or many at once. Connecting comes first, since the click-driven runs look
 * up their row by name in a list the window has already filled. Single transfers go through a row
 * click and an answered question box, while the bulk run puts requests straight into the window's
 * queue. Each run connects handlers to the window's signals, starts the work, then turns the event
 * loop until a flag or count filled in by those handlers shows the end.
 */
#include "windowprobe.h"

#include "window/mainwindow.h"
#include "transfers/transferpanel.h"
#include "queue/transferqueue.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "itemviews.h"
#include "measure.h"
#include "texts/usermessages.h"
#include "sshdfixture.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeView>

namespace bench {

namespace {

// These limits only end a wait that would otherwise go on; a run that reaches one is returned as
// not ok, so its time is no measurement.
constexpr int kConnectTimeoutMs = 60000;
constexpr int kTransferTimeoutMs = 30 * 60 * 1000;
constexpr int kManyTransfersTimeoutMs = 20 * 60 * 1000;
constexpr int kFolderListingTimeoutMs = 15 * 60 * 1000;
const QByteArray kConnectionThreadName = "ssh-connection";  // RemoteConnection names its threads so

// The window trusts only hosts in its known_hosts, and a relay is another port of the same host.
bool trustHostAtPort(const SshdFixture &sshd, quint16 port)
{
    const QString knownHosts = QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh"));
    QFile file(knownHosts);
    const QByteArray line = QStringLiteral("[%1]:%2 ").arg(sshd.host()).arg(port).toUtf8() + sshd.hostPublicKeyLine()
                            + "\n";
    // Append keeps the entries already there, so a second call for the same port adds the same
    // line again. A short write counts as failure.
    return file.open(QIODevice::Append) && file.write(line) == line.size();
}

} // namespace

using tarnwick::SshWorker;
using tarnwick::TransferOutcome;
using tarnwick::TransferRequest;

WindowProbe::WindowProbe() : m_window(std::make_unique<MainWindow>()) {}

// Defined here because unique_ptr needs the complete MainWindow to delete it, and the header only
// declares the class.
WindowProbe::~WindowProbe() = default;

QAbstractItemView *WindowProbe::remoteList() const
{
    return views::remoteList(m_window.get());
}

QAbstractItemView *WindowProbe::localList() const
{
    return views::localList(m_window.get());
}

bool WindowProbe::connectTo(const SshdFixture &sshd, QString *error)
{
    return connectThrough(sshd, sshd.port(), error);
}

bool WindowProbe::connectThrough(const SshdFixture &sshd, quint16 port, QString *error)
{
    // The entry has to be in known_hosts before the Connect click below. The server's own port
    // gets no entry here.
    if (port != sshd.port() && !trustHostAtPort(sshd, port)) {
        *error = QStringLiteral("cannot trust the relay's port in known_hosts");
        return false;
    }
    m_window->show();
    windowtesting::fillLogin(m_window.get(), sshd.host(), sshd.user(), sshd.password(), port);
    windowtesting::clickConnect(m_window.get());
    // Connected means the remote list shows the account's home and the local list has at least one
    // row, so an empty local folder would run into the timeout.
    const bool listed = runEventLoopUntil(
        [&] { return views::listsFolder(remoteList(), sshd.home()) && views::rowCount(localList()) > 0; },
        kConnectTimeoutMs);
    if (!listed)
        *error = QStringLiteral("the window did not connect and list both trees");
    return listed;
}

// `rows` is the least number of rows that counts as fully listed, and `name` must be a row of the
// folder now on show.
FolderListingRun WindowProbe::openRemoteFolder(const QString &name, int rows)
{
    FolderListingRun result;
    QAbstractItemView *list = remoteList();
    const QModelIndex row = views::rowNamed(list, name);
    if (!row.isValid()) {
        result.error = QStringLiteral("no row named ") + name;
        return result;
    }
    // Read before the click, because the index belongs to the listing that the click replaces.
    const QString folder = row.data(views::kPathRole).toString();
    // Queued to this thread like the window's own slots.
    bool listed = false;
    QObject context;
    QObject::connect(m_window->connection().worker(), &SshWorker::directoryListed, &context,
                     [&](const tarnwick::RemoteListing &listing) {
                         // Once set, the flag stays set when other listings follow. With the name
                         // "big", "/home/u/big" matches and "/home/u/notbig" does not, thanks to
                         // the slash.
                         listed = listed || listing.path.endsWith(QLatin1Char('/') + name);
                     });
    QElapsedTimer clock;
    clock.start();
    views::clickRow(list, row);
    // The signal alone does not show that the view has its rows, and the row count alone could
    // still be that of the folder being left, so all three must hold.
    result.ok = runEventLoopUntil([&] { return listed && views::rowCount(list) >= rows && views::listsFolder(list, folder); },
                                  kFolderListingTimeoutMs);
    // After a timeout this is the time spent waiting, and the row count below tells how far the
    // list got.
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.rows = views::rowCount(list);
    if (!result.ok)
        result.error = QStringLiteral("the window listed %1 rows of %2, not %3").arg(result.rows).arg(folder).arg(rows);
    return result;
}

WindowRun WindowProbe::download(const QString &remoteName)
{
    return transferByClick(remoteList(), remoteName);
}

WindowRun WindowProbe::upload(const QString &localName)
{
    return transferByClick(localList(), localName);
}

// The pause meter runs from the transfer's start to its last progress report; the success box
// the window shows after that is a dialog of its own, not a pause in the transfer.
WindowRun WindowProbe::transferByClick(QAbstractItemView *list, const QString &rowName)
{
    WindowRun result;
    const QModelIndex row = views::rowNamed(list, rowName);
    if (!row.isValid()) {
        result.error = QStringLiteral("no row named ") + rowName;
        return result;
    }
    EventLoopGapMeter gaps;
    QElapsedTimer clock;
    bool finished = false;
    // Declared after the locals the handlers capture by reference, so it is destroyed first and
    // takes the connections with it before those locals go.
    QObject context;
    const tarnwick::TransferQueue *results = &m_window->transfers();
    QObject::connect(results, &tarnwick::TransferQueue::transferStarted, &context, [&] {
        gaps.start();
        clock.start();
    });
    QObject::connect(results, &tarnwick::TransferQueue::transferProgress, &context,
                     [&](const TransferRequest &, qint64 done, qint64 total) {
                         // The first report with done equal to total stops the meter; the
                         // isRunning check keeps a repeated one from overwriting the time.
                         if (done == total && gaps.isRunning()) {
                             gaps.stop();
                             result.seconds = double(clock.nsecsElapsed()) / 1e9;
                         }
                     });
    QObject::connect(results, &tarnwick::TransferQueue::transferFinished, &context, [&](const TransferOutcome &outcome) {
                         // Reached with the meter still running when no report came to the full
                         // size, as when a transfer breaks off; the time then ends at this signal.
                         if (gaps.isRunning()) {
                             gaps.stop();
                             result.seconds = double(clock.nsecsElapsed()) / 1e9;
                         }
                         result.ok = outcome.succeeded();
                         result.error = tarnwick::transferErrorText(outcome);
                         finished = true;
                     });
    m_answerer.clear();
    // Queued before the click, so the answer is ready when the window asks its question.
    m_answerer.queueAnswer(QMessageBox::Yes);
    views::clickRow(list, row);
    if (!runEventLoopUntil([&] { return finished; }, kTransferTimeoutMs) && result.error.isEmpty())
        result.error = QStringLiteral("the window's transfer did not finish");
    // Two boxes belong to a successful run, the question and the success box. The wait comes after
    // the timing has ended and adds nothing to it.
    m_answerer.waitForBoxes(2);
    result.maxEventLoopGapMs = gaps.maxGapMs();
    return result;
}

} // namespace bench

namespace bench {

// The pause meter runs from just before the first enqueue (queueing thousands at once is part of
// what the window does) to the last finished signal.
PanelRun WindowProbe::downloadMany(const QString &remotePath, const QStringList &localPaths)
{
    PanelRun result;
    tarnwick::TransferQueue &queue = m_window->transfers();
    TransferPanel *panel = m_window->showTransfers();
    // A single transfer ends with a box because a person clicked for it; 2,000 of them would
    // measure the making of 2,000 windows, not the panel. This probe's window shows no more
    // end boxes from here on.
    QObject::disconnect(&queue, &tarnwick::TransferQueue::transferFinished, m_window.get(), nullptr);
    queue.clearFinished();
    closeResultBoxes();
    m_answerer.clear();
    const int total = int(localPaths.size());
    int finished = 0;
    QObject context;
    QObject::connect(&queue, &tarnwick::TransferQueue::transferFinished, &context, [&](const TransferOutcome &outcome) {
        // Failures count as finished too, otherwise one failed transfer would hold the wait below
        // until its timeout. Only the first failure's text is kept.
        ++finished;
        if (!outcome.succeeded()) {
            ++result.failed;
            if (result.error.isEmpty())
                result.error = tarnwick::transferErrorText(outcome);
        }
    });
    EventLoopGapMeter gaps;
    QElapsedTimer clock;
    // CPU readings are running totals, so the run's share is a difference: 1.5 s before and 4.0 s
    // after give 2.5 s.
    const double guiCpuBefore = mainThreadCpuSeconds();
    const double connectionCpuBefore = threadCpuSeconds(kConnectionThreadName);
    gaps.start();
    clock.start();
    for (const QString &localPath : localPaths) {
        TransferRequest request;
        request.direction = TransferRequest::Direction::Download;
        request.remotePath = remotePath;
        request.localPath = localPath;
        queue.enqueue(request);
    }
    // Read from the clock that keeps running, so `seconds` includes this part as well; 12,500,000
    // ns give 12.5 ms.
    result.enqueueMs = double(clock.nsecsElapsed()) / 1e6;
    const bool done = runEventLoopUntil([&] { return finished == total; }, kManyTransfersTimeoutMs);
    // Stopped before the rows are counted and boxes closed, which would otherwise show up as a
    // pause.
    gaps.stop();
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.maxEventLoopGapMs = gaps.maxGapMs();
    result.guiThreadCpuSeconds = mainThreadCpuSeconds() - guiCpuBefore;
    result.connectionThreadsCpuSeconds = threadCpuSeconds(kConnectionThreadName) - connectionCpuBefore;
    result.panelRows = panel->view()->model()->rowCount();
    result.resultBoxes = int(m_answerer.boxes().size()) + closeResultBoxes();
    m_answerer.clear();
    // On a timeout this replaces the text of an earlier failure, while `failed` keeps its count.
    if (!done)
        result.error = QStringLiteral("%1 of %2 transfers finished in time").arg(finished).arg(total);
    result.ok = done && result.failed == 0;
    return result;
}

// The window puts up a box for every finished transfer; the answerer closes one per poll, the
// rest are closed here and counted.
int WindowProbe::closeResultBoxes()
{
    int closed = 0;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        // Closed boxes can stay among the top-level widgets while hidden, so only visible ones are
        // closed and counted.
        if (box && box->isVisible()) {
            box->close();
            ++closed;
        }
    }
    return closed;
}

} // namespace bench

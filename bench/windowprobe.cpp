#include "windowprobe.h"

#include "window/mainwindow.h"
#include "transfers/transferpanel.h"
#include "queue/transferqueue.h"
#include "measure.h"
#include "texts/usermessages.h"
#include "sshdfixture.h"
#include "windowtesting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <QAbstractItemView>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kTransferTimeoutMs = 30 * 60 * 1000;
constexpr int kManyTransfersTimeoutMs = 20 * 60 * 1000;
const QByteArray kConnectionThreadName = "ssh-connection";  // RemoteConnection names its threads so
bool listsFolder(QAbstractItemView *list, const QString &folder)
{
    const QModelIndex first = windowtesting::rowAt(list, 0);
    if (!first.isValid())
        return false;
    const QString path = windowtesting::pathOf(first);
    return path.startsWith(folder + '/') && !path.mid(folder.size() + 1).contains('/');
}

} // namespace

using tarnwick::SshWorker;
using tarnwick::TransferOutcome;
using tarnwick::TransferRequest;

WindowProbe::WindowProbe() : m_window(std::make_unique<MainWindow>()) {}

WindowProbe::~WindowProbe() = default;

QAbstractItemView *WindowProbe::remoteTree() const
{
    return windowtesting::remoteList(m_window.get());
}

QAbstractItemView *WindowProbe::localTree() const
{
    return windowtesting::localList(m_window.get());
}

bool WindowProbe::connectTo(const SshdFixture &sshd, QString *error)
{
    m_window->show();
    windowtesting::fillLogin(m_window.get(), sshd);
    windowtesting::clickConnect(m_window.get());
    const bool listed = runEventLoopUntil(
        [&] { return listsFolder(remoteTree(), sshd.home()) && windowtesting::rowCount(localTree()) > 0; },
        kConnectTimeoutMs);
    if (!listed)
        *error = QStringLiteral("the window did not connect and list both trees");
    return listed;
}

WindowRun WindowProbe::download(const QString &remoteName)
{
    return transferByClick(remoteTree(), remoteName);
}

WindowRun WindowProbe::upload(const QString &localName)
{
    return transferByClick(localTree(), localName);
}

// The pause meter runs from the transfer's start to its last progress report; the success box
// the window shows after that is a dialog of its own, not a pause in the transfer.
WindowRun WindowProbe::transferByClick(QAbstractItemView *tree, const QString &rowName)
{
    WindowRun result;
    const QModelIndex row = windowtesting::rowNamed(tree, rowName);
    if (!row.isValid()) {
        result.error = QStringLiteral("no row named ") + rowName;
        return result;
    }
    EventLoopGapMeter gaps;
    QElapsedTimer clock;
    bool finished = false;
    QObject context;
    const tarnwick::TransferQueue *results = &m_window->transfers();
    QObject::connect(results, &tarnwick::TransferQueue::transferStarted, &context, [&] {
        gaps.start();
        clock.start();
    });
    QObject::connect(results, &tarnwick::TransferQueue::transferProgress, &context,
                     [&](const TransferRequest &, qint64 done, qint64 total) {
                         if (done == total && gaps.isRunning()) {
                             gaps.stop();
                             result.seconds = double(clock.nsecsElapsed()) / 1e9;
                         }
                     });
    QObject::connect(results, &tarnwick::TransferQueue::transferFinished, &context, [&](const TransferOutcome &outcome) {
                         if (gaps.isRunning()) {
                             gaps.stop();
                             result.seconds = double(clock.nsecsElapsed()) / 1e9;
                         }
                         result.ok = outcome.succeeded();
                         result.error = tarnwick::transferErrorText(outcome);
                         finished = true;
                     });
    m_answerer.clear();
    m_answerer.queueAnswer(QMessageBox::Yes);
    windowtesting::clickRow(tree, row);
    if (!runEventLoopUntil([&] { return finished; }, kTransferTimeoutMs) && result.error.isEmpty())
        result.error = QStringLiteral("the window's transfer did not finish");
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
        ++finished;
        if (!outcome.succeeded()) {
            ++result.failed;
            if (result.error.isEmpty())
                result.error = tarnwick::transferErrorText(outcome);
        }
    });
    EventLoopGapMeter gaps;
    QElapsedTimer clock;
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
    result.enqueueMs = double(clock.nsecsElapsed()) / 1e6;
    const bool done = runEventLoopUntil([&] { return finished == total; }, kManyTransfersTimeoutMs);
    gaps.stop();
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.maxEventLoopGapMs = gaps.maxGapMs();
    result.guiThreadCpuSeconds = mainThreadCpuSeconds() - guiCpuBefore;
    result.connectionThreadsCpuSeconds = threadCpuSeconds(kConnectionThreadName) - connectionCpuBefore;
    result.panelRows = panel->view()->model()->rowCount();
    result.resultBoxes = int(m_answerer.boxes().size()) + closeResultBoxes();
    m_answerer.clear();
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
        if (box && box->isVisible()) {
            box->close();
            ++closed;
        }
    }
    return closed;
}

} // namespace bench

#include "windowprobe.h"

#include "mainwindow.h"
#include "measure.h"
#include "usermessages.h"
#include "sshdfixture.h"
#include "windowtesting.h"

#include <QElapsedTimer>
#include <QTreeWidget>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kTransferTimeoutMs = 30 * 60 * 1000;
constexpr int kPathRole = Qt::UserRole;

bool listsFolder(QTreeWidget *tree, const QString &folder)
{
    const QTreeWidgetItem *first = tree->topLevelItem(0);
    if (!first)
        return false;
    const QString path = first->data(0, kPathRole).toString();
    return path.startsWith(folder + '/') && !path.mid(folder.size() + 1).contains('/');
}

} // namespace

using tarnwick::SshWorker;
using tarnwick::TransferOutcome;
using tarnwick::TransferRequest;

WindowProbe::WindowProbe() : m_window(std::make_unique<MainWindow>()) {}

WindowProbe::~WindowProbe() = default;

QTreeWidget *WindowProbe::remoteTree() const
{
    return m_window->findChild<QTreeWidget *>(QStringLiteral("remoteFileTree"));
}

QTreeWidget *WindowProbe::localTree() const
{
    return m_window->findChild<QTreeWidget *>(QStringLiteral("localFileTree"));
}

bool WindowProbe::connectTo(const SshdFixture &sshd, QString *error)
{
    m_window->show();
    windowtesting::fillLogin(m_window.get(), sshd);
    windowtesting::clickConnect(m_window.get());
    const bool listed = runEventLoopUntil(
        [&] { return listsFolder(remoteTree(), sshd.home()) && localTree()->topLevelItemCount() > 0; },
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
WindowRun WindowProbe::transferByClick(QTreeWidget *tree, const QString &rowName)
{
    WindowRun result;
    QTreeWidgetItem *row = windowtesting::rowNamed(tree, rowName);
    if (!row) {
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

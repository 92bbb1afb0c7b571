/*
 * Runs the cycle of comparing two folders, marking the panes, offering a plan, carrying it out and
 * comparing again. startComparing hands the roots to m_compareRun, and onCompared stores the
 * result in m_comparison and m_index, from which markFor and applyFilter serve both panes.
 * showPlan turns the comparison into a plan, run starts it when the dialog is accepted, and
 * onSynchronized saves the pair's state and starts the next comparison. m_shownBelow holds where
 * each pane stands under its compared root, local at 0 and remote at 1. While a run is under way,
 * startComparing, showPlan and close return without doing anything.
 */
#include "window/comparefolders.h"

#include "connection/remoteconnection.h"
#include "lists/entrylistmodel.h"
#include "lists/listedentry.h"
#include "queue/transferqueue.h"
#include "sync/comparerun.h"
#include "sync/syncrun.h"
#include "sync/synctexts.h"
#include "window/comparebar.h"
#include "lists/filepane.h"
#include "window/syncplandialog.h"

#include <QAction>
#include <QColor>
#include <QKeySequence>
#include <QWidget>

using namespace tarnwick;

namespace {

// Where the bar sits: in the form's left column, below the sign-in fields, beside the lists.
const QRect kBarPlace(8, 312, 298, 234);

// An invalid colour means no background; markFor turns it into an empty QVariant. Having no
// default label lets a compiler warn when a new CompareState is not handled here.
QColor colourOf(CompareState state)
{
    switch (state) {
    case CompareState::Same: return {};
    case CompareState::OnlyHere:
    case CompareState::OnlyThere: return QColor(225, 205, 255);  // not the selection's blue
    case CompareState::NewerHere:
    case CompareState::NewerThere: return QColor(200, 240, 190);
    case CompareState::Differs: return QColor(255, 225, 170);
    case CompareState::KindDiffers:
    case CompareState::Unreadable:
    case CompareState::NameConflict: return QColor(255, 190, 190);
    }
    return {};
}

} // namespace

// Creates the actions, the bar and the compare run once and connects them for the object's whole
// life. The sync run is left until the first plan is accepted, which is why the code here tests
// m_syncRun before using it.
CompareFolders::CompareFolders(QWidget *form, FilePane *local, FilePane *remote, RemoteConnection *connection,
                               TransferQueue *queue, Hooks hooks)
    : QObject(form),
      m_form(form),
      m_local(local),
      m_remote(remote),
      m_connection(connection),
      m_queue(queue),
      m_hooks(std::move(hooks)),
      m_compareAction(new QAction(syncText(SyncText::CompareFolders), this)),
      m_againAction(new QAction(syncText(SyncText::SynchronizeAgain), this)),
      m_bar(new CompareBar(form)),
      m_compareRun(new CompareRun(connection, this))
{
    m_compareAction->setObjectName(QStringLiteral("compareFoldersAction"));
    m_compareAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    m_againAction->setObjectName(QStringLiteral("synchronizeAgainAction"));
    connect(m_compareAction, &QAction::triggered, this, &CompareFolders::compare);
    connect(m_againAction, &QAction::triggered, this, &CompareFolders::synchronizeAgain);

    // The bar is placed by hand on the form: from x 8 it reaches to 306 and from y 312 to 546.
    m_bar->setGeometry(kBarPlace);
    m_bar->hide();
    connect(m_bar, &CompareBar::closeClicked, this, &CompareFolders::close);
    connect(m_bar, &CompareBar::compareAgainClicked, this, &CompareFolders::compare);
    // Compares the same two roots again under the new rule, even if the panes have moved on since.
    // Before the first result there is nothing to repeat.
    connect(m_bar, &CompareBar::sameByChanged, this, [this] {
        if (m_comparison)
            startComparing(m_comparison->localRoot, m_comparison->remoteRoot);
    });
    connect(m_bar, &CompareBar::differencesOnlyToggled, this, &CompareFolders::applyFilter);
    connect(m_bar, &CompareBar::modeChosen, this, &CompareFolders::showPlan);
    connect(m_bar, &CompareBar::pauseClicked, this, &CompareFolders::togglePause);
    // A lambda because m_syncRun does not exist yet when this connection is made.
    connect(m_bar, &CompareBar::cancelClicked, this, [this] {
        if (m_syncRun)
            m_syncRun->cancel();
    });

    connect(m_compareRun, &CompareRun::stage, m_bar, &CompareBar::setSummary);
    connect(m_compareRun, &CompareRun::finished, this, &CompareFolders::onCompared);
    connect(m_compareRun, &CompareRun::failed, this, &CompareFolders::onCompareFailed);

    markPane(local, true);
    markPane(remote, false);
}

CompareFolders::~CompareFolders() = default;

// False until a first run was made; after that the sync run itself answers.
bool CompareFolders::runsTransfer(quint64 id) const
{
    return m_syncRun && m_syncRun->runsTransfer(id);
}

// Hooks one pane up for good: its model asks markFor for marks, and each finished listing goes to
// paneListed. The local flag picks the root and the slot in m_shownBelow, so it must fit the pane.
void CompareFolders::markPane(FilePane *pane, bool local)
{
    pane->model()->setMarkFunction([this, local](const ListedEntry &entry, int role) {
        return markFor(local, entry.name().toString(), role);
    });
    if (local)
        connect(pane, &FilePane::localListed, this, [this, pane] { paneListed(pane, true); });
    else
        connect(pane, &FilePane::remoteListed, this, [this, pane] { paneListed(pane, false); });
}

void CompareFolders::paneListed(FilePane *pane, bool local)
{
    if (!m_comparison)
        return;
    // Must be renewed before marksChanged and applyFilter, as both work from it. No value means
    // the pane gets neither marks nor filter; an empty string stands for the compared root itself.
    m_shownBelow[local ? 0 : 1] = ComparisonIndex::below(local ? m_comparison->localRoot : m_comparison->remoteRoot,
                                                         pane->folder());
    pane->model()->marksChanged();
    applyFilter();
}

QVariant CompareFolders::markFor(bool local, const QString &name, int role) const
{
    const std::optional<QString> &below = m_shownBelow[local ? 0 : 1];
    if (!m_comparison || !below || name == QLatin1String("..") || name == QLatin1String("."))
        return {};
    // With below "docs", the name "a.txt" is looked up as "docs/a.txt"; with below empty it is
    // just "a.txt", without a leading slash.
    const QString path = below->isEmpty() ? name : *below + QLatin1Char('/') + name;
    const ComparedEntry *entry = m_index.entry(path);
    if (!entry)
        return {};
    // A folder present on both sides is Same even if a file inside differs. Such a folder gets
    // grey and its own tooltip, so that the difference below it can be noticed from here.
    const bool holds = entry->state == CompareState::Same && m_index.holdsDifferences(path);
    if (role == Qt::BackgroundRole) {
        const QColor colour = holds ? QColor(235, 235, 235) : colourOf(entry->state);
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    if (role == Qt::ToolTipRole) {
        if (holds)
            return tr("%1: the folder is on both sides; something in it differs").arg(compareStateName(entry->state));
        return QStringLiteral("%1: %2").arg(compareStateName(entry->state),
                                           compareStateReason(*entry, m_comparison->options));
    }
    return {};
}

// A pane's names are limited only if there is a comparison, the box is checked and the pane stands
// under its root. Otherwise nullptr takes the limit away, so a pane that leaves the compared
// folders lists everything again.
void CompareFolders::applyFilter()
{
    const bool on = m_comparison && m_bar->differencesOnly();
    for (int side = 0; side < 2; ++side) {
        FilePane *pane = side == 0 ? m_local : m_remote;
        const std::optional<QString> &below = m_shownBelow[side];
        pane->model()->setOnlyNames(on && below ? m_index.differingNames(*below) : nullptr);
    }
}

// The comparison and both places go first and the models are told last: when they ask for marks
// again, markFor already finds nothing and answers empty.
void CompareFolders::clearMarks()
{
    m_comparison.reset();
    m_index = ComparisonIndex();
    m_shownBelow[0].reset();
    m_shownBelow[1].reset();
    m_local->model()->setOnlyNames(nullptr);
    m_remote->model()->setOnlyNames(nullptr);
    m_local->model()->marksChanged();
    m_remote->model()->marksChanged();
}

// Takes the folders from the hooks at this moment, so Compare Again follows the user into other
// folders, unlike a change of the "same" rule, which keeps the old roots.
void CompareFolders::compare()
{
    const QString remote = m_hooks.remoteFolder();
    if (remote.isEmpty() || !m_connection || !m_connection->isConnected()) {
        m_hooks.showNotice(syncText(SyncText::NotConnected));
        return;
    }
    // Drops an offer left by synchronizeAgain, so a comparison asked for by hand does not end in a
    // plan dialog.
    m_offerAfterCompare.reset();
    startComparing(m_hooks.localFolder(), remote);
}

// The way in for every comparison. The old result and its marks stay in place until onCompared
// replaces them. The bar is set to comparing before the start, so that the handlers that set it
// back come after.
void CompareFolders::startComparing(const QString &local, const QString &remote)
{
    if (m_syncRun && m_syncRun->isRunning())
        return;
    m_bar->show();
    m_bar->raise();
    m_bar->setComparing(true);
    m_compareRun->start(local, remote, m_bar->sameBy());
}

void CompareFolders::onCompared(const Comparison &comparison)
{
    // Comparison and index are replaced together and before the panes are marked, since markFor
    // looks up names in one and reads options from the other.
    m_comparison = comparison;
    m_index = ComparisonIndex(comparison);
    m_bar->setComparing(false);
    m_bar->setSummary(comparisonSummary(comparison));
    paneListed(m_local, true);
    paneListed(m_remote, false);
    emit compared();
    if (m_offerAfterCompare) {
        // The mode is copied out and the offer cleared before the dialog opens; otherwise the next
        // comparison, such as the one after the run, would offer the plan again.
        const SyncMode mode = *m_offerAfterCompare;
        m_offerAfterCompare.reset();
        showPlan(mode);
    }
}

// The bar shows the reason and is usable again. An earlier comparison, if there is one, stays with
// its marks, but a waiting offer is dropped, since its plan would rest on other data.
void CompareFolders::onCompareFailed(const QString &why)
{
    m_bar->setComparing(false);
    m_bar->setSummary(why);
    m_offerAfterCompare.reset();
}

void CompareFolders::close()
{
    if (m_syncRun && m_syncRun->isRunning())
        return;  // a run under way keeps its bar: Cancel first
    // Stopped before the marks are cleared, as a result arriving later would bring them back.
    m_compareRun->cancel();
    m_bar->hide();
    clearMarks();
}

// Needs a finished comparison. The state remembered for this account and pair of roots goes into
// the plan; a pair not stored yet starts with an empty PairState.
void CompareFolders::showPlan(SyncMode mode)
{
    if (!m_comparison || (m_syncRun && m_syncRun->isRunning()))
        return;
    const QString account = m_hooks.account();
    const auto pair = m_pairs.find(account, m_comparison->localRoot, m_comparison->remoteRoot);
    const SyncPlan plan = makeSyncPlan(*m_comparison, mode, pair ? pair->state : PairState());
    if (m_planDialog)
        m_planDialog->deleteLater();
    m_planDialog = new SyncPlanDialog(plan, m_form->window());
    m_planDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The plan is captured by value, so what runs is the plan that was shown, and it does not
    // depend on the dialog, which deletes itself on closing.
    connect(m_planDialog, &QDialog::accepted, this, [this, plan] { run(plan); });
    m_planDialog->open();
}

void CompareFolders::run(const SyncPlan &plan)
{
    if (!m_connection || !m_queue)
        return;
    // Made once and used for every later run. Connecting on each start instead would call
    // onSynchronized several times for one report.
    if (!m_syncRun) {
        m_syncRun = new SyncRun(m_connection, m_queue, this);
        connect(m_syncRun, &SyncRun::progress, this, [this](int done, int steps) {
            m_bar->setSummary(syncProgressText(done, steps, m_syncRun->isPaused()));
        });
        connect(m_syncRun, &SyncRun::finished, this, &CompareFolders::onSynchronized);
    }
    // Kept from the start of the run, so that the pair is saved under the account it ran for,
    // whatever the hook answers at the end.
    m_runAccount = m_hooks.account();
    m_bar->setRunning(true);
    m_bar->setSummary(syncProgressText(0, int(plan.actions.size()), false));
    m_syncRun->start(plan);
}

// One button for both directions. The bar is told the state read back from the run, so its text
// follows what the run reports.
void CompareFolders::togglePause()
{
    if (!m_syncRun || !m_syncRun->isRunning())
        return;
    if (m_syncRun->isPaused())
        m_syncRun->resume();
    else
        m_syncRun->pause();
    m_bar->setRunning(true, m_syncRun->isPaused());
}

void CompareFolders::onSynchronized(const SyncReport &report)
{
    m_bar->setRunning(false);
    const UserMessage message = syncReportMessage(report);
    // Keeps the first two lines: "a\nb\nc" becomes "a\nb". The whole message goes to showResult
    // below.
    m_bar->setSummary(message.text.section(QLatin1Char('\n'), 0, 1));
    if (m_comparison) {
        SyncPairStore::Pair pair;
        pair.account = m_runAccount;
        pair.localRoot = m_comparison->localRoot;
        pair.remoteRoot = m_comparison->remoteRoot;
        pair.mode = m_syncRun->plan().mode;
        // Looked up before save, because the new state builds on the one stored earlier together
        // with the steps in report.done. A failed save brings a notice, and the rest goes on.
        const auto before = m_pairs.find(pair.account, pair.localRoot, pair.remoteRoot);
        pair.state = pairStateAfter(*m_comparison, report.done, before ? before->state : PairState());
        QString error;
        if (!m_pairs.save(pair, &error))
            m_hooks.showNotice(tr("The synchronized pair could not be remembered: %1").arg(error));
    }
    emit synchronized(report);
    m_hooks.showResult(message);
    m_hooks.refreshLists();
    // Comes last, since its result replaces the m_comparison used above to save the pair. Without
    // a connection the old marks stay.
    if (m_comparison && m_connection && m_connection->isConnected())
        startComparing(m_comparison->localRoot, m_comparison->remoteRoot);
}

// Repeats the pair last stored for this account: its roots come from the store, not from the
// panes. The mode waits in m_offerAfterCompare until onCompared opens the plan, so nothing is
// transferred before the user accepts it.
void CompareFolders::synchronizeAgain()
{
    if (!m_connection || !m_connection->isConnected()) {
        m_hooks.showNotice(syncText(SyncText::NotConnected));
        return;
    }
    const auto last = m_pairs.last(m_hooks.account());
    if (!last) {
        m_hooks.showNotice(syncText(SyncText::NothingSynchronizedYet));
        return;
    }
    m_offerAfterCompare = last->mode;
    startComparing(last->localRoot, last->remoteRoot);
}

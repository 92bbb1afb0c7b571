#include "lists/backgroundroworder.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QThreadPool>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// The rows' places, sorted by their keys. Once cancelled, every comparison says "not less",
// which ends each of the sort's loops at once; the result is then thrown away.
QList<int> sortedPlaces(const QList<RemoteEntry> &keys, const EntryOrder &order,
                        const std::shared_ptr<std::atomic_bool> &cancelled)
{
    QList<int> places(keys.size());
    std::iota(places.begin(), places.end(), 0);
    std::stable_sort(places.begin(), places.end(), [&](int left, int right) {
        return !cancelled->load(std::memory_order_relaxed) && entryLessThan(keys[left], keys[right], order);
    });
    return places;
}

// The window's thread, painting and taking input meanwhile, comes first: the ordering thread runs
// at nice 10, a tenth of a normal thread's share when the cores are busy. (Qt's IdlePriority is
// SCHED_IDLE, which a loaded machine starves for minutes; and an unprivileged thread cannot take
// its niceness back, hence a pool of its own.)
QThreadPool *orderingPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, made, [made] { made->waitForDone(); });
        return made;
    }();
    return pool;
}

QList<int> sortedPlacesNicely(const QList<RemoteEntry> &keys, const EntryOrder &order,
                              const std::shared_ptr<std::atomic_bool> &cancelled)
{
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
    return sortedPlaces(keys, order, cancelled);
}

} // namespace

BackgroundRowOrder::BackgroundRowOrder(QTreeWidget *tree, KeyOf keyOf)
    : QObject(tree), m_tree(tree), m_keyOf(std::move(keyOf))
{
    m_nextStep.setSingleShot(true);
    m_nextStep.setInterval(0);
    // Any change of the rows makes a sort of the old rows useless.
    QAbstractItemModel *model = tree->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &BackgroundRowOrder::onListChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &BackgroundRowOrder::onListChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &BackgroundRowOrder::onListChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &BackgroundRowOrder::onListChanged);
}

BackgroundRowOrder::~BackgroundRowOrder()
{
    stop();
}

void BackgroundRowOrder::start(const EntryOrder &order)
{
    stop();
    m_order = order;
    m_stage = Stage::Gathering;
    m_keys.reserve(m_tree->topLevelItemCount());
    m_nextStep.disconnect();
    connect(&m_nextStep, &QTimer::timeout, this, &BackgroundRowOrder::gatherSome);
    // Not on the spot: the caller's turn (the end of a listing) has its own work.
    m_nextStep.start();
}

void BackgroundRowOrder::gatherSome()
{
    const QTreeWidgetItem *root = m_tree->invisibleRootItem();
    const int end = std::min(root->childCount(), int(m_keys.size()) + kKeysPerTurn);
    for (int row = int(m_keys.size()); row < end; ++row)
        m_keys.append(m_keyOf(root->child(row)));
    if (m_keys.size() < root->childCount()) {
        m_nextStep.start();
        return;
    }
    m_stage = Stage::Sorting;
    m_cancelled = std::make_shared<std::atomic_bool>(false);
    m_watcher = new QFutureWatcher<QList<int>>(this);
    connect(m_watcher, &QFutureWatcher<QList<int>>::finished, this, &BackgroundRowOrder::onSorted);
    m_watcher->setFuture(
        QtConcurrent::run(orderingPool(), sortedPlacesNicely, std::exchange(m_keys, {}), m_order, m_cancelled));
}

// Taking the rows out and laying the list out each cost the whole list, so every step gets a
// turn of its own, the rows go back a slice per turn, and the list is not painted in between.
void BackgroundRowOrder::onSorted()
{
    const QList<int> places = m_watcher->result();
    m_watcher->deleteLater();
    m_watcher = nullptr;
    m_cancelled.reset();
    if (places.size() != m_tree->topLevelItemCount()) {
        finish();
        return;
    }
    m_stage = Stage::PuttingBack;
    m_tree->setUpdatesEnabled(false);
    m_moving = true;
    const QList<QTreeWidgetItem *> taken = m_tree->invisibleRootItem()->takeChildren();
    m_moving = false;
    m_takenRows.reserve(taken.size());
    for (int place : places)
        m_takenRows.append(taken.at(place));
    m_rowsPutBack = 0;
    m_nextStep.disconnect();
    connect(&m_nextStep, &QTimer::timeout, this, &BackgroundRowOrder::putBackSome);
    m_nextStep.start();
}

void BackgroundRowOrder::putBackSome()
{
    const qsizetype count = std::min<qsizetype>(kRowsPutBackPerTurn, m_takenRows.size() - m_rowsPutBack);
    m_moving = true;
    m_tree->addTopLevelItems(m_takenRows.mid(m_rowsPutBack, count));
    m_moving = false;
    m_rowsPutBack += count;
    if (m_rowsPutBack == m_takenRows.size()) {
        m_takenRows.clear();
        m_rowsPutBack = 0;
        // The tree lays its rows out in a turn of its own before it is painted again.
        m_nextStep.disconnect();
        connect(&m_nextStep, &QTimer::timeout, this, &BackgroundRowOrder::finish);
    }
    m_nextStep.start();
}

void BackgroundRowOrder::onListChanged()
{
    if (m_stage == Stage::Idle || m_moving)
        return;
    stop();
    emit ended();
}

// A sort's thread owns its keys, so it may run on after this; it only learns to hurry.
void BackgroundRowOrder::stop()
{
    m_nextStep.stop();
    if (m_cancelled)
        m_cancelled->store(true);
    m_cancelled.reset();
    delete m_watcher;
    m_watcher = nullptr;
    m_keys.clear();
    // Rows still out for the move belong to nobody else now.
    qDeleteAll(m_takenRows.cbegin() + m_rowsPutBack, m_takenRows.cend());
    m_takenRows.clear();
    m_rowsPutBack = 0;
    if (m_stage == Stage::PuttingBack)
        m_tree->setUpdatesEnabled(true);
    m_stage = Stage::Idle;
}

void BackgroundRowOrder::finish()
{
    m_tree->setUpdatesEnabled(true);
    m_stage = Stage::Idle;
    emit ended();
}

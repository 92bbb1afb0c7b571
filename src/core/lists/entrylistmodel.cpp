#include "lists/entrylistmodel.h"

#include "base/memorypolicy.h"
#include "lists/namekeys.h"
#include "texts/usermessages.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// The window's thread, painting and taking input meanwhile, comes first: the model's thread runs
// at nice 10, a tenth of a normal thread's share when the cores are busy. (Qt's IdlePriority is
// SCHED_IDLE, which a loaded machine starves for minutes; and an unprivileged thread cannot take
// its niceness back, hence a pool of the model's own.)
void runNicely()
{
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
}

const std::atomic_bool kNeverCancelled{false};

// A list that held this much is worth giving back to the system when it goes.
constexpr qint64 kBytesWorthTrimming = 8 * 1024 * 1024;

qint64 heapBytesOf(const QString &text)
{
    return text.capacity() > 0 ? qint64(sizeof(QArrayData)) + (text.capacity() + 1) * qint64(sizeof(char16_t)) : 0;
}

// Rows as they come from a listing: each with its name and path in strings of their own.
qint64 heapBytesOf(const QList<RemoteEntry> &rows)
{
    qint64 bytes = rows.capacity() * qint64(sizeof(RemoteEntry));
    for (const RemoteEntry &entry : rows)
        bytes += heapBytesOf(entry.name) + heapBytesOf(entry.path);
    return bytes;
}

qint64 heapBytesOf(const QList<int> &list)
{
    return list.capacity() * qint64(sizeof(int));
}

// The arrays a job on the model's thread makes beside the model's own: an order makes the
// entries in their new order and stable_sort's buffer for half of them; every arrangement makes
// each entry's row, and the rows shown where the filter hides some. A job that only filters
// works on the model's order, which is its own once rows were added meanwhile.
qint64 arrangementBytes(qsizetype entries, bool sorts, const RowFilter &filter)
{
    const bool hidesSome = filter.hidesSome();
    const qsizetype arrays = (sorts ? 1 : 0) + 1 + (hidesSome ? 1 : 0);
    const qsizetype sortBuffer = sorts ? (entries + 1) / 2 : entries;
    return (entries * arrays + sortBuffer) * qint64(sizeof(int));
}

} // namespace

// What a job on the model's thread works from: a snapshot of the rows and what to do with them.
struct EntryListModel::Job {
    EntryStore::Snapshot entries;
    std::shared_ptr<NameKeys> keys;
    bool keysOnly = false;  // makes the keys of the rows so far, nothing else
    bool sorts = false;
    EntryOrder order;
    QList<int> entryOrder;  // the order to filter when the job does not sort
    RowFilter filter;
    std::shared_ptr<std::atomic_bool> cancelled;
    quint64 number = 0;
    quint64 rowsVersion = 0;
    quint64 arrangementVersion = 0;
};

struct EntryListModel::JobResult {
    RowArrangement rows;
    qsizetype entriesCovered = 0;
    bool keysOnly = false;
    qsizetype keysMade = 0;
    qint64 keyBytes = 0;
    bool sorted = false;
    bool cancelled = false;
    quint64 number = 0;
    quint64 rowsVersion = 0;
    quint64 arrangementVersion = 0;
};

EntryListModel::EntryListModel(QObject *parent)
    : QAbstractItemModel(parent), m_store(std::make_unique<EntryStore>()), m_keys(std::make_shared<NameKeys>())
{
    m_pool.setMaxThreadCount(1);
    m_pendingTimer.setSingleShot(true);
    m_pendingTimer.setInterval(0);
    connect(&m_pendingTimer, &QTimer::timeout, this, &EntryListModel::takePendingRows);
}

// A job reports back to this object: it must have ended before the object goes.
EntryListModel::~EntryListModel()
{
    if (m_jobCancelled)
        m_jobCancelled->store(true);
    m_pool.waitForDone();
}

void EntryListModel::setIconFunction(IconOf iconOf)
{
    m_iconOf = std::move(iconOf);
    if (!m_shown.isEmpty())
        emit dataChanged(index(0, NameColumn), index(int(m_shown.size()) - 1, NameColumn), {Qt::DecorationRole});
}

// --- Listing --------------------------------------------------------------------------------

void EntryListModel::startListing(const QString &folder)
{
    dropPendingRows();
    m_listingFolder = folder;
    m_listing = true;
    m_replaceOnFirstRows = true;
}

void EntryListModel::addRows(QList<RemoteEntry> &&batch)
{
    if (batch.isEmpty())
        return;
    ++m_rowsVersion;
    if (m_pendingRows.isEmpty())
        m_pendingRows = std::move(batch);
    else
        m_pendingRows.append(std::move(batch));
    m_pendingBytes = heapBytesOf(m_pendingRows);
    if (!m_pendingTimer.isActive())
        m_pendingTimer.start();
    emit bytesHeldChanged();
}

void EntryListModel::finishListing()
{
    takePendingRows();
    if (m_replaceOnFirstRows)
        replaceRows(m_listingFolder);  // no rows came: the folder is empty
    m_listing = false;
    // A short list was kept in order as its rows came; a long one is put in order now.
    m_needsSort = !isShort();
    const bool wasOrdering = m_reportedOrdering;
    arrange();
    if (!isOrdering() && !wasOrdering)
        emit orderApplied();
}

void EntryListModel::resumeListing()
{
    m_listingFolder = m_folder;
    m_listing = true;
    m_replaceOnFirstRows = false;
}

void EntryListModel::clear()
{
    dropPendingRows();
    m_listing = false;
    replaceRows(QString());
    reportOrdering();
}

// Every batch of this turn goes in as one insertion; a short list then takes its order again.
void EntryListModel::takePendingRows()
{
    m_pendingTimer.stop();
    if (m_pendingRows.isEmpty())
        return;
    if (m_replaceOnFirstRows)
        replaceRows(m_listingFolder);
    const QList<RemoteEntry> rows = std::exchange(m_pendingRows, {});
    m_pendingBytes = 0;
    appendRows(rows);
    if (isShort()) {
        arrangeOnTheSpot();
    } else {
        // After its listing, a long list is put in order again; while it is listed, the keys
        // of the new rows are made.
        m_needsSort = m_needsSort || !m_listing;
        arrange();
    }
    emit pendingRowsTaken();
}

void EntryListModel::dropPendingRows()
{
    m_pendingTimer.stop();
    if (m_pendingRows.isEmpty())
        return;
    m_pendingRows.clear();
    m_pendingBytes = 0;
    emit pendingRowsTaken();
    emit bytesHeldChanged();
}

// The old rows are freed on the model's thread: a long list takes a while to free.
void EntryListModel::replaceRows(const QString &folder)
{
    m_replaceOnFirstRows = false;
    // Freed memory of a long list goes back to the system, so that leaving it lowers the
    // process's resident memory and not only the heap's use.
    const bool worthTrimming = bytesHeld() >= kBytesWorthTrimming;
    dropJob();
    m_needsSort = false;
    m_needsFilter = false;
    ++m_rowsVersion;
    beginResetModel();
    std::shared_ptr<EntryStore> oldStore(m_store.release());
    std::shared_ptr<NameKeys> oldKeys = std::exchange(m_keys, std::make_shared<NameKeys>());
    m_keysMade = 0;
    m_keyBytes = 0;
    m_store = std::make_unique<EntryStore>();
    m_entryOrder = {};
    m_shown = {};
    m_folder = folder;
    endResetModel();
    m_pool.start([oldStore, oldKeys, worthTrimming]() mutable {
        oldStore.reset();
        oldKeys.reset();
        if (worthTrimming)
            giveFreedMemoryBack();
    });
    emit countsChanged();
    emit bytesHeldChanged();
}

void EntryListModel::appendRows(const QList<RemoteEntry> &entries)
{
    QList<int> shownEntries;
    shownEntries.reserve(entries.size());
    m_entryOrder.reserve(m_entryOrder.size() + entries.size());
    for (const RemoteEntry &entry : entries) {
        const int entryIndex = int(m_store->count());
        m_store->append(m_folder, entry);
        m_entryOrder.append(entryIndex);
        if (m_filter.shows(m_store->at(entryIndex)))
            shownEntries.append(entryIndex);
    }
    if (!shownEntries.isEmpty()) {
        const int first = int(m_shown.size());
        beginInsertRows(QModelIndex(), first, first + int(shownEntries.size()) - 1);
        m_shown.append(shownEntries);
        endInsertRows();
    }
    emit countsChanged();
    emit bytesHeldChanged();
}

// --- Order and filter -----------------------------------------------------------------------

void EntryListModel::setOrder(const EntryOrder &order)
{
    if (order == m_order)
        return;
    m_order = order;
    ++m_arrangementVersion;
    if (isShort()) {
        arrangeOnTheSpot();
        emit orderApplied();
        return;
    }
    // A long list still being listed is put in order when its listing ends.
    if (!m_listing)
        m_needsSort = true;
    arrange();
}

bool EntryListModel::isOrdering() const
{
    return m_needsSort || (m_jobRunning && m_jobSorts);
}

void EntryListModel::setFilterText(const QString &text)
{
    if (text == m_filter.text)
        return;
    m_filter.text = text;
    ++m_arrangementVersion;
    m_needsFilter = true;
    arrange();
}

void EntryListModel::setShowHidden(bool show)
{
    if (show == m_filter.showHidden)
        return;
    m_filter.showHidden = show;
    ++m_arrangementVersion;
    m_needsFilter = true;
    arrange();
}

void EntryListModel::setOnlyNames(std::shared_ptr<const QSet<QString>> names)
{
    if (names == m_filter.onlyNames)
        return;
    m_filter.onlyNames = std::move(names);
    ++m_arrangementVersion;
    m_needsFilter = true;
    arrange();
}

void EntryListModel::setMarkFunction(MarkOf markOf)
{
    m_markOf = std::move(markOf);
    marksChanged();
}

void EntryListModel::marksChanged()
{
    if (!m_shown.isEmpty())
        emit dataChanged(index(0, NameColumn), index(int(m_shown.size()) - 1, NameColumn),
                         {Qt::BackgroundRole, Qt::ToolTipRole});
}

// What a change asked for: on the spot for a short list, else on the model's thread, one job at
// a time (the next one starts when the running one lands).
void EntryListModel::arrange()
{
    if (isShort()) {
        if (m_needsSort || m_needsFilter)
            arrangeOnTheSpot();
    } else if (!m_jobRunning && (m_needsSort || m_needsFilter)) {
        startJob(false);
    } else if (!m_jobRunning && keysLagBehind()) {
        startJob(true);
    }
    reportOrdering();
}

// While a long list is listed, its keys are made as its rows come: they are part of what the
// rows cost from the start, and the order at the listing's end finds them ready.
bool EntryListModel::keysLagBehind() const
{
    return m_listing && m_keysMade < totalCount();
}

void EntryListModel::arrangeOnTheSpot()
{
    dropJob();
    m_needsSort = false;
    m_needsFilter = false;
    const EntryStore::Snapshot entries = m_store->snapshot();
    NameKeys keys;
    QList<int> order = orderedEntries(entries, keys, m_order, kNeverCancelled);
    applyRows(filteredRows(entries, std::move(order), m_filter, kNeverCancelled), entries.count());
}

void EntryListModel::startJob(bool keysOnly)
{
    auto job = std::make_shared<Job>();
    job->entries = m_store->snapshot();
    job->keys = m_keys;
    job->keysOnly = keysOnly;
    job->sorts = !keysOnly && m_needsSort;
    job->order = m_order;
    if (!keysOnly && !job->sorts)
        job->entryOrder = m_entryOrder;
    job->filter = m_filter;
    job->cancelled = m_jobCancelled = std::make_shared<std::atomic_bool>(false);
    job->number = ++m_jobNumber;
    job->rowsVersion = m_rowsVersion;
    job->arrangementVersion = m_arrangementVersion;
    m_jobSorts = job->sorts;
    m_jobRunning = true;
    m_jobBytes = keysOnly ? 0 : arrangementBytes(job->entries.count(), job->sorts, job->filter);
    if (!keysOnly) {
        // A sort filters its outcome too.
        m_needsSort = false;
        m_needsFilter = false;
    }
    m_pool.start([this, job] {
        runNicely();
        auto result = std::make_shared<JobResult>();
        result->keysOnly = job->keysOnly;
        result->sorted = job->sorts;
        result->number = job->number;
        result->rowsVersion = job->rowsVersion;
        result->arrangementVersion = job->arrangementVersion;
        result->entriesCovered = job->entries.count();
        if (job->keysOnly) {
            job->keys->extendTo(job->entries, *job->cancelled);
        } else {
            QList<int> order = job->sorts ? orderedEntries(job->entries, *job->keys, job->order, *job->cancelled)
                                          : std::move(job->entryOrder);
            if (!job->cancelled->load())
                result->rows = filteredRows(job->entries, std::move(order), job->filter, *job->cancelled);
        }
        result->keysMade = job->keys->count();
        result->keyBytes = job->keys->bytesHeld();
        result->cancelled = job->cancelled->load();
        QMetaObject::invokeMethod(this, [this, result] { landJob(result); }, Qt::QueuedConnection);
    });
    if (m_jobBytes > 0)
        emit bytesHeldChanged();
}

// An outcome fits only the rows and settings it was worked out for. A filter's outcome still
// fits when rows were added since: those were filtered as they came, after the rows it covers.
void EntryListModel::landJob(const std::shared_ptr<JobResult> &result)
{
    if (!m_jobRunning || result->number != m_jobNumber || result->cancelled)
        return;  // a job dropped for rows or settings that are gone
    m_jobRunning = false;
    m_jobCancelled.reset();
    m_jobBytes = 0;
    m_keysMade = result->keysMade;
    m_keyBytes = result->keyBytes;
    const bool settingsMoved = result->arrangementVersion != m_arrangementVersion;
    const bool rowsMoved = result->rowsVersion != m_rowsVersion;
    if (result->keysOnly) {
        // Nothing to apply: the keys are kept for the next order.
    } else if (result->sorted && (settingsMoved || rowsMoved)) {
        // Sorted again, unless a listing still running does that when it ends.
        m_needsSort = !m_listing;
    } else if (!settingsMoved) {
        applyRows(std::move(result->rows), result->entriesCovered);
    }
    arrange();
    emit bytesHeldChanged();
}

// The new rows in one step: layoutAboutToBeChanged, each persistent index moved to its entry's
// new row (or made invalid when the filter hides it), layoutChanged. Entries from
// entriesCovered on came after the outcome was worked out and stay last, as they are.
void EntryListModel::applyRows(RowArrangement &&rows, qsizetype entriesCovered)
{
    qsizetype laterRows = 0;
    while (laterRows < m_shown.size() && m_shown.at(m_shown.size() - 1 - laterRows) >= entriesCovered)
        ++laterRows;
    const qsizetype coveredRows = rows.shown.size();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    const qsizetype firstLaterRow = m_shown.size() - laterRows;
    for (const QModelIndex &index : from) {
        const int entry = m_shown.at(index.row());
        const qsizetype row = entry < entriesCovered ? rows.rowOfEntry.at(entry)
                                                     : coveredRows + (index.row() - firstLaterRow);
        to.append(row < 0 ? QModelIndex() : createIndex(int(row), index.column()));
    }
    if (laterRows > 0) {
        rows.shown.append(m_shown.mid(firstLaterRow));
        rows.order.append(m_entryOrder.mid(entriesCovered));
    }
    const bool countChanged = rows.shown.size() != m_shown.size();
    m_entryOrder = std::move(rows.order);
    m_shown = std::move(rows.shown);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (countChanged)
        emit countsChanged();
}

// A job still running works for rows that changed: it is told to stop, and its outcome is
// thrown away when it lands.
void EntryListModel::dropJob()
{
    if (m_jobCancelled)
        m_jobCancelled->store(true);
    m_jobCancelled.reset();
    m_jobRunning = false;
    m_jobBytes = 0;
    ++m_jobNumber;
}

void EntryListModel::reportOrdering()
{
    const bool ordering = isOrdering();
    if (m_reportedOrdering && !ordering)
        emit orderApplied();
    m_reportedOrdering = ordering;
}

// --- Memory ---------------------------------------------------------------------------------

qint64 EntryListModel::bytesHeld() const
{
    // When every entry shows, the rows on show are the order itself (one array, shared).
    const bool shownIsOrder = m_shown.constData() == m_entryOrder.constData();
    return m_store->bytesHeld() + m_keyBytes + heapBytesOf(m_entryOrder) + (shownIsOrder ? 0 : heapBytesOf(m_shown))
           + m_pendingBytes + m_jobBytes;
}

// --- Rows -----------------------------------------------------------------------------------

int EntryListModel::rowOfName(QStringView name) const
{
    for (qsizetype row = 0; row < m_shown.size(); ++row) {
        if (m_store->at(m_shown.at(row)).name() == name)
            return int(row);
    }
    return -1;
}

QModelIndex EntryListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= m_shown.size() || column < 0 || column >= ColumnCount)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex EntryListModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int EntryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int EntryListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool EntryListModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_shown.isEmpty();
}

QVariant EntryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return QVariant();
    const ListedEntry &entry = entryAt(index.row());
    const auto column = Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case NameColumn:
            return entry.displayNameDiffers() ? entry.displayName() : entry.name().toString();
        case SizeColumn:
            return entry.showsSize() ? humanSize(entry.size()) : QString();
        case ModifiedColumn:
            return modifiedText(entry.modified());
        case PermissionsColumn:
            return permissionsText(entry.permissions());
        case ColumnCount:
            break;
        }
        return QVariant();
    case Qt::BackgroundRole:
        return column == NameColumn && m_markOf ? m_markOf(entry, role) : QVariant();
    case Qt::DecorationRole:
        return column == NameColumn && m_iconOf ? m_iconOf(entry) : QVariant();
    case Qt::ToolTipRole:
        if (column == NameColumn && m_markOf)
            return m_markOf(entry, role);
        return column == SizeColumn && entry.showsSize() ? QVariant(exactSize(entry.size())) : QVariant();
    case Qt::TextAlignmentRole:
        return column == SizeColumn ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case kPathRole:
        return column == NameColumn ? QVariant(entry.pathIn(m_folder)) : QVariant();
    case kIsDirectoryRole:
        return column == NameColumn ? QVariant(entry.isDirectory()) : QVariant();
    case kNameRole:
        return column == NameColumn ? QVariant(entry.name().toString()) : QVariant();
    default:
        return QVariant();
    }
}

QVariant EntryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractItemModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return entryColumnTitles().value(section);
    if (role == Qt::TextAlignmentRole && section == SizeColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags EntryListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

} // namespace tarnwick

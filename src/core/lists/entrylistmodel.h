#pragma once

#include "base/connectiontypes.h"
#include "lists/entryroles.h"
#include "lists/entrystore.h"
#include "lists/listedentry.h"
#include "lists/rowarrangement.h"
#include "texts/entrypresentation.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick {

class NameKeys;

// The rows of one file list for a view: a flat model of four columns (Name, Size, Modified,
// Permissions) over a listing's entries, which it keeps in order and filters. Work that costs
// the whole list (ordering, filtering long lists, freeing a replaced list) runs on a thread of
// the model's own; its outcome lands in one step that keeps the view's selection and current row.
//
// A listing's life: startListing(folder); addRows(batch) as batches come (the model takes all
// batches of one turn of the event loop in one insertion); finishListing(). The old rows stay
// until the first batch of the next listing arrives. Lists of up to kRowsOrderedAsTheyCome rows
// are kept in order as their rows come; longer ones are put in order when their listing ends,
// and whenever rows are added after that; their names' collation keys are made on the model's
// thread while the rows come. A listing that paused goes on with resumeListing().
//
// bytesHeld() is the memory the list holds, counted from the structures that hold it, for a
// listing's memory budget.
//
// Column 0 answers kPathRole (the full path: childPath(folder, stored name), for remote rows in
// remoteString form), kIsDirectoryRole and kNameRole; DecorationRole comes from the icon function.
class EntryListModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, PermissionsColumn, ColumnCount };

    // Up to this many rows, ordering and filtering happen on the spot (a few milliseconds).
    static constexpr int kRowsOrderedAsTheyCome = 2000;

    // What a row shows beside its name (a QIcon in a QVariant); the core has no widgets.
    using IconOf = std::function<QVariant(const ListedEntry &)>;

    explicit EntryListModel(QObject *parent = nullptr);
    ~EntryListModel() override;

    void setIconFunction(IconOf iconOf);

    // --- Listing
    // A listing of folder begins; the rows on show stay until its first batch arrives.
    void startListing(const QString &folder);
    // Rows of the listing (or, after it, rows to add to the list on show). Taken in on the next
    // turn of the event loop, with every other batch of this turn.
    void addRows(QList<RemoteEntry> &&batch);
    // The listing is complete: its last rows go in now, an empty folder's listing clears the
    // list, and a long list is put in order.
    void finishListing();
    // The listing of the rows on show goes on after finishListing() (it paused part-way): rows
    // added now are the listing's, and a long list is put in order again when it finishes.
    void resumeListing();
    // No rows and no folder.
    void clear();
    // The folder of the rows on show (the previous one until a new listing's first batch).
    QString folder() const { return m_folder; }
    bool isListing() const { return m_listing; }
    // The rows on show are the listing's: its first rows went in, the old rows are gone.
    bool showsListingRows() const { return m_listing && !m_replaceOnFirstRows; }

    // --- Order and filter
    void setOrder(const EntryOrder &order);
    EntryOrder order() const { return m_order; }
    // A long list is being put in order on the model's thread.
    bool isOrdering() const;
    // Case-insensitive "name contains" on the display name; empty shows every name.
    void setFilterText(const QString &text);
    QString filterText() const { return m_filter.text; }
    // Whether names starting with "." show (".." and "." always do). On at first.
    void setShowHidden(bool show);
    bool showsHidden() const { return m_filter.showHidden; }
    // Shows only the rows of these names (null: every row), as the other filters allow.
    void setOnlyNames(std::shared_ptr<const QSet<QString>> names);
    bool showsOnlySomeNames() const { return m_filter.onlyNames != nullptr; }

    // What the name column says beyond the entry itself, by role (a comparison's mark: its
    // background and tool tip); an invalid value leaves the role as it is. marksChanged() redraws.
    using MarkOf = std::function<QVariant(const ListedEntry &, int role)>;
    void setMarkFunction(MarkOf markOf);
    void marksChanged();
    // Rows wait to go in, or an order or filter is still being worked out.
    bool isBusy() const { return m_pendingTimer.isActive() || m_jobRunning || m_needsSort || m_needsFilter; }
    qsizetype shownCount() const { return m_shown.size(); }
    qsizetype totalCount() const { return m_store ? m_store->count() : 0; }

    // --- Memory
    // The bytes the list holds now: its entries and their names (EntryStore's blocks), the
    // names' collation keys made so far, the list's order and its rows on show, the rows
    // waiting to go in, and the arrays of the arrangement under way on the model's thread.
    qint64 bytesHeld() const;

    // --- Rows on show (0 <= row < shownCount())
    const ListedEntry &entryAt(int row) const { return m_store->at(m_shown.at(row)); }
    QString pathAt(int row) const { return entryAt(row).pathIn(m_folder); }
    // The row showing the entry of this stored name; -1 when there is none on show. Looks
    // through every row: for single actions, not per row.
    int rowOfName(QStringView name) const;

    // --- QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // The rows stand in the order set: emitted when setOrder() or the end of a listing has put
    // them in order, and when isOrdering() turns false.
    void orderApplied();
    // shownCount() or totalCount() changed.
    void countsChanged();
    // bytesHeld() changed.
    void bytesHeldChanged();
    // The rows given to addRows() so far have gone in (or were dropped with their listing).
    void pendingRowsTaken();

private:
    struct Job;
    struct JobResult;

    void takePendingRows();
    void replaceRows(const QString &folder);
    void appendRows(const QList<RemoteEntry> &entries);
    void arrange();
    void arrangeOnTheSpot();
    void startJob(bool keysOnly);
    bool keysLagBehind() const;
    void dropPendingRows();
    void landJob(const std::shared_ptr<JobResult> &result);
    void applyRows(RowArrangement &&rows, qsizetype entriesCovered);
    void dropJob();
    void reportOrdering();
    bool isShort() const { return totalCount() <= kRowsOrderedAsTheyCome; }

    MarkOf m_markOf;
    IconOf m_iconOf;
    QString m_folder;
    QString m_listingFolder;
    std::unique_ptr<EntryStore> m_store;
    std::shared_ptr<NameKeys> m_keys;  // of m_store's rows; used only on the model's thread
    QList<int> m_entryOrder;           // every entry of m_store in the list's order
    QList<int> m_shown;                // the entries on show, row by row

    QList<RemoteEntry> m_pendingRows;
    qint64 m_pendingBytes = 0;
    QTimer m_pendingTimer;
    bool m_listing = false;
    bool m_replaceOnFirstRows = false;

    EntryOrder m_order;
    RowFilter m_filter;

    // What a change still asks of the model's thread, and what it is doing.
    bool m_needsSort = false;
    bool m_needsFilter = false;
    bool m_jobRunning = false;
    bool m_jobSorts = false;
    qint64 m_jobBytes = 0;        // the arrays of the job under way
    qsizetype m_keysMade = 0;     // of m_keys, when the last job landed
    qint64 m_keyBytes = 0;
    bool m_reportedOrdering = false;
    std::shared_ptr<std::atomic_bool> m_jobCancelled;
    // A job's outcome fits the rows only if these have not moved on since it began.
    quint64 m_jobNumber = 0;
    quint64 m_rowsVersion = 0;
    quint64 m_arrangementVersion = 0;

    QThreadPool m_pool;
};

} // namespace tarnwick

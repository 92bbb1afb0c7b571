#pragma once

#include "base/connectiontypes.h"
#include "lists/listingbudget.h"
#include "texts/entrypresentation.h"

#include <QItemSelection>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class CoveredHeaderView;
class ListKeys;
class ListingPauseBar;
class QLineEdit;
class QSettings;
class QTableView;
class QWidget;
class RowClickGuard;
class TransferDragDrop;

namespace tarnwick {
class EntryListModel;
class ListedEntry;
class LocalFolderReader;
class RemoteConnection;
struct LocalListing;
}

// The desktop's icon for a row: folder, file or link (a QIcon), as the lists show them.
QVariant entryIconOf(const tarnwick::ListedEntry &entry);

// One of the window's two file lists: its rows on an EntryListModel, the table's look, the
// header with the path line, the order (header clicks, order menu, settings), the filter field,
// hidden files, the selection and scroll place kept across changes, keys, clicks and drops, and
// the listing that feeds it (the remote connection's or the local folder reader's). A remote
// listing whose rows reach the list's memory budget (ListingBudget) pauses, and a bar over the
// list's foot offers to go on or stop there.
class FilePane : public QObject
{
    Q_OBJECT
public:
    enum class Side { Local, Remote };

    // The view keeps its object name; the label lies over the view's top (the header's
    // covered part). The settings outlive the pane.
    FilePane(Side side, QTableView *view, const QWidget *coveringLabel, QSettings *settings, QObject *parent);
    ~FilePane() override;

    // The remote pane lists through this connection; call once, before the first listing.
    void setConnection(tarnwick::RemoteConnection *connection);

    Side side() const { return m_side; }
    QTableView *view() const { return m_view; }
    tarnwick::EntryListModel *model() const { return m_model; }
    CoveredHeaderView *header() const { return m_header; }
    TransferDragDrop *drops() const { return m_drops; }
    QLineEdit *filterField() const { return m_filterField; }

    // The folder of the rows on show; empty when none is.
    QString folder() const;
    // The row's entry, by any index of its row.
    QString pathOf(const QModelIndex &row) const;
    QString storedNameOf(const QModelIndex &row) const;  // remote: in remoteString form
    bool isFolderRow(const QModelIndex &row) const;

    // Lists the folder. The same folder listed again keeps the selected names, the current
    // name and the first visible row.
    void list(const QString &folder);
    // Lists the folder with the row of this stored name selected, current and in sight.
    void listSelecting(const QString &folder, const QString &name);
    void refresh();
    void clear();
    // Escape: a remote listing being read stops, its rows so far stay; a paused one stops there.
    void leaveListing();
    // A remote listing that paused at the budget, with the bar's question shown.
    bool isListingPaused() const { return m_paused; }

    // True while the click being delivered only selects (Ctrl or Shift held).
    bool isSelectionClick() const;

    void showFilterField();
    void setShowHidden(bool show);

signals:
    // A plain click on a row, or Enter on the current one: column 0 of the row.
    void rowActivated(const QModelIndex &row);
    void refreshRequested();
    void pathEntered(const QString &path);
    void pathsDropped(const QStringList &paths, const QStringList &names, const QString &folder);
    // The status line: what is under way in this list; waitingOver(text) clears that text.
    void waiting(const QString &text);
    void waitingOver(const QString &text);
    // The pane's listing ended and its rows are in (remote: the shown listing only).
    void remoteListed(const tarnwick::RemoteListing &listing);
    void localListed(const tarnwick::LocalListing &listing);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A row the view keeps in place: its entry and its distance from the viewport's top.
    struct Anchor {
        QPersistentModelIndex row;
        int offset = 0;
    };
    // What a listing of the folder on show brings back once its rows come.
    struct KeptRows {
        QSet<QString> selected;
        QString current;
        QString top;
        int topOffset = 0;
        bool atTop = true;
    };

    void setUpView(const QWidget *coveringLabel);
    void setUpOrdering();
    void setUpFilter();
    void setUpKeys();

    // --- Listing
    void onRemoteRows(const tarnwick::RemoteRows &rows);
    void onRemoteListed(const tarnwick::RemoteListing &listing);
    void onLocalRows(quint64 id, const QString &folder, const QList<tarnwick::RemoteEntry> &rows);
    void onLocalListed(quint64 id, const tarnwick::LocalListing &listing);
    void takeFirstRows(const QString &folder);
    void countDotRows(const QList<tarnwick::RemoteEntry> &rows);
    void finishListing();

    // --- Memory budget of a remote listing
    void ackTakenBatches();
    void onBytesHeldChanged();
    void pauseAtBudget();
    void showPauseBar();
    void placePauseBar();
    void continueListing();
    void stopListingHere();
    void endPause();

    // --- Order
    void setOrder(const tarnwick::EntryOrder &order);
    void orderByColumn(int column);
    void showOrderMenu(const QPoint &pos);
    void reportOrdering();
    void onOrderApplied();

    // --- Filter and path line
    void onFilterEdited(const QString &text);
    void hideFilterField();
    void placeFilterField();
    void showPathLine();

    // --- Keeping the place
    void keepRowsOfRefresh();
    void bringBackRows(int first, int last);
    void endBringingBack();
    void rememberAnchor();
    void restoreAnchor();
    Anchor anchorNow() const;
    void placeRow(const QModelIndex &row, int offset);
    bool isRowVisible(const QModelIndex &row) const;
    void openParentRow();

    Side m_side;
    QTableView *m_view;
    QSettings *m_settings;
    tarnwick::EntryListModel *m_model;
    CoveredHeaderView *m_header = nullptr;
    RowClickGuard *m_clickGuard = nullptr;
    TransferDragDrop *m_drops = nullptr;
    QLineEdit *m_filterField = nullptr;
    tarnwick::RemoteConnection *m_connection = nullptr;
    tarnwick::LocalFolderReader *m_localReader = nullptr;

    quint64 m_shownListing = 0;  // the listing the rows come from or will
    bool m_reading = false;      // it is being read (remote), not ended or paused
    bool m_listingHasRows = false;
    QString m_listingFolder;
    qsizetype m_rowsThisListing = 0;
    qsizetype m_dotRows = 0;     // "." and ".." rows among the rows on show (they always show)
    QString m_orderingText;      // the status line shown while this list is put in order
    QString m_progressText;

    tarnwick::ListingBudget m_budget;
    ListingPauseBar *m_pauseBar = nullptr;  // remote only
    bool m_pauseAsked = false;   // the connection was asked to pause the listing being read
    bool m_paused = false;       // it paused: the bar asks whether to go on
    int m_batchesToAck = 0;      // batches of the shown listing handed to the model, not yet taken in

    bool m_keepOnNextRows = false;  // the listing under way lists the folder on show again
    bool m_bringingBack = false;    // rows of KeptRows are being looked for as they come
    KeptRows m_kept;
    std::optional<KeptRows> m_chosenRow;  // listSelecting's row, until the listing's rows come
    bool m_scrollToCurrent = false;
    Anchor m_keptTop;               // the kept first visible row, once it came
    Anchor m_anchor;                // kept in place across a change of order or filter
    bool m_anchorSet = false;
};

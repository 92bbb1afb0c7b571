#include "lists/filepane.h"

#include "base/remotenames.h"
#include "connection/remoteconnection.h"
#include "lists/coveredheaderview.h"
#include "lists/entrylistmodel.h"
#include "lists/listingpausebar.h"
#include "lists/listkeys.h"
#include "lists/rowclickguard.h"
#include "lists/transferdragdrop.h"
#include "local/localfolderreader.h"
#include "texts/usermessages.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

using namespace tarnwick;

namespace {

using Column = EntryListModel::Column;

// Wide enough at the form's size for a typical entry of each column; the name takes the rest.
constexpr int kColumnWidths[EntryListModel::ColumnCount] = {140, 72, 132, 96};

// Each list's remembered order and whether it shows hidden files, beside the login keys.
QString orderKey(FilePane::Side side)
{
    return side == FilePane::Side::Remote ? QStringLiteral("remoteListOrder") : QStringLiteral("localListOrder");
}

QString showHiddenKey(FilePane::Side side)
{
    return side == FilePane::Side::Remote ? QStringLiteral("remoteShowHidden") : QStringLiteral("localShowHidden");
}

// Without a remembered choice, each list keeps the order it always had: the local one by
// name, the remote one by name, descending.
EntryOrder defaultOrder(FilePane::Side side)
{
    EntryOrder order;
    order.descending = side == FilePane::Side::Remote;
    return order;
}

// The column whose title shows the order's key.
int columnOf(EntryOrder::Key key)
{
    switch (key) {
    case EntryOrder::Key::Size:
        return EntryListModel::SizeColumn;
    case EntryOrder::Key::Modified:
        return EntryListModel::ModifiedColumn;
    case EntryOrder::Key::Name:
        break;
    }
    return EntryListModel::NameColumn;
}

// The desktop theme's icons for the kinds of rows, made once.
struct EntryIcons {
    QIcon folder;
    QIcon file;
    QIcon link;

    EntryIcons()
    {
        const QFileIconProvider provider;
        folder = provider.icon(QAbstractFileIconProvider::Folder);
        file = provider.icon(QAbstractFileIconProvider::File);
        link = QIcon::fromTheme(QStringLiteral("inode-symlink"),
                                QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"), file));
    }

    const QIcon &of(const ListedEntry &entry) const
    {
        // A link to a folder opens like one, so it looks like one.
        if (entry.isDirectory())
            return folder;
        return entry.isLink() ? link : file;
    }
};

const EntryIcons &entryIcons()
{
    static const EntryIcons icons;
    return icons;
}

// The height an item delegate gives a row of an icon and a line of the view's font: every row
// has it, so the view never asks the rows for theirs.
int rowHeightOf(QTableView *view)
{
    view->ensurePolished();
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = QStringLiteral("Xg");
    option.icon = entryIcons().file;
    const int iconSide = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(iconSide, iconSide);
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).height();
}

bool isPlainKey(const QKeyEvent *key)
{
    return !(key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier));
}

} // namespace

QVariant entryIconOf(const ListedEntry &entry)
{
    return QVariant(entryIcons().of(entry));
}

FilePane::FilePane(Side side, QTableView *view, const QWidget *coveringLabel, QSettings *settings, QObject *parent)
    : QObject(parent), m_side(side), m_view(view), m_settings(settings), m_model(new EntryListModel(this))
{
    m_model->setIconFunction(entryIconOf);
    m_model->setShowHidden(m_settings->value(showHiddenKey(side), true).toBool());
    setUpView(coveringLabel);
    setUpOrdering();
    setUpFilter();
    setUpKeys();

    connect(m_model, &EntryListModel::countsChanged, this, &FilePane::showPathLine);
    connect(m_model, &QAbstractItemModel::modelReset, this, &FilePane::showPathLine);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &FilePane::keepRowsOfRefresh);
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { bringBackRows(first, last); });
    connect(m_model, &QAbstractItemModel::layoutAboutToBeChanged, this, &FilePane::rememberAnchor);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &FilePane::restoreAnchor);
    connect(m_model, &EntryListModel::orderApplied, this, &FilePane::onOrderApplied);

    if (side == Side::Local) {
        m_localReader = new LocalFolderReader(this);
        connect(m_localReader, &LocalFolderReader::rowsRead, this, &FilePane::onLocalRows);
        connect(m_localReader, &LocalFolderReader::listed, this, &FilePane::onLocalListed);
    } else {
        m_pauseBar = new ListingPauseBar(m_view);
        connect(m_pauseBar, &ListingPauseBar::continueClicked, this, &FilePane::continueListing);
        connect(m_pauseBar, &ListingPauseBar::stopClicked, this, &FilePane::stopListingHere);
        connect(m_model, &EntryListModel::pendingRowsTaken, this, &FilePane::ackTakenBatches);
        connect(m_model, &EntryListModel::bytesHeldChanged, this, &FilePane::onBytesHeldChanged);
    }
}

FilePane::~FilePane() = default;

void FilePane::setConnection(RemoteConnection *connection)
{
    m_connection = connection;
    connect(connection, &RemoteConnection::directoryRows, this, &FilePane::onRemoteRows);
    connect(connection, &RemoteConnection::directoryListed, this, &FilePane::onRemoteListed);
}

// A table of uniform rows: no grid, whole rows selected, no row titles; the header carries
// the path line under the title label, and the name column takes the room a wider list has.
void FilePane::setUpView(const QWidget *coveringLabel)
{
    m_view->setModel(m_model);
    m_header = CoveredHeaderView::install(m_view, coveringLabel);
    m_view->setShowGrid(false);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSortingEnabled(false);  // the model orders the rows (".." first, the user's choice)
    m_view->setTabKeyNavigation(false);  // Tab leaves the list, as it always did
    m_view->setCornerButtonEnabled(false);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView *rows = m_view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(rowHeightOf(m_view));
    for (int column = 0; column < EntryListModel::ColumnCount; ++column)
        m_header->resizeSection(column, kColumnWidths[column]);
    m_header->setFirstSectionMinimum(kColumnWidths[EntryListModel::NameColumn]);
    if (m_side == Side::Remote)
        m_header->pathLine()->setPlaceholderText(remotePathNotConnectedText());
    connect(m_header, &CoveredHeaderView::pathEntered, this, &FilePane::pathEntered);

    // The current index stays in the name column, where typing a name looks for it.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        if (current.isValid() && current.column() != EntryListModel::NameColumn)
            m_view->selectionModel()->setCurrentIndex(current.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
    });

    m_clickGuard = new RowClickGuard(m_view);
    connect(m_view, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (!m_clickGuard->isSelectionClick())
            emit rowActivated(index.siblingAtColumn(0));
    });
    m_drops = new TransferDragDrop(m_view, m_side == Side::Local ? TransferDragDrop::Side::Local
                                                                 : TransferDragDrop::Side::Remote,
                                   kPathRole, kNameRole, kIsDirectoryRole);
    connect(m_drops, &TransferDragDrop::pathsDropped, this, &FilePane::pathsDropped);
    // A scroll of the user's own ends the bringing back of the place a refresh left.
    connect(m_view->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_keptTop = {}; });
}

void FilePane::setUpOrdering()
{
    const EntryOrder order = orderFromText(m_settings->value(orderKey(m_side)).toString(), defaultOrder(m_side));
    m_model->setOrder(order);
    m_header->setSectionsClickable(true);
    m_header->setSortIndicatorShown(true);
    m_header->setSortIndicator(columnOf(order.key), order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_header, &QHeaderView::customContextMenuRequested, this, &FilePane::showOrderMenu);
    connect(m_header, &QHeaderView::sectionClicked, this, &FilePane::orderByColumn);
}

// The filter field lies over the list's last row, hidden until asked for (Ctrl+F, or "/" typed
// in the list, a character no name holds).
void FilePane::setUpFilter()
{
    m_filterField = new QLineEdit(m_view);
    m_filterField->setObjectName(m_side == Side::Remote ? QStringLiteral("remoteFilterField")
                                                        : QStringLiteral("localFilterField"));
    m_filterField->setPlaceholderText(filterFieldPlaceholderText());
    m_filterField->setClearButtonEnabled(true);
    m_filterField->hide();
    m_filterField->installEventFilter(this);
    connect(m_filterField, &QLineEdit::textChanged, this, &FilePane::onFilterEdited);
    m_view->installEventFilter(this);

    auto *find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), m_view);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &FilePane::showFilterField);
    auto *hidden = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), m_view);
    hidden->setContext(Qt::WidgetWithChildrenShortcut);
    connect(hidden, &QShortcut::activated, this, [this] { setShowHidden(!m_model->showsHidden()); });
}

void FilePane::setUpKeys()
{
    auto *keys = new ListKeys(m_view);
    connect(keys, &ListKeys::openRequested, this, &FilePane::rowActivated);
    connect(keys, &ListKeys::upRequested, this, &FilePane::openParentRow);
    connect(keys, &ListKeys::refreshRequested, this, &FilePane::refreshRequested);
}

QString FilePane::folder() const
{
    return m_model->folder();
}

QString FilePane::pathOf(const QModelIndex &row) const
{
    return row.isValid() ? m_model->pathAt(row.row()) : QString();
}

QString FilePane::storedNameOf(const QModelIndex &row) const
{
    return row.isValid() ? m_model->entryAt(row.row()).name().toString() : QString();
}

bool FilePane::isFolderRow(const QModelIndex &row) const
{
    return row.isValid() && m_model->entryAt(row.row()).isDirectory();
}

bool FilePane::isSelectionClick() const
{
    return m_clickGuard->isSelectionClick();
}

// Backspace: the ".." row, as if it were clicked.
void FilePane::openParentRow()
{
    const int row = m_model->rowOfName(u"..");
    if (row >= 0)
        emit rowActivated(m_model->index(row, 0));
}

// --- Listing ------------------------------------------------------------------------------

void FilePane::list(const QString &folder)
{
    // Another folder starts unfiltered; the folder on show listed again keeps its place.
    const bool sameFolder = !m_model->folder().isEmpty() && displayPath(folder) == displayPath(m_model->folder());
    if (!sameFolder && !m_filterField->text().isEmpty())
        hideFilterField();
    m_keepOnNextRows = sameFolder && m_model->totalCount() > 0;
    m_chosenRow.reset();
    m_listingFolder = folder;
    m_listingHasRows = false;
    m_rowsThisListing = 0;
    if (m_side == Side::Remote) {
        // The next listing closes a paused one on the connection.
        endPause();
        m_budget.restart();
        m_shownListing = m_connection->listDirectory(folder);
        m_reading = true;
    } else {
        m_shownListing = m_localReader->list(folder);
    }
}

void FilePane::listSelecting(const QString &folder, const QString &name)
{
    list(folder);
    KeptRows chosen;
    chosen.selected.insert(name);
    chosen.current = name;
    m_chosenRow = std::move(chosen);
}

void FilePane::refresh()
{
    if (!m_model->folder().isEmpty())
        list(m_model->folder());
}

void FilePane::clear()
{
    if (m_paused)
        stopListingHere();
    m_reading = false;
    m_keepOnNextRows = false;
    m_chosenRow.reset();
    endBringingBack();
    m_dotRows = 0;
    m_model->clear();
}

// The rows on show stay until the listing's first rows come: then the model takes the new
// folder's rows in place of the old.
void FilePane::takeFirstRows(const QString &folder)
{
    if (m_listingHasRows)
        return;
    m_listingHasRows = true;
    m_dotRows = 0;
    m_model->startListing(folder);
}

void FilePane::countDotRows(const QList<RemoteEntry> &rows)
{
    for (const RemoteEntry &entry : rows)
        m_dotRows += isDotRow(entry.name) ? 1 : 0;
}

void FilePane::onRemoteRows(const RemoteRows &rows)
{
    if (rows.listingId != m_shownListing) {
        m_connection->rowsShown();
        return;
    }
    takeFirstRows(rows.path);
    QList<RemoteEntry> entries = rows.entries;
    countDotRows(entries);
    m_rowsThisListing += entries.size();
    // The model takes the batches of a turn in one step; the reader goes on once it has, so it
    // reads no further ahead than the list has taken.
    if (entries.isEmpty())
        m_connection->rowsShown();
    else
        ++m_batchesToAck;
    m_model->addRows(std::move(entries));
    m_progressText = listingProgressText(rows.path, m_rowsThisListing);
    emit waiting(m_progressText);
}

void FilePane::onRemoteListed(const RemoteListing &listing)
{
    if (listing.id != m_shownListing)
        return;  // left for another one
    emit waitingOver(m_progressText);
    // A folder that could not be opened leaves the rows on show as they are; an empty one
    // (its rows come in batches, never in the summary) empties the list.
    if (listing.opened && !listing.connectionLost)
        takeFirstRows(listing.path);
    if (m_listingHasRows)
        finishListing();
    m_reading = false;
    m_pauseAsked = false;
    if (listing.paused)
        showPauseBar();
    emit remoteListed(listing);
}

void FilePane::onLocalRows(quint64 id, const QString &folder, const QList<RemoteEntry> &rows)
{
    if (id != m_shownListing)
        return;
    takeFirstRows(folder);
    QList<RemoteEntry> entries = rows;
    // The reader joins the names to the folder's clean path; the rows keep the path as built
    // from the folder asked for (".." rows lead to "a/b/.."), as the remote rows do.
    for (RemoteEntry &entry : entries) {
        if (nameInFolder(folder, entry.path).isEmpty())
            entry.path = childPath(folder, entry.name);
    }
    countDotRows(entries);
    m_model->addRows(std::move(entries));
    m_localReader->rowsShown(id);
}

// A local folder that cannot be read shows as an empty list of that folder.
void FilePane::onLocalListed(quint64 id, const LocalListing &listing)
{
    if (id != m_shownListing)
        return;
    if (!listing.left)
        takeFirstRows(listing.folder);
    if (m_listingHasRows)
        finishListing();
    emit localListed(listing);
}

void FilePane::finishListing()
{
    m_model->finishListing();
    reportOrdering();
    if (!m_model->isOrdering())
        endBringingBack();
}

void FilePane::leaveListing()
{
    if (m_paused)
        stopListingHere();
    else if (m_connection)
        m_connection->leaveListing();
}

// --- Memory budget of a remote listing ------------------------------------------------------

void FilePane::ackTakenBatches()
{
    for (; m_batchesToAck > 0; --m_batchesToAck)
        m_connection->rowsShown();
}

void FilePane::onBytesHeldChanged()
{
    if (m_paused)
        m_pauseBar->setText(listingPausedText(m_rowsThisListing, m_model->bytesHeld()));
    else if (m_reading && !m_pauseAsked && m_model->showsListingRows() && m_budget.isReachedBy(m_model->bytesHeld()))
        pauseAtBudget();
}

// The rows on their way still come: the connection hands on what it read and pauses, and its
// summary brings the bar.
void FilePane::pauseAtBudget()
{
    m_pauseAsked = true;
    m_connection->pauseListing(m_shownListing);
}

void FilePane::showPauseBar()
{
    m_paused = true;
    m_pauseBar->setText(listingPausedText(m_rowsThisListing, m_model->bytesHeld()));
    placePauseBar();
    m_pauseBar->show();
    m_pauseBar->raise();
}

// Over the list's last rows, or above the filter field when that shows.
void FilePane::placePauseBar()
{
    const int bottom = m_filterField->isVisible() ? m_filterField->geometry().top() - 1
                                                  : m_view->viewport()->geometry().bottom();
    m_pauseBar->placeAbove(bottom);
}

// One more step of the budget; the list takes the rows as a listing's again.
void FilePane::continueListing()
{
    endPause();
    m_budget.grantAnotherStep();
    m_model->resumeListing();
    m_reading = true;
    m_connection->continueListing(m_shownListing);
    emit waiting(m_progressText);
}

// The rows read stay; the folder is closed on the server.
void FilePane::stopListingHere()
{
    endPause();
    m_connection->endPausedListing(m_shownListing);
}

void FilePane::endPause()
{
    if (!m_pauseBar)
        return;
    m_paused = false;
    m_pauseAsked = false;
    const bool hadFocus = m_pauseBar->isAncestorOf(QApplication::focusWidget());
    m_pauseBar->hide();
    if (hadFocus)
        m_view->setFocus(Qt::OtherFocusReason);
}

// --- Order --------------------------------------------------------------------------------

void FilePane::setOrder(const EntryOrder &order)
{
    m_settings->setValue(orderKey(m_side), orderToText(order));
    m_header->setSortIndicator(columnOf(order.key), order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_model->setOrder(order);
    reportOrdering();
}

// A long list is put in order on the model's thread; the status line says so meanwhile.
void FilePane::reportOrdering()
{
    if (!m_model->isOrdering())
        return;
    emit waitingOver(m_orderingText);
    m_orderingText = orderingRowsText(m_model->totalCount());
    emit waiting(m_orderingText);
}

void FilePane::onOrderApplied()
{
    emit waitingOver(m_orderingText);
    if (!m_model->isListing())
        endBringingBack();
}

// A click on a column's title orders by it; a second click turns the direction round.
void FilePane::orderByColumn(int column)
{
    static const EntryOrder::Key keys[] = {EntryOrder::Key::Name, EntryOrder::Key::Size, EntryOrder::Key::Modified};
    if (column < 0 || column >= int(std::size(keys)))
        return;
    EntryOrder order = m_model->order();
    if (order.key == keys[column]) {
        order.descending = !order.descending;
    } else {
        order.key = keys[column];
        order.descending = false;
    }
    setOrder(order);
}

void FilePane::showOrderMenu(const QPoint &pos)
{
    const EntryOrder current = m_model->order();
    QMenu menu;
    const auto addChoice = [&](const QString &text, bool checked, auto change) {
        QAction *action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this, [this, current, change] {
            EntryOrder order = current;
            change(order);
            setOrder(order);
        });
    };
    const struct { const char *text; EntryOrder::Key key; } keys[] = {
        {"Sort by Name", EntryOrder::Key::Name}, {"Sort by Size", EntryOrder::Key::Size},
        {"Sort by Date", EntryOrder::Key::Modified},
    };
    for (const auto &key : keys)
        addChoice(tr(key.text), current.key == key.key, [key = key.key](EntryOrder &o) { o.key = key; });
    menu.addSeparator();
    addChoice(tr("Ascending"), !current.descending, [](EntryOrder &o) { o.descending = false; });
    addChoice(tr("Descending"), current.descending, [](EntryOrder &o) { o.descending = true; });
    menu.addSeparator();
    addChoice(tr("Folders First"), current.foldersFirst, [](EntryOrder &o) { o.foldersFirst = !o.foldersFirst; });
    menu.exec(m_header->viewport()->mapToGlobal(pos));
}

// --- Filter, hidden files and the path line -----------------------------------------------

void FilePane::showFilterField()
{
    placeFilterField();
    m_filterField->show();
    m_filterField->raise();
    if (m_paused)
        placePauseBar();
    m_filterField->setFocus(Qt::ShortcutFocusReason);
    m_filterField->selectAll();
}

void FilePane::hideFilterField()
{
    const bool hadFocus = m_filterField->hasFocus();
    m_filterField->clear();
    m_filterField->hide();
    if (hadFocus)
        m_view->setFocus(Qt::OtherFocusReason);
    if (m_paused)
        placePauseBar();
}

void FilePane::onFilterEdited(const QString &text)
{
    m_model->setFilterText(text);
    showPathLine();
}

void FilePane::setShowHidden(bool show)
{
    m_settings->setValue(showHiddenKey(m_side), show);
    m_model->setShowHidden(show);
}

// Over the last rows of the viewport, across its width.
void FilePane::placeFilterField()
{
    const QRect area = m_view->viewport()->geometry();
    const int height = m_filterField->sizeHint().height();
    m_filterField->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

// The folder on show; while a filter hides rows, how many of them show.
void FilePane::showPathLine()
{
    const QString path = m_model->folder().isEmpty() ? QString() : displayPath(m_model->folder());
    if (path.isEmpty() || (m_model->filterText().isEmpty() && !m_model->showsOnlySomeNames())) {
        m_header->showPath(path);
        return;
    }
    // "." and ".." always show: the count is of the names the filter looks at.
    const qsizetype dots = qMin<qsizetype>(m_dotRows, m_model->shownCount());
    m_header->showPath(path, pathWithShownCountText(path, m_model->shownCount() - dots, m_model->totalCount() - dots));
}

// The filter field: Escape clears and leaves it, Enter and Down go to the rows with the filter
// kept; an empty field left hides. Escape ends here, so the window's Escape (leaving a listing)
// does not take it. Keys the field does not use would reach the list and act on it: none do.
// In the list, "/" opens the field.
bool FilePane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        if (event->type() == QEvent::Resize && m_filterField->isVisible())
            placeFilterField();
        if (event->type() == QEvent::Resize && m_paused)
            placePauseBar();
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->text() == QLatin1String("/") && isPlainKey(key)) {
                showFilterField();
                return true;
            }
        }
        return false;
    }
    if (watched != m_filterField)
        return false;
    if (event->type() == QEvent::FocusOut && m_filterField->text().isEmpty()) {
        m_filterField->hide();
        if (m_paused)
            placePauseBar();
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool escape = key->key() == Qt::Key_Escape;
    const bool toRows = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Down;
    if (!escape && !toRows)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (escape) {
        hideFilterField();
        m_view->setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (!m_view->currentIndex().isValid() && m_model->rowCount() > 0)
        m_view->setCurrentIndex(m_model->index(0, 0));
    m_view->setFocus(Qt::OtherFocusReason);
    if (m_filterField->text().isEmpty())
        m_filterField->hide();
    return true;
}

// --- Keeping the place --------------------------------------------------------------------

bool FilePane::isRowVisible(const QModelIndex &row) const
{
    return row.isValid() && m_view->viewport()->rect().intersects(m_view->visualRect(row));
}

// The row to keep in place: the current one if it is in sight, else the first row in sight;
// none when the list is at its top and the current row is out of sight (it stays at its top).
FilePane::Anchor FilePane::anchorNow() const
{
    const QModelIndex current = m_view->currentIndex();
    if (isRowVisible(current))
        return {QPersistentModelIndex(current.siblingAtColumn(0)), m_view->visualRect(current).top()};
    if (m_view->verticalScrollBar()->value() == 0)
        return {};
    const QModelIndex top = m_model->index(m_view->rowAt(0), 0);
    if (!top.isValid())
        return {};
    return {QPersistentModelIndex(top), m_view->visualRect(top).top()};
}

// Scrolls so that the row's top lies `offset` pixels below the viewport's top.
void FilePane::placeRow(const QModelIndex &row, int offset)
{
    if (!row.isValid())
        return;
    // The scroll range follows the new row count only after the view's next layout.
    m_view->doItemsLayout();
    QScrollBar *bar = m_view->verticalScrollBar();
    const int shift = m_view->visualRect(row).top() - offset;
    const int step = m_view->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                         ? qMax(1, m_view->verticalHeader()->defaultSectionSize())
                         : 1;
    bar->setValue(bar->value() + shift / step);
}

void FilePane::rememberAnchor()
{
    m_anchorSet = true;
    if (m_bringingBack) {
        m_anchor = m_keptTop;
        return;
    }
    m_anchor = anchorNow();
}

void FilePane::restoreAnchor()
{
    if (!m_anchorSet)
        return;
    m_anchorSet = false;
    const Anchor anchor = std::exchange(m_anchor, {});
    if (anchor.row.isValid()) {
        placeRow(anchor.row, anchor.offset);
        return;
    }
    // The row kept in place is filtered out: the current row, if it still shows, comes into sight.
    const QModelIndex current = m_view->currentIndex();
    if (current.isValid() && !m_bringingBack) {
        m_view->doItemsLayout();
        m_view->scrollTo(current);
    }
}

// The folder on show is listed again: its selected names, current name and first visible row
// are kept to be found among the new rows as they come.
void FilePane::keepRowsOfRefresh()
{
    m_bringingBack = false;
    m_keptTop = {};
    if (m_chosenRow) {
        // A row asked for (listSelecting) is found among the rows as they come, and shown.
        m_kept = *std::exchange(m_chosenRow, std::nullopt);
        m_keepOnNextRows = false;
        m_bringingBack = true;
        m_scrollToCurrent = true;
        return;
    }
    if (!std::exchange(m_keepOnNextRows, false))
        return;
    KeptRows kept;
    const QModelIndexList selected = m_view->selectionModel()->selectedRows(0);
    kept.selected.reserve(selected.size());
    for (const QModelIndex &row : selected)
        kept.selected.insert(m_model->entryAt(row.row()).name().toString());
    const QModelIndex current = m_view->currentIndex();
    if (current.isValid())
        kept.current = m_model->entryAt(current.row()).name().toString();
    // The first visible row, where it is: rows new to the folder may come above or below it.
    const QModelIndex top = m_model->index(m_view->rowAt(0), 0);
    kept.atTop = m_view->verticalScrollBar()->value() == 0 || !top.isValid();
    if (!kept.atTop) {
        kept.top = m_model->entryAt(top.row()).name().toString();
        kept.topOffset = m_view->visualRect(top).top();
    }
    m_kept = std::move(kept);
    m_bringingBack = true;
}

void FilePane::bringBackRows(int first, int last)
{
    if (!m_bringingBack)
        return;
    QItemSelection selection;
    int runStart = -1;
    const auto endRun = [&](int row) {
        if (runStart >= 0)
            selection.select(m_model->index(runStart, 0), m_model->index(row - 1, EntryListModel::ColumnCount - 1));
        runStart = -1;
    };
    for (int row = first; row <= last; ++row) {
        const QString name = m_model->entryAt(row).name().toString();
        if (m_kept.selected.contains(name)) {
            if (runStart < 0)
                runStart = row;
        } else {
            endRun(row);
        }
        if (!m_kept.current.isEmpty() && name == m_kept.current) {
            // Made current where it is: the view would scroll to it, away from the kept place.
            const bool autoScroll = m_view->hasAutoScroll();
            m_view->setAutoScroll(false);
            m_view->selectionModel()->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
            m_view->setAutoScroll(autoScroll);
        }
        if (!m_kept.atTop && name == m_kept.top) {
            m_keptTop = {QPersistentModelIndex(m_model->index(row, 0)), m_kept.topOffset};
            placeRow(m_keptTop.row, m_keptTop.offset);
        }
    }
    endRun(last + 1);
    if (!selection.isEmpty())
        m_view->selectionModel()->select(selection, QItemSelectionModel::Select);
}

// The listing and its order are in: the kept place is where it stays.
void FilePane::endBringingBack()
{
    if (m_bringingBack && m_keptTop.row.isValid())
        placeRow(m_keptTop.row, m_keptTop.offset);
    if (std::exchange(m_scrollToCurrent, false) && m_view->currentIndex().isValid())
        m_view->scrollTo(m_view->currentIndex());
    m_bringingBack = false;
    m_keptTop = {};
    m_kept = {};
}

/*
 * Runs one search at a time over the remote connection and lists the results as they arrive.
 * startSearch empties the model, sends the fields as a FindRequest and keeps the id it gets back;
 * onRows and onFinished accept only signals that carry this id, so leftovers of an earlier search
 * are dropped. Cancelling only asks the connection to stop, and the window counts as searching
 * until onFinished arrives. Choices made on the rows leave as signals with remote paths, for the
 * receiver to act on.
 */
#include "window/findresultswindow.h"

#include "connection/remoteconnection.h"
#include "lists/entrylistmodel.h"
#include "lists/entryroles.h"
#include "lists/filepane.h"
#include "texts/entrypresentation.h"
#include "texts/usermessages.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

using namespace tarnwick;

namespace {

// The rows' first column holds the path below the folder searched, not a name.
class ResultsColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only the title's text is replaced; other roles and columns keep the source model's
        // answers.
        if (orientation == Qt::Horizontal && section == EntryListModel::NameColumn && role == Qt::DisplayRole)
            return QObject::tr("Path");
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

// "/srv/a/b" → "/srv/a" and "b".
QPair<QString, QString> folderAndName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {QString(), path};
    // "/etc" has its slash at 0, where left(0) would give an empty folder, so "/" is returned with
    // "etc". A path without a slash, such as "b", has already left above with an empty folder.
    return {slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

} // namespace

FindResultsWindow::FindResultsWindow(RemoteConnection *connection, QWidget *parent)
    : QWidget(parent, Qt::Window), m_connection(connection), m_model(new EntryListModel(this))
{
    setObjectName(QStringLiteral("findResultsWindow"));
    // Closing only hides the window, so its fields and results are still there when it is shown
    // again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_model->setIconFunction(entryIconOf);
    // Has to run before setUpResults and the status label: it creates the layout that both are
    // added to, in order from top to bottom.
    setUpFields();
    setUpResults();
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("findStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout()->addWidget(m_status);
    resize(760, 480);

    connect(connection, &RemoteConnection::findRows, this, &FindResultsWindow::onRows);
    connect(connection, &RemoteConnection::findFinished, this, &FindResultsWindow::onFinished);
    // Results name another session's files: they go, so that none is opened on the new one.
    connect(connection, &RemoteConnection::connected, this, [this] {
        // With no rows and no search there is nothing to withdraw, and the status text stays as it
        // is.
        if (m_model->totalCount() == 0 && !isSearching())
            return;
        m_model->clear();
        m_status->setText(findSessionChangedText());
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The first Escape stops a running search, a later one closes the window. close() returns a
    // bool, and the cast gives both branches the type void.
    connect(escape, &QShortcut::activated, this, [this] { isSearching() ? cancelSearch() : void(close()); });
}

FindResultsWindow::~FindResultsWindow()
{
    cancelSearch();
}

void FindResultsWindow::setUpFields()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_folderLine = new QLineEdit(this);
    m_folderLine->setObjectName(QStringLiteral("findFolder"));
    m_folderLine->setReadOnly(true);
    m_name = new QLineEdit(QStringLiteral("*"), this);
    m_name->setObjectName(QStringLiteral("findName"));
    m_name->setPlaceholderText(findNamePlaceholderText());
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("findText"));
    m_text->setPlaceholderText(findTextPlaceholderText());
    form->addRow(tr("Look in:"), m_folderLine);
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Containing:"), m_text);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout;
    m_matchCase = new QCheckBox(tr("Match case"), this);
    m_matchCase->setObjectName(QStringLiteral("findMatchCase"));
    m_find = new QPushButton(tr("Find"), this);
    m_find->setObjectName(QStringLiteral("findButton"));
    m_find->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("findCancelButton"));
    m_cancel->setEnabled(false);
    buttons->addWidget(m_matchCase);
    buttons->addStretch();
    buttons->addWidget(m_find);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_find, &QPushButton::clicked, this, &FindResultsWindow::startSearch);
    connect(m_cancel, &QPushButton::clicked, this, &FindResultsWindow::cancelSearch);
    // A default button answers Enter only inside a QDialog, and this window is a plain QWidget, so
    // the fields start the search themselves.
    for (QLineEdit *field : {m_name, m_text})
        connect(field, &QLineEdit::returnPressed, this, &FindResultsWindow::startSearch);
}

void FindResultsWindow::setUpResults()
{
    m_results = new QTableView(this);
    m_results->setObjectName(QStringLiteral("findResults"));
    auto *columns = new ResultsColumns(this);
    columns->setSourceModel(m_model);
    // The header has no sections until a model is set, so the calls below that name a column must
    // come after this one.
    m_results->setModel(columns);
    m_results->setShowGrid(false);
    m_results->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_results->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->verticalHeader()->hide();
    m_results->setColumnHidden(EntryListModel::PermissionsColumn, true);
    m_results->horizontalHeader()->setSectionResizeMode(EntryListModel::NameColumn, QHeaderView::Stretch);
    m_results->horizontalHeader()->setSectionsClickable(true);
    m_results->horizontalHeader()->setSortIndicatorShown(true);
    // The view's own sorting is not switched on: this only draws the arrow, and orderByColumn does
    // the ordering in the model.
    m_results->horizontalHeader()->setSortIndicator(EntryListModel::NameColumn, Qt::AscendingOrder);
    m_results->setContextMenuPolicy(Qt::CustomContextMenu);
    layout()->addWidget(m_results);
    connect(m_results, &QAbstractItemView::doubleClicked, this, &FindResultsWindow::showInList);
    connect(m_results, &QWidget::customContextMenuRequested, this, &FindResultsWindow::showMenu);
    connect(m_results->horizontalHeader(), &QHeaderView::sectionClicked, this, &FindResultsWindow::orderByColumn);
    auto *enter = new QShortcut(QKeySequence(Qt::Key_Return), m_results);
    // Takes Enter only while the table itself has the focus; a window-wide shortcut would compete
    // with Enter in the search fields.
    enter->setContext(Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this, [this] { showInList(m_results->currentIndex()); });
}

// Neither starts a search nor clears the list: a running search goes on, and its rows stay. The
// raw path is kept for the request, while the line shows its display form.
void FindResultsWindow::lookIn(const QString &folder)
{
    m_folder = folder;
    m_folderLine->setText(displayPath(folder));
    setWindowTitle(findWindowTitle(folder));
    m_name->setFocus();
    m_name->selectAll();
}

void FindResultsWindow::startSearch()
{
    // The old search may still deliver rows after this; they are ignored once m_searchId holds the
    // new id.
    cancelSearch();
    if (!m_connection)
        return;
    FindRequest request;
    request.folder = m_folder;
    request.namePattern = m_name->text();
    request.containing = m_text->text();
    request.matchCase = m_matchCase->isChecked();
    m_found = 0;
    m_model->clear();
    // The folder "/" holds its results as "etc/x", shown below an empty folder.
    m_model->startListing(m_folder == QLatin1String("/") ? QString() : m_folder);
    // From here isSearching() is true, until onFinished meets the same id.
    m_searchId = m_connection->find(request).id;
    m_cancel->setEnabled(true);
    m_status->setText(findProgressText(0));
}

// Leaves m_searchId set on purpose: onFinished needs it to recognise the end, finish the listing
// and disable Cancel. Rows that arrive before then are still added. Does nothing when no search
// runs or the connection is already gone.
void FindResultsWindow::cancelSearch()
{
    if (m_searchId != 0 && m_connection)
        m_connection->cancelFind(m_searchId);
}

void FindResultsWindow::closeEvent(QCloseEvent *event)
{
    cancelSearch();
    QWidget::closeEvent(event);
}

void FindResultsWindow::onRows(const FindRows &rows)
{
    if (rows.id != m_searchId)
        return;
    // Rows come in batches and the status shows the running sum: batches of 50 and 30 show 50,
    // then 80.
    m_found += rows.entries.size();
    m_model->addRows(QList<RemoteEntry>(rows.entries));
    m_status->setText(findProgressText(m_found));
}

void FindResultsWindow::onFinished(const FindResult &result)
{
    // The late end of a replaced search must not reset the id or finish the listing of the one now
    // running.
    if (result.request.id != m_searchId)
        return;
    m_searchId = 0;
    m_model->finishListing();
    m_cancel->setEnabled(false);
    m_status->setText(findEndedText(result));
}

void FindResultsWindow::orderByColumn(int column)
{
    // Indexed by column number, so the order must match the model's first three columns; a click
    // on any other column is ignored.
    static const EntryOrder::Key keys[] = {EntryOrder::Key::Name, EntryOrder::Key::Size, EntryOrder::Key::Modified};
    if (column < 0 || column >= int(std::size(keys)))
        return;
    EntryOrder order = m_model->order();
    // Must be worked out before the key is overwritten, as it compares with the old one. With Name
    // ascending, a click on column 0 gives Name descending and another gives ascending again; a
    // click on column 1 starts with Size ascending.
    order.descending = order.key == keys[column] && !order.descending;
    order.key = keys[column];
    m_model->setOrder(order);
    m_results->horizontalHeader()->setSortIndicator(column, order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

QString FindResultsWindow::pathOf(const QModelIndex &row) const
{
    // An invalid index, as when Enter is pressed with no current row, gives an empty path, which
    // showInList ignores.
    return row.isValid() ? row.siblingAtColumn(0).data(kPathRole).toString() : QString();
}

bool FindResultsWindow::isFolderRow(const QModelIndex &row) const
{
    return row.siblingAtColumn(0).data(kIsDirectoryRole).toBool();
}

QStringList FindResultsWindow::selectedPaths() const
{
    QStringList paths;
    // Asking for column 0 gives one index per selected row, so no path is listed once per cell.
    for (const QModelIndex &row : m_results->selectionModel()->selectedRows(0))
        paths.append(pathOf(row));
    return paths;
}

// The folder that holds the result, with its row selected in the remote list.
void FindResultsWindow::showInList(const QModelIndex &row)
{
    const QString path = pathOf(row);
    if (path.isEmpty())
        return;
    const auto [folder, name] = folderAndName(path);
    emit showInListRequested(folder, name);
}

void FindResultsWindow::showMenu(const QPoint &pos)
{
    const QModelIndex row = m_results->indexAt(pos);
    if (!row.isValid())
        return;
    // A right click inside the selection keeps all its rows for the download; one outside it
    // selects the clicked row alone.
    if (!m_results->selectionModel()->isRowSelected(row.row(), row.parent()))
        m_results->selectRow(row.row());
    QMenu menu(this);
    connect(menu.addAction(tr("Show in List")), &QAction::triggered, this, [this, row] { showInList(row); });
    // Read before the menu opens, because exec() runs an event loop in which the list may change;
    // the download gets the rows selected at the click.
    const QStringList paths = selectedPaths();
    connect(menu.addAction(tr("Download to…")), &QAction::triggered, this,
            [this, paths] { emit downloadRequested(paths); });
    if (!isFolderRow(row)) {
        const QString path = pathOf(row);
        connect(menu.addAction(tr("Open")), &QAction::triggered, this, [this, path] { emit editRequested(path); });
    }
    // A scroll area reports the menu position in its viewport's coordinates, so the viewport, not
    // the table, must map it.
    menu.exec(m_results->viewport()->mapToGlobal(pos));
}

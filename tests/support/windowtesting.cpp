/*
 * Lets a test act on a window from outside: widgets are found by object name, rows are read
 * through the view's model, and mouse, drop and menu events go to the view's viewport. Row lookups
 * start at the view's root index, so they see the folder shown and not the whole model. Listings
 * arrive while the event loop runs, so the wait functions keep it running until a condition holds
 * or the time is up. Between captureOutput() and releaseOutput(), logged messages are also kept
 * for outputContains().
 */
#include "windowtesting.h"

#include "sshdfixture.h"
#include "testenvironment.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <mutex>

namespace windowtesting {

namespace {

// The connection thread writes debug lines too, so the captured lines are shared between threads.
std::mutex capturedOutputMutex;
// Guarded by capturedOutputMutex. It is not cleared between captures, so lines from an earlier one
// are still found.
QStringList capturedOutput;

// The handler that captureOutput() replaced; null outside a capture.
QtMessageHandler forwardedHandler = nullptr;

// Column 0 of a row keeps the full path and whether the row is a folder.
constexpr int kPathRole = Qt::UserRole;
// Both roles must agree with the file models: for a role that a model does not answer, pathOf()
// gives an empty string and isFolder() false.
constexpr int kIsDirectoryRole = Qt::UserRole + 1;

} // namespace

// A missing file and an empty one give the same empty result.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // WriteOnly alone truncates an existing file, so the bytes replace its old content.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QAbstractItemView *remoteList(QWidget *window)
{
    return window->findChild<QAbstractItemView *>(QStringLiteral("remoteFileTree"));
}

QAbstractItemView *localList(QWidget *window)
{
    return window->findChild<QAbstractItemView *>(QStringLiteral("localFileTree"));
}

// Counts only the rows directly below the root index, not those inside opened subfolders of a
// tree.
int rowCount(QAbstractItemView *view)
{
    return view->model()->rowCount(view->rootIndex());
}

QModelIndex rowAt(QAbstractItemView *view, int row)
{
    return view->model()->index(row, 0, view->rootIndex());
}

QStringList rowNames(QAbstractItemView *view)
{
    QStringList names;
    const int rows = rowCount(view);
    names.reserve(rows);
    for (int row = 0; row < rows; ++row)
        names.append(rowAt(view, row).data(Qt::DisplayRole).toString());
    return names;
}

// Compares the whole display text, case included, and returns the first match, or an invalid index
// if there is none.
QModelIndex rowNamed(QAbstractItemView *view, const QString &name)
{
    const int rows = rowCount(view);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = rowAt(view, row);
        if (index.data(Qt::DisplayRole).toString() == name)
            return index;
    }
    return QModelIndex();
}

bool hasRow(QAbstractItemView *view, const QString &name)
{
    return rowNamed(view, name).isValid();
}

QString pathOf(const QModelIndex &row)
{
    // The roles sit on column 0, so an index of any column in the row will do.
    return row.siblingAtColumn(0).data(kPathRole).toString();
}

bool isFolder(const QModelIndex &row)
{
    return row.siblingAtColumn(0).data(kIsDirectoryRole).toBool();
}

QString cellText(const QModelIndex &row, int column)
{
    return row.siblingAtColumn(column).data(Qt::DisplayRole).toString();
}

QString cellToolTip(const QModelIndex &row, int column)
{
    return row.siblingAtColumn(column).data(Qt::ToolTipRole).toString();
}

QIcon cellIcon(const QModelIndex &row, int column)
{
    return qvariant_cast<QIcon>(row.siblingAtColumn(column).data(Qt::DecorationRole));
}

// Sends the enter event first, as a real drag does. The drop follows even if the enter event was
// refused, so false means that at least one of the two was not accepted.
bool dropOn(QAbstractItemView *view, const QMimeData *data, const QPoint &pos)
{
    QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    return enter.isAccepted() && drop.isAccepted();
}

QPoint pointOnRow(QAbstractItemView *view, const QModelIndex &row)
{
    if (!row.isValid()) {
        // qFail() marks the test as failed but does not leave the test function, so callers still
        // get a point, one outside the viewport.
        QTest::qFail("the row is not in the list", __FILE__, __LINE__);
        return QPoint(-1, -1);
    }
    // Scrolls first, because visualRect() gives viewport coordinates and the row may be out of
    // view.
    view->scrollTo(row);
    // The whole row across its shown columns, as a click anywhere on it lands there.
    QRect rect = view->visualRect(row);
    QHeaderView *header = columnHeader(view);
    for (int column = 0; column < view->model()->columnCount(row.parent()); ++column) {
        if (!header || !header->isSectionHidden(column))
            rect |= view->visualRect(row.siblingAtColumn(column));
    }
    // Two shown columns of 200 and 100 pixels, starting at 0, give x = 149, which lies in the
    // first column.
    return rect.center();
}

QPoint besideTheRows(QAbstractItemView *view)
{
    // Near the bottom left corner; this is free space only while the rows do not reach down to it.
    return QPoint(5, view->viewport()->height() - 3);
}

void clickRow(QAbstractItemView *view, const QModelIndex &row, Qt::KeyboardModifiers modifiers)
{
    const QPoint pos = pointOnRow(view, row);
    // For an invalid row pointOnRow() has already failed the test, and no click is sent.
    if (row.isValid())
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, pos);
}

void rightClickAt(QAbstractItemView *view, const QPoint &pos)
{
    // QTest's mouse clicks on a widget do not produce a context menu event, so one is made here.
    // It is delivered synchronously: if the handler opens its menu with exec(), this call returns
    // only after the menu closes.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(view->viewport(), &event);
}

void openContextMenu(QAbstractItemView *view, const QModelIndex &row)
{
    // An invalid row asks for the menu of the empty area, without failing the test.
    rightClickAt(view, row.isValid() ? pointOnRow(view, row) : besideTheRows(view));
}

bool selectRows(QAbstractItemView *view, const QStringList &names)
{
    view->clearSelection();
    for (const QString &name : names) {
        const QModelIndex row = rowNamed(view, name);
        if (!row.isValid())
            return false;
        // Select without Clear adds each row to those before it, and the last name becomes the
        // current row. At an unknown name the function returns false with the earlier names still
        // selected.
        view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
}

bool isSelected(QAbstractItemView *view, const QModelIndex &row)
{
    return row.isValid() && view->selectionModel()->isSelected(row.siblingAtColumn(0));
}

QStringList selectedNames(QAbstractItemView *view)
{
    QList<int> rows;
    // Holds one index per selected cell, so a row selected across four columns appears four times;
    // the loop keeps it once and skips rows of other parents. The list follows the selection, not
    // the screen, hence the sort below.
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        if (index.parent() == view->rootIndex() && !rows.contains(index.row()))
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : std::as_const(rows))
        names.append(rowAt(view, row).data(Qt::DisplayRole).toString());
    return names;
}

QModelIndex currentRow(QAbstractItemView *view)
{
    const QModelIndex current = view->currentIndex();
    return current.isValid() ? current.siblingAtColumn(0) : QModelIndex();
}

void makeCurrent(QAbstractItemView *view, const QModelIndex &row)
{
    // Goes through the view, which may change the selection too, depending on its selection mode.
    view->setCurrentIndex(row);
}

QHeaderView *columnHeader(QAbstractItemView *view)
{
    if (auto *tree = qobject_cast<QTreeView *>(view))
        return tree->header();
    if (auto *table = qobject_cast<QTableView *>(view))
        return table->horizontalHeader();
    return nullptr;
}

QLineEdit *pathLine(QAbstractItemView *view)
{
    QHeaderView *header = columnHeader(view);
    return header ? header->findChild<QLineEdit *>(QStringLiteral("pathLine")) : nullptr;
}

// Create it before the action whose rows are awaited, since earlier insertions are not noticed. It
// watches the model the view has now, not one set later. The listener is the context of both
// connections: when it is destroyed they end, so the lambda cannot run with a dangling this.
RowArrivals::RowArrivals(QAbstractItemView *view)
    : m_view(view), m_listener(std::make_unique<QObject>())
{
    const auto arrived = [this] { m_arrived = true; };
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, m_listener.get(), arrived);
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, m_listener.get(), arrived);
}

RowArrivals::~RowArrivals() = default;

bool RowArrivals::wait(int timeoutMs)
{
    // A reset may also leave the model empty, hence the row count. The flag is not cleared, so a
    // second wait() succeeds at once while there are rows.
    return QTest::qWaitFor([this] { return m_arrived && rowCount(m_view) > 0; }, timeoutMs);
}

bool trustHost(const TestEnvironment &env, const SshdFixture &sshd)
{
    QDir().mkpath(QFileInfo(env.knownHostsPath()).path());
    QFile file(env.knownHostsPath());
    // "[host]:port" is how known_hosts names a server on a port other than 22. The line is
    // appended, so hosts trusted earlier stay.
    const QByteArray line = QStringLiteral("[%1]:%2 ").arg(sshd.host()).arg(sshd.port()).toUtf8()
                            + sshd.hostPublicKeyLine() + "\n";
    return file.open(QIODevice::Append) && file.write(line) == line.size();
}

// The object names must match those the window gives its widgets, as findChild() returns null for
// an unknown name.
void fillLogin(QWidget *window, const QString &host, const QString &user, const QString &password, quint16 port)
{
    window->findChild<QComboBox *>(QStringLiteral("ipComboBox"))->setEditText(host);
    window->findChild<QComboBox *>(QStringLiteral("usernameComboBox"))->setEditText(user);
    window->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(password);
    window->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(QString::number(port));
}

void clickConnect(QWidget *window)
{
    // click() does nothing on a disabled button.
    window->findChild<QPushButton *>(QStringLiteral("connectButton"))->click();
}

namespace {

bool waitForListing(QAbstractItemView *list, const QString &pathPrefix, int timeoutMs)
{
    return QTest::qWaitFor([&] {
        // Only the first row is examined, and an empty list keeps the wait going until it times
        // out.
        const QModelIndex first = rowAt(list, 0);
        if (!first.isValid())
            return false;
        const QString path = pathOf(first);
        // The prefix must end in '/'. With "/srv/a/", the path "/srv/a/b.txt" matches, but
        // "/srv/a/docs/c" does not, as it lies a level deeper.
        return path.startsWith(pathPrefix) && !path.mid(pathPrefix.size()).contains(QLatin1Char('/'));
    }, timeoutMs);
}

} // namespace

bool waitForRemoteListing(QWidget *window, const QString &pathPrefix, int timeoutMs)
{
    return waitForListing(remoteList(window), pathPrefix, timeoutMs);
}

bool waitForLocalListing(QWidget *window, const QString &pathPrefix, int timeoutMs)
{
    return waitForListing(localList(window), pathPrefix, timeoutMs);
}

bool connectWindow(QWidget *window, const SshdFixture &sshd)
{
    window->show();
    fillLogin(window, sshd);
    clickConnect(window);
    QAbstractItemView *local = localList(window);
    // The server's home needs at least one entry, or the remote wait cannot succeed. The local
    // list gets up to 5 more seconds, and only after the remote one has arrived.
    return waitForRemoteListing(window, sshd.home() + QLatin1Char('/'))
           && QTest::qWaitFor([&] { return rowCount(local) > 0; }, 5000);
}

void captureOutput()
{
    // Pair each call with releaseOutput(): a second capture on top would get this same lambda back
    // as the previous handler and forward to itself.
    forwardedHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            {
                // The inner block frees the mutex before forwarding, so other threads can add
                // lines while this one writes.
                std::lock_guard<std::mutex> lock(capturedOutputMutex);
                capturedOutput.append(message);
            }
            if (forwardedHandler)
                forwardedHandler(type, context, message);
        });
}

void releaseOutput()
{
    // The old handler goes back before the pointer is cleared; the other way round, a message from
    // another thread in between would be kept but not forwarded.
    qInstallMessageHandler(forwardedHandler);
    forwardedHandler = nullptr;
}

bool outputContains(const QString &text)
{
    std::lock_guard<std::mutex> lock(capturedOutputMutex);
    for (const QString &line : std::as_const(capturedOutput)) {
        // Looks for a case-sensitive part of the raw message, without anything a message pattern
        // adds.
        if (line.contains(text))
            return true;
    }
    return false;
}

} // namespace windowtesting

#pragma once

#include <QByteArray>
#include <QIcon>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class QAbstractItemView;
class QHeaderView;
class QLineEdit;
class QMimeData;
class QObject;
class QWidget;
class SshdFixture;
class TestEnvironment;

// Small helpers shared by the tests that drive the real window.
namespace windowtesting {

QByteArray readAll(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// The window's two file lists, whatever item view shows them. A row is the model index of its
// first column (the name); its full path and folder flag are roles of that column.
QAbstractItemView *remoteList(QWidget *window);
QAbstractItemView *localList(QWidget *window);
int rowCount(QAbstractItemView *view);
QStringList rowNames(QAbstractItemView *view);
// The row at this place in the list's order, or an invalid index.
QModelIndex rowAt(QAbstractItemView *view, int row);
// The first row with this name, or an invalid index when there is none.
QModelIndex rowNamed(QAbstractItemView *view, const QString &name);
bool hasRow(QAbstractItemView *view, const QString &name);
QString pathOf(const QModelIndex &row);
bool isFolder(const QModelIndex &row);
// What the row shows in a column, and that column's tool tip and icon.
QString cellText(const QModelIndex &row, int column);
QString cellToolTip(const QModelIndex &row, int column);
QIcon cellIcon(const QModelIndex &row, int column);

// The middle of the row, in the view's viewport, scrolled into view first as a user would.
QPoint pointOnRow(QAbstractItemView *view, const QModelIndex &row);
// A point below the last row, where no row lies (the lists in these tests are short).
QPoint besideTheRows(QAbstractItemView *view);
// A real mouse click on the row, as the user makes it.
void clickRow(QAbstractItemView *view, const QModelIndex &row, Qt::KeyboardModifiers modifiers = {});
// A real right click at this point of the viewport.
void rightClickAt(QAbstractItemView *view, const QPoint &pos);
// Opens the list's context menu on the row, or beside the rows when the index is invalid.
void openContextMenu(QAbstractItemView *view, const QModelIndex &row);
// A drag that enters the list and is dropped at pos, as the platform delivers it; true when
// the list took the drop.
bool dropOn(QAbstractItemView *view, const QMimeData *data, const QPoint &pos);

// Selects exactly these rows, as clicks with Ctrl would, the last one made current; false when
// one of them is not in the list.
bool selectRows(QAbstractItemView *view, const QStringList &names);
bool isSelected(QAbstractItemView *view, const QModelIndex &row);
// The names of the selected rows, in the list's order.
QStringList selectedNames(QAbstractItemView *view);
QModelIndex currentRow(QAbstractItemView *view);
void makeCurrent(QAbstractItemView *view, const QModelIndex &row);

// The column titles of a tree view (header()) or a table view (horizontalHeader()).
QHeaderView *columnHeader(QAbstractItemView *view);
// The line above the column titles that shows the folder listed and takes typed paths.
QLineEdit *pathLine(QAbstractItemView *view);

// Watches a list from its creation on: rows have come once the list's model took in rows (or
// was reset) since then and the list holds some. Lets a test wait for a new listing where the
// old one showed rows too.
class RowArrivals
{
public:
    explicit RowArrivals(QAbstractItemView *view);
    ~RowArrivals();
    bool wait(int timeoutMs = 20000);

private:
    QAbstractItemView *m_view;
    std::unique_ptr<QObject> m_listener;
    bool m_arrived = false;
};

// Records the sshd's host key in the test's known_hosts, for tests that are not about trust.
bool trustHost(const TestEnvironment &env, const SshdFixture &sshd);
// Types a login into the window (host, user, password, port).
void fillLogin(QWidget *window, const QString &host, const QString &user, const QString &password, quint16 port);
// The same for a test server's own login: SshdFixture, HostileServerFixture.
template <typename Server>
void fillLogin(QWidget *window, const Server &server)
{
    fillLogin(window, server.host(), server.user(), server.password(), server.port());
}
void clickConnect(QWidget *window);
// Waits until the remote list lists the folder whose rows' paths start with pathPrefix.
bool waitForRemoteListing(QWidget *window, const QString &pathPrefix, int timeoutMs = 20000);
// The same for the local list, which is read on a thread of its own.
bool waitForLocalListing(QWidget *window, const QString &pathPrefix, int timeoutMs = 20000);
// Fills the login, presses Connect and waits for both lists; false if they never came.
bool connectWindow(QWidget *window, const SshdFixture &sshd);

// Keeps every debug and warning line of the test process, to check that no secret is in them,
// and still prints them; releaseOutput() puts the earlier message handler back.
void captureOutput();
void releaseOutput();
bool outputContains(const QString &text);

} // namespace windowtesting

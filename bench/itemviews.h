#pragma once

#include <QModelIndex>
#include <QString>

class QAbstractItemView;
class QHeaderView;
class QWidget;

// The window's file lists seen through Qt's generic item-view API only (the view, its model,
// model indexes), so the probes work whatever view and model class the lists are made of.
// Column 0 holds the name (Qt::DisplayRole), the full path (Qt::UserRole) and whether the row
// is a folder (Qt::UserRole + 1).
namespace bench::views {

constexpr int kPathRole = Qt::UserRole;
constexpr int kIsDirectoryRole = Qt::UserRole + 1;

QAbstractItemView *remoteList(QWidget *window);
QAbstractItemView *localList(QWidget *window);

int rowCount(const QAbstractItemView *view);
QModelIndex rowAt(const QAbstractItemView *view, int row);
QString nameAt(const QAbstractItemView *view, int row);
QString pathAt(const QAbstractItemView *view, int row);
// The first row with this name, searched from the top; invalid if there is none.
QModelIndex rowNamed(const QAbstractItemView *view, const QString &name);
// Whether the list's first row is an entry directly in `folder`.
bool listsFolder(const QAbstractItemView *view, const QString &folder);
// A real mouse click on the row, as the user makes it (scrolled into view first).
void clickRow(QAbstractItemView *view, const QModelIndex &row);
// The column titles of a tree or table view; null if it has none.
QHeaderView *columnHeader(const QAbstractItemView *view);

} // namespace bench::views

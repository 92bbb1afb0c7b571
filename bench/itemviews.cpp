/*
 * Finds the window's two file lists by object name and reads or clicks their rows for the probes.
 * Rows are reached through rowAt, which counts them below the view's root index, so a tree view
 * that shows a subfolder is read from that folder. The functions use the view without a check, so
 * it must not be null.
 */
#include "itemviews.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTreeView>

namespace bench::views {

QAbstractItemView *remoteList(QWidget *window)
{
    return window->findChild<QAbstractItemView *>(QStringLiteral("remoteFileTree"));
}

QAbstractItemView *localList(QWidget *window)
{
    return window->findChild<QAbstractItemView *>(QStringLiteral("localFileTree"));
}

int rowCount(const QAbstractItemView *view)
{
    return view->model()->rowCount(view->rootIndex());
}

QModelIndex rowAt(const QAbstractItemView *view, int row)
{
    return view->model()->index(row, 0, view->rootIndex());
}

QString nameAt(const QAbstractItemView *view, int row)
{
    return rowAt(view, row).data(Qt::DisplayRole).toString();
}

QString pathAt(const QAbstractItemView *view, int row)
{
    return rowAt(view, row).data(kPathRole).toString();
}

QModelIndex rowNamed(const QAbstractItemView *view, const QString &name)
{
    // Counted once before the walk; a name that is missing costs a look at each row.
    const int rows = rowCount(view);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = rowAt(view, row);
        if (index.data(Qt::DisplayRole).toString() == name)
            return index;
    }
    return {};
}

bool listsFolder(const QAbstractItemView *view, const QString &folder)
{
    if (rowCount(view) == 0)
        return false;
    const QString path = pathAt(view, 0);
    // For the folder /srv/a, the path /srv/a/b passes, while /srv/a/b/c is too deep and /srv/ab/c
    // fails at the added slash.
    return path.startsWith(folder + QLatin1Char('/')) && !path.mid(folder.size() + 1).contains(QLatin1Char('/'));
}

void clickRow(QAbstractItemView *view, const QModelIndex &row)
{
    // visualRect gives the row's place in the viewport, so the scrolling has to come first.
    view->scrollTo(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
}

QHeaderView *columnHeader(const QAbstractItemView *view)
{
    if (const auto *tree = qobject_cast<const QTreeView *>(view))
        return tree->header();
    if (const auto *table = qobject_cast<const QTableView *>(view))
        return table->horizontalHeader();
    return nullptr;
}

} // namespace bench::views

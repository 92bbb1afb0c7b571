#include "lists/transferdragdrop.h"

#include "lists/entryroles.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QUrl>

#include <algorithm>

namespace {

QByteArray encodePaths(const QStringList &paths, const QStringList &names)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << paths << names;
    return bytes;
}

// The paths, or else the names, of a drag of remote rows.
QStringList decodePaths(const QByteArray &bytes, bool names = false)
{
    QStringList paths;
    QStringList pathNames;
    QDataStream stream(bytes);
    stream >> paths >> pathNames;
    if (stream.status() != QDataStream::Ok || pathNames.size() != paths.size())
        return {};
    return names ? pathNames : paths;
}

} // namespace

TransferDragDrop::TransferDragDrop(QAbstractItemView *view, Side side, int pathRole, int nameRole, int folderRole)
    : QObject(view), m_view(view), m_side(side), m_pathRole(pathRole), m_nameRole(nameRole), m_folderRole(folderRole)
{
    // The form leaves the view's own drag and drop on; it would move rows inside the list or add
    // a row for a drop, so this filter takes every drag event and every drag start on its way.
    view->viewport()->setAcceptDrops(true);
    view->viewport()->installEventFilter(this);
}

QString TransferDragDrop::remotePathsMimeType()
{
    return QStringLiteral("application/x-tarnwick-remote-paths");
}

QStringList TransferDragDrop::selectedPaths() const
{
    return selected(m_pathRole);
}

QStringList TransferDragDrop::selectedNames() const
{
    return selected(m_nameRole);
}

QStringList TransferDragDrop::selected(int role) const
{
    QModelIndexList rows = m_view->selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList values;
    values.reserve(rows.size());
    for (const QModelIndex &row : std::as_const(rows)) {
        if (!tarnwick::isDotRow(row.data(Qt::DisplayRole).toString()))
            values << row.data(role).toString();
    }
    return values;
}

QMimeData *TransferDragDrop::mimeDataForSelection() const
{
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    if (m_side == Side::Remote) {
        data->setData(remotePathsMimeType(), encodePaths(paths, selectedNames()));
        return data;
    }
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

QStringList TransferDragDrop::droppedPaths(const QMimeData *data) const
{
    if (!data)
        return {};
    if (m_side == Side::Local)
        return data->hasFormat(remotePathsMimeType()) ? decodePaths(data->data(remotePathsMimeType())) : QStringList();
    // Rows dragged out of a remote list never land on one: they are not local files.
    if (data->hasFormat(remotePathsMimeType()))
        return {};
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

QStringList TransferDragDrop::droppedNames(const QMimeData *data) const
{
    if (!data || m_side != Side::Local || !data->hasFormat(remotePathsMimeType()))
        return {};
    return decodePaths(data->data(remotePathsMimeType()), true);
}

QString TransferDragDrop::folderAt(const QPoint &viewportPos) const
{
    const QModelIndex row = m_view->indexAt(viewportPos).siblingAtColumn(0);
    if (!row.isValid() || !row.data(m_folderRole).toBool())
        return {};
    return row.data(m_pathRole).toString();
}

bool TransferDragDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return handleMouse(event);
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        return handleDrag(event);
    default:
        return false;
    }
}

// A left press on a row may become a drag of the selected rows: the moves after it are kept
// from the view, which would start a drag of its own (or select the rows passed over).
bool TransferDragDrop::handleMouse(QEvent *event)
{
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint pos = mouse->position().toPoint();
    if (event->type() == QEvent::MouseButtonPress) {
        m_swallowRelease = false;
        m_dragTried = false;
        m_pressedRow = mouse->button() == Qt::LeftButton ? QPersistentModelIndex(m_view->indexAt(pos))
                                                         : QPersistentModelIndex();
        m_pressPos = pos;
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        m_pressedRow = QPersistentModelIndex();
        const bool swallow = m_swallowRelease;
        m_swallowRelease = false;
        return swallow;
    }
    if (!(mouse->buttons() & Qt::LeftButton) || !m_pressedRow.isValid())
        return false;
    if (m_dragTried || (pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return true;
    m_dragTried = true;
    if (m_view->selectionModel()->isSelected(m_pressedRow))
        startDrag();
    return true;
}

void TransferDragDrop::startDrag()
{
    QMimeData *data = mimeDataForSelection();
    if (!data)
        return;
    auto *drag = new QDrag(m_view);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    // The button went up inside the drag; a release that still reaches the view is no click.
    m_swallowRelease = true;
}

bool TransferDragDrop::handleDrag(QEvent *event)
{
    if (event->type() == QEvent::DragLeave)
        return true;
    auto *drop = static_cast<QDropEvent *>(event);
    const QStringList paths = droppedPaths(drop->mimeData());
    if (paths.isEmpty()) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() == QEvent::Drop)
        emit pathsDropped(paths, droppedNames(drop->mimeData()), folderAt(drop->position().toPoint()));
    return true;
}

#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QStringList>

class QMimeData;
class QAbstractItemView;

// Drags a file list's selected rows to the other list and turns drops onto the list into a
// job's sources and destination. Local rows travel as file URLs (text/uri-list), so other
// programs take them too; remote rows as their exact paths and names in a type of our own. The
// local list takes only remote rows, the remote list only local files: a drop onto the list a
// drag came from does nothing. The view never sees a drag or a drop, so a drop never adds a row.
class TransferDragDrop : public QObject
{
    Q_OBJECT
public:
    enum class Side { Local, Remote };

    // The rows keep their path under pathRole, their own name under nameRole and whether they
    // are folders under folderRole.
    TransferDragDrop(QAbstractItemView *view, Side side, int pathRole, int nameRole, int folderRole);

    // The MIME type that carries remote paths (a QDataStream of two QStringLists: the paths,
    // then the names the list showed for them).
    static QString remotePathsMimeType();

    // The selected rows' paths in the list's order, "." and ".." left out.
    QStringList selectedPaths() const;
    // Their names as the list holds them, in the same order: a name a server gave may hold "/".
    QStringList selectedNames() const;
    // What a drag of the selected rows carries; null when no row may be dragged.
    QMimeData *mimeDataForSelection() const;
    // The paths a drop brings to this list; empty when it is nothing this list takes.
    QStringList droppedPaths(const QMimeData *data) const;
    // The names the remote list showed for them; empty for local files.
    QStringList droppedNames(const QMimeData *data) const;
    // The folder a drop at this viewport point goes into: a folder row's path; empty for a
    // file row or the empty area (the folder the list shows).
    QString folderAt(const QPoint &viewportPos) const;

signals:
    // A drop brought these paths (and for remote rows their names); folder is empty for the
    // folder the list shows.
    void pathsDropped(const QStringList &paths, const QStringList &names, const QString &folder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleMouse(QEvent *event);
    bool handleDrag(QEvent *event);
    void startDrag();
    QStringList selected(int role) const;  // one role of the selected rows, dots left out

    QAbstractItemView *m_view;
    Side m_side;
    int m_pathRole;
    int m_nameRole;
    int m_folderRole;
    QPersistentModelIndex m_pressedRow;  // a left press on a row: a drag may start from it
    QPoint m_pressPos;
    bool m_dragTried = false;       // this press has moved far enough to drag (or not to)
    bool m_swallowRelease = false;  // the drag ended; its release is no click
};

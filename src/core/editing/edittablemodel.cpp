/*
 * Presents the running edits as a flat table that reads its texts live from each session, keeping
 * only a pointer and a number per row. The owner calls show() when an edit comes or changes, and
 * views then ask data() again. Sessions are not owned here: each must be taken out with remove()
 * before it is destroyed, because data() follows the pointer.
 */
#include "editing/edittablemodel.h"

#include "editing/editsession.h"
#include "texts/usermessages.h"

namespace tarnwick {

namespace {

QString stateText(const EditRecord &record)
{
    switch (record.phase()) {
    case EditRecord::Phase::UploadFailed:
        return editUploadFailedText(record.failure());
    case EditRecord::Phase::WaitingForSignIn:
        return editWaitingForSignInText();
    case EditRecord::Phase::Checking:
    case EditRecord::Phase::Uploading:
        return editUploadingText();
    case EditRecord::Phase::Asking:
    case EditRecord::Phase::Editing:
        break;
    }
    // An edit waiting for an answer reads like a quiet one. Before the first upload the time
    // passed on is a null QDateTime.
    return editingStateText(record.lastUploaded());
}

QString nameOf(const QString &remotePath)
{
    return remotePath.mid(remotePath.lastIndexOf('/') + 1);
}

} // namespace

int EditTableModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int EditTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EditTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const EditSession *session = m_rows.at(index.row()).session;
    const QString path = session->targetPath();
    switch (role) {
    case RemotePathRole:
        return path;
    case EditIdRole:
        return m_rows.at(index.row()).id;
    case MayRetryRole:
        return session->record().phase() == EditRecord::Phase::UploadFailed;
    case Qt::ToolTipRole:
        return path;
    case Qt::DisplayRole:
        // The name starts from the file opened, while the path roles above give the one the saves
        // go to; they differ after a save beside.
        return index.column() == NameColumn ? editedFileText(nameOf(session->remotePath()), session->savedAsName())
                                            : stateText(session->record());
    default:
        return {};
    }
}

QVariant EditTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const QStringList titles = editColumnTitles();
    return section >= 0 && section < titles.size() ? titles.at(section) : QVariant();
}

int EditTableModel::rowOf(const EditSession *session) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).session == session)
            return row;
    }
    return -1;
}

const EditSession *EditTableModel::editWithId(quint64 id) const
{
    for (const Row &row : m_rows) {
        if (row.id == id)
            return row.session;
    }
    return nullptr;
}

void EditTableModel::show(const EditSession *session)
{
    const int row = rowOf(session);
    if (row >= 0) {
        // No roles are named, so views refresh them all, MayRetryRole included.
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
    beginInsertRows({}, rowCount(), rowCount());
    // Counting up first makes the first number 1. An edit removed and shown again gets a new one,
    // so an old number cannot reach it.
    m_rows.append({session, ++m_lastId});
    endInsertRows();
}

void EditTableModel::remove(const EditSession *session)
{
    const int row = rowOf(session);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

} // namespace tarnwick

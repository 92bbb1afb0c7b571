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
    return editingStateText(record.lastUploaded());
}

} // namespace

int EditTableModel::rowCount(const QModelIndex &parent) const
{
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
    const EditSession *session = m_rows.at(index.row());
    const QString path = session->remotePath();
    switch (role) {
    case RemotePathRole:
        return path;
    case MayRetryRole:
        return session->record().phase() == EditRecord::Phase::UploadFailed;
    case Qt::ToolTipRole:
        return path;
    case Qt::DisplayRole:
        return index.column() == NameColumn ? path.mid(path.lastIndexOf('/') + 1) : stateText(session->record());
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

void EditTableModel::show(const EditSession *session)
{
    const int row = int(m_rows.indexOf(session));
    if (row >= 0) {
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
    beginInsertRows({}, rowCount(), rowCount());
    m_rows.append(session);
    endInsertRows();
}

void EditTableModel::remove(const EditSession *session)
{
    const int row = int(m_rows.indexOf(session));
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

} // namespace tarnwick

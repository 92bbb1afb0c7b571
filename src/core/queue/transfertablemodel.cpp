/*
 * Presents the items of a queue to a Qt view without owning them, since the model holds only a
 * reference to the list. data() checks the index and passes display requests to cellText(), which
 * picks the helper for the column; the wording itself comes from shared text functions. As no cell
 * text is stored here, the view stays right only if the list's owner reports its changes through
 * the begin, end and rowChanged() calls.
 */
#include "queue/transfertablemodel.h"

#include "texts/usermessages.h"

#include <QFileInfo>

namespace tarnwick {

namespace {

using Item = TransferQueueTypes::Item;
using State = TransferQueueTypes::State;

QString nameOf(const Item &item)
{
    if (item.isJob)
        return transferJobName(QFileInfo(item.job.sources.value(0)).fileName(), item.job.sources.size());
    return QFileInfo(item.file.isUpload() ? item.file.localPath : item.file.remotePath).fileName();
}

// Reconnecting shows the detail as it stands, so that cell is blank while the detail is empty.
QString stateText(const Item &item)
{
    switch (item.state) {
    case State::Queued:
        return transferQueuedText();
    case State::Running:
        return transferRunningText(item.detail);
    case State::Reconnecting:
        return item.detail;
    case State::Done:
        return transferDoneText(item.detail);
    case State::Failed:
        return transferFailedText(item.detail);
    case State::Cancelled:
        return transferCancelledText();
    }
    return {};
}

QString timeLeftText(const Item &item)
{
    // Without a known total and a positive speed there is nothing to estimate. With 600 of 1000
    // bytes done at 50 bytes per second, the result is 400 / 50 = 8 seconds.
    if (item.state != State::Running || item.bytesPerSecond <= 0 || item.bytesTotal < 0)
        return {};
    return transferTimeLeftText(qint64((item.bytesTotal - item.bytesDone) / item.bytesPerSecond));
}

QString progressText(const Item &item)
{
    if (item.isJob && item.filesTotal > 0)
        return transferFilesProgressText(item.filesDone, item.filesTotal);
    // A total of 0 or -1 cannot serve as a divisor, so the bytes moved so far are shown in place
    // of a percentage.
    return item.bytesTotal > 0 ? transferPercentText(item.bytesDone, item.bytesTotal) : dataSizeText(item.bytesDone);
}

QString cellText(const Item &item, TransferQueueTypes::Column column)
{
    switch (column) {
    case TransferQueueTypes::NameColumn:
        return nameOf(item);
    case TransferQueueTypes::DirectionColumn:
        return transferDirectionText(item.direction() == TransferRequest::Direction::Upload);
    case TransferQueueTypes::SizeColumn:
        // Negative stands for an unknown size and leaves the cell blank; a known size of zero is
        // still shown.
        return item.bytesTotal < 0 ? QString() : dataSizeText(item.bytesTotal);
    case TransferQueueTypes::ProgressColumn:
        return progressText(item);
    case TransferQueueTypes::SpeedColumn:
        return item.bytesPerSecond > 0 ? transferSpeedText(item.bytesPerSecond) : QString();
    case TransferQueueTypes::TimeLeftColumn:
        return timeLeftText(item);
    case TransferQueueTypes::StateColumn:
        return stateText(item);
    case TransferQueueTypes::ColumnCount:
        break;
    }
    return {};
}

} // namespace

// The list is not copied, so it must outlive the model.
TransferTableModel::TransferTableModel(const QList<Item> &items, QObject *parent)
    : QAbstractTableModel(parent), m_items(items)
{
}

int TransferTableModel::rowCount(const QModelIndex &parent) const
{
    // beginAppend() uses this count as the position of the new row, so the item must join the list
    // after that call: with three items, the new row is 3.
    return parent.isValid() ? 0 : int(m_items.size());
}

int TransferTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransferTableModel::data(const QModelIndex &index, int role) const
{
    // A row past the end of the list, as from an outdated index, gets an empty answer and is never
    // used to read the list.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const Item &item = m_items[index.row()];
    if (role == Qt::UserRole)
        return item.id;
    // The tooltip gives the full paths, one source per line for a job, where the cell has room
    // only for a short name.
    if (role == Qt::ToolTipRole && index.column() == NameColumn)
        return item.isJob ? item.job.sources.join(QLatin1Char('\n'))
                          : (item.file.isUpload() ? item.file.localPath : item.file.remotePath);
    if (role != Qt::DisplayRole)
        return {};
    return cellText(item, Column(index.column()));
}

QVariant TransferTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const QStringList titles = transferColumnTitles();
    // The bound is the length of the title list itself, so a section without a title gets an empty
    // header.
    return section >= 0 && section < titles.size() ? titles[section] : QVariant();
}

} // namespace tarnwick

/*
 * Answers a Qt view's questions about the queue: how many rows and columns there are, what a cell
 * says and what a column is called. data() finds the item behind a row, hands the name, time-left
 * and state columns to the helpers in the unnamed namespace and formats the others itself. Nothing
 * is cached, so each call reads m_items as it stands at that moment.
 */
#include "queue/transferqueue.h"

#include <QFileInfo>
#include <QLocale>

// The transfer queue as the table the transfers panel shows: one row per transfer.

namespace tarnwick {

namespace {

// A job goes by its first source: three sources starting with /srv/a.txt read "a.txt and 2 more".
QString nameOf(const TransferQueue::Item &item)
{
    if (item.isJob) {
        const QString first = QFileInfo(item.job.sources.value(0)).fileName();
        return item.job.sources.size() == 1 ? first
                                            : TransferQueue::tr("%1 and %n more", nullptr, int(item.job.sources.size() - 1)).arg(first);
    }
    // The source side gives the name, which is the local path for an upload and the remote path
    // for a download.
    return QFileInfo(item.file.isUpload() ? item.file.localPath : item.file.remotePath).fileName();
}

// The item's detail replaces the plain word for Running and Done, is added to Failed, and stands
// alone while Reconnecting.
QString stateText(const TransferQueue::Item &item)
{
    switch (item.state) {
    case TransferQueue::State::Queued:
        return TransferQueue::tr("Queued");
    case TransferQueue::State::Running:
        return item.detail.isEmpty() ? TransferQueue::tr("Running") : item.detail;
    case TransferQueue::State::Reconnecting:
        return item.detail;
    case TransferQueue::State::Done:
        return item.detail.isEmpty() ? TransferQueue::tr("Done") : item.detail;
    case TransferQueue::State::Failed:
        return TransferQueue::tr("Failed: %1").arg(item.detail);
    case TransferQueue::State::Cancelled:
        return TransferQueue::tr("Cancelled");
    }
    return {};
}

QString timeLeftText(const TransferQueue::Item &item)
{
    // A negative total means the size is unknown, and a speed of zero or less cannot be divided
    // by, so no estimate is shown.
    if (item.state != TransferQueue::State::Running || item.bytesPerSecond <= 0 || item.bytesTotal < 0)
        return {};
    const qint64 seconds = qint64((item.bytesTotal - item.bytesDone) / item.bytesPerSecond);
    // 3725 seconds give 1:02:05 and 65 seconds give 1:05; only the fields after the first are
    // padded to two digits.
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

int TransferQueue::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

int TransferQueue::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransferQueue::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const Item &item = m_items[index.row()];
    // The id is returned for any column, so a caller can identify the transfer without relying on
    // its row number.
    if (role == Qt::UserRole)
        return item.id;
    if (role == Qt::ToolTipRole && index.column() == NameColumn)
        return item.isJob ? item.job.sources.join(QLatin1Char('\n'))
                          : (item.file.isUpload() ? item.file.localPath : item.file.remotePath);
    if (role != Qt::DisplayRole)
        return {};
    const QLocale locale;
    switch (Column(index.column())) {
    case NameColumn:
        return nameOf(item);
    case DirectionColumn:
        return item.direction() == TransferRequest::Direction::Upload ? tr("Upload") : tr("Download");
    case SizeColumn:
        return item.bytesTotal < 0 ? QString() : locale.formattedDataSize(item.bytesTotal);
    case ProgressColumn:
        // Until the number of files is known, a job falls through to the byte display below.
        if (item.isJob && item.filesTotal > 0)
            return tr("%1 of %2 files").arg(item.filesDone).arg(item.filesTotal);
        // Multiplying first matters in integer arithmetic: 999 of 1000 bytes gives 99, while
        // dividing first would give 0 until the end. A total of zero or less never reaches the
        // division.
        return item.bytesTotal > 0 ? QStringLiteral("%1 %").arg(item.bytesDone * 100 / item.bytesTotal)
                                   : locale.formattedDataSize(item.bytesDone);
    case SpeedColumn:
        return item.bytesPerSecond > 0 ? tr("%1/s").arg(locale.formattedDataSize(qint64(item.bytesPerSecond)))
                                       : QString();
    case TimeLeftColumn:
        return timeLeftText(item);
    case StateColumn:
        return stateText(item);
    case ColumnCount:
        break;
    }
    return {};
}

QVariant TransferQueue::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles are indexed by column number, so their order must follow the Column enum.
    // QT_TR_NOOP only marks them for translation; tr() looks them up at each call.
    static const char *const titles[] = {QT_TR_NOOP("Name"), QT_TR_NOOP("Direction"), QT_TR_NOOP("Size"),
                                         QT_TR_NOOP("Progress"), QT_TR_NOOP("Speed"), QT_TR_NOOP("Time Left"),
                                         QT_TR_NOOP("State")};
    return section >= 0 && section < ColumnCount ? tr(titles[section]) : QVariant();
}

} // namespace tarnwick

#pragma once

#include <QAbstractTableModel>

#include "queue/queueitem.h"

namespace tarnwick {

// The table the transfers panel shows: one row per item of the queue, read from the queue's
// list; the queue tells it when rows come, go or change.
class TransferTableModel : public QAbstractTableModel, public TransferQueueTypes
{
    Q_OBJECT
public:
    TransferTableModel(const QList<Item> &items, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The queue changes its list between these.
    void beginAppend() { beginInsertRows({}, rowCount(), rowCount()); }
    void endAppend() { endInsertRows(); }
    void beginRemove(int row) { beginRemoveRows({}, row, row); }
    void endRemove() { endRemoveRows(); }
    void rowChanged(int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); }

private:
    const QList<Item> &m_items;
};

} // namespace tarnwick

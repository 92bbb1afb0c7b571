#pragma once

#include "sync/syncplan.h"

#include <QAbstractTableModel>
#include <QDialog>

class QPushButton;

// Every step of a plan as a row: what, where, how many bytes.
class SyncPlanModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    SyncPlanModel(const tarnwick::SyncPlan &plan, QObject *parent);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    tarnwick::SyncPlan m_plan;
};

// The plan before anything moves: its counts and bytes by kind, then every step. Nothing
// happens until Synchronize is pressed; a plan with nothing to do offers only Close.
class SyncPlanDialog : public QDialog
{
    Q_OBJECT
public:
    SyncPlanDialog(const tarnwick::SyncPlan &plan, QWidget *parent);
    const tarnwick::SyncPlan &plan() const { return m_plan; }
    QPushButton *synchronizeButton() const { return m_synchronize; }

private:
    tarnwick::SyncPlan m_plan;
    QPushButton *m_synchronize = nullptr;
};

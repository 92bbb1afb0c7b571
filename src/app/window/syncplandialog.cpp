/*
 * Shows a synchronization plan for confirmation and carries out none of it: the dialog's result is
 * the only answer. The constructor derives the heading, the summary and the buttons from the plan
 * once, while SyncPlanModel turns each action into a table row on request. Dialog and model keep
 * their own copies, so neither depends on the caller's plan staying alive.
 */
#include "window/syncplandialog.h"

#include "sync/synctexts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace tarnwick;

SyncPlanModel::SyncPlanModel(const SyncPlan &plan, QObject *parent) : QAbstractTableModel(parent), m_plan(plan) {}

int SyncPlanModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_plan.actions.size());
}

int SyncPlanModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant SyncPlanModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_plan.actions.size())
        return {};
    const SyncAction &action = m_plan.actions.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0: return syncActionName(action.kind);
        // The slash marks folders in the display only; the action's path is unchanged.
        case 1: return action.folder ? action.path + QLatin1Char('/') : action.path;
        // Zero bytes leave the cell blank instead of showing a size.
        case 2: return action.bytes > 0 ? syncBytes(action.bytes) : QString();
        }
    }
    if (role == Qt::ToolTipRole && index.column() == 1)
        return compareStateName(action.state);
    if (role == Qt::TextAlignmentRole && index.column() == 2)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SyncPlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return tr("Action");
    case 1: return tr("Path");
    case 2: return tr("Size");
    }
    return {};
}

SyncPlanDialog::SyncPlanDialog(const SyncPlan &plan, QWidget *parent) : QDialog(parent), m_plan(plan)
{
    setObjectName(QStringLiteral("syncPlanDialog"));
    setWindowTitle(syncText(SyncText::PlanTitle));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(planHeading(plan), this);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    const QStringList lines = planSummaryLines(plan);
    // Skips and conflicts don't count as work. Five actions with two skips and one conflict give 3
    // < 5, so there is something to do; three skips and two conflicts give 5 < 5, and an empty
    // plan 0 < 0, so there isn't.
    const bool anything = plan.count(SyncAction::Kind::Skip) + plan.count(SyncAction::Kind::Conflict) < plan.actions.size();
    auto *summary = new QLabel(anything ? lines.join(QLatin1Char('\n'))
                                        : (lines + QStringList{syncText(SyncText::NothingToDo)}).join(QLatin1Char('\n')),
                               this);
    summary->setObjectName(QStringLiteral("planSummary"));
    layout->addWidget(summary);
    auto *steps = new QTableView(this);
    steps->setObjectName(QStringLiteral("planSteps"));
    // A view doesn't own its model, so the table is made the parent and the model goes with it.
    steps->setModel(new SyncPlanModel(plan, steps));
    steps->verticalHeader()->hide();
    steps->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    steps->setSelectionMode(QAbstractItemView::NoSelection);
    steps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(steps, 1);
    auto *buttons = new QDialogButtonBox(this);
    // Without work m_synchronize stays null, so callers of synchronizeButton() have to check it.
    if (anything) {
        m_synchronize = buttons->addButton(syncText(SyncText::Synchronize), QDialogButtonBox::AcceptRole);
        m_synchronize->setObjectName(QStringLiteral("confirmSyncButton"));
        buttons->addButton(QDialogButtonBox::Cancel);
    } else {
        buttons->addButton(QDialogButtonBox::Close);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Cancel and Close both have the reject role, so either one ends here.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 420);
}

/*
 * Wires the transfer queue and the table of edited files to two tree views and a row of controls.
 * Cancel All, Retry Failed and Clear Finished go straight to the queue, while Cancel first gathers
 * the ids of the selected rows. The stream count and the edit menu's choices leave the panel as
 * signals, for others to act on. The edits view starts hidden and without a model; setEdits
 * supplies one, and from then on its row count decides whether the view shows.
 */
#include "transfers/transferpanel.h"

#include "texts/usermessages.h"

#include "editing/edittablemodel.h"
#include "queue/transferqueue.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

using tarnwick::TransferQueue;

TransferPanel::TransferPanel(TransferQueue *queue, QWidget *parent)
    : QDialog(parent), m_queue(queue), m_view(new QTreeView(this)), m_streams(new QSpinBox(this)),
      m_edits(new QTreeView(this)), m_granted(new QLabel(this))
{
    setWindowTitle(tr("Transfers"));
    resize(760, 360);
    m_view->setModel(queue->model());
    m_view->setRootIsDecorated(false);
    // Every row has one line: the view need not measure thousands of them.
    m_view->setUniformRowHeights(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setAllColumnsShowFocus(true);
    m_view->header()->setStretchLastSection(true);
    // Set after setModel, since the header has no sections to resize before it has a model.
    m_view->setColumnWidth(TransferQueue::NameColumn, 220);

    // The range comes before the value, because a spin box clamps what it is given. The signal is
    // connected last, so showing the queue's present count is not reported as a choice of the
    // user.
    m_streams->setRange(1, TransferQueue::kMostStreams);
    m_streams->setValue(queue->streamCount());
    m_streams->setAccessibleName(tr("Parallel transfers"));
    connect(m_streams, &QSpinBox::valueChanged, this, &TransferPanel::streamCountChosen);
    m_granted->setObjectName(QStringLiteral("grantedChannelsLabel"));
    // Zero or less empties and hides the label; a positive count shows its text. The call further
    // down covers the count known now, the connection every later change.
    const auto showGranted = [this](int channels) {
        m_granted->setText(channels > 0 ? tarnwick::grantedChannelsText(channels) : QString());
        m_granted->setVisible(channels > 0);
    };
    showGranted(queue->grantedChannels());
    connect(queue, &TransferQueue::grantedChannelsChanged, this, showGranted);

    auto *cancel = new QPushButton(tr("Cancel"), this);
    auto *cancelAll = new QPushButton(tr("Cancel All"), this);
    auto *retry = new QPushButton(tr("Retry Failed"), this);
    auto *clear = new QPushButton(tr("Clear Finished"), this);
    connect(cancel, &QPushButton::clicked, this, &TransferPanel::cancelSelected);
    connect(cancelAll, &QPushButton::clicked, queue, &TransferQueue::cancelAll);
    connect(retry, &QPushButton::clicked, queue, &TransferQueue::retryFailed);
    connect(clear, &QPushButton::clicked, queue, &TransferQueue::clearFinished);

    auto *buttons = new QHBoxLayout;
    auto *streamsLabel = new QLabel(tr("Parallel transfers:"), this);
    streamsLabel->setBuddy(m_streams);
    buttons->addWidget(streamsLabel);
    buttons->addWidget(m_streams);
    buttons->addWidget(m_granted);
    buttons->addStretch(1);
    for (QPushButton *button : {cancel, cancelAll, retry, clear}) {
        // Push buttons in a dialog are auto-default, so without this Enter in the spin box could
        // press one of them, such as Cancel.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    m_edits->setObjectName(QStringLiteral("editsView"));
    m_edits->setAccessibleName(tr("Edited files"));
    m_edits->setRootIsDecorated(false);
    m_edits->setUniformRowHeights(true);
    m_edits->setAllColumnsShowFocus(true);
    m_edits->setContextMenuPolicy(Qt::CustomContextMenu);
    m_edits->setMaximumHeight(140);
    m_edits->hide();
    connect(m_edits, &QWidget::customContextMenuRequested, this, &TransferPanel::showEditsMenu);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addWidget(m_edits);
    layout->addLayout(buttons);
}

// Column settings follow setModel because they need the model's sections. The closing call handles
// rows already in the model, as rowsInserted tells only of later ones.
void TransferPanel::setEdits(QAbstractItemModel *edits)
{
    m_edits->setModel(edits);
    m_edits->header()->setStretchLastSection(true);
    m_edits->setColumnWidth(tarnwick::EditTableModel::NameColumn, 220);
    connect(edits, &QAbstractItemModel::rowsInserted, this, &TransferPanel::showEditsWhileThereAreSome);
    connect(edits, &QAbstractItemModel::rowsRemoved, this, &TransferPanel::showEditsWhileThereAreSome);
    showEditsWhileThereAreSome();
}

// Without a model the view stays hidden. Going from no rows to one shows it; removing the last row
// hides it again.
void TransferPanel::showEditsWhileThereAreSome()
{
    m_edits->setVisible(m_edits->model() && m_edits->model()->rowCount() > 0);
}

// The position arrives in viewport coordinates, which is what indexAt expects and why the
// viewport, not the view, maps it to the screen. A click below the last row gives an invalid index
// and opens no menu.
void TransferPanel::showEditsMenu(const QPoint &where)
{
    const QModelIndex row = m_edits->indexAt(where);
    if (!row.isValid())
        return;
    // Read before the menu opens: exec runs an event loop in which the model may change and the
    // index go stale, while the id stays usable.
    const quint64 edit = row.data(tarnwick::EditTableModel::EditIdRole).toULongLong();
    QMenu menu(this);
    QAction *retry = menu.addAction(tr("Retry Upload"));
    retry->setEnabled(row.data(tarnwick::EditTableModel::MayRetryRole).toBool());
    QAction *stop = menu.addAction(tr("Stop Editing"));
    // Gives null when the menu is dismissed, which matches neither action, so nothing is emitted.
    const QAction *chosen = menu.exec(m_edits->viewport()->mapToGlobal(where));
    if (chosen == retry)
        emit retryEditRequested(edit);
    else if (chosen == stop)
        emit stopEditRequested(edit);
}

// Takes the ids of all selected rows before cancelling the first, because a QModelIndex holds only
// until its model changes and cancelling may change it. With nothing selected both loops do
// nothing.
void TransferPanel::cancelSelected()
{
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    QList<quint64> ids;
    for (const QModelIndex &row : rows)
        ids.append(row.data(Qt::UserRole).toULongLong());
    for (quint64 id : ids)
        m_queue->cancel(id);
}

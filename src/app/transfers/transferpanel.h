#pragma once

#include <QDialog>

class QAbstractItemModel;
class QLabel;
class QSpinBox;
class QTreeView;

namespace tarnwick {
class TransferQueue;
}

// The transfers panel: every transfer of the queue with its progress, and the buttons to
// cancel, retry and clear them and to choose how many run at once; below them, while files are
// edited in place, one row for each with its state, and in its menu Retry Upload and Stop Editing.
class TransferPanel : public QDialog
{
    Q_OBJECT
public:
    TransferPanel(tarnwick::TransferQueue *queue, QWidget *parent = nullptr);

    QTreeView *view() const { return m_view; }
    QSpinBox *streamCount() const { return m_streams; }
    QTreeView *editsView() const { return m_edits; }
    // The edited files' rows (tarnwick::EditTableModel); the list shows while it has rows.
    void setEdits(QAbstractItemModel *edits);

signals:
    void streamCountChosen(int count);
    // The edit by its row's tarnwick::EditTableModel::EditIdRole.
    void retryEditRequested(quint64 edit);
    void stopEditRequested(quint64 edit);

private:
    void cancelSelected();
    void showEditsMenu(const QPoint &where);
    void showEditsWhileThereAreSome();

    tarnwick::TransferQueue *m_queue;
    QTreeView *m_view;
    QSpinBox *m_streams;
    QTreeView *m_edits;
    QLabel *m_granted;  // how many channels of the signed-in session the server granted
};

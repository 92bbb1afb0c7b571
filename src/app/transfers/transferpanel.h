#pragma once

#include <QDialog>

class QLabel;
class QSpinBox;
class QTreeView;

namespace tarnwick {
class TransferQueue;
}

// The transfers panel: every transfer of the queue with its progress, and the buttons to
// cancel, retry and clear them and to choose how many run at once.
class TransferPanel : public QDialog
{
    Q_OBJECT
public:
    TransferPanel(tarnwick::TransferQueue *queue, QWidget *parent = nullptr);

    QTreeView *view() const { return m_view; }
    QSpinBox *streamCount() const { return m_streams; }

signals:
    void streamCountChosen(int count);

private:
    void cancelSelected();

    tarnwick::TransferQueue *m_queue;
    QTreeView *m_view;
    QSpinBox *m_streams;
    QLabel *m_granted;  // how many channels of the signed-in session the server granted
};

#pragma once

#include <QModelIndex>
#include <QObject>

class QAbstractItemView;

// The keys of a file list: Enter opens the current row (as a click does), Backspace goes up to
// "..", F5 lists the folder again. Typing a name to jump to it is the view's own.
class ListKeys : public QObject
{
    Q_OBJECT
public:
    // Watches the view's keys; a child of the view.
    explicit ListKeys(QAbstractItemView *view);

signals:
    void openRequested(const QModelIndex &row);  // column 0 of the current row
    void upRequested();
    void refreshRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *m_view;
};

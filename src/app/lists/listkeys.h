#pragma once

#include <QObject>

class QTreeWidget;
class QTreeWidgetItem;

// The keys of a file list: Enter opens the current row (as a click does), Backspace goes up to
// "..", F5 lists the folder again. Typing a name to jump to it is the view's own.
class ListKeys : public QObject
{
    Q_OBJECT
public:
    // Watches the tree's keys; a child of the tree.
    explicit ListKeys(QTreeWidget *tree);

signals:
    void openRequested(QTreeWidgetItem *row);
    void upRequested();
    void refreshRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeWidget *m_tree;
};

#include "lists/listkeys.h"

#include <QKeyEvent>
#include <QTreeWidget>

ListKeys::ListKeys(QTreeWidget *tree) : QObject(tree), m_tree(tree)
{
    tree->installEventFilter(this);
}

bool ListKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_tree || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() & ~(Qt::KeypadModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (QTreeWidgetItem *row = m_tree->currentItem())
            emit openRequested(row);
        return true;
    case Qt::Key_Backspace:
        emit upRequested();
        return true;
    case Qt::Key_F5:
        emit refreshRequested();
        return true;
    default:
        return false;
    }
}

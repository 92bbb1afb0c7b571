#include "lists/listkeys.h"

#include <QAbstractItemView>
#include <QKeyEvent>

ListKeys::ListKeys(QAbstractItemView *view) : QObject(view), m_view(view)
{
    view->installEventFilter(this);
}

bool ListKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() & ~(Qt::KeypadModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QModelIndex row = m_view->currentIndex();
        if (row.isValid())
            emit openRequested(row.siblingAtColumn(0));
        return true;
    }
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

#include "lists/rowclickguard.h"

#include <QAbstractItemView>
#include <QMouseEvent>

namespace {

bool holdsSelectionModifier(const QEvent *event)
{
    return static_cast<const QMouseEvent *>(event)->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
}

} // namespace

RowClickGuard::RowClickGuard(QAbstractItemView *view) : QObject(view), m_view(view)
{
    view->viewport()->installEventFilter(this);
}

bool RowClickGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressedRow = m_view->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        m_swallowRelease = false;
        m_selectionClick = holdsSelectionModifier(event);
        return false;
    case QEvent::MouseButtonDblClick:
        if (!isSecondPressOnAnotherRow(event))
            return false;
        m_swallowRelease = true;
        return true;
    case QEvent::MouseButtonRelease:
        m_selectionClick = m_selectionClick || holdsSelectionModifier(event);
        if (!m_swallowRelease)
            return false;
        m_swallowRelease = false;
        return true;
    default:
        return false;
    }
}

bool RowClickGuard::isSecondPressOnAnotherRow(const QEvent *event) const
{
    const QModelIndex under = m_view->indexAt(static_cast<const QMouseEvent *>(event)->position().toPoint());
    return !m_pressedRow.isValid() || m_pressedRow != under;
}

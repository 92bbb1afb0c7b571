#include "window/offerspassthrough.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// As a press with no popup open gives focus: to the first widget from the one under the
// pointer up to its window that takes focus by a click.
void giveClickFocus(QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus)) {
            widget->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (widget->isWindow())
            return;
    }
}

// Made when it is delivered, from plain values: a mouse event shares its point with the
// device's current one, which the next input changes while the event waits in the queue.
void deliverLater(QWindow *window, const QMouseEvent *event)
{
    // A second click's press is the first the window sees.
    const QEvent::Type type = event->type() == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : event->type();
    const QPointF global = event->globalPosition();
    const Qt::MouseButton button = event->button();
    const Qt::MouseButtons buttons = event->buttons();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    QTimer::singleShot(0, window, [window, type, global, button, buttons, modifiers] {
        QMouseEvent again(type, window->mapFromGlobal(global), global, button, buttons, modifiers);
        QCoreApplication::sendEvent(window, &again);
    });
}

} // namespace

OffersPassThrough::OffersPassThrough(QCompleter *completer) : QObject(completer), m_completer(completer)
{
    QAbstractItemView *popup = completer->popup();
    popup->installEventFilter(this);
    if (completer->widget())
        completer->widget()->installEventFilter(this);
    // The release of a press that closed the list still goes to the list's window (the X
    // server's grab for the press): it is handed on from there.
    popup->winId();
    if (QWindow *window = popup->windowHandle())
        window->installEventFilter(this);
}

bool OffersPassThrough::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_completer)
        return false;
    QAbstractItemView *popup = m_completer->popup();
    if (event->type() == QEvent::MouseButtonRelease && watched == popup->windowHandle() && m_pressedWindow) {
        releaseAfterPress(static_cast<QMouseEvent *>(event));
        return true;
    }
    if (!popup->isVisible())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return watched == popup && pressOutside(static_cast<QMouseEvent *>(event));
    case QEvent::ShortcutOverride: {
        // Taken here, the window's own Escape (which leaves a listing) stays out of it.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            key->accept();
            return true;
        }
        return false;
    }
    case QEvent::KeyPress:
        return keyPressed(static_cast<QKeyEvent *>(event));
    default:
        return false;
    }
}

bool OffersPassThrough::keyPressed(QKeyEvent *key)
{
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    if (key->key() == Qt::Key_Escape) {
        closeOffers();
        return true;
    }
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        closeOffers();
        // The box as typed moves on, as Tab does with no list open.
        QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(m_completer->widget(), &again);
        return true;
    }
    return false;
}

// Qt's popup takes the press that closes it (on X11 it replays none); the press is given again
// to the window under the pointer, as it would have gone with no popup open.
bool OffersPassThrough::pressOutside(QMouseEvent *press)
{
    QAbstractItemView *popup = m_completer->popup();
    const QPoint global = press->globalPosition().toPoint();
    if (popup->rect().contains(popup->mapFromGlobal(global)))
        return false;
    closeOffers();
    QWidget *target = QApplication::widgetAt(global);
    QWindow *window = target ? target->window()->windowHandle() : nullptr;
    if (!window || QApplication::activeModalWidget())
        return true;
    // The window takes the keyboard back from the list once it is gone; the widget clicked
    // has to be its focus by then, or the host box would get it back.
    giveClickFocus(target);
    m_pressedWindow = window;
    deliverLater(window, press);
    return true;
}

void OffersPassThrough::releaseAfterPress(QMouseEvent *release)
{
    QWindow *window = m_pressedWindow;
    if (!(release->buttons() & Qt::MouseButtonMask))
        m_pressedWindow = nullptr;
    deliverLater(window, release);
}

void OffersPassThrough::closeOffers()
{
    m_completer->popup()->hide();
}

#include "window/formstretcher.h"

#include <QEvent>
#include <QWidget>

namespace {

// halves/2 of extra, rounded so that two half shares always add up to the whole.
int shareOf(int extra, int halves)
{
    switch (halves) {
    case 1:
        return extra / 2;
    case 2:
        return extra;
    default:
        return 0;
    }
}

// The second half of a split: what the first half (extra / 2) left over.
int restOf(int extra, int halves, int moveHalves)
{
    // A widget that starts at the middle and takes half the room gets the larger remainder.
    if (halves == 1 && moveHalves == 1)
        return extra - extra / 2;
    return shareOf(extra, halves);
}

} // namespace

FormStretcher::FormStretcher(QWidget *form, QSize designedWindowSize)
    : QObject(form), m_form(form), m_designedWindowSize(designedWindowSize)
{
    form->installEventFilter(this);
}

void FormStretcher::add(QWidget *widget, Share share)
{
    m_placements.append({widget, widget->geometry(), share});
}

bool FormStretcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form && event->type() == QEvent::Resize)
        place();
    return false;
}

void FormStretcher::place()
{
    const QSize window = m_form->window()->size();
    const int extraWidth = qMax(0, window.width() - m_designedWindowSize.width());
    const int extraHeight = qMax(0, window.height() - m_designedWindowSize.height());
    for (const Placement &placement : std::as_const(m_placements)) {
        if (!placement.widget)
            continue;
        const Share &share = placement.share;
        QRect rect = placement.designed;
        rect.translate(shareOf(extraWidth, share.moveX), shareOf(extraHeight, share.moveY));
        rect.setWidth(rect.width() + restOf(extraWidth, share.growWidth, share.moveX));
        rect.setHeight(rect.height() + restOf(extraHeight, share.growHeight, share.moveY));
        placement.widget->setGeometry(rect);
    }
}

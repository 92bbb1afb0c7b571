/*
 * Lays a small question bar over the foot of a list and reports the answer once. The bar is a
 * sibling of the list, not its child, and an event filter on the list calls follow to keep it in
 * place. Either button ends in answer, which emits one signal and lets the bar delete itself.
 */
#include "window/lastsessionbar.h"

#include "texts/usermessages.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tarnwick;

namespace {

constexpr int kInset = 6;

QPushButton *barButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

LastSessionBar::LastSessionBar(const QString &offer, QWidget *list)
    : QFrame(list->parentWidget()), m_list(list)
{
    setObjectName(QStringLiteral("lastSessionBar"));
    // The box is styled by object name, which must match the one set above. QLabel is a QFrame
    // too, so a rule for QFrame would also draw the border around the text.
    setStyleSheet(QStringLiteral(
        "#lastSessionBar { background-color: rgb(20, 20, 60); border: 1px solid rgb(0, 12, 177); border-radius: 6px; }"
        " QLabel, QCheckBox { background-color: transparent; color: white; }"
        " QPushButton { border-radius: 6px; background-color: rgb(0, 12, 177); color: white; padding: 4px 8px; }"
        " QPushButton:hover { background-color: rgb(64, 0, 255); }"));
    auto *text = new QLabel(offer, this);
    text->setWordWrap(true);
    auto *reopen = barButton(reopenSessionButtonText(), this);
    reopen->setObjectName(QStringLiteral("reopenLastSessionButton"));
    auto *notNow = barButton(startAfreshButtonText(), this);
    notNow->setObjectName(QStringLiteral("notNowButton"));
    m_always = new QCheckBox(reopenAlwaysText(), this);
    m_always->setObjectName(QStringLiteral("reopenAlwaysCheckBox"));
    m_always->setFocusPolicy(Qt::NoFocus);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(reopen);
    buttons->addWidget(notNow);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(text);
    layout->addLayout(buttons);
    layout->addWidget(m_always);

    connect(reopen, &QPushButton::clicked, this, [this] { answer(true); });
    connect(notNow, &QPushButton::clicked, this, [this] { answer(false); });
    list->installEventFilter(this);
    // Comes after the layout is filled, since the height is worked out from its contents.
    follow();
    show();
    raise();
}

bool LastSessionBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        follow();
    // The list still handles its own events; the bar only watches.
    return false;
}

void LastSessionBar::follow()
{
    if (!m_list)
        return;
    const QRect list = m_list->geometry();
    const int width = list.width() - 2 * kInset;
    // heightForWidth gives -1 when the height does not depend on the width, hence the fallback. A
    // list 80 high caps the bar at 80 - 12 = 68.
    const int height = qMin(heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height(),
                            list.height() - 2 * kInset);
    // QRect::bottom() is top + height - 1, so 1 is added back: with a bottom of 399 and a height
    // of 90 the bar covers 304 to 393, leaving 6 pixels free.
    setGeometry(list.left() + kInset, list.bottom() - kInset - height + 1, width, height);
}

void LastSessionBar::answer(bool reopen)
{
    hide();
    if (reopen)
        emit reopenChosen(m_always->isChecked());
    else
        emit dismissed();
    // Deletion has to wait for the event loop, as this runs inside the clicked signal of a button
    // the bar owns.
    deleteLater();
}

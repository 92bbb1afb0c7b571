#include "lists/listingpausebar.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ListingPauseBar::ListingPauseBar(QAbstractItemView *view)
    : QFrame(view), m_view(view), m_text(new QLabel(this)), m_continue(new QPushButton(tr("Continue listing"), this)),
      m_stop(new QPushButton(tr("Stop here"), this))
{
    setObjectName(QStringLiteral("listingPauseBar"));
    m_text->setObjectName(QStringLiteral("listingPauseText"));
    m_continue->setObjectName(QStringLiteral("continueListingButton"));
    m_stop->setObjectName(QStringLiteral("stopListingButton"));
    // Opaque over the rows it covers.
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    m_text->setForegroundRole(QPalette::ToolTipText);
    m_text->setWordWrap(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_continue);
    layout->addWidget(m_stop);
    connect(m_continue, &QPushButton::clicked, this, &ListingPauseBar::continueClicked);
    connect(m_stop, &QPushButton::clicked, this, &ListingPauseBar::stopClicked);
    hide();
}

void ListingPauseBar::setText(const QString &text)
{
    m_text->setText(text);
}

QString ListingPauseBar::text() const
{
    return m_text->text();
}

void ListingPauseBar::placeAbove(int bottom)
{
    const QRect area = m_view->viewport()->geometry();
    const int height = heightForWidth(area.width()) > 0 ? heightForWidth(area.width()) : sizeHint().height();
    setGeometry(area.left(), bottom + 1 - height, area.width(), height);
}

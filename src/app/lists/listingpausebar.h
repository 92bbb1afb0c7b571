#pragma once

#include <QFrame>

class QAbstractItemView;
class QLabel;
class QPushButton;

// The bar over the foot of a list whose listing paused at its memory budget: what was read and
// the memory it takes, with "Continue listing" and "Stop here". It comes only with a paused
// listing and asks nothing by itself; the list beside it stays in use.
class ListingPauseBar : public QFrame
{
    Q_OBJECT
public:
    // A child of the view, hidden until show().
    explicit ListingPauseBar(QAbstractItemView *view);

    void setText(const QString &text);
    QString text() const;
    // Across the viewport's width, its foot at `bottom` (in the view's coordinates).
    void placeAbove(int bottom);

signals:
    void continueClicked();
    void stopClicked();

private:
    QAbstractItemView *m_view;
    QLabel *m_text;
    QPushButton *m_continue;
    QPushButton *m_stop;
};

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

// Lets a fixed-position form grow: at its designed size every widget stays exactly where the
// form puts it; when the form's parent grows, each registered widget moves and grows by its
// share of the extra width and height. Nothing ever shrinks below the form.
class FormStretcher : public QObject
{
    Q_OBJECT
public:
    // Shares of the extra room, in halves: 0 = none, 1 = half, 2 = all of it.
    struct Share {
        int moveX = 0;
        int growWidth = 0;
        int moveY = 0;
        int growHeight = 0;
    };

    // form: the widget whose children are placed; designedWindowSize: the size of the form's
    // window at which everything sits where the form puts it. The extra room is the window's.
    FormStretcher(QWidget *form, QSize designedWindowSize);

    // Remembers the widget's current geometry as its place in the designed form.
    void add(QWidget *widget, Share share);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Placement {
        QPointer<QWidget> widget;
        QRect designed;
        Share share;
    };

    void place();

    QWidget *m_form;
    QSize m_designedWindowSize;
    QList<Placement> m_placements;
};

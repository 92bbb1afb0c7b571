#pragma once

#include <QFrame>
#include <QPointer>

class QCheckBox;

// The offer to reopen the last session, shown over the foot of the empty remote list at start
// instead of a dialog: the form stays usable and keeps the keyboard (the bar's buttons take no
// focus; the window's menu has the same entries). It goes once answered, or when the window
// connects by itself.
class LastSessionBar : public QFrame
{
    Q_OBJECT
public:
    // `list`: the remote list; the bar lies over its lower part and follows its size.
    LastSessionBar(const QString &offer, QWidget *list);

signals:
    void reopenChosen(bool always);
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void answer(bool reopen);

    QPointer<QWidget> m_list;
    QCheckBox *m_always;
};

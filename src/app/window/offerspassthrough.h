#pragma once

#include <QObject>
#include <QPointer>

class QCompleter;
class QKeyEvent;
class QMouseEvent;
class QWindow;

// Keeps a completer's list of offers from taking input meant for the rest of the form. Qt's
// popup grabs the mouse and keyboard while it is open: a click on another field or button only
// closes it, Tab is taken for a pick, and Escape reaches the window's shortcut first. Here a
// press outside the list closes it and goes on to the widget under the pointer (focus, then
// the press and its release), Tab and Shift+Tab close it and move on with the text as typed,
// and Escape closes it and goes no further. Clicks and keys on the list itself (a pick, Enter
// on the highlighted offer) stay the completer's.
class OffersPassThrough : public QObject
{
    Q_OBJECT
public:
    // After the completer has its widget: its popup's own filter is then already installed,
    // and this one, installed later, sees each event first.
    explicit OffersPassThrough(QCompleter *completer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keyPressed(QKeyEvent *key);
    bool pressOutside(QMouseEvent *press);
    void releaseAfterPress(QMouseEvent *release);
    void closeOffers();

    QPointer<QCompleter> m_completer;
    // The window a press outside the list went on to: its release follows it there.
    QPointer<QWindow> m_pressedWindow;
};

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>

#include "logins/sessionstore.h"

class MainWindow;
class QAction;

// The program's windows, each with its own connection and transfers: New Window, the windows
// remembered at quit and offered again at the next start, and Quit, which closes them all.
class WindowRegistry : public QObject
{
    Q_OBJECT
public:
    explicit WindowRegistry(QObject *parent = nullptr);
    // Windows still open end here, each cancelling its own transfers as its close would.
    ~WindowRegistry() override;

    // At program start: the last session when it is to be reopened always; otherwise one
    // window, which offers "Reopen last session" when there is one.
    void start();
    // A window as the form draws it, shown; it is deleted when it closes.
    MainWindow *openWindow();
    // The windows of the last session, each filling its form and connecting; the first
    // takes `into` when given.
    QList<MainWindow *> reopenLastSession(MainWindow *into = nullptr);
    // Remembers every open window, then closes them all.
    void quit();

    QList<MainWindow *> windows() const;  // the open ones, oldest first

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MainWindow *adopt(MainWindow *window);
    void addActions(MainWindow *window);
    QAction *addAction(MainWindow *window, const QString &text, const QKeySequence &keys);
    void offerLastSession(MainWindow *window);
    static bool isUnused(MainWindow *window);
    void setReopensAlways(bool always);
    void rememberWindows(const QList<MainWindow *> &windows);
    void rememberAtQuit();

    QSettings m_settings;
    SessionStore m_sessions;
    QList<QPointer<MainWindow>> m_windows;
    QList<QPointer<QAction>> m_alwaysActions;  // one per window, kept ticked alike
    bool m_remembered = false;  // Quit or the last window's close has remembered the windows
};

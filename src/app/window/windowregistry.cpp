#include "window/windowregistry.h"

#include "window/lastsessionbar.h"
#include "window/mainwindow.h"
#include "texts/usermessages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

using namespace tarnwick;

WindowRegistry::WindowRegistry(QObject *parent)
    : QObject(parent),
      m_settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")),
      m_sessions(m_settings)
{
    // The session's end (a log-out) quits with windows still open.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &WindowRegistry::rememberAtQuit);
}

WindowRegistry::~WindowRegistry()
{
    for (const QPointer<MainWindow> &window : std::as_const(m_windows))
        delete window.data();
}

void WindowRegistry::start()
{
    const QList<WindowSession> last = m_sessions.lastSession();
    if (!last.isEmpty() && m_sessions.reopensAlways()) {
        reopenLastSession();
        return;
    }
    // The first window comes back at the size it last had, as it always did.
    MainWindow *first = adopt(new MainWindow);
    first->show();
    if (!last.isEmpty())
        offerLastSession(first);
}

MainWindow *WindowRegistry::openWindow()
{
    MainWindow *window = adopt(new MainWindow);
    window->resize(window->minimumSize());
    window->show();
    return window;
}

QList<MainWindow *> WindowRegistry::reopenLastSession(MainWindow *into)
{
    QList<MainWindow *> reopened;
    for (const WindowSession &session : m_sessions.lastSession()) {
        MainWindow *window = reopened.isEmpty() && into ? into : openWindow();
        window->reopen(session);
        reopened.append(window);
    }
    return reopened;
}

void WindowRegistry::quit()
{
    const QList<MainWindow *> open = windows();
    rememberWindows(open);
    for (MainWindow *window : open)
        window->close();
}

QList<MainWindow *> WindowRegistry::windows() const
{
    QList<MainWindow *> open;
    for (const QPointer<MainWindow> &window : m_windows)
        if (window && window->isVisible())
            open.append(window);
    return open;
}

// The last window to close is the last of the session, unless Quit remembered them all.
bool WindowRegistry::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && !m_remembered) {
        auto *closing = static_cast<MainWindow *>(watched);
        if (windows() == QList<MainWindow *>{closing})
            rememberWindows({closing});
    }
    return QObject::eventFilter(watched, event);
}

MainWindow *WindowRegistry::adopt(MainWindow *window)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->installEventFilter(this);
    m_windows.removeAll(nullptr);
    m_windows.append(window);
    addActions(window);
    // A window opened after the session was remembered belongs to a session still running.
    m_remembered = false;
    return window;
}

// On the window's own menu (a right click beside the form's widgets) and by their keys.
void WindowRegistry::addActions(MainWindow *window)
{
    connect(addAction(window, tr("New Window"), QKeySequence(Qt::CTRL | Qt::Key_N)), &QAction::triggered, this,
            &WindowRegistry::openWindow);
    connect(addAction(window, tr("Reopen Last Session"), {}), &QAction::triggered, this, [this, window] {
        reopenLastSession(isUnused(window) ? window : nullptr);
    });
    QAction *always = addAction(window, tr("Reopen Last Session at Every Start"), {});
    always->setCheckable(true);
    always->setChecked(m_sessions.reopensAlways());
    connect(always, &QAction::toggled, this, &WindowRegistry::setReopensAlways);
    m_alwaysActions.removeAll(nullptr);
    m_alwaysActions.append(always);
    connect(addAction(window, tr("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q)), &QAction::triggered, this,
            &WindowRegistry::quit);
    // Alt+F shows the same entries as a File menu under the menu bar, which keeps the form's look.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F), window), &QShortcut::activated, window, [window] {
        QMenu file(tr("File"), window);
        file.addActions(window->actions());
        file.exec(window->mapToGlobal(QPoint(0, window->menuBar()->geometry().bottom() + 1)));
    });
}

QAction *WindowRegistry::addAction(MainWindow *window, const QString &text, const QKeySequence &keys)
{
    auto *action = new QAction(text, window);
    action->setShortcut(keys);
    window->addAction(action);
    return action;
}

// Offered in a bar of the first window, which goes on meanwhile as the form.
void WindowRegistry::offerLastSession(MainWindow *window)
{
    QStringList servers;
    for (const WindowSession &session : m_sessions.lastSession())
        servers.append(serverName(session.user, session.host, session.port));
    LastSessionBar *bar = window->offerLastSession(reopenSessionQuestion(servers).text);
    connect(bar, &LastSessionBar::reopenChosen, this, [this, window = QPointer<MainWindow>(window)](bool always) {
        if (always)
            setReopensAlways(true);
        reopenLastSession(window && isUnused(window) ? window.data() : nullptr);
    });
}

// A window that neither has nor is getting a session can take one of the last session.
bool WindowRegistry::isUnused(MainWindow *window)
{
    return !window->connection().isConnected() && !window->connection().isConnecting();
}

void WindowRegistry::setReopensAlways(bool always)
{
    m_sessions.setReopensAlways(always);
    for (const QPointer<QAction> &action : std::as_const(m_alwaysActions)) {
        if (!action)
            continue;
        const QSignalBlocker quiet(action);
        action->setChecked(always);
    }
}

// Windows that were never connected have nothing to bring back.
void WindowRegistry::rememberWindows(const QList<MainWindow *> &windows)
{
    QList<WindowSession> sessions;
    for (const MainWindow *window : windows) {
        const WindowSession session = window->session();
        if (!session.host.isEmpty())
            sessions.append(session);
    }
    m_sessions.remember(sessions);
    m_settings.sync();
    m_remembered = true;
}

void WindowRegistry::rememberAtQuit()
{
    if (!m_remembered && !windows().isEmpty())
        rememberWindows(windows());
}

/*
 * Opens one results window for searching the remote folder on show: open() asks the hooks for the
 * folder, creates the window on first use with its requests wired back to the hooks, and sets the
 * folder before showing it.
 */
#include "window/findonserver.h"

#include "texts/usermessages.h"
#include "window/findresultswindow.h"

#include <QAction>
#include <QWidget>

using namespace tarnwick;

FindOnServer::FindOnServer(QWidget *window, RemoteConnection *connection, Hooks hooks)
    : QObject(window),
      m_window(window),
      m_connection(connection),
      m_hooks(std::move(hooks)),
      m_action(new QAction(tr("Find on Server…"), this))
{
    m_action->setObjectName(QStringLiteral("findOnServerAction"));
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    connect(m_action, &QAction::triggered, this, &FindOnServer::open);
}

FindResultsWindow *FindOnServer::open()
{
    const QString folder = m_hooks.folder();
    if (folder.isEmpty()) {
        m_hooks.showNotice(notConnectedText());
        return nullptr;
    }
    // The guarded pointer turns null when the window is deleted, and the next call then builds and
    // wires a new one. While it lives it is reused, so each signal is connected once and a request
    // runs its hook once.
    if (!m_results) {
        m_results = new FindResultsWindow(m_connection, m_window);
        connect(m_results, &FindResultsWindow::showInListRequested, this,
                [this](const QString &in, const QString &name) { m_hooks.showInList(in, name); });
        connect(m_results, &FindResultsWindow::downloadRequested, this,
                [this](const QStringList &paths) { m_hooks.download(paths); });
        connect(m_results, &FindResultsWindow::editRequested, this,
                [this](const QString &path) { m_hooks.edit(path); });
    }
    // A search under way goes on until the next Find; the folder for that one is the one on show.
    m_results->lookIn(folder);
    m_results->show();
    m_results->raise();
    m_results->activateWindow();
    return m_results;
}

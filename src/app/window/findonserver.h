#pragma once

#include "window/findresultswindow.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QWidget;

namespace tarnwick { class RemoteConnection; }

// Find on the Server (Ctrl+Shift+F, and the remote list's menu): the results window for the
// folder the remote list shows, whose results open, download and edit through the window's own
// paths.
class FindOnServer : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<QString()> folder;  // the remote folder on show; empty: not connected
        std::function<void(const QString &folder, const QString &name)> showInList;
        std::function<void(const QStringList &paths)> download;
        std::function<void(const QString &path)> edit;
        std::function<void(const QString &)> showNotice;
    };

    FindOnServer(QWidget *window, tarnwick::RemoteConnection *connection, Hooks hooks);

    QAction *action() const { return m_action; }
    // Shows the results window, ready to search the folder on show; null when not connected.
    FindResultsWindow *open();
    FindResultsWindow *resultsWindow() const { return m_results; }

private:
    QWidget *m_window;
    tarnwick::RemoteConnection *m_connection;
    Hooks m_hooks;
    QAction *m_action;
    QPointer<FindResultsWindow> m_results;
};

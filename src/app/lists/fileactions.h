#pragma once

#include "base/connectiontypes.h"
#include "texts/usermessages.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tarnwick { class RemoteConnection; }

// The lists' file actions: New Folder, Rename (F2), Delete (Del), Refresh and Copy Path, on the
// local list through localfileops and on the remote one through the connection.
class FileActions : public QObject
{
    Q_OBJECT
public:
    // What the actions need from the window.
    struct Hooks {
        std::function<QString(const QTreeWidget *)> folderShown;  // empty while none is listed
        std::function<void(QTreeWidget *)> refresh;
        std::function<void(const tarnwick::UserMessage &)> showResult;  // a box without a nested loop
        std::function<void(const QString &interrupted)> connectionLost;
        std::function<void(const QString &what)> showWaiting;  // the status line; empty clears it
    };

    FileActions(QWidget *window, QTreeWidget *localTree, QTreeWidget *remoteTree,
                tarnwick::RemoteConnection *connection, Hooks hooks);

    // Adds the actions for the list's selected rows to its context menu.
    void addTo(QMenu &menu, QTreeWidget *tree);

    void newFolder(QTreeWidget *tree);
    void renameSelected(QTreeWidget *tree);
    void deleteSelected(QTreeWidget *tree);
    void copySelectedPaths(QTreeWidget *tree);

private:
    bool isRemote(const QTreeWidget *tree) const { return tree == m_remoteTree; }
    bool canChange(const QTreeWidget *tree) const;
    QStringList selectedPaths(const QTreeWidget *tree, bool withDotRows) const;
    QString askForName(const tarnwick::UserMessage &question, const QString &proposed) const;
    bool ask(const tarnwick::UserMessage &question) const;

    void sendRemote(tarnwick::RemoteFileRequest request);
    void onRemoteResult(const tarnwick::RemoteFileResult &result);
    void onRemoteCount(const tarnwick::RemoteFileResult &result);
    void onRemoteRename(const tarnwick::RemoteFileResult &result);

    void renameLocally(const QString &from, const QString &to);
    void deleteLocally(const QStringList &paths);

    QWidget *m_window;
    QTreeWidget *m_localTree;
    QTreeWidget *m_remoteTree;
    tarnwick::RemoteConnection *m_connection;
    Hooks m_hooks;
    QSet<quint64> m_sent;  // the remote requests whose results are handled here
};

#pragma once

#include "base/connectiontypes.h"
#include "texts/usermessages.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class QMenu;
class QAbstractItemView;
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
        std::function<QString(const QAbstractItemView *)> folderShown;  // empty while none is listed
        std::function<void(QAbstractItemView *)> refresh;
        std::function<void(const tarnwick::UserMessage &)> showResult;  // a box without a nested loop
        std::function<void(const QString &interrupted)> connectionLost;
        std::function<void(const QString &what)> showWaiting;  // the status line; empty clears it
    };

    FileActions(QWidget *window, QAbstractItemView *localTree, QAbstractItemView *remoteTree,
                tarnwick::RemoteConnection *connection, Hooks hooks);

    // Adds the actions for the list's selected rows to its context menu.
    void addTo(QMenu &menu, QAbstractItemView *tree);

    void newFolder(QAbstractItemView *tree);
    void renameSelected(QAbstractItemView *tree);
    void deleteSelected(QAbstractItemView *tree);
    void copySelectedPaths(QAbstractItemView *tree);

private:
    bool isRemote(const QAbstractItemView *tree) const { return tree == m_remoteTree; }
    bool canChange(const QAbstractItemView *tree) const;
    QStringList selectedPaths(const QAbstractItemView *tree, bool withDotRows) const;
    QString askForName(const tarnwick::UserMessage &question, const QString &proposed) const;
    bool ask(const tarnwick::UserMessage &question) const;

    void sendRemote(tarnwick::RemoteFileRequest request);
    void onRemoteResult(const tarnwick::RemoteFileResult &result);
    void onRemoteCount(const tarnwick::RemoteFileResult &result);
    void onRemoteRename(const tarnwick::RemoteFileResult &result);

    void renameLocally(const QString &from, const QString &to);
    void deleteLocally(const QStringList &paths);

    QWidget *m_window;
    QAbstractItemView *m_localTree;
    QAbstractItemView *m_remoteTree;
    tarnwick::RemoteConnection *m_connection;
    Hooks m_hooks;
    QSet<quint64> m_sent;  // the remote requests whose results are handled here
};

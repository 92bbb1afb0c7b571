#pragma once

#include "base/connectiontypes.h"
#include "local/localfilejob.h"
#include "texts/usermessages.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

class QAbstractItemView;
class QMenu;
class QProgressDialog;
class QWidget;

namespace tarnwick { class RemoteConnection; }

// The lists' file actions: New Folder, Rename (F2), Delete (Del), Refresh and Copy Path, on the
// local list through localfileops and a LocalFileJob, on the remote one through the connection.
// Counts and deletes run off the GUI thread, show their progress and can be cancelled.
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

    // A progress dialog appears only for a count or delete that takes longer than this.
    static constexpr int kProgressDialogDelayMs = 500;

    FileActions(QWidget *window, QAbstractItemView *localList, QAbstractItemView *remoteList,
                tarnwick::RemoteConnection *connection, Hooks hooks);

    // Adds the actions for the list's selected rows to its context menu.
    void addTo(QMenu &menu, QAbstractItemView *list);

    void newFolder(QAbstractItemView *list);
    void renameSelected(QAbstractItemView *list);
    void deleteSelected(QAbstractItemView *list);
    void copySelectedPaths(QAbstractItemView *list);

private:
    // A count or a delete under way on one list, with its progress dialog.
    struct Walk {
        quint64 id = 0;  // 0: none
        bool deleting = false;
        QStringList paths;
        qint64 entries = 0;  // a delete: what the count found, files and folders
        bool cancelAsked = false;
        QString progressText;
        QPointer<QProgressDialog> dialog;
    };

    bool isRemote(const QAbstractItemView *list) const { return list == m_remoteList; }
    bool canChange(const QAbstractItemView *list) const;
    QStringList selectedPaths(const QAbstractItemView *list, bool withDotRows) const;
    QString askForName(const tarnwick::UserMessage &question, const QString &proposed) const;
    bool ask(const tarnwick::UserMessage &question) const;

    Walk &walkOf(bool remote) { return remote ? m_remoteWalk : m_localWalk; }
    void beginWalk(bool remote, quint64 id, bool deleting, const QStringList &paths, qint64 entries);
    void showWalkProgress(Walk &walk, qint64 files, qint64 folders, const QString &currentPath);
    void cancelWalk(bool remote);
    Walk endWalk(bool remote);
    QProgressDialog *openProgressDialog(bool remote, const Walk &walk);

    quint64 sendRemote(tarnwick::RemoteFileRequest request);
    void startRemoteWalk(tarnwick::RemoteFileRequest::Kind kind, const QStringList &paths, qint64 entries);
    void onRemoteResult(const tarnwick::RemoteFileResult &result);
    void onRemoteProgress(const tarnwick::RemoteFileProgress &progress);
    void onRemoteCount(const tarnwick::RemoteFileResult &result, bool cancelAsked);
    void onRemoteDelete(const tarnwick::RemoteFileResult &result);
    void onRemoteRename(const tarnwick::RemoteFileResult &result);

    void renameLocally(const QString &from, const QString &to);
    void startLocalWalk(bool deleting, const QStringList &paths, qint64 entries);
    void onLocalProgress(const tarnwick::LocalFileProgress &progress);
    void onLocalFinished(quint64 id, const tarnwick::LocalFileResult &result);
    void onLocalCount(const QStringList &paths, const tarnwick::LocalFileResult &result, bool cancelAsked);
    void onLocalDelete(const QStringList &paths, const tarnwick::LocalFileResult &result);

    QWidget *m_window;
    QAbstractItemView *m_localList;
    QAbstractItemView *m_remoteList;
    tarnwick::RemoteConnection *m_connection;
    Hooks m_hooks;
    tarnwick::LocalFileJob *m_localJob;
    QSet<quint64> m_sent;  // the remote requests whose results are handled here
    Walk m_localWalk;
    Walk m_remoteWalk;
};

#pragma once

#include "connection/remoteconnection.h"
#include "queue/transferqueue.h"
#include "base/connectiontypes.h"
#include "sync/syncplan.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>

namespace tarnwick {

// What a run did and what failed, for the report at its end.
struct SyncReport {
    struct Failure {
        SyncAction action;
        QString why;
    };
    QList<SyncAction> done;
    QList<Failure> failed;
    QList<SyncAction> notRun;   // left when the run was cancelled, or deletes held back by a failed copy
    int conflicts = 0;
    int skipped = 0;
    bool cancelled = false;
    bool deletesHeldBack = false;  // a copy failed, so nothing was deleted
    qint64 bytesMoved = 0;
};

// Runs a plan: folders first, then every copy through the transfer queue (its part files, proof
// and kept times), a few at a time so that the queue's table stays small; then, only once every
// copy was proven, the deletes the plan lists: files, then folders the deepest first, a local
// folder only when it is empty, a remote one only when nothing but folders is left in it.
class SyncRun : public QObject
{
    Q_OBJECT
public:
    SyncRun(RemoteConnection *connection, TransferQueue *queue, QObject *parent = nullptr);

    void start(const SyncPlan &plan);
    // No more copies are started; those under way end. resume() goes on.
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }
    // Copies under way are cancelled, nothing more starts; finished() follows.
    void cancel();
    bool isRunning() const { return m_running; }
    const SyncPlan &plan() const { return m_plan; }
    // Whether the queue's transfer `id` is one of this run's copies (the last run's, once it ended).
    bool runsTransfer(quint64 id) const { return m_ownTransfers.contains(id); }
    // How many copies may be in the queue at once.
    void setWindow(int copies) { m_window = qMax(1, copies); }

signals:
    void progress(int stepsDone, int steps);
    void finished(const tarnwick::SyncReport &report);

private:
    void makeFolders();
    void onFileOperationFinished(const RemoteFileResult &result);
    void feedQueue();
    void onTransferFinished(const TransferOutcome &outcome);
    void copiesDone();
    void deleteLocalOnes();
    void deleteRemoteFiles();
    void checkRemoteFoldersEmpty();
    void deleteRemoteFolders();
    void finish();
    QString localPath(const SyncAction &action) const;
    QString remotePath(const SyncAction &action) const;
    int stepsDone() const { return int(m_report.done.size() + m_report.failed.size()); }

    QPointer<RemoteConnection> m_connection;
    QPointer<TransferQueue> m_queue;
    SyncPlan m_plan;
    SyncReport m_report;
    bool m_running = false;
    bool m_paused = false;
    int m_window = 32;

    QList<SyncAction> m_remoteFolders;  // still to make
    QList<SyncAction> m_copies;         // still to start
    QHash<quint64, SyncAction> m_inQueue;
    QSet<quint64> m_ownTransfers;
    QList<SyncAction> m_remoteFileDeletes;
    QList<SyncAction> m_remoteFolderDeletes;
    quint64 m_operationId = 0;          // the remote file operation waited for
    enum class Waiting { Nothing, MakeFolder, DeleteFiles, CountFolders, DeleteFolders } m_waiting = Waiting::Nothing;
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::SyncReport)

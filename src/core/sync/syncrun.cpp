/*
 * Carries out a synchronization plan as a chain of steps: local folders, remote folders, copies,
 * local deletes, remote deletes. Remote work and copies never block: a method sends a request and
 * returns, and the finished signal of the connection or the queue carries the chain on. m_waiting
 * names the remote operation under way, m_inQueue holds the copies under way, and the two together
 * tell whether the copying phase may end. A failure or an unfinished step before the deletes holds
 * all of them back. Outcomes gather in m_report, which finish() hands out.
 */
#include "sync/syncrun.h"

#include "base/remotenames.h"
#include "connection/remoteconnection.h"
#include "local/localnames.h"
#include "queue/transferqueue.h"
#include "sync/offthread.h"
#include "texts/usermessages.h"

#include <unistd.h>

namespace tarnwick {

using Kind = SyncAction::Kind;

SyncRun::SyncRun(RemoteConnection *connection, TransferQueue *queue, QObject *parent)
    : QObject(parent), m_connection(connection), m_queue(queue)
{
    // Hooked up once for the object's life, not per run; the two handlers therefore drop results
    // whose id does not belong to the current run.
    connect(queue, &TransferQueue::transferFinished, this, &SyncRun::onTransferFinished);
    connect(connection, &RemoteConnection::fileOperationFinished, this, &SyncRun::onFileOperationFinished);
}

QString SyncRun::localPath(const SyncAction &action) const
{
    return childPath(m_plan.localRoot, action.path);
}

QString SyncRun::remotePath(const SyncAction &action) const
{
    return childPath(m_plan.remoteRoot, action.path);
}

// With no folders, copies or deletes in the plan, the calls below run straight through to
// finish(), so finished() can be emitted before start() returns: connect to it first.
void SyncRun::start(const SyncPlan &plan)
{
    m_plan = plan;
    m_report = SyncReport();
    m_running = true;
    m_paused = false;
    m_inQueue.clear();
    // Emptied here and not at the end of a run, so that runsTransfer() still answers for the last
    // run.
    m_ownTransfers.clear();
    m_remoteFolders = plan.ofKind(Kind::MakeRemoteFolder);
    m_copies = plan.ofKind(Kind::Upload) + plan.ofKind(Kind::Download);
    m_remoteFileDeletes.clear();
    m_remoteFolderDeletes.clear();
    // Conflicts and skips are only counted: they enter neither done nor failed, so stepsDone()
    // does not include them.
    m_report.conflicts = plan.count(Kind::Conflict);
    m_report.skipped = plan.count(Kind::Skip);
    // Local folders are made at once (shallow first, as the plan orders them): a download needs its folder.
    for (const SyncAction &folder : plan.ofKind(Kind::MakeLocalFolder)) {
        // A folder that cannot be made does not stop the run, but its entry in failed keeps
        // copiesDone() from starting the deletes.
        QString error;
        if (makeLocalFolder(localPath(folder), &error))
            m_report.done.append(folder);
        else
            m_report.failed.append({folder, error});
    }
    makeFolders();
}

void SyncRun::pause()
{
    // Only feedQueue() looks at this flag. Remote folders are still made while paused, and copies
    // already in the queue run to their end.
    m_paused = true;
}

void SyncRun::resume()
{
    if (!m_paused || !m_running)
        return;
    m_paused = false;
    // While remote folders are still being made, their handler reaches feedQueue() by itself once
    // the list is empty; feeding here would start copies ahead of their folders.
    if (m_waiting == Waiting::Nothing && m_remoteFolders.isEmpty())
        feedQueue();
}

void SyncRun::cancel()
{
    if (!m_running)
        return;
    m_report.cancelled = true;
    // Copies not yet queued are written off here; those in the queue reach notRun through
    // onTransferFinished(), when their cancelled outcome arrives.
    m_report.notRun += m_copies;
    m_copies.clear();
    m_remoteFolders.clear();
    for (auto it = m_inQueue.cbegin(); it != m_inQueue.cend(); ++it)
        m_queue->cancel(it.key());
    // With nothing under way no signal would come to end the run, so it is ended from here.
    if (m_inQueue.isEmpty() && m_waiting == Waiting::Nothing)
        copiesDone();
}

// Remote folders one after the other, shallow first; one that is there already is fine.
void SyncRun::makeFolders()
{
    if (m_remoteFolders.isEmpty() || !m_connection) {
        feedQueue();
        return;
    }
    RemoteFileRequest request;
    request.kind = RemoteFileRequest::Kind::MakeFolder;
    request.paths = {remotePath(m_remoteFolders.first())};
    // The id is known only when fileOperation() returns, so the handler can match a result only if
    // it arrives after that.
    m_waiting = Waiting::MakeFolder;
    m_operationId = m_connection->fileOperation(request).id;
}

void SyncRun::onFileOperationFinished(const RemoteFileResult &result)
{
    if (!m_running || result.request.id != m_operationId || m_waiting == Waiting::Nothing)
        return;
    const Waiting was = m_waiting;
    // Cleared before the next step is chosen: that step sets its own value, and copiesDone()
    // returns at once while something is still waited for.
    m_waiting = Waiting::Nothing;
    const bool ok = result.succeeded || result.problem == RemoteFileResult::Problem::AlreadyExists;
    const QString why = ok ? QString() : fileOperationFailedMessage(result).text;
    switch (was) {
    case Waiting::MakeFolder: {
        const SyncAction folder = m_remoteFolders.takeFirst();
        if (ok)
            m_report.done.append(folder);
        else
            m_report.failed.append({folder, why});
        emit progress(stepsDone(), int(m_plan.actions.size()));
        if (m_report.cancelled)
            copiesDone();
        else
            makeFolders();
        return;
    }
    case Waiting::DeleteFiles:
        // All files went out in one request with one result, so they share their fate: if it fails
        // for five files, five failures with the same reason are reported.
        for (const SyncAction &file : std::as_const(m_remoteFileDeletes)) {
            if (result.succeeded)
                m_report.done.append(file);
            else
                m_report.failed.append({file, why});
        }
        // Files that were not deleted may still lie in the folders, so the folder deletes are not
        // tried.
        if (!result.succeeded) {
            m_report.notRun += m_remoteFolderDeletes;
            finish();
            return;
        }
        checkRemoteFoldersEmpty();
        return;
    case Waiting::CountFolders:
        // The listed files are gone by now, so any file counted is one the plan does not know. One
        // such file keeps all the folders, since the count is a total over them; subfolders alone
        // do not matter.
        if (!result.succeeded || result.files > 0) {
            for (const SyncAction &folder : std::as_const(m_remoteFolderDeletes))
                m_report.failed.append({folder, result.succeeded
                                                    ? QStringLiteral("It holds files the plan did not list; nothing in it was deleted.")
                                                    : why});
            finish();
            return;
        }
        deleteRemoteFolders();
        return;
    case Waiting::DeleteFolders:
        for (const SyncAction &folder : std::as_const(m_remoteFolderDeletes)) {
            if (result.succeeded)
                m_report.done.append(folder);
            else
                m_report.failed.append({folder, why});
        }
        finish();
        return;
    case Waiting::Nothing:
        return;
    }
}

void SyncRun::feedQueue()
{
    // With a window of 32 and 100 copies, 32 are queued and 68 wait; each one that ends leaves 31
    // and lets one more in.
    while (!m_paused && !m_copies.isEmpty() && m_inQueue.size() < m_window) {
        const SyncAction copy = m_copies.takeFirst();
        TransferRequest request;
        request.direction = copy.kind == Kind::Upload ? TransferRequest::Direction::Upload
                                                      : TransferRequest::Direction::Download;
        request.localPath = localPath(copy);
        request.remotePath = remotePath(copy);
        request.createRemoteFolder = true;
        // The plan has already decided which side wins, so a file at the target is expected and
        // gets replaced.
        request.onExisting = OverwriteChoice::Replace;
        request.resumePart = true;
        const quint64 id = m_queue->enqueue(request);
        m_inQueue.insert(id, copy);
        m_ownTransfers.insert(id);
    }
    // When paused with copies left, neither branch applies and the run rests until resume(). A
    // plan without copies passes straight on to the deletes.
    if (m_inQueue.isEmpty() && (m_copies.isEmpty() || m_report.cancelled))
        copiesDone();
}

void SyncRun::onTransferFinished(const TransferOutcome &outcome)
{
    const auto it = m_inQueue.constFind(outcome.request.id);
    if (it == m_inQueue.cend())
        return;
    // Copied out first, as erasing invalidates the iterator.
    const SyncAction copy = *it;
    m_inQueue.erase(it);
    if (outcome.failure == TransferOutcome::Failure::None) {
        m_report.done.append(copy);
        m_report.bytesMoved += copy.bytes;
    } else if (outcome.failure == TransferOutcome::Failure::Cancelled) {
        // Not counted as a failure, yet an entry in notRun holds the deletes back just the same.
        m_report.notRun.append(copy);
    } else {
        m_report.failed.append({copy, transferErrorText(outcome)});
    }
    emit progress(stepsDone(), int(m_plan.actions.size()));
    feedQueue();
}

// Every copy has ended: the deletes only when each one was proven.
void SyncRun::copiesDone()
{
    // Several paths lead here, some while a copy or a remote operation is still under way; the
    // last one to end gets through.
    if (!m_running || !m_inQueue.isEmpty() || m_waiting != Waiting::Nothing)
        return;
    const QList<SyncAction> deletes = m_plan.ofKind(Kind::DeleteLocal) + m_plan.ofKind(Kind::DeleteRemote);
    if (deletes.isEmpty()) {
        finish();
        return;
    }
    // One failed copy or folder out of 200 is enough to keep every delete from running. The
    // deletes then count as not run, so the report still accounts for them.
    if (m_report.cancelled || !m_report.failed.isEmpty() || !m_report.notRun.isEmpty()) {
        m_report.deletesHeldBack = true;
        m_report.notRun += deletes;
        finish();
        return;
    }
    deleteLocalOnes();
}

// Local deletes on a pool thread: files are unlinked, folders removed only when empty, so
// nothing the plan did not list goes with them.
void SyncRun::deleteLocalOnes()
{
    const QList<SyncAction> deletes = m_plan.ofKind(Kind::DeleteLocal);
    QList<QByteArray> paths;
    // Built before the thread starts, so that the worker uses only its own copies and never
    // touches this object; the report is changed in the second function.
    for (const SyncAction &action : deletes)
        paths.append(remoteBytes(localPath(action)));
    runOffThread(this, [deletes, paths] {
        QList<SyncReport::Failure> outcomes;
        for (int i = 0; i < deletes.size(); ++i) {
            // rmdir() refuses a folder that still holds something, and that refusal is reported as
            // a failure of this step alone; the loop goes on.
            const int rc = deletes[i].folder ? ::rmdir(paths[i].constData()) : ::unlink(paths[i].constData());
            outcomes.append({deletes[i], rc == 0 ? QString() : localErrorText()});
        }
        return outcomes;
    }, [](SyncRun *self, QList<SyncReport::Failure> outcomes) {
        // The worker returns an entry for each step, successes too: an empty reason marks a step
        // that worked.
        for (const SyncReport::Failure &outcome : outcomes) {
            if (outcome.why.isEmpty())
                self->m_report.done.append(outcome.action);
            else
                self->m_report.failed.append(outcome);
        }
        // Goes on even when some local deletes failed.
        self->deleteRemoteFiles();
    });
}

void SyncRun::deleteRemoteFiles()
{
    m_remoteFileDeletes.clear();
    m_remoteFolderDeletes.clear();
    // Splits files from folders, keeping the plan's order within each list, because files must go
    // before the folders are counted.
    for (const SyncAction &action : m_plan.ofKind(Kind::DeleteRemote))
        (action.folder ? m_remoteFolderDeletes : m_remoteFileDeletes).append(action);
    if (m_remoteFileDeletes.isEmpty()) {
        checkRemoteFoldersEmpty();
        return;
    }
    if (!m_connection) {
        finish();
        return;
    }
    RemoteFileRequest request;
    request.kind = RemoteFileRequest::Kind::Delete;
    for (const SyncAction &file : std::as_const(m_remoteFileDeletes))
        request.paths.append(remotePath(file));
    m_waiting = Waiting::DeleteFiles;
    m_operationId = m_connection->fileOperation(request).id;
}

// A remote delete takes a folder with all it holds: first a count tells that no file the plan
// did not list has come into the folders since the comparison.
void SyncRun::checkRemoteFoldersEmpty()
{
    if (m_remoteFolderDeletes.isEmpty() || !m_connection) {
        finish();
        return;
    }
    RemoteFileRequest request;
    request.kind = RemoteFileRequest::Kind::Count;
    for (const SyncAction &folder : std::as_const(m_remoteFolderDeletes))
        request.paths.append(remotePath(folder));
    m_waiting = Waiting::CountFolders;
    m_operationId = m_connection->fileOperation(request).id;
}

// Reached only after a count of no files; the paths go out as one request, so one result stands
// for all the folders.
void SyncRun::deleteRemoteFolders()
{
    RemoteFileRequest request;
    request.kind = RemoteFileRequest::Kind::Delete;
    for (const SyncAction &folder : std::as_const(m_remoteFolderDeletes))
        request.paths.append(remotePath(folder));
    m_waiting = Waiting::DeleteFolders;
    m_operationId = m_connection->fileOperation(request).id;
}

void SyncRun::finish()
{
    // Lets a run end only once, whichever path gets here first.
    if (!m_running)
        return;
    // Cleared before the signal, so that a slot asking isRunning() is told that the run is over.
    m_running = false;
    m_waiting = Waiting::Nothing;
    emit finished(m_report);
}

} // namespace tarnwick

/*
 * Writes planned files to the spool's stream and reads them back, and keeps the running result of
 * a folder job. A failure becomes a listed problem or, when the connection is gone, a flag; that
 * flag or a recorded cancel makes stopped() true. Progress reports are copied from the same tally
 * and limited in rate.
 */
#include "transfer/jobtally.h"

#include "ssh/sshhandles.h"

namespace tarnwick {

namespace {

constexpr qint64 kProgressIntervalMs = 50;

} // namespace

QDataStream &operator<<(QDataStream &out, const JobFile &file)
{
    return out << file.source << file.destination << file.size << file.modified << file.mode << file.hasMode
               << file.destinationExists << int(file.onExisting);
}

QDataStream &operator>>(QDataStream &in, JobFile &file)
{
    // The fields carry no tags, so they must be read in exactly the order they were written; the
    // enum travels as an int.
    int onExisting = 0;
    in >> file.source >> file.destination >> file.size >> file.modified >> file.mode >> file.hasMode
        >> file.destinationExists >> onExisting;
    file.onExisting = OverwriteChoice(onExisting);
    return in;
}

bool JobTally::noteCancel()
{
    if (cancelRequested())
        result.cancelled = true;
    // Once recorded, a cancel stays: this returns true even if the caller's flag is cleared later.
    return result.cancelled;
}

void JobTally::problem(TransferJobProblem::Kind kind, const QString &path, const RemoteError &remote,
                       const QString &localError)
{
    // Past the limit only the count grows, which bounds the result's memory however many files
    // fail.
    if (result.problems.size() >= kMaxJobProblemsKept) {
        ++result.problemsNotKept;
        return;
    }
    TransferJobProblem found;
    found.kind = kind;
    found.path = path;
    found.remote = remote;
    found.localError = localError;
    result.problems.append(found);
}

void JobTally::remoteProblem(TransferJobProblem::Kind kind, const QString &path)
{
    // Read first, before another libssh2 call can overwrite the session's last error.
    const RemoteError error = lastRemoteError(connection.session, connection.sftp);
    if (breaksConnection(error.code) || sessionIsBroken(connection.session)) {
        stopWaitingOnBrokenConnection(connection.session, error.code);
        result.connectionLost = true;
        return;
    }
    problem(kind, path, error);
}

void JobTally::report(bool force)
{
    if (!callbacks.progress)
        return;
    // The first report always passes, as the timer is not yet valid. One 30 ms after the last is
    // dropped, not queued, so final counts need force.
    if (!force && m_sinceReport.isValid() && m_sinceReport.elapsed() < kProgressIntervalMs)
        return;
    m_sinceReport.start();
    TransferJobProgress progress;
    progress.request = request;
    progress.filesDone = result.filesDone;
    progress.filesTotal = result.filesTotal;
    progress.bytesDone = bytesDone;
    progress.bytesTotal = bytesTotal;
    progress.currentPath = currentPath;
    callbacks.progress(progress);
}

} // namespace tarnwick

#include "transfer/jobmover.h"

#include "ssh/sshhandles.h"
#include "transfer/sftptransfer.h"

#include <QThread>

#include <algorithm>
#include <memory>

namespace tarnwick {

namespace {

using Failure = TransferOutcome::Failure;
using Kind = TransferJobProblem::Kind;

// How often the job looks at what its helpers did once its own connection has nothing left.
constexpr unsigned long kHelperWaitMs = 10;

} // namespace

void JobMover::move()
{
    if (!m_tally.stopped())
        moveSmallFiles();
    if (!m_tally.stopped())
        moveOtherFiles();
    m_phase = Phase::Done;
}

// A cancel that came between two batches is noted here: the small files' mover looks at the
// flag before it asks for a file, so a batch could otherwise end with nothing moved and nothing
// noted, and the job would be handed out again and again.
bool JobMover::moveBatch(const JobBatchLimit &limit)
{
    Budget budget(limit);
    if (m_phase == Phase::SmallFiles && !m_tally.noteCancel() && !m_tally.stopped())
        moveSmallFilesWithin(budget);
    if (m_phase == Phase::OtherFiles && !m_tally.noteCancel() && !m_tally.stopped() && !budget.spent())
        moveOtherFilesWithin(budget);
    return m_phase == Phase::Done || m_tally.noteCancel() || m_tally.stopped();
}

bool JobMover::Budget::spent() const
{
    return (m_limit.files > 0 && m_files >= m_limit.files) || (m_limit.bytes > 0 && m_bytes >= m_limit.bytes)
           || (m_limit.milliseconds > 0 && m_clock.hasExpired(m_limit.milliseconds));
}

// What the small files' mover reports, counted in the tally (and the helpers' work with it).
ParallelFileMover::Callbacks JobMover::smallFileCallbacks(SharedJobFiles *shared)
{
    ParallelFileMover::Callbacks callbacks;
    callbacks.finished = [this](const JobFile &file, const TransferOutcome &outcome) { fileFinished(file, outcome); };
    callbacks.moved = [this, shared](qint64 bytes) {
        m_tally.bytesDone += bytes;
        if (shared)
            countHelpersWork(*shared);
        m_tally.report();
    };
    callbacks.cancel = m_tally.callbacks.cancel;
    return callbacks;
}

void JobMover::moveSmallFiles()
{
    m_tally.smallNewFiles.rewind();
    const auto shared = std::make_shared<SharedJobFiles>(
        m_tally.request.isUpload(), [this](JobFile *file) { return m_tally.smallNewFiles.next(file); });
    if (m_tally.callbacks.offerHelp)
        m_tally.callbacks.offerHelp(shared);
    ParallelFileMover::Callbacks callbacks = smallFileCallbacks(shared.get());
    callbacks.nextFile = [this, &shared](JobFile *file) {
        countHelpersWork(*shared);
        if (m_tally.noteCancel()) {
            shared->stop();
            return false;
        }
        if (!shared->next(file))
            return false;
        m_tally.currentPath = file->source;
        return true;
    };
    bool connectionKept = runMover(callbacks);
    shared->close();
    // Files a helper gave back when its connection broke are this connection's to move.
    for (;;) {
        waitForHelpers(*shared);
        if (!connectionKept || m_tally.stopped() || !shared->hasGivenBack())
            break;
        connectionKept = runMover(callbacks);
    }
    if (!connectionKept)
        m_tally.result.connectionLost = true;
}

// The mover ends once the batch has handed out its share and the files in flight are in: the
// session is blocking again and holds no handle of the job between two batches.
void JobMover::moveSmallFilesWithin(Budget &budget)
{
    if (!m_phaseStarted) {
        m_tally.smallNewFiles.rewind();
        m_phaseStarted = true;
    }
    ParallelFileMover::Callbacks callbacks = smallFileCallbacks(nullptr);
    callbacks.nextFile = [this, &budget](JobFile *file) {
        if (m_tally.noteCancel() || budget.spent())
            return false;
        if (!m_tally.smallNewFiles.next(file)) {
            m_phase = Phase::OtherFiles;
            m_phaseStarted = false;
            return false;
        }
        budget.take(file->size);
        m_tally.currentPath = file->source;
        return true;
    };
    if (!runMover(callbacks))
        m_tally.result.connectionLost = true;
}

bool JobMover::runMover(const ParallelFileMover::Callbacks &callbacks)
{
    const JobConnection &connection = m_tally.connection;
    ParallelFileMover mover(connection.session, connection.sftp, connection.socket, connection.timeoutMs,
                            m_tally.request.isUpload(), connection.extraChannels);
    return mover.run(callbacks);
}

void JobMover::waitForHelpers(SharedJobFiles &shared)
{
    while (shared.helpersLeft()) {
        if (m_tally.noteCancel())
            shared.stop();
        countHelpersWork(shared);
        m_tally.report();
        QThread::msleep(kHelperWaitMs);
    }
    countHelpersWork(shared);
}

void JobMover::countHelpersWork(SharedJobFiles &shared)
{
    SharedJobFiles::Report work = shared.take();
    // A file given back after a broken connection counts its bytes again when it moves again.
    m_tally.bytesDone = std::min(m_tally.bytesDone + work.bytesMoved, m_tally.bytesTotal);
    for (const auto &[file, outcome] : work.finished) {
        if (outcome.succeeded())
            ++m_tally.result.filesMovedByHelpers;
        fileFinished(file, outcome);
    }
}

void JobMover::moveOtherFiles()
{
    m_tally.otherFiles.rewind();
    JobFile file;
    while (!m_tally.noteCancel() && !m_tally.stopped() && m_tally.otherFiles.next(&file))
        moveOtherFile(file);
}

void JobMover::moveOtherFilesWithin(Budget &budget)
{
    if (!m_phaseStarted) {
        m_tally.otherFiles.rewind();
        m_phaseStarted = true;
    }
    JobFile file;
    while (!budget.spent() && !m_tally.noteCancel() && !m_tally.stopped()) {
        if (!m_tally.otherFiles.next(&file)) {
            m_phase = Phase::Done;
            return;
        }
        budget.take(file.size);
        moveOtherFile(file);
    }
}

void JobMover::moveOtherFile(const JobFile &file)
{
    m_tally.currentPath = file.source;
    TransferRequest request;
    request.direction = m_tally.request.direction;
    request.localPath = m_tally.request.isUpload() ? file.source : file.destination;
    request.remotePath = m_tally.request.isUpload() ? file.destination : file.source;
    request.onExisting = file.onExisting;
    const qint64 before = m_tally.bytesDone;
    const auto progress = [this, before](qint64 done, qint64) {
        m_tally.bytesDone = before + done;
        m_tally.report();
    };
    const TransferOutcome outcome = runTransfer(m_tally.connection.sftp, m_tally.connection.session, request,
                                                progress, m_tally.callbacks.cancel);
    m_tally.bytesDone = before + std::max<qint64>(file.size, 0);
    fileFinished(file, outcome);
    if (outcome.failure != Failure::None && sessionIsBroken(m_tally.connection.session))
        m_tally.result.connectionLost = true;
}

void JobMover::fileFinished(const JobFile &file, const TransferOutcome &outcome)
{
    if (outcome.succeeded()) {
        ++m_tally.result.filesDone;
    } else if (outcome.failure == Failure::Cancelled) {
        m_tally.result.cancelled = true;
    } else if (outcome.failure == Failure::Skipped) {
        ++m_tally.result.filesSkipped;
    } else {
        TransferJobProblem failure;
        failure.kind = Kind::Transfer;
        failure.path = outcome.path.isEmpty() ? file.source : outcome.path;
        failure.outcome = outcome;
        if (m_tally.result.problems.size() < kMaxJobProblemsKept)
            m_tally.result.problems.append(failure);
        else
            ++m_tally.result.problemsNotKept;
    }
    m_tally.report();
}

} // namespace tarnwick

/*
 * Runs a folder job in batches over a borrowed connection, and settles what a single transfer does
 * about a file already at its destination. The planner and the mover of a job work on one shared
 * tally: the first batch plans, the following ones move files, and finish() puts the last counts
 * into the result. For a single transfer, planTransferAsking looks for a kept part file, then for
 * an existing destination, and writes the answers into a TransferPlan. runTransferAsking then
 * either reports why that plan ended or runs its adjusted request.
 */
#include "transfer/transferjob.h"

#include "base/remotenames.h"
#include "local/localnames.h"
#include "transfer/jobmover.h"
#include "transfer/jobplanner.h"
#include "transfer/jobtally.h"
#include "transfer/overwritechoices.h"
#include "transfer/sftptransfer.h"

#include <QElapsedTimer>

#include <optional>

#include <sys/stat.h>

namespace tarnwick {

namespace {

using Failure = TransferOutcome::Failure;

} // namespace

// The tally is given the members, not the parameters, because it goes on referring to them. They
// must stay declared before m_tally, and m_tally before m_mover, so that each exists before its
// user and outlives it.
BatchedTransferJob::BatchedTransferJob(const TransferJobRequest &request, const JobCallbacks &callbacks)
    : m_request(request), m_callbacks(callbacks),
      m_tally(std::make_unique<JobTally>(m_connection, m_request, m_callbacks)),
      m_mover(std::make_unique<JobMover>(*m_tally))
{
}

// Defaulted here because the header only forward-declares JobTally and JobMover, and unique_ptr
// needs the complete types to delete them.
BatchedTransferJob::~BatchedTransferJob() = default;

bool BatchedTransferJob::runBatch(const JobConnection &connection, const JobBatchLimit &limit)
{
    // The tally refers to this member, so assigning it hands the batch's connection to the planner
    // and the mover as well.
    m_connection = connection;
    if (!m_planned) {
        m_planned = true;
        JobPlanner(*m_tally).plan();
        m_tally->report(true);
        // The walk looks for a cancel between folders only: one that came in the last is seen here.
        m_tally->noteCancel();
        if (!limit.unbounded() && !m_tally->stopped())
            return false;
    }
    // An unbounded first call reaches this line straight after planning and does the whole job. A
    // bounded first call gets here only when the job was stopped during the walk.
    if (limit.unbounded())
        m_mover->move();
    else if (!m_mover->moveBatch(limit))
        return false;
    finish();
    return true;
}

void BatchedTransferJob::endWithLostConnection()
{
    m_tally->result.connectionLost = true;
    finish();
}

void BatchedTransferJob::finish()
{
    // A cancel is noted before the last report, so that the report already shows it. bytesDone is
    // counted in the tally itself and enters the result only here, so a result read earlier lacks
    // it.
    m_tally->noteCancel();
    m_tally->report(true);
    m_tally->result.bytesDone = m_tally->bytesDone;
}

TransferJobResult BatchedTransferJob::result() const
{
    return m_tally->result;
}

TransferJobResult runTransferJob(const JobConnection &connection, const TransferJobRequest &request,
                                 const JobCallbacks &callbacks)
{
    // Without a session and an SFTP channel no job is built: the caller gets its request back,
    // marked as a lost connection.
    if (!connection.session || !connection.sftp) {
        TransferJobResult result;
        result.request = request;
        result.connectionLost = true;
        return result;
    }
    BatchedTransferJob job(request, callbacks);
    // A default JobBatchLimit has all bounds at zero, which means unbounded, so this one call
    // plans, moves and finishes. Its return value is then true and needs no check.
    job.runBatch(connection, JobBatchLimit());
    return job.result();
}

namespace {

// What is at a single transfer's destination now, if anything but a folder.
std::optional<FileFacts> existingDestination(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    if (request.isUpload()) {
        const RemoteStat status = remoteStat(sftp, remoteBytes(request.remotePath), LIBSSH2_SFTP_STAT);
        // A destination whose mode the server does not tell counts as a file, so the user is still
        // asked about it.
        if (!status.exists || (hasMode(status) && LIBSSH2_SFTP_S_ISDIR(status.attributes.permissions)))
            return std::nullopt;
        return remoteFacts(request.remotePath, status.attributes);
    }
    struct stat status {};
    if (::stat(remoteBytes(request.localPath).constData(), &status) != 0 || S_ISDIR(status.st_mode))
        return std::nullopt;
    return localFacts(request.localPath, status);
}

FileFacts sourceFacts(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    if (request.isUpload()) {
        struct stat status {};
        // A source that cannot be read is no failure at this point: the facts then carry its path
        // alone.
        if (::stat(remoteBytes(request.localPath).constData(), &status) != 0)
            return FileFacts{request.localPath};
        return localFacts(request.localPath, status);
    }
    const RemoteStat status = remoteStat(sftp, remoteBytes(request.remotePath), LIBSSH2_SFTP_STAT);
    return status.exists ? remoteFacts(request.remotePath, status.attributes) : FileFacts{request.remotePath};
}

// Tells whether a candidate name is in use. Unlike existingDestination, it counts a folder as
// taken too.
bool destinationTaken(LIBSSH2_SFTP *sftp, bool upload, const QString &path)
{
    struct stat status {};
    return upload ? remoteStat(sftp, remoteBytes(path)).exists : localLstat(path, &status);
}

} // namespace

namespace {

// A part file an unfinished run left (after a crash, say): go on from it, or start over and ask
// about the destination as usual. False when the transfer stops here.
bool askAboutKeptPart(LIBSSH2_SFTP *sftp, const FileFacts &source, const OverwriteAsker &ask, TransferPlan *plan)
{
    // False covers two cases that plan->runs tells apart: after a cancel it is false and
    // plan->ended holds the outcome, while after a choice to resume it is left as it was and the
    // transfer goes ahead.
    const std::optional<KeptPart> part = keptPartFile(sftp, plan->request);
    if (!part || !ask)
        return true;
    OverwriteQuestion question;
    question.upload = plan->request.isUpload();
    question.source = source;
    question.destination = part->facts;
    // A split file's part without a record that fits it cannot be gone on from safely.
    question.resumeOffered = part->resumable() && (source.size < 0 || part->facts.size <= source.size);
    question.partFileFound = true;
    const OverwriteAnswer answer = ask(question);
    if (answer.cancelled) {
        plan->runs = false;
        plan->ended.request = plan->request;
        plan->ended.failure = Failure::Cancelled;
        return false;
    }
    // A Resume answer counts only if it was offered. For a part of 150 bytes and a source of 100
    // it was not, so the part is discarded and the destination is asked about next.
    plan->request.resumePart = question.resumeOffered && answer.choice == OverwriteChoice::Resume;
    if (!plan->request.resumePart) {
        discardKeptParts(sftp, plan->request);  // starting over: nothing of the earlier run stays
        return true;
    }
    if (part->journal)
        plan->resumeRanges = part->journal->ranges;
    return false;  // going on from the part file replaces the destination
}

// A transfer asked to go on from its part file (after a lost connection, or Retry): a split
// file's part goes on by its record, or starts over when it has none that fits.
void planGoingOn(LIBSSH2_SFTP *sftp, TransferPlan *plan)
{
    const std::optional<KeptPart> part = keptPartFile(sftp, plan->request);
    // A part that is not split needs no ranges: resumePart stays set and the plan is left as it
    // is.
    if (!part || !part->split)
        return;
    if (part->journal) {
        plan->resumeRanges = part->journal->ranges;
        return;
    }
    discardKeptParts(sftp, plan->request);
    plan->request.resumePart = false;
}

} // namespace

TransferPlan planTransferAsking(LIBSSH2_SFTP *sftp, const TransferRequest &request, const OverwriteAsker &ask)
{
    TransferPlan plan;
    plan.request = request;
    // The plan holds the answers, so its request must not ask again. The checks below read the
    // flag from `request`, which still has it.
    plan.request.askBeforeReplacing = false;
    // A refused local name ends the plan before any request goes to the server.
    if (const std::optional<TransferOutcome> refused = refusedLocalName(request)) {
        plan.runs = false;
        plan.ended = *refused;
        return plan;
    }
    if (!sftp)
        return plan;
    QElapsedTimer requestClock;
    // For a download, the remote stat inside sourceFacts is the request being timed.
    requestClock.start();
    const FileFacts source = sourceFacts(sftp, request);
    if (request.isUpload()) {
        // The source is local: one request on the destination gives the round trip.
        requestClock.start();
        remoteStat(sftp, remoteBytes(request.remotePath));
    }
    plan.roundTripNs = requestClock.nsecsElapsed();
    plan.sourceSize = source.size;
    if (request.resumePart)
        planGoingOn(sftp, &plan);
    else if (request.askBeforeReplacing && !askAboutKeptPart(sftp, source, ask, &plan))
        return plan;
    const auto existing = request.askBeforeReplacing ? existingDestination(sftp, request) : std::nullopt;
    if (!existing)
        return plan;

    // Resuming is offered only when the existing size is known and smaller than the source: 400 of
    // 1000 bytes can go on, 1000 of 1000 cannot.
    const OverwriteQuestion question{request.isUpload(), source, *existing,
                                     existing->size >= 0 && source.size > existing->size, false};
    OverwriteQuestions questions;
    questions.setAsker(ask);
    const ExistingFilePlan decided = questions.decide(
        question, [sftp, &request](const QString &path) { return destinationTaken(sftp, request.isUpload(), path); });
    // Filled in whatever the decision is, but it matters only where runs becomes false.
    plan.ended.request = request;
    plan.ended.path = existing->path;
    switch (decided.action) {
    case ExistingFilePlan::Action::Stop:
        plan.runs = false;
        plan.ended.failure = Failure::Cancelled;
        break;
    case ExistingFilePlan::Action::Skip:
        plan.runs = false;
        plan.ended.failure = Failure::Skipped;
        break;
    case ExistingFilePlan::Action::NewName:
        (request.isUpload() ? plan.request.remotePath : plan.request.localPath) = decided.destination;
        break;
    case ExistingFilePlan::Action::Replace:
        plan.request.onExisting = OverwriteChoice::Replace;
        break;
    case ExistingFilePlan::Action::Resume:
        plan.request.onExisting = OverwriteChoice::Resume;
        break;
    }
    return plan;
}

TransferOutcome runTransferAsking(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                                  const TransferStep &step, const TransferProgressCallback &progress,
                                  const OverwriteAsker &ask, const std::atomic<bool> *cancel)
{
    if (!request.askBeforeReplacing || !sftp)
        return runTransfer(sftp, session, request, step, progress, cancel);
    const TransferPlan plan = planTransferAsking(sftp, request, ask);
    if (!plan.runs) {
        // Planning knows nothing of the step, so it is added to the outcome here.
        TransferOutcome ended = plan.ended;
        ended.step = step;
        return ended;
    }
    TransferOutcome outcome = runTransfer(sftp, session, plan.request, step, progress, cancel);
    // The plan may have given the destination a new name, and the caller has to learn which path
    // was really used.
    outcome.request = plan.request;
    return outcome;
}

} // namespace tarnwick

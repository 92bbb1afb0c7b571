#include "queue/splitfiletask.h"

#include "base/logging.h"
#include "connection/remoteconnection.h"
#include "queue/streampool.h"
#include "queue/wholefiletask.h"
#include "transfer/partjournal.h"
#include "transfer/sftptransfer.h"
#include "texts/usermessages.h"

#include <algorithm>

// A large file split into ranges over the streams: prepared (its question asked, its size
// found), cleared, moved range by range, then committed, or discarded when it fails. Its
// phases follow the table in splitfilephases.cpp; the handlers here find the event and do the
// table's action.

namespace tarnwick {

using Stream = QueueStream;

// A file is first prepared (its question asked, its size found) when it may be large enough to
// be split, or when it goes on from the part file of a split run.
bool SplitFileTask::splits(const Item &item) const
{
    return !item.isJob && m_host.streamsAllowed() > 1 && !item.file.expectZipArchive;
}

void SplitFileTask::prepare(Stream *stream, Item &item)
{
    TransferRequest request = item.file;
    request.resumePart = item.resumePart;
    stream->task = Stream::Task::Prepare;
    item.phase = Phase::Preparing;
    stream->connection->prepareTransfer(request);
}

void SplitFileTask::onPrepared(Stream *stream, Item &item, const TransferPlan &plan)
{
    if (item.stopping || !plan.runs) {
        moveTo(stream, item, SplitFileEvent::PlanEnded, item.stopping ? item.stopReason : plan.ended);
        m_host.schedule();
        return;
    }
    item.file = plan.request;
    item.file.id = item.id;
    if (!plan.resumeRanges.isEmpty()) {
        goOnWithRanges(item, plan.resumeRanges);
        moveTo(stream, item, SplitFileEvent::PlannedFromRecord);
        stream->makeIdle();
        m_host.schedule();
        return;
    }
    const double linkRate = oneStreamLinkRate(plan.request.isUpload(), plan.roundTripNs);
    const int startWith = m_host.rampsRanges() ? RangeRamp::rangesToStartWith(linkRate) : m_host.streamsAllowed();
    if (plan.sourceSize <= kSegmentThreshold || plan.request.onExisting == OverwriteChoice::Resume
        || plan.request.resumePart || startWith == 0) {
        moveTo(stream, item, SplitFileEvent::PlannedWhole);
        return;
    }
    splitIntoRanges(item, plan.sourceSize, linkRate, startWith);
    moveTo(stream, item, SplitFileEvent::PlannedInRanges);
}

// Equal ranges, one per stream; Begin clears what an earlier run left and writes the record.
// With the ramp, they start with one or two and more join while the rate rises.
void SplitFileTask::splitIntoRanges(Item &item, qint64 size, double linkRate, int startWith)
{
    item.segments.clear();
    for (const PartRange &range : planRanges(size, m_host.streamsAllowed()))
        item.segments.append(Segment{range.offset, range.length, 0, 0, Segment::State::Queued});
    item.bytesTotal = size;
    item.ramp.reset();
    item.rampSampleMs = -1;
    if (m_host.rampsRanges())
        item.ramp.emplace(int(item.segments.size()), linkRate, startWith);
}

// Every period, the file's rate over it goes to its ramp; another range may start.
void SplitFileTask::feedRamp(Item &item, qint64 arrived)
{
    if (!item.ramp || item.ramp->settled())
        return;
    const qint64 now = m_host.nowMs();
    if (item.rampSampleMs < 0 || arrived < item.rampSampleBytes) {
        item.rampSampleMs = now;
        item.rampSampleBytes = arrived;
        return;
    }
    if (now - item.rampSampleMs < RangeRamp::kPeriodMs)
        return;
    const double rate = double(arrived - item.rampSampleBytes) * 1000.0 / double(now - item.rampSampleMs);
    item.rampSampleMs = now;
    item.rampSampleBytes = arrived;
    if (item.ramp->onRate(rate) == RangeRamp::Decision::AddRange) {
        qCDebug(lcTransfer) << "Rate" << rate << "B/s: moving" << item.ramp->rangesAtOnce() << "ranges at once";
        m_host.schedule();
    }
}

// The ranges of a split file's part go on from where its record says each one ended.
void SplitFileTask::goOnWithRanges(Item &item, const QList<PartRange> &ranges)
{
    item.segments.clear();
    item.ramp.reset();  // they all go on at once
    qint64 size = 0;
    qint64 held = 0;
    for (const PartRange &range : ranges) {
        const auto state = range.done == range.length ? Segment::State::Done : Segment::State::Queued;
        item.segments.append(Segment{range.offset, range.length, range.done, range.done, state});
        size += range.length;
        held += range.done;
    }
    qCDebug(lcTransfer) << "Going on with" << ranges.size() << "ranges of" << size << "bytes;" << held << "are there";
    item.bytesTotal = size;
    item.bytesDone = held;
    m_host.rowChanged(item.id);
}

// Takes the table's step for the event and does its action; stream is the one the event came
// from, or the idle one the next step runs on.
void SplitFileTask::moveTo(Stream *stream, Item &item, SplitFileEvent event, const TransferOutcome &outcome)
{
    const SplitFileMove move = splitFileMove(item.phase, event);
    if (move.action != SplitFileAction::FinishStopped)
        item.phase = move.next;  // finishing puts the item back to Whole itself, if still active
    switch (move.action) {
    case SplitFileAction::None:
    case SplitFileAction::Wait:
        return;
    case SplitFileAction::RunBegin:
        runStep(stream, item, TransferStep::Kind::Begin);
        return;
    case SplitFileAction::MoveWhole:
        stream->task = Stream::Task::Whole;
        stream->connection->transfer(item.file);
        return;
    case SplitFileAction::FinishWhole:
        m_wholeFiles.finish(stream, item, outcome);
        return;
    case SplitFileAction::Requeue:
        requeueWhole(item);
        return;
    case SplitFileAction::RunCommit:
        runStep(stream, item, TransferStep::Kind::Commit);
        return;
    case SplitFileAction::RunDiscard:
        runStep(stream, item, TransferStep::Kind::Discard);
        return;
    case SplitFileAction::FinishStopped:
        finishStopped(item);
        return;
    }
}

// The one place a step of a split file is made: its kind, the file's size and ranges, and the
// range it moves.
TransferStep SplitFileTask::stepOf(const Item &item, TransferStep::Kind kind, int range) const
{
    const int ranges = int(item.segments.size());
    // The ranges that move together: with the ramp, those it lets move now.
    const int together = item.ramp ? item.ramp->rangesAtOnce() : ranges;
    if (range >= 0)
        return TransferStep::ofRange(item.bytesTotal, together, range, item.segments[range].offset,
                                     item.segments[range].length);
    TransferStep step;
    step.kind = kind;
    step.fileSize = item.bytesTotal;
    step.rangesAtOnce = ranges;
    step.rangesProven = kind == TransferStep::Kind::Commit && !item.segments.isEmpty()
                        && std::all_of(item.segments.cbegin(), item.segments.cend(),
                                       [](const Segment &segment) { return segment.proven; });
    return step;
}

void SplitFileTask::runStep(Stream *stream, Item &item, TransferStep::Kind kind)
{
    stream->state = Stream::State::Busy;
    stream->task = Stream::Task::Step;
    stream->itemId = item.id;
    stream->connection->transfer(item.file, stepOf(item, kind));
}

void SplitFileTask::startRange(Stream *stream, Item &item, int segment)
{
    item.segments[segment].state = Segment::State::Running;
    stream->state = Stream::State::Busy;
    stream->task = Stream::Task::Range;
    stream->segment = segment;
    stream->itemId = item.id;
    stream->connection->transfer(item.file, stepOf(item, TransferStep::Kind::Range, segment));
}

void SplitFileTask::commit(Stream *stream, Item &item)
{
    moveTo(stream, item, SplitFileEvent::AllRangesThere);
}

void SplitFileTask::onRangeProgress(Stream *stream, Item &item, qint64 done)
{
    Segment &range = item.segments[stream->segment];
    range.done = done;
    range.reached = std::max(range.reached, done);
    // The file's progress: what arrived of every range, never less than a range had before it
    // was moved again.
    qint64 arrived = 0;
    for (const Segment &segment : item.segments)
        arrived += segment.reached;
    noteBytes(item, arrived);
    m_host.emitTransferProgress(item.file, arrived, item.bytesTotal);
    feedRamp(item, arrived);
}

void SplitFileTask::onStepFinished(Stream *stream, Item &item, const TransferOutcome &outcome)
{
    if (stream->task == Stream::Task::Range) {
        onRangeFinished(stream, item, outcome);
        return;
    }
    if (outcome.connectionLost) {
        stream->interrupted = true;  // connectionLost follows and signs in again
        stream->state = Stream::State::Paused;
        moveTo(stream, item, SplitFileEvent::StepLost, outcome);
        return;
    }
    stream->makeIdle();
    const bool committing = item.phase == Phase::Committing;
    moveTo(stream, item, item.stopping ? SplitFileEvent::StepDoneWhileStopping : SplitFileEvent::StepDone, outcome);
    if (!committing)
        m_host.schedule();  // the commit's end scheduled already
}

// Nothing of a split file was written yet: it is prepared again from the start.
void SplitFileTask::requeueWhole(Item &item)
{
    item.segments.clear();
    item.phase = Phase::Whole;
    item.state = State::Queued;
}

void SplitFileTask::onRangeFinished(Stream *stream, Item &item, const TransferOutcome &outcome)
{
    Segment &range = item.segments[stream->segment];
    if (outcome.connectionLost) {
        range.state = Segment::State::Queued;  // goes on from where its record says it ended
        stream->interrupted = true;
        stream->state = Stream::State::Paused;
        stream->segment = -1;
        return;
    }
    stream->makeIdle();
    range.state = outcome.succeeded() ? Segment::State::Done : Segment::State::Queued;
    range.proven = outcome.succeeded() && outcome.rangeProven;
    if (!outcome.succeeded() && !item.stopping) {
        stop(item, outcome);  // its request names the range, for the text
    } else if (item.stopping) {
        stop(item, item.stopReason);
    }
    m_host.schedule();
}

// A failed or cancelled split file: its running steps are cancelled, then the part file goes,
// unless a lost connection stopped it (its part and record stay for a later run).
void SplitFileTask::stop(Item &item, const TransferOutcome &reason)
{
    if (!item.stopping) {
        item.stopping = true;
        item.stopReason = reason;
    }
    const bool running = m_host.cancelBusyStreamsOf(item.id);
    Stream *idle = m_host.idleStream();
    const SplitFileEvent event = running                                       ? SplitFileEvent::StoppedWhileRunning
                                 : !idle || item.stopReason.connectionLost ? SplitFileEvent::StoppedKeepingPart
                                                                             : SplitFileEvent::StoppedNothingRunning;
    moveTo(idle, item, event, item.stopReason);
}

void SplitFileTask::finishStopped(Item &item)
{
    if (!item.isActive())
        return;
    // The reason carries the item's request; a failed range's names the range as well.
    const TransferOutcome outcome = item.stopReason;
    item.phase = Phase::Whole;
    item.segments.clear();
    item.stopping = false;
    if (outcome.failure == TransferOutcome::Failure::Cancelled)
        m_host.finishItem(item, State::Cancelled);
    else
        m_host.finishItem(item, State::Failed, transferErrorText(outcome));
    m_host.emitTransferFinished(outcome);
}

} // namespace tarnwick

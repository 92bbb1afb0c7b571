#include "queue/transferqueue.h"

#include "connection/remoteconnection.h"
#include "texts/usermessages.h"

#include <algorithm>

// A file moved whole, and what every item does when it starts: the task of the queue that
// starts a transfer, follows its bytes and ends it.

namespace tarnwick {

namespace {

constexpr int kSpeedSampleMs = 500;

int directionIndex(TransferRequest::Direction direction)
{
    return direction == TransferRequest::Direction::Upload ? 0 : 1;
}

} // namespace

void TransferQueue::startItem(Stream *stream, Item &item)
{
    stream->state = Stream::State::Busy;
    stream->itemId = item.id;
    item.state = State::Running;
    item.detail.clear();
    item.sampleBytes = item.bytesDone;
    item.sampleMs = m_clock.elapsed();
    rowChanged(item.id);
    m_totalsChanged[directionIndex(item.direction())] = true;
    flushChanges();  // a transfer that starts can be cancelled at once
    if (item.isJob)
        startJob(stream, item);
    else
        startFile(stream, item);
}

void TransferQueue::startFile(Stream *stream, Item &item)
{
    emit transferStarted(item.file);
    TransferRequest request = item.file;
    request.resumePart = item.resumePart;
    if (splits(item)) {
        stream->task = Stream::Task::Prepare;
        item.phase = Phase::Preparing;
        stream->connection->prepareTransfer(request);
        return;
    }
    stream->task = Stream::Task::Whole;
    stream->connection->transfer(request);
}

void TransferQueue::onTransferProgress(Stream *stream, const TransferRequest &, qint64 done, qint64 total)
{
    Item *item = itemById(stream->itemId);
    if (!item)
        return;
    if (stream->task == Stream::Task::Range) {
        noteRangeBytes(stream, *item, done);
        return;
    }
    if (stream->task != Stream::Task::Whole)
        return;
    item->bytesTotal = total > 0 || done == 0 ? total : -1;
    noteBytes(*item, done);
    emit transferProgress(item->file, done, total);
}

void TransferQueue::noteBytes(Item &item, qint64 done)
{
    item.bytesDone = done;
    if (done > item.furthest) {
        item.furthest = done;
        item.reconnectTries = 0;  // it got further: a lost connection has all its tries again
    }
    const qint64 now = m_clock.elapsed();
    if (now - item.sampleMs >= kSpeedSampleMs) {
        const double recent = double(done - item.sampleBytes) * 1000.0 / double(now - item.sampleMs);
        item.bytesPerSecond = item.bytesPerSecond > 0 ? 0.5 * item.bytesPerSecond + 0.5 * recent : recent;
        item.sampleBytes = done;
        item.sampleMs = now;
    }
    rowChanged(item.id);
    m_totalsChanged[directionIndex(item.direction())] = true;
}

void TransferQueue::onTransferFinished(Stream *stream, const TransferOutcome &outcome)
{
    Item *item = itemById(stream->itemId);
    if (!item) {
        stream->makeIdle();
        schedule();
        return;
    }
    if (stream->task == Stream::Task::Range || stream->task == Stream::Task::Step) {
        onStepFinished(stream, *item, outcome);
        return;
    }
    finishWhole(stream, *item, outcome);
}

// A file moved whole (or not at all: skipped, cancelled at its question) ends here; so does a
// split file once its commit ended.
void TransferQueue::finishWhole(Stream *stream, Item &item, TransferOutcome outcome)
{
    outcome.request = item.file;
    if (outcome.connectionLost && item.state != State::Cancelled) {
        item.state = State::Reconnecting;
        item.phase = Phase::Whole;
        stream->interrupted = true;
        rowChanged(item.id);
        return;  // connectionLost follows
    }
    stream->makeIdle();
    item.resumePart = false;
    item.phase = Phase::Whole;
    if (outcome.succeeded())
        finishItem(item, State::Done);
    else if (outcome.failure == TransferOutcome::Failure::Skipped)
        finishItem(item, State::Done, transferSkippedText());
    else if (outcome.failure == TransferOutcome::Failure::Cancelled)
        finishItem(item, State::Cancelled);
    else
        finishItem(item, State::Failed, transferErrorText(outcome));
    emit transferFinished(outcome);
    closeIfSurplus(stream);
    schedule();
}

} // namespace tarnwick

/*
 * Takes one file through its transfer: start() gives the request to a stream, onProgress() keeps
 * the byte counts, and finish() either ends the item or marks it Reconnecting when the connection
 * broke. Results are written to the Item and the stream, and the host is told of them.
 */
#include "queue/wholefiletask.h"

#include "connection/remoteconnection.h"
#include "queue/streampool.h"
#include "texts/usermessages.h"

// A file moved whole: the task of the queue that starts its transfer, follows its bytes and
// ends it.

namespace tarnwick {

void WholeFileTask::start(QueueStream *stream, const Item &item)
{
    // The request is a copy, so the resume flag set on it does not alter item.file.
    TransferRequest request = item.file;
    request.resumePart = item.resumePart;
    stream->task = QueueStream::Task::Whole;
    stream->connection->transfer(request);
}

void WholeFileTask::onProgress(Item &item, qint64 done, qint64 total)
{
    // A total of 0 after bytes have moved is stored as -1, unknown: done 500 with total 0 gives
    // -1, while done 0 with total 0 stays 0.
    item.bytesTotal = total > 0 || done == 0 ? total : -1;
    noteBytes(item, done);
    m_host.emitTransferProgress(item.file, done, total);
}

void WholeFileTask::finish(QueueStream *stream, Item &item, TransferOutcome outcome)
{
    outcome.request = item.file;
    // A cancelled item is not kept for reconnecting, even if the connection was lost; it goes on
    // to be finished below.
    if (outcome.connectionLost && item.state != State::Cancelled) {
        item.state = State::Reconnecting;
        item.phase = Phase::Whole;
        stream->interrupted = true;
        m_host.rowChanged(item.id);
        return;  // connectionLost follows
    }
    stream->makeIdle();
    item.resumePart = false;
    item.phase = Phase::Whole;
    if (outcome.succeeded())
        m_host.finishItem(item, State::Done);
    else if (outcome.failure == TransferOutcome::Failure::Skipped)
        m_host.finishItem(item, State::Done, transferSkippedText());
    else if (outcome.failure == TransferOutcome::Failure::Cancelled)
        m_host.finishItem(item, State::Cancelled);
    else
        m_host.finishItem(item, State::Failed, transferErrorText(outcome));
    m_host.emitTransferFinished(outcome);
    m_host.closeIfSurplus(stream);
    // Scheduling comes last, once the item has its final state and the stream has been made idle.
    m_host.schedule();
}

void WholeFileTask::reportNoConnection(const Item &item, bool lost)
{
    TransferOutcome outcome;
    outcome.request = item.file;
    outcome.failure = TransferOutcome::Failure::NotConnected;
    outcome.connectionLost = lost;
    m_host.emitTransferFinished(outcome);
}

} // namespace tarnwick

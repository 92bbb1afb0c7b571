#include "queue/transferqueue.h"

#include "connection/remoteconnection.h"
#include "texts/usermessages.h"

// A job of files and folders on one stream, and the idle streams that move some of its small
// files over their own channels: small files cost round trips, not bandwidth.

namespace tarnwick {

void TransferQueue::startJob(Stream *stream, Item &item)
{
    stream->task = Stream::Task::Job;
    stream->connection->runJob(item.job);
    emit jobStarted(item.job);
}

void TransferQueue::onJobProgress(Stream *stream, const TransferJobProgress &progress)
{
    Item *item = itemById(stream->itemId);
    if (!item)
        return;
    item->bytesTotal = progress.bytesTotal;
    item->filesDone = progress.filesDone;
    item->filesTotal = progress.filesTotal;
    noteBytes(*item, progress.bytesDone);
    TransferJobProgress ours = progress;
    ours.request = item->job;
    emit jobProgress(ours);
}

void TransferQueue::onJobFinished(Stream *stream, const TransferJobResult &finished)
{
    Item *item = itemById(stream->itemId);
    if (!item)
        return;
    TransferJobResult result = finished;
    result.request = item->job;
    if (result.connectionLost && item->state != State::Cancelled) {
        item->state = State::Reconnecting;
        stream->interrupted = true;
        rowChanged(item->id);
        return;
    }
    stream->makeIdle();
    if (result.cancelled)
        finishItem(*item, State::Cancelled);
    else if (result.succeeded())
        finishItem(*item, State::Done);
    else
        finishItem(*item, State::Failed, jobSummaryMessage(result).title);
    emit jobFinished(result);
    closeIfSurplus(stream);
    schedule();
}

void TransferQueue::onJobHelpWanted(Stream *stream, const std::shared_ptr<SharedJobFiles> &files)
{
    Item *item = itemById(stream->itemId);
    if (!item || !item->isActive())
        return;
    item->help = files;
    schedule();
}

// False when the job has closed its doors: it moves its last files itself.
bool TransferQueue::lendToJob(Stream *stream, Item &item)
{
    if (!item.help)
        return false;
    std::shared_ptr<SharedJobFiles::HelperPass> pass = item.help->join();
    if (!pass) {
        item.help.reset();
        return false;
    }
    stream->state = Stream::State::Busy;
    stream->task = Stream::Task::HelpJob;
    stream->connection->helpWithJob(pass);
    return true;
}

void TransferQueue::onJobHelpFinished(Stream *stream, bool connectionKept)
{
    if (!connectionKept || stream->closeWhenIdle)
        m_pool.remove(stream);  // a lost one is made again when there is work for it
    else
        stream->makeIdle();
    schedule();
}

} // namespace tarnwick

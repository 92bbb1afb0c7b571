#include "queue/folderjobtask.h"

#include "connection/remoteconnection.h"
#include "queue/streampool.h"
#include "texts/usermessages.h"

// A job of files and folders on one stream, and the idle streams that move some of its small
// files over their own channels: small files cost round trips, not bandwidth.

namespace tarnwick {

using Stream = QueueStream;

void FolderJobTask::start(Stream *stream, const Item &item)
{
    stream->task = Stream::Task::Job;
    stream->connection->runJob(item.job);
    m_host.emitJobStarted(item.job);
}

void FolderJobTask::onProgress(Item &item, const TransferJobProgress &progress)
{
    item.bytesTotal = progress.bytesTotal;
    item.filesDone = progress.filesDone;
    item.filesTotal = progress.filesTotal;
    noteBytes(item, progress.bytesDone);
    TransferJobProgress ours = progress;
    ours.request = item.job;
    m_host.emitJobProgress(ours);
}

void FolderJobTask::onFinished(Stream *stream, Item &item, const TransferJobResult &finished)
{
    TransferJobResult result = finished;
    result.request = item.job;
    if (item.stopping) {
        // Cancelled while this run ended: whatever it ended with, the job goes no further.
        result.cancelled = result.cancelled || !result.succeeded();
        result.connectionLost = false;
    }
    if (result.connectionLost && item.state != State::Cancelled) {
        item.state = State::Reconnecting;
        stream->interrupted = true;
        m_host.rowChanged(item.id);
        return;
    }
    stream->makeIdle();
    if (result.cancelled)
        m_host.finishItem(item, State::Cancelled);
    else if (result.succeeded())
        m_host.finishItem(item, State::Done);
    else
        m_host.finishItem(item, State::Failed, jobSummaryMessage(result).title);
    m_host.emitJobFinished(result);
    m_host.closeIfSurplus(stream);
    m_host.schedule();
}

void FolderJobTask::onHelpWanted(Item &item, const std::shared_ptr<SharedJobFiles> &files)
{
    item.help = files;
    m_host.schedule();
}

// False when the job has closed its doors: it moves its last files itself.
bool FolderJobTask::lendTo(Stream *stream, Item &item)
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

void FolderJobTask::onHelpFinished(Stream *stream, bool connectionKept)
{
    if (!connectionKept || stream->closeWhenIdle)
        m_host.removeStream(stream);  // a lost one is made again when there is work for it
    else
        stream->makeIdle();
    m_host.schedule();
}

void FolderJobTask::reportCancelled(const Item &item)
{
    TransferJobResult result;
    result.request = item.job;
    result.cancelled = true;
    result.filesDone = item.filesDone;
    result.filesTotal = item.filesTotal;
    result.bytesDone = item.bytesDone;
    m_host.emitJobFinished(result);
}

void FolderJobTask::reportNoConnection(const Item &item)
{
    TransferJobResult result;
    result.request = item.job;
    result.connectionLost = true;
    result.filesDone = item.filesDone;  // what its runs got done, for the box
    result.filesTotal = item.filesTotal;
    result.bytesDone = item.bytesDone;
    m_host.emitJobFinished(result);
}

} // namespace tarnwick

#pragma once

#include "base/connectiontypes.h"
#include "queue/queueitem.h"

#include <QString>

namespace tarnwick {

struct QueueStream;

// What a task reaches of the queue it runs in: ending an item, the table and totals, the
// queue's signals, the scheduler, and the few things it does to the queue's streams.
class TaskHost
{
public:
    virtual ~TaskHost() = default;

    virtual void finishItem(TransferQueueTypes::Item &item, TransferQueueTypes::State state, const QString &detail = QString()) = 0;
    virtual void rowChanged(quint64 id) = 0;
    virtual void markTotalsChanged(TransferRequest::Direction direction) = 0;
    // The queue's clock, for the speed.
    virtual qint64 nowMs() const = 0;
    // How many streams the queue may have.
    virtual int streamsAllowed() const = 0;
    // Whether split files start with one range and add more only where they help, or split
    // every large file and move all its ranges at once.
    virtual bool rampsRanges() const = 0;
    virtual void schedule() = 0;

    // The first idle stream that is to stay open, or none.
    virtual QueueStream *idleStream() const = 0;
    // Cancels what the streams busy for the item run; false when none was busy.
    virtual bool cancelBusyStreamsOf(quint64 itemId) = 0;
    virtual void closeIfSurplus(QueueStream *stream) = 0;
    virtual void removeStream(QueueStream *stream) = 0;

    virtual void emitTransferProgress(const TransferRequest &request, qint64 done, qint64 total) = 0;
    virtual void emitTransferFinished(const TransferOutcome &outcome) = 0;
    virtual void emitJobStarted(const TransferJobRequest &request) = 0;
    virtual void emitJobProgress(const TransferJobProgress &progress) = 0;
    virtual void emitJobFinished(const TransferJobResult &result) = 0;
};

// What the tasks of the three kinds of item share: the queue they run in and how an item's
// bytes and speed are counted. Tasks keep no state of their own, since an item's state lives in
// its Item (which the panel copies), and their handlers take different signals, so the queue
// calls each by name rather than through one virtual interface.
class QueueTask : public TransferQueueTypes
{
protected:
    explicit QueueTask(TaskHost &host) : m_host(host) {}

    void noteBytes(Item &item, qint64 done);

    TaskHost &m_host;
};

} // namespace tarnwick

#pragma once

#include "queue/queuetask.h"
#include "queue/splitfilephases.h"

#include <QList>

namespace tarnwick {

class WholeFileTask;

// A large file split into ranges over the streams, through the phases of splitfilephases.h.
// Stateless over the Item (its phase, ranges and stop reason); a file that turns out small,
// and a commit that ended, go on as the whole-file task's.
class SplitFileTask : public QueueTask
{
public:
    SplitFileTask(TaskHost &host, WholeFileTask &wholeFiles) : QueueTask(host), m_wholeFiles(wholeFiles) {}

    bool splits(const Item &item) const;
    // Asks the file's question and finds its size, on the stream it started on.
    void prepare(QueueStream *stream, Item &item);
    void onPrepared(QueueStream *stream, Item &item, const TransferPlan &plan);
    void startRange(QueueStream *stream, Item &item, int segment);
    // Every range is there: the idle stream commits the part file.
    void commit(QueueStream *stream, Item &item);
    void onRangeProgress(QueueStream *stream, Item &item, qint64 done);
    // A range or a step (clear, commit, discard) ended on the stream.
    void onStepFinished(QueueStream *stream, Item &item, const TransferOutcome &outcome);
    void stop(Item &item, const TransferOutcome &reason);
    void finishStopped(Item &item);

private:
    void splitIntoRanges(Item &item, qint64 size, double linkRate, int startWith);
    void feedRamp(Item &item, qint64 arrived);
    void goOnWithRanges(Item &item, const QList<PartRange> &ranges);
    void moveTo(QueueStream *stream, Item &item, SplitFileEvent event, const TransferOutcome &outcome = {});
    TransferStep stepOf(const Item &item, TransferStep::Kind kind, int range = -1) const;
    void runStep(QueueStream *stream, Item &item, TransferStep::Kind kind);
    void onRangeFinished(QueueStream *stream, Item &item, const TransferOutcome &outcome);
    void requeueWhole(Item &item);

    WholeFileTask &m_wholeFiles;
};

} // namespace tarnwick

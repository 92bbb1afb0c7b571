#pragma once

#include "queue/queuetask.h"

namespace tarnwick {

// A file moved whole: started on a stream, its bytes followed, ended. Stateless over the Item,
// where the file's state lives.
class WholeFileTask : public QueueTask
{
public:
    explicit WholeFileTask(TaskHost &host) : QueueTask(host) {}

    void start(QueueStream *stream, const Item &item);
    void onProgress(Item &item, qint64 done, qint64 total);
    // A file moved whole (or not at all: skipped, cancelled at its question) ends here; so does
    // a split file once its commit ended.
    void finish(QueueStream *stream, Item &item, TransferOutcome outcome);
    // The item failed for a missing or lost connection: the window learns it as it knows it.
    void reportNoConnection(const Item &item, bool lost);
};

} // namespace tarnwick

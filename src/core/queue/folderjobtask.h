#pragma once

#include "queue/queuetask.h"

#include <memory>

namespace tarnwick {

// A job of files and folders on one stream, and the idle streams lending it a hand. Stateless
// over the Item, which holds the job's counts and the files it opens to helpers.
class FolderJobTask : public QueueTask
{
public:
    explicit FolderJobTask(TaskHost &host) : QueueTask(host) {}

    void start(QueueStream *stream, const Item &item);
    void onProgress(Item &item, const TransferJobProgress &progress);
    void onFinished(QueueStream *stream, Item &item, const TransferJobResult &finished);
    void onHelpWanted(Item &item, const std::shared_ptr<SharedJobFiles> &files);
    bool lendTo(QueueStream *stream, Item &item);
    void onHelpFinished(QueueStream *stream, bool connectionKept);
    // The job was cancelled while nothing of it ran (waiting for its connection again): the
    // window learns it ended.
    void reportCancelled(const Item &item);
    // The job failed for a missing or lost connection: the window learns it as it knows it.
    void reportNoConnection(const Item &item);
};

} // namespace tarnwick

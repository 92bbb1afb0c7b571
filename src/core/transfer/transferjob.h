#pragma once

// Moving files and whole folders as one job, and the question asked before a single
// transfer replaces a file: blocking functions on the connection's thread.

#include "base/connectiontypes.h"
#include "transfer/overwritechoices.h"
#include "transfer/parallelsftp.h"
#include "transfer/sftptransfer.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick {

class SharedJobFiles;

// The connection a job borrows: its session, the SFTP channel the window uses, the socket
// and the session's time limit for a step that makes no progress.
struct JobConnection {
    LIBSSH2_SESSION *session = nullptr;
    LIBSSH2_SFTP *sftp = nullptr;
    int socket = -1;
    int timeoutMs = 30000;
    int extraChannels = kExtraSftpChannels;  // opened for small files, as the server grants them
};

struct JobCallbacks {
    std::function<void(const TransferJobProgress &progress)> progress;
    OverwriteAsker ask;
    const std::atomic<bool> *cancel = nullptr;
    // The job's small files, once planned, offered to other connections that may help move them.
    std::function<void(const std::shared_ptr<SharedJobFiles> &files)> offerHelp;
};

// What one batch of a job's files may take: it hands out no further file once one of them is
// reached (every batch moves at least one file). Zero: no bound of that kind.
struct JobBatchLimit {
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 milliseconds = 0;
    bool unbounded() const { return files <= 0 && bytes <= 0 && milliseconds <= 0; }
};

class JobTally;
class JobMover;

// A folder job that stops between bounded batches and goes on later on the same thread, so
// that its session serves other requests in between: the walk is its first batch, then its
// files move a batch at a time, into one tally, as in one run. Between two batches it holds
// no handle of the session.
class BatchedTransferJob
{
public:
    BatchedTransferJob(const TransferJobRequest &request, const JobCallbacks &callbacks);
    ~BatchedTransferJob();
    BatchedTransferJob(const BatchedTransferJob &) = delete;
    BatchedTransferJob &operator=(const BatchedTransferJob &) = delete;

    // Runs the next batch over the connection (the same session each time; an unbounded limit
    // runs the whole job, helpers included). True when the job is over: result() says how.
    bool runBatch(const JobConnection &connection, const JobBatchLimit &limit);
    // The session went away between two batches: the job is over, its counts so far kept.
    void endWithLostConnection();
    TransferJobResult result() const;

private:
    void finish();

    JobConnection m_connection;
    TransferJobRequest m_request;
    JobCallbacks m_callbacks;
    std::unique_ptr<JobTally> m_tally;  // refers to the three above
    std::unique_ptr<JobMover> m_mover;
    bool m_planned = false;
};

// Walks the request's sources and recreates them in the destination folder; every failure is
// collected in the result and the rest of the job goes on.
TransferJobResult runTransferJob(const JobConnection &connection, const TransferJobRequest &request,
                                 const JobCallbacks &callbacks);

// Asks about an existing destination when the request says so, and finds the source's size;
// nothing is moved.
TransferPlan planTransferAsking(LIBSSH2_SFTP *sftp, const TransferRequest &request, const OverwriteAsker &ask);

// runTransfer, after asking about an existing destination when the request says so.
TransferOutcome runTransferAsking(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                                  const TransferStep &step, const TransferProgressCallback &progress,
                                  const OverwriteAsker &ask, const std::atomic<bool> *cancel);

} // namespace tarnwick

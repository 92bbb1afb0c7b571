#pragma once

// A folder job's small files as its own connection and the queue's helping connections share
// them. Free of libssh2, so that the queue's and the connection's headers (which the window
// includes) can name them; ParallelFileMover (parallelsftp.h) moves them, and SharedJobFiles'
// functions are defined beside it in parallelsftp.cpp.

#include "base/connectiontypes.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick {

// One file of a job, from the walk to its transfer.
struct JobFile {
    QString source;       // local path for an upload, remote path for a download
    QString destination;  // the other side
    qint64 size = -1;
    qint64 modified = -1;      // seconds since the epoch; -1 when unknown
    quint32 mode = 0;          // permission bits; 0 with hasMode false when unknown
    bool hasMode = false;
    bool destinationExists = false;  // then onExisting says Replace or Resume
    OverwriteChoice onExisting = OverwriteChoice::Replace;
};

// What ParallelFileMover asks for and reports while it runs.
struct ParallelFileCallbacks {
    std::function<bool(JobFile *next)> nextFile;  // false: nothing left
    std::function<void(const JobFile &file, const TransferOutcome &outcome)> finished;
    std::function<void(qint64 bytes)> moved;      // bytes acknowledged since the last call
    const std::atomic<bool> *cancel = nullptr;
};

// The small files of one job, handed out to the job's own connection and to idle connections
// of the transfer queue that help it, so the round trips of many connections overlap. What the
// helpers move is collected here for the job's thread, which alone keeps the job's counts.
class SharedJobFiles : public std::enable_shared_from_this<SharedJobFiles>
{
public:
    using Source = std::function<bool(JobFile *next)>;

    // While a helper holds its pass, the job waits for it; the pass's end is the helper's.
    class HelperPass
    {
    public:
        explicit HelperPass(std::shared_ptr<SharedJobFiles> files) : m_files(std::move(files)) {}
        ~HelperPass() { m_files->leave(); }
        HelperPass(const HelperPass &) = delete;
        HelperPass &operator=(const HelperPass &) = delete;
        SharedJobFiles &files() const { return *m_files; }

    private:
        std::shared_ptr<SharedJobFiles> m_files;
    };

    // What the helpers did since the job's thread last asked.
    struct Report {
        std::vector<std::pair<JobFile, TransferOutcome>> finished;
        qint64 bytesMoved = 0;
    };

    // source is only called under the lock, from whichever thread asks for the next file.
    SharedJobFiles(bool upload, Source source) : m_upload(upload), m_source(std::move(source)) {}

    bool isUpload() const { return m_upload; }
    // A pass for one more helper; null once the job has closed its doors.
    std::shared_ptr<HelperPass> join();
    bool takesHelp() const;
    // The job's own connection is done: no helper joins any more.
    void close();
    bool helpersLeft() const;
    // The job was cancelled: no further file is handed out.
    void stop();

    // Files given back by a helper whose connection broke come first.
    bool next(JobFile *file);
    bool hasGivenBack() const;
    Report take();
    // A helper's callbacks for ParallelFileMover; cancel is the helper connection's own flag.
    ParallelFileCallbacks helperCallbacks(const std::atomic<bool> *cancel);

private:
    void leave();

    const bool m_upload;
    Source m_source;
    mutable std::mutex m_mutex;
    std::deque<JobFile> m_givenBack;
    Report m_report;
    int m_helpers = 0;
    bool m_closed = false;
    bool m_stopped = false;
};

} // namespace tarnwick

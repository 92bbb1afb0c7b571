#pragma once

// Many small files at once: each file costs a few round trips (open, write or read, close,
// rename), so a folder job keeps several of them in flight over several SFTP channels of the
// one session, driven without blocking from the connection's thread.

#include "connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <functional>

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

// Files no larger than this go through the parallel channels; larger ones one at a time with
// the single-file transfer, which keeps a large window in flight by itself.
constexpr qint64 kParallelFileLimit = 1024 * 1024;

class ParallelFileMover
{
public:
    struct Callbacks {
        std::function<bool(JobFile *next)> nextFile;  // false: nothing left
        std::function<void(const JobFile &file, const TransferOutcome &outcome)> finished;
        std::function<void(qint64 bytes)> moved;      // bytes acknowledged since the last call
        const std::atomic<bool> *cancel = nullptr;
    };

    // Borrows the session, its SFTP channel and socket; opens up to `extraChannels` more
    // SFTP channels for the run and closes them at the end.
    ParallelFileMover(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, int socket, int timeoutMs, bool upload,
                      int extraChannels);

    // Moves every file nextFile gives (new destinations only); false when the connection
    // broke or made no progress for the time limit. The session is blocking again afterwards.
    bool run(const Callbacks &callbacks);

private:
    LIBSSH2_SESSION *m_session;
    LIBSSH2_SFTP *m_sftp;
    int m_socket;
    int m_timeoutMs;
    bool m_upload;
    int m_extraChannels;
};

} // namespace tarnwick

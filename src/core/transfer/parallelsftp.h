#pragma once

// Many small files at once: each file costs a few round trips (open, write or read, close,
// rename), so a folder job keeps several of them in flight over several SFTP channels of the
// one session, driven without blocking from the connection's thread.

#include "transfer/sharedjobfiles.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

namespace tarnwick {

// Files no larger than this go through the parallel channels; larger ones one at a time with
// the single-file transfer, which keeps a large window in flight by itself.
constexpr qint64 kParallelFileLimit = 1024 * 1024;
// SFTP channels a connection of the transfer queue opens beside its own for small files:
// OpenSSH allows ten per connection, and such a connection runs nothing else meanwhile.
constexpr int kExtraSftpChannels = 9;

class ParallelFileMover
{
public:
    using Callbacks = ParallelFileCallbacks;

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

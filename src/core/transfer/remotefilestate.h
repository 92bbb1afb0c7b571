#pragma once

// One remote file's state for an edit's check: a blocking function on the connection's thread.

#include "base/connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

namespace tarnwick {

// Stats `remotePath` (the server's bytes, links followed) and, for a regular file, asks the
// server for its SHA-256 (sha256sum, waiting digestWaitLimitMs(size) at most). A file that is
// not there gives found false; a broken connection gives connectionLost. Over the borrowed
// handles (never freed here).
RemoteFileState readRemoteFileState(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QByteArray &remotePath);

} // namespace tarnwick

#pragma once

// Creating, renaming, counting and deleting remote files and folders: blocking functions on
// the connection's thread that return how they went as a value.

#include "base/connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <functional>

namespace tarnwick {

// Called after each entry a count or delete went through, with the totals so far and its path.
using RemoteWalkVisited = std::function<void(qint64 files, qint64 folders, const QString &path)>;

// Runs the request over the borrowed handles; stops at the next step while *cancel is true.
RemoteFileResult runRemoteFileRequest(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const RemoteFileRequest &request,
                                      const std::atomic<bool> *cancel, const RemoteWalkVisited &visited = {});

} // namespace tarnwick

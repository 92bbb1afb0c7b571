#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QString>

#include "connectiontypes.h"

namespace tarnwick {

// Reads one remote directory over SFTP. Blocking; call it on the connection's own thread.
RemoteListing listRemoteDirectory(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QString &path);

// The server's canonical form of a path (SFTP realpath); empty on failure.
// remoteRealPath(sftp, ".") is the login home.
QString remoteRealPath(LIBSSH2_SFTP *sftp, const QString &path);

} // namespace tarnwick

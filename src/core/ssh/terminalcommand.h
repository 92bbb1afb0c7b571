#pragma once

#include "base/connectiontypes.h"

#include <QString>
#include <QStringList>

namespace tarnwick {

// The command the remote login shell runs to open the user's login shell in `folder` (the
// server's path in remoteString form): cd -- '<folder>' && exec "$SHELL" -l. The folder is
// quoted for the remote POSIX shell once, so no name runs a command; a folder whose bytes are
// not UTF-8 is written by the server's printf from octal escapes instead, since a command line
// carries text.
QString remoteLoginShellInFolder(const QString &folder);

// OpenSSH's command line for a terminal on the server Connect reached, in that folder:
// ssh -t [-p port] [-l user] [-i key file] -- <host as typed> <remote command>. The port and the
// user go only where the boxes set them (port other than 22, a user typed), as at Connect, so
// the user's ~/.ssh/config decides the rest (HostName, ProxyJump, keys, known hosts).
QStringList sshTerminalCommand(const ConnectRequest &destination, const QString &folder);

} // namespace tarnwick

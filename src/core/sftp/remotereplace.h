#pragma once

// Renaming remote files into place over an existing one, shared by uploads and by Rename.

#include "base/connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QString>

namespace tarnwick {

// Renames with the overwrite flag, which only servers speaking a later SFTP version honour.
bool remoteRename(LIBSSH2_SFTP *sftp, const QByteArray &from, const QByteArray &to);
bool remoteUnlink(LIBSSH2_SFTP *sftp, const QByteArray &path);

// An upload is written under a hidden sibling name with this suffix, then renamed into place.
constexpr char kUploadPartSuffix[] = ".tarnwick-part";

// A hidden name beside the path, "." + name + suffix; long names are cut so the helper name
// still fits the server's name limit.
QByteArray siblingName(const QString &remotePath, const char *suffix);

// Puts `source` in the place of the existing file `target`. SFTP version 3 renames never
// replace a file, so the old one is renamed aside to a hidden sibling, the new one renamed into
// its place, and only then the old one removed; when the second rename fails the old file goes
// back. On failure *error holds what the server said about the step that failed.
bool replaceRemoteFile(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QByteArray &source,
                       const QString &target, RemoteError *error);

} // namespace tarnwick

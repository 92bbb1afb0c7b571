#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QList>
#include <QString>

namespace tarnwick {

// One row of a remote listing.
struct RemoteEntry {
    QString name;
    QString path;
    bool isDirectory = false;
};

// What reading one remote directory gave.
struct RemoteListing {
    bool opened = false;          // false: the directory could not be opened
    unsigned long openError = 0;  // SFTP status (libssh2_sftp_last_error) when !opened
    QList<RemoteEntry> entries;   // in the server's order, "." and ".." included
    QString incompleteError;      // non-empty when a read failed part-way: the rows so far are kept
};

// Reads one remote directory over SFTP. Blocking; call it on the connection's own thread.
RemoteListing listRemoteDirectory(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QString &path);

// The server's canonical form of a path (SFTP realpath); empty on failure.
// remoteRealPath(sftp, ".") is the login home.
QString remoteRealPath(LIBSSH2_SFTP *sftp, const QString &path);

} // namespace tarnwick

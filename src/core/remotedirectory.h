#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QString>

#include "connectiontypes.h"

#include <functional>

namespace tarnwick {

// The most rows one listing holds. A hostile server can send entries without end; a million
// rows cost the window some 300 MiB, which is as far as a desktop program should go.
constexpr qsizetype kMaxListingEntries = 1000000;

// How a listing hands its rows on while it reads.
struct ListingStream {
    // Takes each batch of rows; without it the rows are kept in the listing's `entries`.
    std::function<void(QList<RemoteEntry> &&batch)> deliver;
    // True when the receiver can take a batch now; a batch that is due waits (and grows) until then.
    std::function<bool()> hasRoom;
    std::function<bool()> shouldLeave;  // true: stop reading, the listing was left
    qsizetype limit = kMaxListingEntries;
};

// Reads one remote directory over SFTP. Blocking; call it on the connection's own thread.
// Names are kept byte for byte (remotenames.h); an entry with an empty name is skipped.
RemoteListing listRemoteDirectory(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QString &path,
                                  const ListingStream &stream = {});

// The server's canonical form of a path (SFTP realpath); empty on failure.
// remoteRealPath(sftp, ".") is the login home.
QString remoteRealPath(LIBSSH2_SFTP *sftp, const QString &path);

} // namespace tarnwick

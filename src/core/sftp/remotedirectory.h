#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QString>

#include "base/connectiontypes.h"

#include <functional>

namespace tarnwick {

// The most rows one listing holds. A hostile server can send entries without end, and the
// window's list lays out all its rows again after each change and moves all of them to put them
// in order, at 0.15 to 0.4 µs a row on a slow two-core machine: at 80,000 rows each of those
// steps stays under 50 ms, so the window never stalls, and the rows take some 40 MiB.
constexpr qsizetype kMaxListingEntries = 80000;

// How a listing hands its rows on while it reads.
struct ListingStream {
    // Takes each batch of rows; without it the rows are kept in the listing's `entries`.
    std::function<void(QList<RemoteEntry> &&batch)> deliver;
    // True when the receiver can take a batch now; a batch that is due waits (and grows) until then.
    std::function<bool()> hasRoom;
    std::function<bool()> shouldLeave;  // true: stop reading, the listing was left
    qsizetype limit = kMaxListingEntries;
};

// The entries of an open remote folder handle, one at a time, names byte for byte. libssh2
// returns 0 both for an entry with an empty name and for the end of the listing; this tells
// the two apart, so a server's empty name never ends a listing early.
class RemoteFolderEntries
{
public:
    enum class Step { Entry, End, Failed };

    explicit RemoteFolderEntries(LIBSSH2_SFTP_HANDLE *handle);
    Step next();  // on Entry, name() and attributes() hold it; on Failed, libssh2's code is the session's
    const QByteArray &name() const { return m_name; }
    const LIBSSH2_SFTP_ATTRIBUTES &attributes() const { return m_attributes; }
    int errorCode() const { return m_rc; }

private:
    LIBSSH2_SFTP_HANDLE *m_handle;
    QByteArray m_buffer;
    QByteArray m_name;
    LIBSSH2_SFTP_ATTRIBUTES m_attributes{};
    int m_rc = 0;
};

// Reads one remote directory over SFTP. Blocking; call it on the connection's own thread.
// Names are kept byte for byte (remotenames.h); an entry with an empty name is skipped.
RemoteListing listRemoteDirectory(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QString &path,
                                  const ListingStream &stream = {});

// The server's canonical form of a path (SFTP realpath); empty on failure.
// remoteRealPath(sftp, ".") is the login home.
QString remoteRealPath(LIBSSH2_SFTP *sftp, const QString &path);

} // namespace tarnwick

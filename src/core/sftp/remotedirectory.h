#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include "base/connectiontypes.h"
#include "ssh/sshhandles.h"

#include <functional>

namespace tarnwick {

// The most rows one listing reads, however often the person lets it go on. Memory, not a count,
// is what stops a listing: the window pauses it at its memory budget and asks. This bound is a
// last safety beyond every answer: the lists number their rows with int, so a listing must end
// well before 2^31 rows (which, at 60 bytes or more a row, no budget step reaches unasked).
constexpr qsizetype kMostListingEntries = 1000000000;

// How a listing hands its rows on while it reads.
struct ListingStream {
    // Takes each batch of rows; without it the rows are kept in the listing's `entries`.
    std::function<void(QList<RemoteEntry> &&batch)> deliver;
    // True when the receiver can take a batch now; a batch that is due waits (and grows) until then.
    std::function<bool()> hasRoom;
    std::function<bool()> shouldLeave;  // true: stop reading, the listing was left
    // True: stop reading ahead and hand on the rows read, keeping the folder open, so that the
    // listing may go on later from where it stopped (RemoteListing::paused).
    std::function<bool()> shouldPause;
    qsizetype limit = kMostListingEntries;  // rows of the whole listing, its earlier turns included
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

// Hands rows on in batches: every 2000 rows or 50 ms, whichever comes first, so the first rows
// show at once. While the receiver is still busy with earlier rows, the batch grows instead (up
// to a bound on its memory): a list's work per batch grows with the rows it already holds, so a
// long listing is shown in fewer, larger batches.
class BatchSender
{
public:
    explicit BatchSender(const ListingStream &stream);
    void add(RemoteEntry &&entry, RemoteListing &listing);
    void flush();
    // Half its bound or more is held back for a receiver that has no room yet.
    bool holdsMany() const { return m_batch.size() >= kMostHeldRows / 2 || m_batchBytes >= kMostHeldTextUnits / 2; }

private:
    static constexpr qsizetype kBatchRows = 2000;
    static constexpr qint64 kBatchIntervalMs = 50;
    static constexpr qsizetype kMostHeldRows = 100000;
    static constexpr qsizetype kMostHeldTextUnits = 8 * 1024 * 1024;  // 16 MiB of UTF-16

    const ListingStream &m_stream;
    QList<RemoteEntry> m_batch;
    qsizetype m_batchBytes = 0;
    QElapsedTimer m_sinceLastBatch;
};

// The row of one listed name in `directory` (the server's bytes), from its attributes. A link
// is not looked through here: `isDirectory` is false for it until the caller knows better.
RemoteEntry listedEntry(const QByteArray &directory, const QByteArray &name, const LIBSSH2_SFTP_ATTRIBUTES &attrs);
// True when the attributes say the entry is of that type (LIBSSH2_SFTP_S_IFDIR, ...).
bool hasFileType(const LIBSSH2_SFTP_ATTRIBUTES &attrs, unsigned long type);

// The text of a listing that failed part-way under a libssh2 error.
QString partialReadError(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, int rc);

// Reads one remote directory over SFTP. Blocking; call it on the connection's own thread.
// Names are kept byte for byte (remotenames.h); an entry with an empty name is skipped. A
// listing that pauses is closed here; openRemoteFolder and readRemoteFolder keep it open.
RemoteListing listRemoteDirectory(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QString &path,
                                  const ListingStream &stream = {});
// Opens listing.path for reading (listing.opened); on failure the listing says why and the
// handle is null.
SftpHandlePtr openRemoteFolder(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, RemoteListing &listing);
// Reads the open folder's entries on from where its handle stands, into the listing, until the
// end, a failure, the limit, leaving, or a pause (listing.paused: the handle may be read on).
void readRemoteFolder(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, LIBSSH2_SFTP_HANDLE *handle,
                      const ListingStream &stream, RemoteListing &listing);

// The server's canonical form of a path (SFTP realpath); empty on failure.
// remoteRealPath(sftp, ".") is the login home.
QString remoteRealPath(LIBSSH2_SFTP *sftp, const QString &path);

} // namespace tarnwick

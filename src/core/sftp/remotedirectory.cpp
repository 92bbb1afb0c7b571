/*
 * Reads a remote folder over SFTP into a RemoteListing, one entry at a time, and makes a row of
 * each name and its attributes. Opening and reading are separate steps joined by the handle, so a
 * paused listing can go on from where the handle stands; listRemoteDirectory does both in one
 * call. In the read loop RemoteFolderEntries fetches the raw entry, listedEntry makes the row, and
 * BatchSender keeps it in the listing or hands it on in batches. The listing also carries the
 * outcome: whether the folder opened and why reading stopped early.
 */
#include "sftp/remotedirectory.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"

#include <QByteArray>
#include <QElapsedTimer>

namespace tarnwick {

namespace {

// libssh2 1.10 refuses any SFTP packet longer than this (LIBSSH2_SFTP_PACKET_MAXLEN in its
// sftp.c), so a name it hands over always fits a buffer this large, terminator included.
constexpr int maxSftpPacketLength = 256 * 1024;

// A link is shown as what it leads to; a dangling one stays a plain row.
bool linkLeadsToDirectory(LIBSSH2_SFTP *sftp, const QByteArray &linkPath)
{
    LIBSSH2_SFTP_ATTRIBUTES target{};
    // LIBSSH2_SFTP_STAT follows the link and describes its target. A target that cannot be reached
    // makes the call fail, which counts as "not a folder".
    const int rc = libssh2_sftp_stat_ex(sftp, linkPath.constData(),
                                        static_cast<unsigned int>(linkPath.size()),
                                        LIBSSH2_SFTP_STAT, &target);
    return rc == 0 && hasFileType(target, LIBSSH2_SFTP_S_IFDIR);
}

void readEntries(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, LIBSSH2_SFTP_HANDLE *handle,
                 const QByteArray &directory, const ListingStream &stream, RemoteListing &listing)
{
    RemoteFolderEntries entries(handle);
    BatchSender batches(stream);
    // The checks for leaving, pausing and the limit come before the next entry is fetched: an
    // entry taken from the handle cannot be put back, so stopping after the fetch would lose it
    // for a later turn. With a limit of 3, three rows are added and the fourth round sets
    // limitReached without reading, even if the folder holds exactly three.
    for (;;) {
        if (stream.shouldLeave && stream.shouldLeave()) {
            listing.left = true;
            break;
        }
        if (stream.shouldPause && stream.shouldPause()) {
            listing.paused = true;
            break;
        }
        if (listing.entryCount >= stream.limit) {
            listing.limitReached = true;
            break;
        }
        const RemoteFolderEntries::Step step = entries.next();
        if (step == RemoteFolderEntries::Step::Failed) {
            stopWaitingOnBrokenConnection(session, libssh2_session_last_errno(session));
            // The rows read so far stay valid: the error is noted beside them and the loop still
            // ends at the flush below.
            listing.incompleteError = partialReadError(sftp, session, entries.errorCode());
            break;
        }
        if (step == RemoteFolderEntries::Step::End)
            break;
        const QByteArray &name = entries.name();
        const LIBSSH2_SFTP_ATTRIBUTES &attrs = entries.attributes();
        // A skipped entry does not raise entryCount, so it uses up none of the limit.
        if (name.isEmpty()) {
            qCDebug(lcBrowse) << "Skipped an entry with an empty name in" << remoteString(directory);
            continue;
        }
        RemoteEntry entry = listedEntry(directory, name, attrs);
        if (entry.isLink)
            entry.isDirectory = linkLeadsToDirectory(sftp, childPath(directory, name));
        batches.add(std::move(entry), listing);
    }
    // The loop is left only by break, so rows still held go out here, also on a pause or a
    // failure. The next turn starts with a new, empty sender.
    batches.flush();
}

// Size, time and mode bits, where the server sent them.
void fillDetails(const LIBSSH2_SFTP_ATTRIBUTES &attrs, RemoteEntry &entry)
{
    // A field whose flag is not set holds nothing from the server, so the entry keeps its default
    // there.
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
        entry.size = qint64(attrs.filesize);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        entry.modified = qint64(attrs.mtime);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        entry.permissions = quint32(attrs.permissions);
}

} // namespace

bool hasFileType(const LIBSSH2_SFTP_ATTRIBUTES &attrs, unsigned long type)
{
    // The file type is a number within the S_IFMT bits, not a flag of its own, so the bits are
    // masked and compared whole. A socket (octal 0140000) contains the folder's bit (0040000);
    // testing that bit alone would take it for a folder.
    return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        && (attrs.permissions & LIBSSH2_SFTP_S_IFMT) == type;
}

RemoteEntry listedEntry(const QByteArray &directory, const QByteArray &name, const LIBSSH2_SFTP_ATTRIBUTES &attrs)
{
    RemoteEntry entry;
    entry.name = remoteDisplayName(name);
    // The path is built from the server's bytes, not from the display name above.
    entry.path = remoteString(childPath(directory, name));
    entry.isDirectory = hasFileType(attrs, LIBSSH2_SFTP_S_IFDIR);
    entry.isLink = hasFileType(attrs, LIBSSH2_SFTP_S_IFLNK);
    fillDetails(attrs, entry);
    return entry;
}

QString partialReadError(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, int rc)
{
    return listingStoppedPartWayText(lastSessionError(session), rc, libssh2_sftp_last_error(sftp));
}

BatchSender::BatchSender(const ListingStream &stream) : m_stream(stream)
{
    m_sinceLastBatch.start();
}

void BatchSender::add(RemoteEntry &&entry, RemoteListing &listing)
{
    ++listing.entryCount;
    if (!m_stream.deliver) {
        listing.entries.append(std::move(entry));
        return;
    }
    // Both lengths are read before the entry is moved away on the next line. They count UTF-16
    // units, not bytes.
    m_batchBytes += entry.path.size() + entry.name.size();
    m_batch.append(std::move(entry));
    // Time is looked at only when a row is added; no timer runs. With 2000 rows held and a
    // receiver without room, the batch is due but grows on; at 100000 rows, or at the text bound,
    // it goes out whatever hasRoom says.
    const bool due = m_batch.size() >= kBatchRows || m_sinceLastBatch.elapsed() >= kBatchIntervalMs;
    const bool full = m_batch.size() >= kMostHeldRows || m_batchBytes >= kMostHeldTextUnits;
    if (full || (due && (!m_stream.hasRoom || m_stream.hasRoom())))
        flush();
}

void BatchSender::flush()
{
    if (m_batch.isEmpty() || !m_stream.deliver)
        return;
    m_stream.deliver(std::move(m_batch));
    // The receiver gets an rvalue reference and may leave rows in the list; starting with a new
    // list makes sure none is delivered twice.
    m_batch = QList<RemoteEntry>();
    m_batchBytes = 0;
    m_sinceLastBatch.start();
}

// Only an entry writes the name's terminator, so a marker in the buffer tells an empty name
// from the end of the listing.
constexpr char kUntouched = '\x01';

RemoteFolderEntries::RemoteFolderEntries(LIBSSH2_SFTP_HANDLE *handle)
    : m_handle(handle), m_buffer(maxSftpPacketLength, Qt::Uninitialized)
{
}

RemoteFolderEntries::Step RemoteFolderEntries::next()
{
    m_attributes = {};
    m_buffer[0] = kUntouched;
    m_rc = libssh2_sftp_readdir_ex(m_handle, m_buffer.data(), size_t(m_buffer.size()), nullptr, 0, &m_attributes);
    if (m_rc < 0)
        return Step::Failed;
    if (m_rc == 0 && m_buffer[0] == kUntouched)
        return Step::End;
    // The length comes from libssh2's return value, not from a terminator. After End or Failed,
    // m_name still holds the previous entry's name.
    m_name = QByteArray(m_buffer.constData(), m_rc);
    return Step::Entry;
}

SftpHandlePtr openRemoteFolder(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, RemoteListing &listing)
{
    const QByteArray directory = remoteBytes(listing.path);
    SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, directory.constData(),
                                              static_cast<unsigned int>(directory.size()),
                                              0, 0, LIBSSH2_SFTP_OPENDIR));
    if (!handle) {
        listing.openError = libssh2_sftp_last_error(sftp);
        stopWaitingOnBrokenConnection(session, libssh2_session_last_errno(session));
        return handle;
    }
    listing.opened = true;
    qCDebug(lcBrowse) << "Listing remote files in:" << listing.path;
    return handle;
}

void readRemoteFolder(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, LIBSSH2_SFTP_HANDLE *handle,
                      const ListingStream &stream, RemoteListing &listing)
{
    readEntries(sftp, session, handle, remoteBytes(listing.path), stream, listing);
}

RemoteListing listRemoteDirectory(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QString &path,
                                  const ListingStream &stream)
{
    RemoteListing listing;
    listing.path = path;
    // The handle lives only as long as this call, so a pause cannot be continued from here.
    const SftpHandlePtr handle = openRemoteFolder(sftp, session, listing);
    if (handle)
        readRemoteFolder(sftp, session, handle.get(), stream, listing);
    return listing;
}

QString remoteRealPath(LIBSSH2_SFTP *sftp, const QString &path)
{
    const QByteArray request = remoteBytes(path);
    QByteArray target(maxSftpPacketLength, Qt::Uninitialized);
    const int rc = libssh2_sftp_symlink_ex(sftp, request.constData(),
                                           static_cast<unsigned int>(request.size()),
                                           target.data(), static_cast<unsigned int>(target.size()),
                                           LIBSSH2_SFTP_REALPATH);
    if (rc <= 0)
        return QString();
    // Only the first rc bytes were written; the rest of the buffer is uninitialised.
    return remoteString(QByteArray(target.constData(), rc));
}

} // namespace tarnwick

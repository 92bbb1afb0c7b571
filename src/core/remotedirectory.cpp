/*
 * Reads a remote folder over SFTP into a RemoteListing, and resolves a path through the server.
 * Two kinds of failure are kept apart: a folder that cannot be opened leaves an SFTP status in
 * openError, while a read that breaks off keeps the entries gathered so far and fills
 * incompleteError. The session must be in blocking mode, because a "try again" result from libssh2
 * would count as a read error here.
 */
#include "remotedirectory.h"

#include "logging.h"
#include "sshhandles.h"
#include "usermessages.h"

#include <QByteArray>

namespace tarnwick {

namespace {

// libssh2 1.10 refuses any SFTP packet longer than this (LIBSSH2_SFTP_PACKET_MAXLEN in its
// sftp.c), so a name it hands over always fits a buffer this large, terminator included.
constexpr int maxSftpPacketLength = 256 * 1024;

// The mode is used only if the server sent it. The type bits are compared as a whole because types
// share bits: a directory is 040000 and a block device 060000, so testing a single bit would
// confuse them.
bool hasFileType(const LIBSSH2_SFTP_ATTRIBUTES &attrs, unsigned long type)
{
    return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        && (attrs.permissions & LIBSSH2_SFTP_S_IFMT) == type;
}

// A link is shown as what it leads to; a dangling one stays a plain row.
bool linkLeadsToDirectory(LIBSSH2_SFTP *sftp, const QByteArray &linkPath)
{
    // LIBSSH2_SFTP_STAT follows the link; LSTAT would describe the link itself and never report a
    // directory.
    LIBSSH2_SFTP_ATTRIBUTES target{};
    const int rc = libssh2_sftp_stat_ex(sftp, linkPath.constData(),
                                        static_cast<unsigned int>(linkPath.size()),
                                        LIBSSH2_SFTP_STAT, &target);
    return rc == 0 && hasFileType(target, LIBSSH2_SFTP_S_IFDIR);
}

// Size, time and mode bits, where the server sent them.
void fillDetails(const LIBSSH2_SFTP_ATTRIBUTES &attrs, RemoteEntry &entry)
{
    // A detail the server left out keeps the entry's default value, so it is not mistaken for a
    // real zero from the zeroed attributes.
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
        entry.size = qint64(attrs.filesize);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        entry.modified = qint64(attrs.mtime);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        entry.permissions = quint32(attrs.permissions);
}

QString partialReadError(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, int rc)
{
    QString detail = lastSessionError(session);
    // Some failures (a name too long for the buffer, for one) leave no session message.
    if (detail.isEmpty())
        detail = QStringLiteral("no further detail");
    const unsigned long status = libssh2_sftp_last_error(sftp);
    return QStringLiteral("Reading the folder stopped part-way: %1 (libssh2 error %2, SFTP status %3: %4)")
        .arg(detail)
        .arg(rc)
        .arg(status)
        .arg(sftpStatusName(status));
}

void readEntries(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, LIBSSH2_SFTP_HANDLE *handle,
                 const QByteArray &directory, RemoteListing &listing)
{
    // One buffer serves the whole folder, and it is left unfilled because each read overwrites the
    // part that is used.
    QByteArray nameBuffer(maxSftpPacketLength, Qt::Uninitialized);
    for (;;) {
        // Zeroed anew for each entry, so no flag or value carries over from the one before.
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int rc = libssh2_sftp_readdir_ex(handle, nameBuffer.data(),
                                               static_cast<size_t>(nameBuffer.size()),
                                               nullptr, 0, &attrs);
        // Zero means the end of the folder, a negative value is an error, and a positive one is
        // the length of the name in bytes.
        if (rc == 0)
            return;
        if (rc < 0) {
            listing.incompleteError = partialReadError(sftp, session, rc);
            return;
        }
        const QByteArray name(nameBuffer.constData(), rc);
        // The path is kept as the server's own bytes for the link lookup, since a name that is not
        // valid UTF-8 would not survive conversion to QString and back. Names are not filtered, so
        // "." and ".." become entries if the server sends them.
        const QByteArray fullPath = directory + '/' + name;
        RemoteEntry entry;
        entry.name = QString::fromUtf8(name);
        entry.path = QString::fromUtf8(fullPath);
        entry.isDirectory = hasFileType(attrs, LIBSSH2_SFTP_S_IFDIR);
        entry.isLink = hasFileType(attrs, LIBSSH2_SFTP_S_IFLNK);
        // The attributes read so far describe the link itself, so its target takes one more
        // request to the server per link.
        if (entry.isLink)
            entry.isDirectory = linkLeadsToDirectory(sftp, fullPath);
        fillDetails(attrs, entry);
        listing.entries.append(entry);
    }
}

} // namespace

RemoteListing listRemoteDirectory(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QString &path)
{
    RemoteListing listing;
    listing.path = path;
    const QByteArray directory = path.toUtf8();
    SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, directory.constData(),
                                              static_cast<unsigned int>(directory.size()),
                                              0, 0, LIBSSH2_SFTP_OPENDIR));
    // On failure the listing goes back with its path and the status but no entries; opened is set
    // only past this point.
    if (!handle) {
        listing.openError = libssh2_sftp_last_error(sftp);
        return listing;
    }
    listing.opened = true;
    qCDebug(lcBrowse) << "Listing remote files in:" << path;
    readEntries(sftp, session, handle.get(), directory, listing);
    return listing;
}

QString remoteRealPath(LIBSSH2_SFTP *sftp, const QString &path)
{
    const QByteArray request = path.toUtf8();
    QByteArray target(maxSftpPacketLength, Qt::Uninitialized);
    // The result is the length of the resolved path in bytes, and exactly that many are converted.
    // Errors and an empty answer both come back as an empty string, which is what callers must
    // test for.
    const int rc = libssh2_sftp_symlink_ex(sftp, request.constData(),
                                           static_cast<unsigned int>(request.size()),
                                           target.data(), static_cast<unsigned int>(target.size()),
                                           LIBSSH2_SFTP_REALPATH);
    if (rc <= 0)
        return QString();
    return QString::fromUtf8(target.constData(), rc);
}

} // namespace tarnwick

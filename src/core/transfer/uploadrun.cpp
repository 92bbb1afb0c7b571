/*
 * Uploads one local file, either through a temporary sibling on the server or by appending to a
 * shorter destination. upload() opens or goes on with the sibling, sends the data, checks the
 * size, closes the handle and only then puts the file in place, so the target keeps its old
 * content until the new one is complete. RemoteTemporaryFile removes the sibling on a failed
 * return, unless the session broke and the part is kept for a later run. resumeUpload() writes
 * into the destination itself, so it compares the end of the existing bytes first and cuts the
 * file back if the final comparison fails.
 */
#include "transfer/uploadrun.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "sftp/remotereplace.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"

#include <QFile>

#include <sys/stat.h>

namespace tarnwick {

// Removes the upload's temporary remote file unless the upload put it in place.
class RemoteTemporaryFile
{
public:
    RemoteTemporaryFile(LIBSSH2_SFTP *sftp, QByteArray path) : m_sftp(sftp), m_path(std::move(path)) {}
    ~RemoteTemporaryFile()
    {
        if (m_created && !remoteUnlink(m_sftp, m_path))
            qCDebug(lcTransfer) << "Could not remove temporary remote file:" << remoteString(m_path);
    }
    RemoteTemporaryFile(const RemoteTemporaryFile &) = delete;
    RemoteTemporaryFile &operator=(const RemoteTemporaryFile &) = delete;

    const QByteArray &path() const { return m_path; }
    // Arms the removal in the destructor, and keep() disarms it. Until the file has been opened
    // nothing is removed, so a failed open leaves an earlier part alone.
    void markCreated() { m_created = true; }
    void keep() { m_created = false; }

private:
    LIBSSH2_SFTP *m_sftp;
    QByteArray m_path;
    bool m_created = false;
};

TransferOutcome UploadRun::upload()
{
    const QString &localPath = m_request.localPath;
    const QString &remotePath = m_request.remotePath;
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly)) {
        qCDebug(lcTransfer) << "Failed to open local file:" << localPath;
        return outcome(Failure::LocalOpenForReading, localPath);
    }
    const qint64 total = local.size();
    qCDebug(lcTransfer) << "Local file size:" << total;

    // The file on the server is never readable by more people than the local one.
    struct stat localStat{};
    // Taken from the open handle rather than the path, so mode and time belong to the file being
    // read even if the path is replaced meanwhile.
    const bool localStatKnown = ::fstat(local.handle(), &localStat) == 0;
    // Only the permission bits are passed on: 0100640 becomes 0640. If the local mode is unknown,
    // the file is for its owner alone (0600).
    const long temporaryMode = localStatKnown ? long(localStat.st_mode & 0777)
                                              : long(LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR);

    RoundTripClock roundTrip;
    roundTrip.start();
    const auto [target, targetStat] = uploadTarget(m_sftp, remotePath);
    roundTrip.stop();
    if (hasMode(targetStat) && LIBSSH2_SFTP_S_ISDIR(targetStat.attributes.permissions)) {
        const TransferOutcome result = outcome(Failure::RemoteIsFolder, remotePath);
        qCDebug(lcTransfer) << "Failed to open remote file:" << remotePath << ". Error:" << transferFailureDetail(result);
        return result;
    }

    // Declared before the handle so the handle is closed before the file is removed.
    RemoteTemporaryFile temporary(m_sftp, siblingName(target, kUploadPartSuffix));
    qint64 startAt = 0;
    // There are three results: a handle with startAt above zero goes on from there, no handle with
    // zero starts over below, and a negative startAt is reported as a failed read.
    SftpHandlePtr handle = m_request.resumePart ? openKeptUpload(temporary, local, total, &startAt) : nullptr;
    if (startAt < 0)
        return keepPartIfConnectionBroke(remoteFailure(Failure::RemoteRead, remotePath), temporary);
    roundTrip.start();
    // Starting over truncates, so no bytes of an unusable earlier part remain behind the new ones.
    if (!handle)
        handle.reset(libssh2_sftp_open_ex(m_sftp, temporary.path().constData(), unsigned(temporary.path().size()),
                                          LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, temporaryMode,
                                          LIBSSH2_SFTP_OPENFILE));
    if (!handle) {
        const TransferOutcome result = remoteFailure(Failure::RemoteOpen, remotePath);
        qCDebug(lcTransfer) << "Failed to open remote file:" << remotePath << ". Error:" << transferFailureDetail(result);
        return result;
    }
    // From here on, a return before keep() removes the remote file.
    temporary.markCreated();
    roundTrip.stop();

    const BudgetedWindow window = takeSendWindow(uploadWindowSize(roundTrip.fastestNs()));
    TransferOutcome result = sendFile(local, handle.get(), total, window.size, startAt);
    if (!result.succeeded())
        return keepPartIfConnectionBroke(result, temporary);
    // The size is asked through the handle while it is still open, and before the file can replace
    // the target.
    result = checkUploadedSize(handle.get(), total);
    if (!result.succeeded())
        return keepPartIfConnectionBroke(result, temporary);

    // Some servers report a failed write only when the file is closed.
    if (libssh2_sftp_close_handle(handle.release()) != 0) {
        // The handle was released before the close, so its destructor does not close it a second
        // time.
        result = remoteFailure(Failure::RemoteWrite, remotePath);
        qCDebug(lcTransfer) << "Error closing remote file. Error:" << transferFailureDetail(result);
        return result;
    }
    // Only a resumed upload needs this comparison, since its first startAt bytes came from an
    // earlier run. On a mismatch the part is removed even if the session broke, because a later
    // run would go on from wrong bytes.
    if (startAt > 0) {
        result = proveArrived(localPath, temporary.path(), total, {startAt});
        if (!result.succeeded())
            return result.failure == Failure::ContentMismatch ? result : keepPartIfConnectionBroke(result, temporary);
    }
    result = putUploadInPlace(target, temporary.path());
    if (!result.succeeded())
        return result;
    // The file now bears the target's name, so there is no temporary left to remove.
    temporary.keep();
    // Comes after the upload has succeeded, and its outcome does not change the result.
    if (localStatKnown)
        keepModificationTime(target, localStat);
    qCDebug(lcTransfer) << "File upload completed successfully.";
    return result;
}

// The server holds as many bytes as were sent before an upload is called done.
TransferOutcome UploadRun::checkUploadedSize(LIBSSH2_SFTP_HANDLE *handle, qint64 sent)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_fstat_ex(handle, &attributes, 0) != 0)
        return remoteFailure(Failure::RemoteAttributes, m_request.remotePath);
    // A server that reports no size gives nothing to compare, so the upload passes. If it reports
    // 900 bytes after 1000 were sent, the outcome is a ContentMismatch that carries both numbers.
    if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || qint64(attributes.filesize) == sent)
        return succeeded();
    TransferOutcome result = outcome(Failure::ContentMismatch, m_request.remotePath);
    result.bytesReceived = qint64(attributes.filesize);
    result.bytesAnnounced = sent;
    qCDebug(lcTransfer) << "The server holds" << attributes.filesize << "of the" << sent << "bytes sent";
    return result;
}

// The part file an interrupted upload left, open for writing at the offset where it goes on
// (*startAt); none when there is no such file or it must start over.
SftpHandlePtr UploadRun::openKeptUpload(RemoteTemporaryFile &part, QFileDevice &local, qint64 total, qint64 *startAt)
{
    const RemoteStat kept = remoteStat(m_sftp, part.path());
    // An empty part, one of unknown size or anything but a regular file has nothing to go on from,
    // so the upload starts over.
    if (!kept.exists || !(kept.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || kept.attributes.filesize == 0
        || !LIBSSH2_SFTP_S_ISREG(kept.attributes.permissions))
        return nullptr;
    // Read access is needed to compare the part's content with the local file. Neither CREAT nor
    // TRUNC is given, so the bytes already there survive the open.
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, part.path().constData(), unsigned(part.path().size()),
                                              LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return nullptr;
    // Marked before the offset is known, so that a part found unusable is also removed if the
    // upload fails later.
    part.markCreated();
    *startAt = resumableOffset(local, handle.get(), qint64(kept.attributes.filesize), total);
    // When the part cannot be used, the handle closes on return, before upload() opens the same
    // path anew.
    return *startAt > 0 ? std::move(handle) : nullptr;
}

TransferOutcome UploadRun::keepPartIfConnectionBroke(const TransferOutcome &result, RemoteTemporaryFile &part) const
{
    // The result passes through unchanged; only the fate of the part is decided. While the session
    // works, the part is removed as after other failures.
    if (sessionIsBroken(m_session))
        part.keep();
    return result;
}

TransferOutcome UploadRun::resumeUpload()
{
    QFile local(m_request.localPath);
    if (!local.open(QIODevice::ReadOnly))
        return outcome(Failure::LocalOpenForReading, m_request.localPath);
    const qint64 total = local.size();
    const auto [target, targetStat] = uploadTarget(m_sftp, m_request.remotePath);
    // -1 stands for a missing target or an unknown size, and is refused below together with a
    // target that is not shorter than the source.
    const qint64 have = (targetStat.exists && (targetStat.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
                            ? qint64(targetStat.attributes.filesize) : -1;
    if (have < 0 || have >= total)
        return resumeRefused(m_request.remotePath);

    const QByteArray remote = remoteBytes(target);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, remote.constData(), unsigned(remote.size()),
                                              LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
    // A destination shorter than the check size is compared whole, so have - checked never goes
    // below zero.
    const qint64 checked = std::min(have, kResumeCheckSize);
    libssh2_sftp_seek64(handle.get(), libssh2_uint64_t(have - checked));
    TransferOutcome failure;
    if (!local.seek(have - checked) || !sameTail(local, handle.get(), checked, &failure))
        return failure;
    // Seeking drops libssh2's read-ahead, so the writes start cleanly at the end.
    libssh2_sftp_seek64(handle.get(), libssh2_uint64_t(have));
    qCDebug(lcTransfer) << "Resuming upload of" << m_request.localPath << "at" << have;
    const BudgetedWindow window = takeSendWindow(kTransferBufferSize);
    // A failed send leaves the bytes appended so far in the destination, as there is no temporary
    // file here to drop.
    TransferOutcome result = sendFile(local, handle.get(), total, window.size, have);
    if (!result.succeeded())
        return result;
    if (libssh2_sftp_close_handle(handle.release()) != 0)
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    result = proveArrived(m_request.localPath, remote, total, {have});
    if (result.failure == Failure::ContentMismatch) {
        // The file on the server goes back to the bytes it had.
        LIBSSH2_SFTP_ATTRIBUTES size{};
        // Only the size flag is set, so mode and times stay as they are. A file that grew from 400
        // to 1000 bytes is cut back to 400, and the mismatch is still what the caller gets.
        size.flags = LIBSSH2_SFTP_ATTR_SIZE;
        size.filesize = libssh2_uint64_t(have);
        libssh2_sftp_stat_ex(m_sftp, remote.constData(), unsigned(remote.size()), LIBSSH2_SFTP_SETSTAT, &size);
    }
    if (!result.succeeded())
        return result;
    struct stat localStat{};
    if (::fstat(local.handle(), &localStat) == 0)
        keepModificationTime(target, localStat);
    return result;
}

} // namespace tarnwick

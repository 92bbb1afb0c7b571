/*
 * Downloads one remote file over SFTP, either into a part file that is committed at the end or by
 * appending to the destination itself. Both ways open the remote handle, read its attributes,
 * settle the offset to start from and then read in a loop until the server reports the end. The
 * receiving loops do no seeking, so the remote handle and the local file must already stand at the
 * same offset when they begin. A transfer that began past byte 0 joins bytes of two runs and must
 * pass proveArrived before it counts as done.
 */
#include "transfer/downloadrun.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "local/localpartfile.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"

#include <QFile>

#include <sys/stat.h>

namespace tarnwick {

namespace {

// Reads through a handle of its own, so the position of the file being written does not move. A
// file shorter than four bytes gives what it has, and one that cannot be opened gives nothing.
QByteArray firstBytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4) : QByteArray();
}

} // namespace

TransferOutcome DownloadRun::download()
{
    const QString &localPath = m_request.localPath;
    const QString &remotePath = m_request.remotePath;
    LocalPartFile local(localPath);
    // Negative means the open failed, 0 means starting from the first byte, and a positive number
    // is how many bytes an earlier run left.
    const qint64 kept = m_request.resumePart ? local.openKept() : (local.open() ? 0 : -1);
    if (kept < 0) {
        qCDebug(lcTransfer) << "Failed to open local file:" << localPath << partFileErrorText(local);
        return outcome(Failure::LocalOpenForWriting, localPath);
    }

    const QByteArray remote = remoteBytes(remotePath);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, remote.constData(), unsigned(remote.size()),
                                              LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle) {
        // libssh2 remembers only its latest error, so the outcome is built before anything else
        // touches the session.
        const TransferOutcome result = remoteFailure(Failure::RemoteOpen, remotePath);
        qCDebug(lcTransfer) << "Failed to open remote file:" << remotePath << ". Error:" << transferFailureDetail(result);
        return keepPartIfConnectionBroke(result, local);
    }

    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_fstat_ex(handle.get(), &attributes, 0) != 0) {
        const TransferOutcome result = remoteFailure(Failure::RemoteAttributes, remotePath);
        qCDebug(lcTransfer) << "Failed to retrieve file attributes for:" << remotePath
                            << ". Error:" << transferFailureDetail(result);
        return keepPartIfConnectionBroke(result, local);
    }
    // A server may leave the size out. The code below then passes -1 for "unknown", while the 0 in
    // total serves only the log line.
    const bool sizeKnown = attributes.flags & LIBSSH2_SFTP_ATTR_SIZE;
    const qint64 total = sizeKnown ? qint64(attributes.filesize) : 0;
    qCDebug(lcTransfer) << "Remote file size:" << total;

    // A negative offset ends the run as a read failure, 0 gives up the kept bytes, and a positive
    // one is where receiveFile goes on. Both sides must stand at that offset afterwards, since
    // nothing below seeks.
    const qint64 startAt = kept > 0 ? resumableOffset(local.device(), handle.get(), kept, sizeKnown ? total : -1) : 0;
    if (startAt < 0)
        return keepPartIfConnectionBroke(remoteFailure(Failure::RemoteRead, remotePath), local);
    // Without the cut, old bytes could outlast a shorter new file: 900 kept bytes overwritten by
    // 600 would leave 300 stale ones at the end.
    if (startAt == 0 && !local.device().resize(0))
        return localFailure(Failure::LocalWrite, localPath, partFileErrorText(local));
    TransferOutcome result = receiveFile(handle.get(), local, sizeKnown ? total : -1, startAt);
    if (!result.succeeded())
        return keepPartIfConnectionBroke(result, local);
    if (startAt > 0) {
        // proveArrived is given the path and not this device, so bytes still in the device's
        // buffer have to reach the file first.
        if (!local.device().flush())
            return localFailure(Failure::LocalWrite, localPath, partFileErrorText(local));
        // On a content mismatch the part is not kept, even if the connection has broken as well:
        // another run would only build on the wrong bytes.
        result = proveArrived(local.path(), remote, local.device().size(), {startAt});
        if (!result.succeeded())
            return result.failure == Failure::ContentMismatch ? result : keepPartIfConnectionBroke(result, local);
    }
    const bool remoteHasMode = attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS;
    const QFile::Permissions mode = downloadedFileMode(remoteHasMode, attributes.permissions,
                                                       local.destinationExists(), local.destinationPermissions());
    // The file keeps the date it has on the server, as a copy does.
    const qint64 modified = (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? qint64(attributes.mtime) : -1;
    // This is the step that puts the part in place, so it comes after every check. A modified time
    // of -1 stands for a server that sent none.
    if (!local.commit(mode, modified)) {
        qCDebug(lcTransfer) << "Error writing to local file:" << localPath << ". Error:" << partFileErrorText(local);
        return localFailure(Failure::LocalWrite, localPath, partFileErrorText(local));
    }
    qCDebug(lcTransfer) << "File download completed successfully.";
    return result;
}

// A part file is worth keeping only when the connection broke: the next run of the same
// transfer goes on from it. Every other failure leaves nothing behind.
TransferOutcome DownloadRun::keepPartIfConnectionBroke(const TransferOutcome &result, LocalPartFile &local) const
{
    // The outcome passes through unchanged. A run cancelled over a working connection does not
    // keep its part, however much had arrived.
    if (sessionIsBroken(m_session))
        local.keep();
    return result;
}

// Everything up to the last byte; the caller puts the file in place.
TransferOutcome DownloadRun::receiveFile(LIBSSH2_SFTP_HANDLE *handle, LocalPartFile &local, qint64 total,
                                         qint64 startAt)
{
    const auto localWriteFailure = [&] {
        qCDebug(lcTransfer) << "Error writing to local file:" << m_request.localPath
                            << ". Error:" << partFileErrorText(local);
        return localFailure(Failure::LocalWrite, m_request.localPath, partFileErrorText(local));
    };
    ProgressReporter progress(m_progress, total);
    const BudgetedWindow window = takeReadBuffer();
    std::vector<char> buffer(window.size);
    qint64 received = startAt;
    QByteArray firstBytes;
    // A resumed run never receives the start of the file again, so the signature bytes come from
    // the part on disk.
    if (startAt > 0 && m_request.expectZipArchive)
        firstBytes = firstBytesOf(local.path());

    for (;;) {
        // The flag is looked at between reads, so a cancel takes effect once the current read has
        // returned.
        if (isCancelled())
            return cancelled();
        const ssize_t count = libssh2_sftp_read(handle, buffer.data(), buffer.size());
        if (count < 0) {
            const TransferOutcome result = remoteFailure(Failure::RemoteRead, m_request.remotePath);
            qCDebug(lcTransfer) << "Error reading from remote file. Error:" << transferFailureDetail(result);
            return result;
        }
        if (count == 0)
            break;
        // Short reads are joined until four bytes are there: a first read of 3 bytes gives 3, and
        // the next adds 1.
        if (firstBytes.size() < 4)
            firstBytes.append(buffer.data(), std::min<qsizetype>(count, 4 - firstBytes.size()));
        if (!writeAll(local.device(), buffer.data(), count))
            return localWriteFailure();
        // Counting began at startAt, so progress and the size test below speak of the whole file,
        // not of this run's share.
        received += count;
        progress.update(received);
    }

    // A file may grow while it is read, but one that ends before its announced size was cut off.
    if (total > 0 && received < total) {
        // With 1000 bytes announced, 900 received ends here while 1200 passes. An unknown size of
        // -1 skips the test.
        TransferOutcome result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = received;
        result.bytesAnnounced = total;
        qCDebug(lcTransfer) << "Error reading from remote file. Error:" << transferFailureDetail(result);
        return result;
    }
    // Tested after the length, so a download that was cut off is reported as such and not as a
    // wrong file type.
    if (m_request.expectZipArchive) {
        const TransferOutcome result = checkArchiveSignature(firstBytes);
        if (!result.succeeded())
            return result;
    }
    progress.finish(received);
    return succeeded();
}

// A zip archive begins with a local file header, or, when it holds nothing, with the record
// that ends the archive.
TransferOutcome DownloadRun::checkArchiveSignature(const QByteArray &firstBytes) const
{
    // The comparison includes the length, so a file with fewer than four bytes matches neither
    // form and is refused.
    if (firstBytes == QByteArray("PK\x03\x04", 4) || firstBytes == QByteArray("PK\x05\x06", 4))
        return succeeded();
    qCDebug(lcTransfer) << "Not a zip archive:" << m_request.remotePath;
    return outcome(Failure::NotAnArchive, m_request.remotePath);
}

// Writes straight to the destination, so bytes received before a cancel or a broken connection
// stay there and a later call can go on from them.
TransferOutcome DownloadRun::resumeDownload()
{
    const QString &localPath = m_request.localPath;
    QFile local(localPath);
    // ReadWrite keeps the present content, which WriteOnly would truncate, and lets the tail be
    // read for comparison.
    if (!local.open(QIODevice::ReadWrite))
        return outcome(Failure::LocalOpenForWriting, localPath);
    const QByteArray remote = remoteBytes(m_request.remotePath);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, remote.constData(), unsigned(remote.size()), LIBSSH2_FXF_READ,
                                              0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_fstat_ex(handle.get(), &attributes, 0) != 0)
        return remoteFailure(Failure::RemoteAttributes, m_request.remotePath);
    const qint64 have = local.size();
    // An unknown size becomes -1, which is never above have, so the resume is refused, as it is
    // for a file of equal or greater length.
    const qint64 total = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.filesize) : -1;
    if (total <= have)
        return resumeRefused(localPath);

    // A file shorter than kResumeCheckSize is compared from its first byte.
    const qint64 checked = std::min(have, kResumeCheckSize);
    libssh2_sftp_seek64(handle.get(), libssh2_uint64_t(have - checked));
    TransferOutcome failure;
    if (!local.seek(have - checked) || !sameTail(local, handle.get(), checked, &failure))
        return failure;
    qCDebug(lcTransfer) << "Resuming download of" << m_request.remotePath << "at" << have;
    TransferOutcome result = receiveInto(handle.get(), local, total, have);
    if (!result.succeeded())
        return result;
    result = proveArrived(localPath, remote, local.size(), {have});
    // Only a mismatch takes the new bytes away again, back to the length found at the start. If
    // the cut fails, the mismatch is still what the caller gets.
    if (result.failure == Failure::ContentMismatch && !local.resize(have))
        qCDebug(lcTransfer) << "Could not cut" << localPath << "back to its" << have << "bytes";
    if (!result.succeeded())
        return result;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
        // UTIME_OMIT leaves the access time alone. The time is set after the last write, since a
        // later write would change it again; a failure here does not alter the result.
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(attributes.mtime), 0}};
        ::futimens(local.handle(), times);
    }
    return result;
}

// Appends what the remote handle still gives to the local file, which holds `startAt` bytes.
TransferOutcome DownloadRun::receiveInto(LIBSSH2_SFTP_HANDLE *handle, QFileDevice &local, qint64 total, qint64 startAt)
{
    ProgressReporter progress(m_progress, total);
    const BudgetedWindow window = takeReadBuffer();
    std::vector<char> buffer(window.size);
    qint64 received = startAt;
    for (;;) {
        if (isCancelled())
            return cancelled();
        const ssize_t count = libssh2_sftp_read(handle, buffer.data(), buffer.size());
        if (count < 0)
            return remoteFailure(Failure::RemoteRead, m_request.remotePath);
        if (count == 0)
            break;
        // Flushing each block keeps the file's length in step with received, and leaves nothing
        // buffered for the proof by path or for a write after the date is set.
        if (!writeAll(local, buffer.data(), count) || !local.flush())
            return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
        received += count;
        progress.update(received);
    }
    // resumeDownload lets only a known size above startAt through, so no test for an unknown one
    // is needed.
    if (received < total) {
        TransferOutcome result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = received;
        result.bytesAnnounced = total;
        return result;
    }
    progress.finish(received);
    return succeeded();
}

} // namespace tarnwick

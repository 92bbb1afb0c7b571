#include "transfer/runparts.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "local/localpartfile.h"
#include "sftp/remotedirectory.h"
#include "sftp/remotereplace.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"
#include "transfer/contentproof.h"
#include "transfer/partjournal.h"

#include <QFile>

#include <sys/stat.h>

namespace tarnwick {

namespace {

// Local writes of 2 MiB and more made Linux (6.18, ext4) build large page-cache folios and took
// ten times as long as the same bytes written 256 KiB at a time; downloads lost a third of
// their speed to it.
constexpr qint64 kLargestLocalWrite = 256 * 1024;

// Reads exactly `length` bytes from the remote handle's current offset; false on a failure or
// an early end.
bool readRemoteExactly(LIBSSH2_SFTP_HANDLE *handle, char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t count = libssh2_sftp_read(handle, data, size_t(length));
        if (count <= 0)
            return false;
        data += count;
        length -= count;
    }
    return true;
}

} // namespace

bool writeAll(QFileDevice &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, std::min(size, kLargestLocalWrite));
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

namespace {

size_t wholePackets(size_t bytes, size_t least)
{
    return std::max(least, bytes - bytes % kSftpPacketPayload);
}

size_t readBufferCharge(size_t buffer)
{
    return buffer + std::min(4 * buffer, kMostReadAhead);
}

} // namespace

BudgetedWindow takeSendWindow(size_t wanted, TransferBudget &budget)
{
    TransferBudget::Share share = budget.take(3 * wanted, 3 * kSmallestSendWindow);
    const size_t size = wholePackets(std::min(wanted, share.bytes() / 3), kSmallestSendWindow);
    return {std::move(share), size};
}

BudgetedWindow takeReadBuffer(TransferBudget &budget)
{
    TransferBudget::Share share = budget.take(readBufferCharge(kTransferBufferSize),
                                              readBufferCharge(kSmallestSendWindow));
    // The charge is the buffer and four times as much: a fifth of a share that is not all of
    // it, in whole packets.
    const size_t size = share.bytes() >= readBufferCharge(kTransferBufferSize)
                            ? kTransferBufferSize
                            : wholePackets(share.bytes() / 5, kSmallestSendWindow);
    return {std::move(share), size};
}

UploadTarget uploadTarget(LIBSSH2_SFTP *sftp, const QString &remotePath)
{
    const RemoteStat stat = remoteStat(sftp, remoteBytes(remotePath));
    if (!hasMode(stat) || !LIBSSH2_SFTP_S_ISLNK(stat.attributes.permissions))
        return {remotePath, stat};
    const QString resolved = remoteRealPath(sftp, remotePath);
    if (resolved.isEmpty())
        return {remotePath, stat};
    return {resolved, remoteStat(sftp, remoteBytes(resolved))};
}

void removeLocalParts(const QString &destination)
{
    for (const char *suffix : {kWholePartSuffix, kRangesPartSuffix, kRangesJournalSuffix})
        ::unlink(QFile::encodeName(localSiblingPath(destination, suffix)).constData());
}

void removeRemoteParts(LIBSSH2_SFTP *sftp, const QString &target)
{
    for (const char *suffix : {kUploadPartSuffix, kRangesPartSuffix, kRangesJournalSuffix})
        remoteUnlink(sftp, siblingName(target, suffix));
}

qint64 modifiedOf(const LIBSSH2_SFTP_ATTRIBUTES &attributes)
{
    return (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? qint64(attributes.mtime) : -1;
}

TransferOutcome FileRun::outcome(Failure failure, const QString &path) const
{
    TransferOutcome result;
    result.request = m_request;
    result.step = m_step;
    result.failure = failure;
    result.path = path;
    return result;
}

TransferOutcome FileRun::remoteFailure(Failure failure, const QString &path) const
{
    TransferOutcome result = outcome(failure, path);
    result.remote = lastRemoteError(m_session, m_sftp);
    stopWaitingOnBrokenConnection(m_session, result.remote.code);
    return result;
}

TransferOutcome FileRun::localFailure(Failure failure, const QString &path, const QString &error) const
{
    TransferOutcome result = outcome(failure, path);
    result.localError = error;
    return result;
}

// The uploaded file keeps the local file's date, as a copy does; a server that refuses leaves
// the upload as it is.
void FileRun::keepModificationTime(const QString &target, const struct stat &local) const
{
    LIBSSH2_SFTP_ATTRIBUTES times{};
    times.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    times.atime = (unsigned long)local.st_atim.tv_sec;
    times.mtime = (unsigned long)local.st_mtim.tv_sec;
    const QByteArray path = remoteBytes(target);
    if (libssh2_sftp_stat_ex(m_sftp, path.constData(), unsigned(path.size()), LIBSSH2_SFTP_SETSTAT, &times) != 0)
        qCDebug(lcTransfer) << "Could not set the modification time of" << target;
}

// Sends what the local file holds from its position to its end, or `limit` bytes when one is
// given; progress counts from `startAt`.
TransferOutcome FileRun::sendFile(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 total,
                                      size_t windowSize, qint64 startAt, qint64 limit,
                                      const SendCheckpoint *checkpoint)
{
    qint64 unread = limit < 0 ? std::numeric_limits<qint64>::max() : limit;
    ProgressReporter progress(m_progress, total, m_step.isRange());
    SendWindow window(windowSize);
    bool localAtEnd = false;
    qint64 acknowledged = startAt;
    qint64 lastCheckpoint = startAt;
    TransferOutcome stopped = succeeded();

    // At the top of each turn every byte in the window has been handed to libssh2.
    for (;;) {
        if (isCancelled()) {
            stopped = cancelled();
            break;
        }
        window.makeRoom();
        if (checkpoint) {
            if (acknowledged - lastCheckpoint >= checkpoint->every) {
                if (!checkpoint->record(acknowledged))
                    return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
                lastCheckpoint = acknowledged;
            }
            checkpoint->keepUp(acknowledged);
        }
        if (!localAtEnd && window.room() > 0) {
            const qint64 count = local.read(window.tail(), std::min(qint64(window.room()), unread));
            if (count < 0) {
                qCDebug(lcTransfer) << "Error reading local file:" << m_request.localPath
                                    << ". Error:" << local.errorString();
                stopped = localFailure(Failure::LocalRead, m_request.localPath, local.errorString());
                break;
            }
            if (checkpoint && checkpoint->read)
                checkpoint->read(window.tail(), count);
            unread -= count;
            localAtEnd = count == 0 || unread == 0;
            window.end += size_t(count);
        }
        if (window.isEmpty())
            break;
        const ssize_t written = libssh2_sftp_write(handle, window.pending(), window.pendingSize());
        if (written < 0) {
            const TransferOutcome result = remoteFailure(Failure::RemoteWrite, m_request.remotePath);
            qCDebug(lcTransfer) << "Error writing to remote file. Bytes attempted:" << window.pendingSize()
                                << ". Error:" << transferFailureDetail(result);
            return result;
        }
        window.start += size_t(written);
        acknowledged += written;
        progress.update(acknowledged);
    }

    if (!stopped.succeeded()) {
        // libssh2 may have sent part of a write request; closing the handle now would put the
        // close request in the middle of it and break the session, so let the queue finish.
        while (!window.isEmpty()) {
            const ssize_t written = libssh2_sftp_write(handle, window.pending(), window.pendingSize());
            if (written < 0)
                break;
            window.start += size_t(written);
        }
        return stopped;
    }
    progress.finish(acknowledged);
    return stopped;
}

// An existing destination keeps its permission bits and is replaced by replaceRemoteFile().
TransferOutcome FileRun::putUploadInPlace(const QString &target, const QByteArray &temporary)
{
    const QByteArray destination = remoteBytes(target);
    const auto failure = [this](const RemoteError &error) {
        TransferOutcome result = outcome(Failure::RemoteReplace, m_request.remotePath);
        result.remote = error;
        stopWaitingOnBrokenConnection(m_session, error.code);
        qCDebug(lcTransfer) << "Failed to replace remote file:" << m_request.remotePath
                            << ". Error:" << transferFailureDetail(result);
        return result;
    };

    const RemoteStat existing = remoteStat(m_sftp, destination);
    if (!existing.exists)
        return remoteRename(m_sftp, temporary, destination) ? succeeded()
                                                            : failure(lastRemoteError(m_session, m_sftp));

    if (hasMode(existing)) {
        LIBSSH2_SFTP_ATTRIBUTES mode{};
        mode.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        mode.permissions = existing.attributes.permissions & 07777;
        libssh2_sftp_stat_ex(m_sftp, temporary.constData(), unsigned(temporary.size()),
                             LIBSSH2_SFTP_SETSTAT, &mode);
    }
    RemoteError error;
    return replaceRemoteFile(m_sftp, m_session, temporary, target, &error) ? succeeded() : failure(error);
}

// Where a run goes on from a part file of `kept` bytes: there, when the part file's last bytes
// are the source's bytes at the same offset; otherwise 0, from the start. -1 when the bytes
// could not be read. Positions both files at the offset returned.
qint64 FileRun::resumableOffset(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 kept, qint64 total)
{
    if (total >= 0 && kept > total)
        return 0;
    const qint64 checked = std::min(kept, kResumeCheckSize);
    libssh2_sftp_seek64(handle, libssh2_uint64_t(kept - checked));
    TransferOutcome failure;
    const bool same = local.seek(kept - checked) && sameTail(local, handle, checked, &failure);
    if (!same && failure.failure == Failure::RemoteRead)
        return -1;
    const qint64 offset = same ? kept : 0;
    // Seeking drops libssh2's read-ahead, so reads and writes start cleanly at the offset.
    libssh2_sftp_seek64(handle, libssh2_uint64_t(offset));
    local.seek(offset);
    qCDebug(lcTransfer) << "Part file of" << kept << "bytes:" << (same ? "going on from its end" : "starting over");
    return offset;
}

// Compares the local device's bytes [position, position + length) with the remote handle's
// bytes from its current offset; both end up after the compared bytes.
bool FileRun::sameTail(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 length, TransferOutcome *failure)
{
    QByteArray localBytes(length, Qt::Uninitialized);
    QByteArray remoteBytesRead(length, Qt::Uninitialized);
    if (local.read(localBytes.data(), length) != length) {
        *failure = localFailure(Failure::LocalRead, m_request.localPath, local.errorString());
        return false;
    }
    if (!readRemoteExactly(handle, remoteBytesRead.data(), length)) {
        *failure = remoteFailure(Failure::RemoteRead, m_request.remotePath);
        return false;
    }
    if (localBytes != remoteBytesRead) {
        *failure = resumeRefused(m_request.isUpload() ? m_request.remotePath : m_request.localPath);
        return false;
    }
    return true;
}

// Proves that the local and the remote file hold the same `size` bytes; a success, a mismatch
// in words, or the failure that kept the bytes from being compared.
TransferOutcome FileRun::proveArrived(const QString &localPath, const QByteArray &remotePath, qint64 size,
                                         const QList<qint64> &boundaries)
{
    const ContentProof proof = proveSameContent(m_session, m_sftp, localPath, remotePath, size, boundaries, m_cancel);
    switch (proof.result) {
    case ContentProof::Result::Same:
        return succeeded();
    case ContentProof::Result::Cancelled:
        return cancelled();
    case ContentProof::Result::Unreadable: {
        if (!proof.localError.isEmpty())
            return localFailure(Failure::LocalRead, localPath, proof.localError);
        TransferOutcome result = outcome(Failure::RemoteRead, m_request.remotePath);
        result.remote = proof.remote;
        return result;
    }
    case ContentProof::Result::Different:
        break;
    }
    TransferOutcome result = outcome(Failure::ContentMismatch, m_request.isUpload() ? m_request.remotePath
                                                                                     : m_request.localPath);
    result.proof = proof;
    qCDebug(lcTransfer) << "The file that arrived does not match its source:" << result.path;
    return result;
}

} // namespace tarnwick

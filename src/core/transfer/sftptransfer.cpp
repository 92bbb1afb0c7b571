#include "transfer/sftptransfer.h"

#include "transfer/contentproof.h"
#include "local/localpartfile.h"
#include "base/logging.h"
#include "transfer/partjournal.h"
#include "sftp/remotedirectory.h"
#include "base/remotenames.h"
#include "sftp/remotereplace.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <limits>
#include <vector>

#include <sys/stat.h>

namespace tarnwick {

namespace {

using Failure = TransferOutcome::Failure;

// libssh2 cuts writes into packets of at most 30000 bytes; a whole number of them keeps the
// last packet of a window from being a small one.
constexpr size_t kSftpPacketPayload = 30000;
// About 2 MB: enough unacknowledged data in flight to keep a fast link busy. libssh2 reads
// ahead up to four times the caller's buffer, so the same size serves downloads.
constexpr size_t kTransferBufferSize = 70 * kSftpPacketPayload;
// The smallest upload window: ten packets, plenty for a link with a round trip under 0.3 ms.
constexpr size_t kSmallestSendWindow = 10 * kSftpPacketPayload;
// An upload window carries this many bytes per nanosecond of round trip (1 GB/s).
constexpr qint64 kPlannedBytesPerNs = 1;
constexpr qint64 kProgressIntervalMs = 50;
// Local writes of 2 MiB and more made Linux (6.18, ext4) build large page-cache folios and took
// ten times as long as the same bytes written 256 KiB at a time; downloads lost a third of
// their speed to it.
constexpr qint64 kLargestLocalWrite = 256 * 1024;


// Reports progress at most every 50 ms; finish() makes sure the last report is the final count.
// A run that fails reports the bytes it got to as it ends, so the queue knows how far each run
// came.
class ProgressReporter
{
public:
    // A total below zero: the size is unknown, and the reports say so with a total of 0
    // until the last one. The ranges of a split file move side by side and the file's progress
    // is their sum: each reports every hundredth of its bytes as well, so a range that stalls
    // never holds back much of what it moved.
    ProgressReporter(const TransferProgressCallback &callback, qint64 total, bool eachHundredth = false)
        : m_callback(callback), m_total(total), m_eachHundredth(eachHundredth)
    {
    }
    ~ProgressReporter()
    {
        if (m_latest > m_lastDone)
            report(m_latest, shownTotal(m_latest));
    }
    ProgressReporter(const ProgressReporter &) = delete;
    ProgressReporter &operator=(const ProgressReporter &) = delete;

    void update(qint64 done)
    {
        m_latest = done;
        const bool hundredthMoved = m_eachHundredth && m_total > 0 && done - m_lastDone >= m_total / 100;
        if (m_sinceLastReport.isValid() && m_sinceLastReport.elapsed() < kProgressIntervalMs && !hundredthMoved)
            return;
        report(done, shownTotal(done));
    }

    void finish(qint64 done)
    {
        if (done > 0)
            report(done, done);
    }

private:
    qint64 shownTotal(qint64 done) const { return m_total < 0 ? 0 : std::max(m_total, done); }

    void report(qint64 done, qint64 total)
    {
        if (done == m_lastDone && total == m_lastTotal)
            return;
        m_lastDone = done;
        m_lastTotal = total;
        m_sinceLastReport.start();
        if (m_callback)
            m_callback(done, total);
    }

    const TransferProgressCallback &m_callback;
    qint64 m_total;
    bool m_eachHundredth;
    qint64 m_latest = -1;
    qint64 m_lastDone = -1;
    qint64 m_lastTotal = -1;
    QElapsedTimer m_sinceLastReport;
};

// The upload's send buffer: [start, end) has been handed to libssh2 and is not yet
// acknowledged. Those bytes must stay the same bytes at the front of every later write call,
// because libssh2 skips what it has already queued.
struct SendWindow
{
    // The buffer is twice the window, so the window can be refilled after every
    // acknowledgement while the front of the buffer waits to be reused.
    explicit SendWindow(size_t windowSize) : limit(windowSize), buffer(2 * windowSize) {}

    size_t limit;
    std::vector<char> buffer;
    size_t start = 0;
    size_t end = 0;

    bool isEmpty() const { return start == end; }
    size_t pendingSize() const { return end - start; }
    size_t room() const { return std::min(buffer.size() - end, limit - pendingSize()); }
    char *tail() { return buffer.data() + end; }
    const char *pending() const { return buffer.data() + start; }

    // Moving memory on every call would cost a third of the speed, so the unacknowledged bytes
    // move to the front only when the tail cannot take what the window lacks: about once per
    // window's worth of data.
    void makeRoom()
    {
        if (isEmpty()) {
            start = end = 0;
        } else if (buffer.size() - end < limit - pendingSize()) {
            std::memmove(buffer.data(), pending(), pendingSize());
            end -= start;
            start = 0;
        }
    }
};

// A short write is followed by another, so a full disk shows up as the error it is.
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

// Times requests and keeps the fastest: the link's round trip with as little of the
// server's own work in it as can be had.
class RoundTripClock
{
public:
    void start() { m_timer.start(); }
    void stop() { m_fastestNs = std::min(m_fastestNs, m_timer.nsecsElapsed()); }
    qint64 fastestNs() const { return m_fastestNs; }

private:
    QElapsedTimer m_timer;
    qint64 m_fastestNs = std::numeric_limits<qint64>::max();
};

// Where an upload lands, and what is there before it starts.
struct UploadTarget
{
    QString path;
    RemoteStat stat;
};

// Writing through a symlink changes its target, so the upload lands on the target and the
// link itself survives.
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

// The bytes compared before a transfer continues a destination: its last 64 KiB must be the
// source's bytes at the same offset.
constexpr qint64 kResumeCheckSize = 64 * 1024;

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

QByteArray firstBytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4) : QByteArray();
}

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
    void markCreated() { m_created = true; }
    void keep() { m_created = false; }

private:
    LIBSSH2_SFTP *m_sftp;
    QByteArray m_path;
    bool m_created = false;
};

// Removes what unfinished runs left beside a destination: a whole file's part, a split file's
// part and its record.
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

// One transfer from start to end; each step returns the outcome so far.
class TransferRun
{
public:
    TransferRun(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                const TransferStep &step, const TransferProgressCallback &progress, const std::atomic<bool> *cancel)
        : m_sftp(sftp), m_session(session), m_request(request), m_step(step), m_progress(progress), m_cancel(cancel)
    {
    }

    TransferOutcome upload();
    TransferOutcome download();
    TransferOutcome resumeUpload();
    TransferOutcome resumeDownload();
    TransferOutcome beginRanges();
    TransferOutcome uploadRange();
    TransferOutcome downloadRange();
    TransferOutcome commitUpload();
    TransferOutcome commitDownload();
    TransferOutcome discardPart();
    TransferOutcome goOnWithRanges(const PartJournal &journal);
    // Ranges that move together take twice one transfer's buffer between them, so eight streams
    // keep as many bytes in flight as two, not eight times one.
    size_t rangeBufferSize() const
    {
        const size_t share = 2 * kTransferBufferSize / size_t(std::max(1, m_step.rangesAtOnce));
        return std::max(kSmallestSendWindow, share - share % kSftpPacketPayload);
    }

private:
    TransferOutcome sendFile(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 total, size_t windowSize,
                             qint64 startAt = 0, qint64 limit = -1,
                             const std::function<void(qint64)> &acknowledged = {});
    TransferOutcome receiveRange();
    TransferOutcome sendRange();
    TransferOutcome commitDownloadedRanges();
    TransferOutcome commitUploadedRanges();
    std::optional<PartRange> recordedRange(const std::optional<PartJournal> &journal) const;
    qint64 rangeGoesOnFrom(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, const PartRange &range,
                           TransferOutcome *failure);
    TransferOutcome proveArrived(const QString &localPath, const QByteArray &remotePath, qint64 size,
                                 const QList<qint64> &boundaries);
    TransferOutcome checkUploadedSize(LIBSSH2_SFTP_HANDLE *handle, qint64 sent);
    TransferOutcome receiveInto(LIBSSH2_SFTP_HANDLE *handle, QFileDevice &local, qint64 total, qint64 startAt);
    bool sameTail(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 length, TransferOutcome *failure);
    TransferOutcome resumeRefused(const QString &path) const { return outcome(Failure::ResumeRefused, path); }
    TransferOutcome putUploadInPlace(const QString &target, const QByteArray &temporary);
    TransferOutcome receiveFile(LIBSSH2_SFTP_HANDLE *handle, LocalPartFile &local, qint64 total, qint64 startAt);
    TransferOutcome keepPartIfConnectionBroke(const TransferOutcome &result, LocalPartFile &local) const;
    TransferOutcome keepPartIfConnectionBroke(const TransferOutcome &result, RemoteTemporaryFile &part) const;
    SftpHandlePtr openKeptUpload(RemoteTemporaryFile &part, QFileDevice &local, qint64 total, qint64 *startAt);
    qint64 resumableOffset(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 kept, qint64 total);
    TransferOutcome checkArchiveSignature(const QByteArray &firstBytes) const;

    void keepModificationTime(const QString &target, const struct stat &local) const;
    TransferOutcome succeeded() const { return outcome(Failure::None, QString()); }
    TransferOutcome outcome(Failure failure, const QString &path) const;
    TransferOutcome remoteFailure(Failure failure, const QString &path) const;
    TransferOutcome localFailure(Failure failure, const QString &path, const QString &error) const;
    TransferOutcome cancelled() const { return outcome(Failure::Cancelled, QString()); }
    bool isCancelled() const { return m_cancel && m_cancel->load(); }

    LIBSSH2_SFTP *m_sftp;
    LIBSSH2_SESSION *m_session;
    const TransferRequest &m_request;
    const TransferStep &m_step;
    const TransferProgressCallback &m_progress;
    const std::atomic<bool> *m_cancel;
};

TransferOutcome TransferRun::outcome(Failure failure, const QString &path) const
{
    TransferOutcome result;
    result.request = m_request;
    result.step = m_step;
    result.failure = failure;
    result.path = path;
    return result;
}

TransferOutcome TransferRun::remoteFailure(Failure failure, const QString &path) const
{
    TransferOutcome result = outcome(failure, path);
    result.remote = lastRemoteError(m_session, m_sftp);
    stopWaitingOnBrokenConnection(m_session, result.remote.code);
    return result;
}

TransferOutcome TransferRun::localFailure(Failure failure, const QString &path, const QString &error) const
{
    TransferOutcome result = outcome(failure, path);
    result.localError = error;
    return result;
}

TransferOutcome TransferRun::upload()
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
    const bool localStatKnown = ::fstat(local.handle(), &localStat) == 0;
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
    SftpHandlePtr handle = m_request.resumePart ? openKeptUpload(temporary, local, total, &startAt) : nullptr;
    if (startAt < 0)
        return keepPartIfConnectionBroke(remoteFailure(Failure::RemoteRead, remotePath), temporary);
    roundTrip.start();
    if (!handle)
        handle.reset(libssh2_sftp_open_ex(m_sftp, temporary.path().constData(), unsigned(temporary.path().size()),
                                          LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, temporaryMode,
                                          LIBSSH2_SFTP_OPENFILE));
    if (!handle) {
        const TransferOutcome result = remoteFailure(Failure::RemoteOpen, remotePath);
        qCDebug(lcTransfer) << "Failed to open remote file:" << remotePath << ". Error:" << transferFailureDetail(result);
        return result;
    }
    temporary.markCreated();
    roundTrip.stop();

    TransferOutcome result = sendFile(local, handle.get(), total, uploadWindowSize(roundTrip.fastestNs()), startAt);
    if (!result.succeeded())
        return keepPartIfConnectionBroke(result, temporary);
    result = checkUploadedSize(handle.get(), total);
    if (!result.succeeded())
        return keepPartIfConnectionBroke(result, temporary);

    // Some servers report a failed write only when the file is closed.
    if (libssh2_sftp_close_handle(handle.release()) != 0) {
        result = remoteFailure(Failure::RemoteWrite, remotePath);
        qCDebug(lcTransfer) << "Error closing remote file. Error:" << transferFailureDetail(result);
        return result;
    }
    if (startAt > 0) {
        result = proveArrived(localPath, temporary.path(), total, {startAt});
        if (!result.succeeded())
            return result.failure == Failure::ContentMismatch ? result : keepPartIfConnectionBroke(result, temporary);
    }
    result = putUploadInPlace(target, temporary.path());
    if (!result.succeeded())
        return result;
    temporary.keep();
    if (localStatKnown)
        keepModificationTime(target, localStat);
    qCDebug(lcTransfer) << "File upload completed successfully.";
    return result;
}

// The uploaded file keeps the local file's date, as a copy does; a server that refuses leaves
// the upload as it is.
void TransferRun::keepModificationTime(const QString &target, const struct stat &local) const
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
TransferOutcome TransferRun::sendFile(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 total,
                                      size_t windowSize, qint64 startAt, qint64 limit,
                                      const std::function<void(qint64)> &acknowledgedSoFar)
{
    qint64 unread = limit < 0 ? std::numeric_limits<qint64>::max() : limit;
    ProgressReporter progress(m_progress, total, m_step.isRange());
    SendWindow window(windowSize);
    bool localAtEnd = false;
    qint64 acknowledged = startAt;
    TransferOutcome stopped = succeeded();

    // At the top of each turn every byte in the window has been handed to libssh2.
    for (;;) {
        if (isCancelled()) {
            stopped = cancelled();
            break;
        }
        window.makeRoom();
        if (!localAtEnd && window.room() > 0) {
            const qint64 count = local.read(window.tail(), std::min(qint64(window.room()), unread));
            if (count < 0) {
                qCDebug(lcTransfer) << "Error reading local file:" << m_request.localPath
                                    << ". Error:" << local.errorString();
                stopped = localFailure(Failure::LocalRead, m_request.localPath, local.errorString());
                break;
            }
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
        if (acknowledgedSoFar)
            acknowledgedSoFar(acknowledged);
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

// The server holds as many bytes as were sent before an upload is called done.
TransferOutcome TransferRun::checkUploadedSize(LIBSSH2_SFTP_HANDLE *handle, qint64 sent)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_fstat_ex(handle, &attributes, 0) != 0)
        return remoteFailure(Failure::RemoteAttributes, m_request.remotePath);
    if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || qint64(attributes.filesize) == sent)
        return succeeded();
    TransferOutcome result = outcome(Failure::ContentMismatch, m_request.remotePath);
    result.bytesReceived = qint64(attributes.filesize);
    result.bytesAnnounced = sent;
    qCDebug(lcTransfer) << "The server holds" << attributes.filesize << "of the" << sent << "bytes sent";
    return result;
}

// An existing destination keeps its permission bits and is replaced by replaceRemoteFile().
TransferOutcome TransferRun::putUploadInPlace(const QString &target, const QByteArray &temporary)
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

TransferOutcome TransferRun::download()
{
    const QString &localPath = m_request.localPath;
    const QString &remotePath = m_request.remotePath;
    LocalPartFile local(localPath);
    const qint64 kept = m_request.resumePart ? local.openKept() : (local.open() ? 0 : -1);
    if (kept < 0) {
        qCDebug(lcTransfer) << "Failed to open local file:" << localPath << local.errorString();
        return outcome(Failure::LocalOpenForWriting, localPath);
    }

    const QByteArray remote = remoteBytes(remotePath);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, remote.constData(), unsigned(remote.size()),
                                              LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle) {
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
    const bool sizeKnown = attributes.flags & LIBSSH2_SFTP_ATTR_SIZE;
    const qint64 total = sizeKnown ? qint64(attributes.filesize) : 0;
    qCDebug(lcTransfer) << "Remote file size:" << total;

    const qint64 startAt = kept > 0 ? resumableOffset(local.device(), handle.get(), kept, sizeKnown ? total : -1) : 0;
    if (startAt < 0)
        return keepPartIfConnectionBroke(remoteFailure(Failure::RemoteRead, remotePath), local);
    if (startAt == 0 && !local.device().resize(0))
        return localFailure(Failure::LocalWrite, localPath, local.errorString());
    TransferOutcome result = receiveFile(handle.get(), local, sizeKnown ? total : -1, startAt);
    if (!result.succeeded())
        return keepPartIfConnectionBroke(result, local);
    if (startAt > 0) {
        if (!local.device().flush())
            return localFailure(Failure::LocalWrite, localPath, local.errorString());
        result = proveArrived(local.path(), remote, local.device().size(), {startAt});
        if (!result.succeeded())
            return result.failure == Failure::ContentMismatch ? result : keepPartIfConnectionBroke(result, local);
    }
    const bool remoteHasMode = attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS;
    const QFile::Permissions mode = downloadedFileMode(remoteHasMode, attributes.permissions,
                                                       local.destinationExists(), local.destinationPermissions());
    // The file keeps the date it has on the server, as a copy does.
    const qint64 modified = (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? qint64(attributes.mtime) : -1;
    if (!local.commit(mode, modified)) {
        qCDebug(lcTransfer) << "Error writing to local file:" << localPath << ". Error:" << local.errorString();
        return localFailure(Failure::LocalWrite, localPath, local.errorString());
    }
    qCDebug(lcTransfer) << "File download completed successfully.";
    return result;
}

// The part file an interrupted upload left, open for writing at the offset where it goes on
// (*startAt); none when there is no such file or it must start over.
SftpHandlePtr TransferRun::openKeptUpload(RemoteTemporaryFile &part, QFileDevice &local, qint64 total, qint64 *startAt)
{
    const RemoteStat kept = remoteStat(m_sftp, part.path());
    if (!kept.exists || !(kept.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || kept.attributes.filesize == 0
        || !LIBSSH2_SFTP_S_ISREG(kept.attributes.permissions))
        return nullptr;
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, part.path().constData(), unsigned(part.path().size()),
                                              LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return nullptr;
    part.markCreated();
    *startAt = resumableOffset(local, handle.get(), qint64(kept.attributes.filesize), total);
    return *startAt > 0 ? std::move(handle) : nullptr;
}

TransferOutcome TransferRun::keepPartIfConnectionBroke(const TransferOutcome &result, RemoteTemporaryFile &part) const
{
    if (sessionIsBroken(m_session))
        part.keep();
    return result;
}

// A part file is worth keeping only when the connection broke: the next run of the same
// transfer goes on from it. Every other failure leaves nothing behind.
TransferOutcome TransferRun::keepPartIfConnectionBroke(const TransferOutcome &result, LocalPartFile &local) const
{
    if (sessionIsBroken(m_session))
        local.keep();
    return result;
}

// Where a run goes on from a part file of `kept` bytes: there, when the part file's last bytes
// are the source's bytes at the same offset; otherwise 0, from the start. -1 when the bytes
// could not be read. Positions both files at the offset returned.
qint64 TransferRun::resumableOffset(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 kept, qint64 total)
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

// Everything up to the last byte; the caller puts the file in place.
TransferOutcome TransferRun::receiveFile(LIBSSH2_SFTP_HANDLE *handle, LocalPartFile &local, qint64 total,
                                         qint64 startAt)
{
    const auto localWriteFailure = [&] {
        qCDebug(lcTransfer) << "Error writing to local file:" << m_request.localPath
                            << ". Error:" << local.errorString();
        return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
    };
    ProgressReporter progress(m_progress, total);
    std::vector<char> buffer(kTransferBufferSize);
    qint64 received = startAt;
    QByteArray firstBytes;
    if (startAt > 0 && m_request.expectZipArchive)
        firstBytes = firstBytesOf(local.path());

    for (;;) {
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
        if (firstBytes.size() < 4)
            firstBytes.append(buffer.data(), std::min<qsizetype>(count, 4 - firstBytes.size()));
        if (!writeAll(local.device(), buffer.data(), count))
            return localWriteFailure();
        received += count;
        progress.update(received);
    }

    // A file may grow while it is read, but one that ends before its announced size was cut off.
    if (total > 0 && received < total) {
        TransferOutcome result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = received;
        result.bytesAnnounced = total;
        qCDebug(lcTransfer) << "Error reading from remote file. Error:" << transferFailureDetail(result);
        return result;
    }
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
TransferOutcome TransferRun::checkArchiveSignature(const QByteArray &firstBytes) const
{
    if (firstBytes == QByteArray("PK\x03\x04", 4) || firstBytes == QByteArray("PK\x05\x06", 4))
        return succeeded();
    qCDebug(lcTransfer) << "Not a zip archive:" << m_request.remotePath;
    return outcome(Failure::NotAnArchive, m_request.remotePath);
}


// --- Resume -----------------------------------------------------------------------------

// Compares the local device's bytes [position, position + length) with the remote handle's
// bytes from its current offset; both end up after the compared bytes.
bool TransferRun::sameTail(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 length, TransferOutcome *failure)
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

TransferOutcome TransferRun::resumeDownload()
{
    const QString &localPath = m_request.localPath;
    QFile local(localPath);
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
    const qint64 total = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.filesize) : -1;
    if (total <= have)
        return resumeRefused(localPath);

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
    if (result.failure == Failure::ContentMismatch && !local.resize(have))
        qCDebug(lcTransfer) << "Could not cut" << localPath << "back to its" << have << "bytes";
    if (!result.succeeded())
        return result;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(attributes.mtime), 0}};
        ::futimens(local.handle(), times);
    }
    return result;
}

// Appends what the remote handle still gives to the local file, which holds `startAt` bytes.
TransferOutcome TransferRun::receiveInto(LIBSSH2_SFTP_HANDLE *handle, QFileDevice &local, qint64 total, qint64 startAt)
{
    ProgressReporter progress(m_progress, total);
    std::vector<char> buffer(kTransferBufferSize);
    qint64 received = startAt;
    for (;;) {
        if (isCancelled())
            return cancelled();
        const ssize_t count = libssh2_sftp_read(handle, buffer.data(), buffer.size());
        if (count < 0)
            return remoteFailure(Failure::RemoteRead, m_request.remotePath);
        if (count == 0)
            break;
        if (!writeAll(local, buffer.data(), count) || !local.flush())
            return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
        received += count;
        progress.update(received);
    }
    if (received < total) {
        TransferOutcome result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = received;
        result.bytesAnnounced = total;
        return result;
    }
    progress.finish(received);
    return succeeded();
}

TransferOutcome TransferRun::resumeUpload()
{
    QFile local(m_request.localPath);
    if (!local.open(QIODevice::ReadOnly))
        return outcome(Failure::LocalOpenForReading, m_request.localPath);
    const qint64 total = local.size();
    const auto [target, targetStat] = uploadTarget(m_sftp, m_request.remotePath);
    const qint64 have = (targetStat.exists && (targetStat.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
                            ? qint64(targetStat.attributes.filesize) : -1;
    if (have < 0 || have >= total)
        return resumeRefused(m_request.remotePath);

    const QByteArray remote = remoteBytes(target);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, remote.constData(), unsigned(remote.size()),
                                              LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
    const qint64 checked = std::min(have, kResumeCheckSize);
    libssh2_sftp_seek64(handle.get(), libssh2_uint64_t(have - checked));
    TransferOutcome failure;
    if (!local.seek(have - checked) || !sameTail(local, handle.get(), checked, &failure))
        return failure;
    // Seeking drops libssh2's read-ahead, so the writes start cleanly at the end.
    libssh2_sftp_seek64(handle.get(), libssh2_uint64_t(have));
    qCDebug(lcTransfer) << "Resuming upload of" << m_request.localPath << "at" << have;
    TransferOutcome result = sendFile(local, handle.get(), total, kTransferBufferSize, have);
    if (!result.succeeded())
        return result;
    if (libssh2_sftp_close_handle(handle.release()) != 0)
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    result = proveArrived(m_request.localPath, remote, total, {have});
    if (result.failure == Failure::ContentMismatch) {
        // The file on the server goes back to the bytes it had.
        LIBSSH2_SFTP_ATTRIBUTES size{};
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


// --- Ranges of one file over several connections ----------------------------------------

// Every range writes its bytes at their offset into the part file the others write too, and
// writes down in the part file's record how far it got: after every kJournalInterval bytes are
// flushed, and when it stops. A later run of the range goes on from there, once the last bytes
// before that point still match the source. Begin starts the part and its record afresh, Commit
// proves the whole file and puts it in place, Discard removes both.

// A range writes down how far it got after this many bytes.
constexpr qint64 kJournalInterval = 16 * 1024 * 1024;

qint64 modifiedOf(const LIBSSH2_SFTP_ATTRIBUTES &attributes)
{
    return (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? qint64(attributes.mtime) : -1;
}

// This run's range as the record has it, when the record is whole and names the same range.
std::optional<PartRange> TransferRun::recordedRange(const std::optional<PartJournal> &journal) const
{
    const int index = m_step.rangeIndex;
    if (!journal || index < 0 || index >= journal->ranges.size())
        return std::nullopt;
    const PartRange &range = journal->ranges[index];
    if (range.offset != m_step.rangeOffset || range.length != m_step.rangeLength)
        return std::nullopt;
    return range;
}

// How much of a range goes on from where the record says it ended: all of it, when the last
// bytes before that point are the source's; nothing (from the range's start) otherwise; -1 when
// they could not be read. Positions both files where the range goes on.
qint64 TransferRun::rangeGoesOnFrom(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, const PartRange &range,
                                    TransferOutcome *failure)
{
    qint64 done = range.done;
    if (done > 0) {
        const qint64 checked = std::min(done, kResumeCheckSize);
        const qint64 from = range.offset + done - checked;
        libssh2_sftp_seek64(handle, libssh2_uint64_t(from));
        if (!local.seek(from) || !sameTail(local, handle, checked, failure)) {
            if (failure->failure == Failure::RemoteRead)
                return -1;
            qCDebug(lcTransfer) << "Range at" << range.offset << "does not end as the source: moved again";
            done = 0;
        }
    }
    // Seeking drops libssh2's read-ahead, so reads and writes start cleanly where the range goes on.
    libssh2_sftp_seek64(handle, libssh2_uint64_t(range.offset + done));
    local.seek(range.offset + done);
    return done;
}

TransferOutcome TransferRun::beginRanges()
{
    PartJournal journal;
    journal.fileSize = m_step.fileSize;
    journal.ranges = planRanges(m_step.fileSize, m_step.rangesAtOnce);
    if (m_request.isUpload()) {
        struct stat localStat{};
        if (::stat(QFile::encodeName(m_request.localPath).constData(), &localStat) != 0)
            return outcome(Failure::LocalOpenForReading, m_request.localPath);
        journal.sourceModified = qint64(localStat.st_mtim.tv_sec);
        const QString target = uploadTarget(m_sftp, m_request.remotePath).path;
        removeRemoteParts(m_sftp, target);
        const QByteArray part = siblingName(target, kRangesPartSuffix);
        SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, part.constData(), unsigned(part.size()),
                                                  LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                                  long(localStat.st_mode & 0777), LIBSSH2_SFTP_OPENFILE));
        if (!handle || libssh2_sftp_close_handle(handle.release()) != 0)
            return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
        if (!writeRemoteJournal(m_sftp, siblingName(target, kRangesJournalSuffix), journal))
            return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
        return succeeded();
    }
    const RemoteStat source = remoteStat(m_sftp, remoteBytes(m_request.remotePath), LIBSSH2_SFTP_STAT);
    if (!source.exists)
        return remoteFailure(Failure::RemoteAttributes, m_request.remotePath);
    journal.sourceModified = modifiedOf(source.attributes);
    removeLocalParts(m_request.localPath);
    LocalPartFile part(m_request.localPath, kRangesPartSuffix);
    if (!part.open())
        return localFailure(Failure::LocalOpenForWriting, m_request.localPath, part.errorString());
    part.keep();
    QString error;
    if (!writeLocalJournal(localSiblingPath(m_request.localPath, kRangesJournalSuffix), journal, &error))
        return localFailure(Failure::LocalWrite, m_request.localPath, error);
    return succeeded();
}

// A range that fails or is cancelled fails the whole file: its part file and record go, unless
// the connection broke, when a later run goes on from them.
TransferOutcome TransferRun::downloadRange()
{
    const TransferOutcome result = receiveRange();
    if (!result.succeeded() && !sessionIsBroken(m_session))
        removeLocalParts(m_request.localPath);
    return result;
}

TransferOutcome TransferRun::uploadRange()
{
    const TransferOutcome result = sendRange();
    if (!result.succeeded() && !sessionIsBroken(m_session))
        removeRemoteParts(m_sftp, uploadTarget(m_sftp, m_request.remotePath).path);
    return result;
}

TransferOutcome TransferRun::receiveRange()
{
    LocalPartFile local(m_request.localPath, kRangesPartSuffix);
    if (!local.openShared())
        return localFailure(Failure::LocalOpenForWriting, m_request.localPath, local.errorString());
    local.keep();  // the file's other ranges go on writing it
    const QString journalPath = localSiblingPath(m_request.localPath, kRangesJournalSuffix);
    std::optional<PartRange> range = recordedRange(readLocalJournal(journalPath));
    if (!range)
        return outcome(Failure::PartRecordLost, m_request.localPath);

    const QByteArray remote = remoteBytes(m_request.remotePath);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, remote.constData(), unsigned(remote.size()),
                                              LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
    TransferOutcome failure;
    const qint64 goesOnFrom = rangeGoesOnFrom(local.device(), handle.get(), *range, &failure);
    if (goesOnFrom < 0)
        return failure;
    range->resumedFrom = goesOnFrom;
    const auto record = [&](qint64 done) {
        range->done = done;
        QString error;
        QFileDevice &file = local.device();
        return file.flush() && ::fdatasync(file.handle()) == 0
               && updateLocalJournalSlot(journalPath, m_step.rangeIndex, *range, &error);
    };
    if (!record(goesOnFrom))
        return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());

    ProgressReporter progress(m_progress, m_step.rangeLength, true);
    std::vector<char> buffer(rangeBufferSize());
    qint64 received = goesOnFrom;
    qint64 recorded = received;
    TransferOutcome result = succeeded();
    while (received < m_step.rangeLength) {
        if (isCancelled()) {
            result = cancelled();
            break;
        }
        const size_t wanted = size_t(std::min<qint64>(qint64(buffer.size()), m_step.rangeLength - received));
        const ssize_t count = libssh2_sftp_read(handle.get(), buffer.data(), wanted);
        if (count < 0) {
            result = remoteFailure(Failure::RemoteRead, m_request.remotePath);
            break;
        }
        if (count == 0)
            break;
        if (!writeAll(local.device(), buffer.data(), count))
            return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
        received += count;
        progress.update(received);
        if (received - recorded >= kJournalInterval) {
            if (!record(received))
                return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
            recorded = received;
        }
    }
    // Whatever arrived is written down, so a later run goes on after it.
    if (!record(received))
        return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
    if (!result.succeeded())
        return result;
    if (received < m_step.rangeLength) {
        // The range's own bytes, and the size the server gives the whole file now.
        result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = received;
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        if (libssh2_sftp_fstat_ex(handle.get(), &attributes, 0) == 0 && (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
            result.bytesAnnounced = qint64(attributes.filesize);
        return result;
    }
    progress.finish(received);
    return succeeded();
}

TransferOutcome TransferRun::sendRange()
{
    QFile local(m_request.localPath);
    if (!local.open(QIODevice::ReadOnly))
        return outcome(Failure::LocalOpenForReading, m_request.localPath);
    const QString target = uploadTarget(m_sftp, m_request.remotePath).path;
    const QByteArray journalPath = siblingName(target, kRangesJournalSuffix);
    std::optional<PartRange> range = recordedRange(readRemoteJournal(m_sftp, journalPath));
    if (!range) {
        return sessionIsBroken(m_session) ? remoteFailure(Failure::RemoteRead, m_request.remotePath)
                                          : outcome(Failure::PartRecordLost, m_request.remotePath);
    }
    const QByteArray part = siblingName(target, kRangesPartSuffix);
    RoundTripClock roundTrip;
    roundTrip.start();
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, part.constData(), unsigned(part.size()),
                                              LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
    roundTrip.stop();
    TransferOutcome failure;
    const qint64 goesOnFrom = rangeGoesOnFrom(local, handle.get(), *range, &failure);
    if (goesOnFrom < 0)
        return failure;
    range->resumedFrom = goesOnFrom;
    const auto record = [&](qint64 done) {
        range->done = done;
        return updateRemoteJournalSlot(m_sftp, journalPath, m_step.rangeIndex, *range);
    };
    if (!record(goesOnFrom))
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);

    // What the server acknowledged is written down now and then; after a break the range goes
    // on from the last note (a little is sent twice).
    qint64 recorded = goesOnFrom;
    bool recordFailed = false;
    const auto acknowledged = [&](qint64 done) {
        if (done - recorded < kJournalInterval || recordFailed)
            return;
        recordFailed = !record(done);
        recorded = done;
    };
    TransferOutcome result = sendFile(local, handle.get(), m_step.rangeLength,
                                      std::min(uploadWindowSize(roundTrip.fastestNs()), rangeBufferSize()),
                                      goesOnFrom, m_step.rangeLength - goesOnFrom, acknowledged);
    if (result.succeeded() && libssh2_sftp_close_handle(handle.release()) != 0)
        result = remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    if (result.succeeded() && (recordFailed || !record(m_step.rangeLength)))
        result = remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    return result;
}

// Proves that the local and the remote file hold the same `size` bytes; a success, a mismatch
// in words, or the failure that kept the bytes from being compared.
TransferOutcome TransferRun::proveArrived(const QString &localPath, const QByteArray &remotePath, qint64 size,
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

// A commit that fails leaves nothing behind either, unless the connection broke.
TransferOutcome TransferRun::commitDownload()
{
    const TransferOutcome result = commitDownloadedRanges();
    if (!result.succeeded() && !sessionIsBroken(m_session))
        removeLocalParts(m_request.localPath);
    return result;
}

TransferOutcome TransferRun::commitUpload()
{
    const TransferOutcome result = commitUploadedRanges();
    if (!result.succeeded() && !sessionIsBroken(m_session))
        removeRemoteParts(m_sftp, uploadTarget(m_sftp, m_request.remotePath).path);
    return result;
}

// All ranges arrived: the part file must hold exactly the source's size and the source's bytes
// before it is put in place, with the source's date and the mode a whole download gives.
TransferOutcome TransferRun::commitDownloadedRanges()
{
    const QString journalPath = localSiblingPath(m_request.localPath, kRangesJournalSuffix);
    LocalPartFile local(m_request.localPath, kRangesPartSuffix);
    const qint64 have = local.openKept();
    if (have < 0)
        return localFailure(Failure::LocalOpenForWriting, m_request.localPath, local.errorString());
    local.keep();
    const std::optional<PartJournal> journal = readLocalJournal(journalPath);
    if (!journal || !journal->isComplete())
        return outcome(Failure::PartRecordLost, m_request.localPath);
    const RemoteStat source = remoteStat(m_sftp, remoteBytes(m_request.remotePath), LIBSSH2_SFTP_STAT);
    if (!source.exists)
        return remoteFailure(Failure::RemoteAttributes, m_request.remotePath);
    const LIBSSH2_SFTP_ATTRIBUTES &attributes = source.attributes;
    const qint64 announced = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.filesize) : journal->fileSize;
    if (announced != have || journal->fileSize != have) {
        TransferOutcome result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = have;
        result.bytesAnnounced = announced;
        return result;
    }
    if (!local.device().flush())
        return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
    const TransferOutcome proven = proveArrived(local.path(), remoteBytes(m_request.remotePath), have,
                                                journal->boundaries());
    if (!proven.succeeded())
        return proven;
    const QFile::Permissions mode = downloadedFileMode(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS,
                                                       attributes.permissions, local.destinationExists(),
                                                       local.destinationPermissions());
    if (!local.commit(mode, modifiedOf(attributes)))
        return localFailure(Failure::LocalWrite, m_request.localPath, local.errorString());
    ::unlink(QFile::encodeName(journalPath).constData());
    ProgressReporter(m_progress, have).finish(have);
    return succeeded();
}

TransferOutcome TransferRun::commitUploadedRanges()
{
    struct stat localStat{};
    if (::stat(QFile::encodeName(m_request.localPath).constData(), &localStat) != 0)
        return outcome(Failure::LocalOpenForReading, m_request.localPath);
    const qint64 size = qint64(localStat.st_size);
    const QString target = uploadTarget(m_sftp, m_request.remotePath).path;
    const QByteArray journalPath = siblingName(target, kRangesJournalSuffix);
    const std::optional<PartJournal> journal = readRemoteJournal(m_sftp, journalPath);
    if (!journal || !journal->isComplete()) {
        return sessionIsBroken(m_session) ? remoteFailure(Failure::RemoteRead, m_request.remotePath)
                                          : outcome(Failure::PartRecordLost, m_request.remotePath);
    }
    const QByteArray part = siblingName(target, kRangesPartSuffix);
    const RemoteStat written = remoteStat(m_sftp, part);
    if (!written.exists || !(written.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)
        || qint64(written.attributes.filesize) != size || journal->fileSize != size)
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    const TransferOutcome proven = proveArrived(m_request.localPath, part, size, journal->boundaries());
    if (!proven.succeeded())
        return proven;
    TransferOutcome result = putUploadInPlace(target, part);
    if (!result.succeeded())
        return result;
    remoteUnlink(m_sftp, journalPath);
    keepModificationTime(target, localStat);
    ProgressReporter(m_progress, size).finish(size);
    return result;
}

TransferOutcome TransferRun::discardPart()
{
    if (!m_request.isUpload()) {
        removeLocalParts(m_request.localPath);
        return succeeded();
    }
    removeRemoteParts(m_sftp, uploadTarget(m_sftp, m_request.remotePath).path);
    if (sessionIsBroken(m_session))
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    return succeeded();
}

// A part file of ranges was found where a whole run was asked to go on: its ranges move one
// after the other here, then the file is proven and put in place as Commit does.
TransferOutcome TransferRun::goOnWithRanges(const PartJournal &journal)
{
    QList<qint64> held;
    for (const PartRange &range : journal.ranges)
        held.append(range.done);
    for (int i = 0; i < journal.ranges.size(); ++i) {
        const PartRange &range = journal.ranges[i];
        if (range.done == range.length)
            continue;
        TransferStep step;
        step.kind = TransferStep::Kind::Range;
        step.fileSize = m_step.fileSize;
        step.rangeIndex = i;
        step.rangeOffset = range.offset;
        step.rangeLength = range.length;
        step.rangesAtOnce = 1;
        const qint64 others = std::accumulate(held.cbegin(), held.cend(), qint64(0)) - held[i];
        const TransferProgressCallback forward = [this, others, &journal](qint64 done, qint64) {
            if (m_progress)
                m_progress(others + done, journal.fileSize);
        };
        TransferRun run(m_sftp, m_session, m_request, step, forward, m_cancel);
        TransferOutcome result = m_request.isUpload() ? run.uploadRange() : run.downloadRange();
        if (!result.succeeded()) {
            result.request = m_request;
            result.step = m_step;
            return result;
        }
        held[i] = range.length;
    }
    TransferStep commit = m_step;
    commit.kind = TransferStep::Kind::Commit;
    TransferRun run(m_sftp, m_session, m_request, commit, m_progress, m_cancel);
    TransferOutcome result = m_request.isUpload() ? run.commitUpload() : run.commitDownload();
    result.request = m_request;
    result.step = m_step;
    return result;
}

} // namespace

RemoteStat remoteStat(LIBSSH2_SFTP *sftp, const QByteArray &path, int type)
{
    RemoteStat result;
    result.exists = libssh2_sftp_stat_ex(sftp, path.constData(), unsigned(path.size()), type,
                                         &result.attributes) == 0;
    return result;
}

namespace {

// The part file of a split transfer and what its record says, when the record fits the part file
// and the source as it is now.
KeptPart keptSplitPart(LIBSSH2_SFTP *sftp, const TransferRequest &request, const FileFacts &part)
{
    KeptPart kept{part, true, std::nullopt};
    qint64 sourceSize = -1;
    qint64 sourceModified = -1;
    if (request.isUpload()) {
        const QString target = uploadTarget(sftp, request.remotePath).path;
        kept.journal = readRemoteJournal(sftp, siblingName(target, kRangesJournalSuffix));
        struct stat status {};
        if (::stat(QFile::encodeName(request.localPath).constData(), &status) == 0) {
            sourceSize = qint64(status.st_size);
            sourceModified = qint64(status.st_mtim.tv_sec);
        }
    } else {
        kept.journal = readLocalJournal(localSiblingPath(request.localPath, kRangesJournalSuffix));
        const RemoteStat source = remoteStat(sftp, remoteBytes(request.remotePath), LIBSSH2_SFTP_STAT);
        if (source.exists && (source.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
            sourceSize = qint64(source.attributes.filesize);
            sourceModified = modifiedOf(source.attributes);
        }
    }
    if (kept.journal && !journalFits(*kept.journal, part.size, sourceSize, sourceModified)) {
        qCDebug(lcTransfer) << "The record of" << part.path << "does not fit it or its source";
        kept.journal.reset();
    }
    return kept;
}

std::optional<FileFacts> remotePartFacts(LIBSSH2_SFTP *sftp, const QByteArray &part)
{
    const RemoteStat status = remoteStat(sftp, part);
    if (!hasMode(status) || !LIBSSH2_SFTP_S_ISREG(status.attributes.permissions)
        || !(status.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || status.attributes.filesize == 0)
        return std::nullopt;
    return FileFacts{remoteString(part), qint64(status.attributes.filesize), modifiedOf(status.attributes)};
}

std::optional<FileFacts> localPartFacts(const QString &part)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(part).constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return std::nullopt;
    return FileFacts{part, qint64(status.st_size), qint64(status.st_mtim.tv_sec)};
}

} // namespace

std::optional<KeptPart> keptPartFile(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    std::optional<FileFacts> split;
    std::optional<FileFacts> whole;
    if (request.isUpload()) {
        const QString target = uploadTarget(sftp, request.remotePath).path;
        split = remotePartFacts(sftp, siblingName(target, kRangesPartSuffix));
        if (!split)
            whole = remotePartFacts(sftp, siblingName(target, kUploadPartSuffix));
    } else {
        split = localPartFacts(localSiblingPath(request.localPath, kRangesPartSuffix));
        if (!split)
            whole = localPartFacts(localSiblingPath(request.localPath, kWholePartSuffix));
    }
    if (split)
        return keptSplitPart(sftp, request, *split);
    if (whole)
        return KeptPart{*whole, false, std::nullopt};
    return std::nullopt;
}

void discardKeptParts(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    if (request.isUpload())
        removeRemoteParts(sftp, uploadTarget(sftp, request.remotePath).path);
    else
        removeLocalParts(request.localPath);
}

bool hasMode(const RemoteStat &stat)
{
    return stat.exists && (stat.attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS);
}

TransferOutcome runTransfer(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                            const TransferStep &step, const TransferProgressCallback &progress,
                            const std::atomic<bool> *cancel)
{
    TransferRun run(sftp, session, request, step, progress, cancel);
    if (!sftp || !session) {
        TransferOutcome result;
        result.request = request;
        result.step = step;
        result.failure = Failure::InvalidHandles;
        return result;
    }
    if (request.isUpload() && request.createRemoteFolder) {
        const QString remote = request.remotePath;
        makeRemoteFolder(sftp, remote.left(remote.lastIndexOf(QLatin1Char('/'))));
    }
    switch (step.kind) {
    case TransferStep::Kind::Begin:
        return run.beginRanges();
    case TransferStep::Kind::Range:
        return request.isUpload() ? run.uploadRange() : run.downloadRange();
    case TransferStep::Kind::Commit:
        return request.isUpload() ? run.commitUpload() : run.commitDownload();
    case TransferStep::Kind::Discard:
        return run.discardPart();
    case TransferStep::Kind::Whole:
        break;
    }
    if (request.resumePart) {
        const std::optional<KeptPart> part = keptPartFile(sftp, request);
        if (part && part->split && part->journal)
            return run.goOnWithRanges(*part->journal);
        if (part && part->split)
            discardKeptParts(sftp, request);  // a split part without a record that fits: start over
    }
    if (request.onExisting == OverwriteChoice::Resume)
        return request.isUpload() ? run.resumeUpload() : run.resumeDownload();
    return request.isUpload() ? run.upload() : run.download();
}

TransferOutcome runTransfer(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                            const TransferProgressCallback &progress, const std::atomic<bool> *cancel)
{
    return runTransfer(sftp, session, request, TransferStep{}, progress, cancel);
}

void makeRemoteFolder(LIBSSH2_SFTP *sftp, const QString &path)
{
    const QByteArray bytes = remoteBytes(path);
    if (path.isEmpty() || remoteStat(sftp, bytes, LIBSSH2_SFTP_STAT).exists)
        return;
    // A failure shows up in the step that needs the folder, with its own message.
    libssh2_sftp_mkdir_ex(sftp, bytes.constData(), unsigned(bytes.size()), 0755);
}

// Data in flight beyond what the link needs is not free: OpenSSH's sshd grows and shrinks its
// buffers for every burst that arrives, and a 2.1 MB window halved the speed of uploads on
// loopback against a 300 KB one. So the window is what carries 1 GB/s over the round trip,
// in whole packets, up to about the server's 2 MiB channel window, which nothing can exceed.
size_t uploadWindowSize(qint64 roundTripNs)
{
    const qint64 wanted = std::max<qint64>(roundTripNs, 0) * kPlannedBytesPerNs;
    if (wanted >= qint64(kTransferBufferSize))
        return kTransferBufferSize;
    const size_t packets = (size_t(wanted) + kSftpPacketPayload - 1) / kSftpPacketPayload;
    return std::max(packets * kSftpPacketPayload, kSmallestSendWindow);
}

} // namespace tarnwick

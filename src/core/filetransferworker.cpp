#include "filetransferworker.h"

#include "remotedirectory.h"
#include "sshhandles.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const QString kInvalidHandles = QStringLiteral("Invalid SFTP session or LIBSSH2 session instance.");
const QString kCancelled = QStringLiteral("Transfer cancelled.");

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

const char kPartSuffix[] = ".tarnwick-part";
const char kBackupSuffix[] = ".tarnwick-old";

QString sftpStatusName(unsigned long status)
{
    static const char *const names[] = {
        "ok", "end of file", "no such file", "permission denied", "failure", "bad message",
        "no connection", "connection lost", "operation unsupported", "invalid handle",
        "no such path", "file already exists", "write protected", "no media",
        "no space on file system", "quota exceeded", "unknown principal", "lock conflict",
        "folder not empty", "not a folder", "invalid file name", "link loop",
    };
    if (status < sizeof(names) / sizeof(names[0]))
        return QString::fromLatin1(names[status]);
    return QStringLiteral("unknown status");
}

// Reports progress at most every 50 ms; finish() makes sure the last report is the final count.
class ProgressReporter
{
public:
    ProgressReporter(FileTransferWorker *worker, qint64 total) : m_worker(worker), m_total(total) {}

    void update(qint64 done)
    {
        if (m_sinceLastReport.isValid() && m_sinceLastReport.elapsed() < kProgressIntervalMs)
            return;
        report(done, std::max(m_total, done));
    }

    void finish(qint64 done)
    {
        if (done > 0)
            report(done, done);
    }

private:
    void report(qint64 done, qint64 total)
    {
        if (done == m_lastDone && total == m_lastTotal)
            return;
        m_lastDone = done;
        m_lastTotal = total;
        m_sinceLastReport.start();
        emit m_worker->progressUpdated(done, total);
    }

    FileTransferWorker *m_worker;
    qint64 m_total;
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

struct RemoteStat
{
    bool exists = false;
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
};

RemoteStat remoteLstat(LIBSSH2_SFTP *sftp, const QByteArray &path)
{
    RemoteStat result;
    result.exists = libssh2_sftp_stat_ex(sftp, path.constData(), unsigned(path.size()),
                                         LIBSSH2_SFTP_LSTAT, &result.attributes) == 0;
    return result;
}

bool hasMode(const RemoteStat &stat)
{
    return stat.exists && (stat.attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS);
}

bool remoteRename(LIBSSH2_SFTP *sftp, const QByteArray &from, const QByteArray &to)
{
    return libssh2_sftp_rename_ex(sftp, from.constData(), unsigned(from.size()), to.constData(),
                                  unsigned(to.size()),
                                  LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC
                                      | LIBSSH2_SFTP_RENAME_NATIVE) == 0;
}

bool remoteUnlink(LIBSSH2_SFTP *sftp, const QByteArray &path)
{
    return libssh2_sftp_unlink_ex(sftp, path.constData(), unsigned(path.size())) == 0;
}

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
    const QByteArray path = remotePath.toUtf8();
    const RemoteStat stat = remoteLstat(sftp, path);
    if (!hasMode(stat) || !LIBSSH2_SFTP_S_ISLNK(stat.attributes.permissions))
        return {remotePath, stat};
    const QString resolved = tarnwick::remoteRealPath(sftp, remotePath);
    if (resolved.isEmpty())
        return {remotePath, stat};
    return {resolved, remoteLstat(sftp, resolved.toUtf8())};
}

// A hidden name beside the destination, "." + name + suffix; long names are cut so the
// helper name still fits the server's name limit.
QByteArray siblingName(const QString &remotePath, const char *suffix)
{
    const auto slash = remotePath.lastIndexOf(QLatin1Char('/'));
    QString name = remotePath.mid(slash + 1);
    if (name.toUtf8().size() > 200)
        name.truncate(50);
    return (remotePath.left(slash + 1) + QLatin1Char('.') + name + QLatin1String(suffix)).toUtf8();
}

// Removes the upload's temporary remote file unless the upload put it in place.
class RemoteTemporaryFile
{
public:
    RemoteTemporaryFile(LIBSSH2_SFTP *sftp, QByteArray path) : m_sftp(sftp), m_path(std::move(path)) {}
    ~RemoteTemporaryFile()
    {
        if (m_created && !remoteUnlink(m_sftp, m_path))
            qDebug() << "Could not remove temporary remote file:" << QString::fromUtf8(m_path);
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

} // namespace

FileTransferWorker::FileTransferWorker(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, QObject *parent)
    : QObject(parent), sftp(sftp), session(session)
{
}

void FileTransferWorker::setUploadParams(const QString &localFilePath, const QString &remoteFilePath)
{
    this->localFilePath = localFilePath;
    this->remoteFilePath = remoteFilePath;
}

void FileTransferWorker::setDownloadParams(const QString &remoteFilePath, const QString &localFilePath)
{
    this->remoteFilePath = remoteFilePath;
    this->localFilePath = localFilePath;
}

void FileTransferWorker::setCancelFlag(const std::atomic<bool> *flag)
{
    // Keeps the pointer, not the value, so the flag must outlive any transfer that uses it.
    cancelFlag = flag;
}

void FileTransferWorker::uploadFile()
{
    if (!sftp || !session) {
        finish(kInvalidHandles);
        return;
    }
    finish(runUpload());
}

void FileTransferWorker::downloadFile()
{
    if (!sftp || !session) {
        finish(kInvalidHandles);
        return;
    }
    finish(runDownload());
}

void FileTransferWorker::finish(const QString &error)
{
    if (error.isEmpty())
        emit transferCompleted();
    else
        emit errorOccurred(error);
}

bool FileTransferWorker::isCancelled() const
{
    return cancelFlag && cancelFlag->load();
}

QString FileTransferWorker::remoteError() const
{
    QString message = tarnwick::lastSessionError(session);
    if (libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        const unsigned long status = libssh2_sftp_last_error(sftp);
        message += QStringLiteral(" (SFTP status %1: %2)").arg(status).arg(sftpStatusName(status));
    }
    return message;
}

QString FileTransferWorker::runUpload()
{
    QFile local(localFilePath);
    if (!local.open(QIODevice::ReadOnly)) {
        qDebug() << "Failed to open local file:" << localFilePath;
        return QStringLiteral("Unable to open local file: ") + localFilePath;
    }
    const qint64 total = local.size();
    qDebug() << "Local file size:" << total;

    RoundTripClock roundTrip;
    roundTrip.start();
    const auto [target, targetStat] = uploadTarget(sftp, remoteFilePath);
    roundTrip.stop();
    if (hasMode(targetStat) && LIBSSH2_SFTP_S_ISDIR(targetStat.attributes.permissions)) {
        const QString message = QStringLiteral("the destination is a folder");
        qDebug() << "Failed to open remote file:" << remoteFilePath << ". Error:" << message;
        return QStringLiteral("Unable to open remote file: ") + remoteFilePath
               + QStringLiteral(". Error: ") + message;
    }

    // Declared before the handle so the handle is closed before the file is removed.
    RemoteTemporaryFile temporary(sftp, siblingName(target, kPartSuffix));
    roundTrip.start();
    tarnwick::SftpHandlePtr handle(libssh2_sftp_open_ex(
        sftp, temporary.path().constData(), unsigned(temporary.path().size()),
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
        LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH,
        LIBSSH2_SFTP_OPENFILE));
    if (!handle) {
        const QString message = remoteError();
        qDebug() << "Failed to open remote file:" << remoteFilePath << ". Error:" << message;
        return QStringLiteral("Unable to open remote file: ") + remoteFilePath
               + QStringLiteral(". Error: ") + message;
    }
    temporary.markCreated();
    roundTrip.stop();

    const size_t window = tarnwick::uploadWindowSize(roundTrip.fastestNs());
    QString error = sendFile(local, handle.get(), total, window);
    if (!error.isEmpty())
        return error;

    // Some servers report a failed write only when the file is closed.
    if (libssh2_sftp_close_handle(handle.release()) != 0) {
        const QString message = remoteError();
        qDebug() << "Error closing remote file. Error:" << message;
        return QStringLiteral("Error writing to remote file. Error: ") + message;
    }
    error = putUploadInPlace(target, temporary.path());
    if (!error.isEmpty())
        return error;
    temporary.keep();
    qDebug() << "File upload completed successfully.";
    return {};
}

QString FileTransferWorker::sendFile(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 total,
                                     size_t windowSize)
{
    ProgressReporter progress(this, total);
    SendWindow window(windowSize);
    bool localAtEnd = false;
    qint64 acknowledged = 0;
    QString stopReason;

    // At the top of each turn every byte in the window has been handed to libssh2.
    for (;;) {
        if (isCancelled()) {
            stopReason = kCancelled;
            break;
        }
        window.makeRoom();
        if (!localAtEnd && window.room() > 0) {
            const qint64 count = local.read(window.tail(), qint64(window.room()));
            if (count < 0) {
                qDebug() << "Error reading local file:" << localFilePath << ". Error:" << local.errorString();
                stopReason = QStringLiteral("Error reading local file: ") + localFilePath
                             + QStringLiteral(". Error: ") + local.errorString();
                break;
            }
            localAtEnd = count == 0;
            window.end += size_t(count);
        }
        if (window.isEmpty())
            break;
        const ssize_t written = libssh2_sftp_write(handle, window.pending(), window.pendingSize());
        if (written < 0) {
            const QString message = remoteError();
            qDebug() << "Error writing to remote file. Bytes attempted:" << window.pendingSize()
                     << ". Error:" << message;
            return QStringLiteral("Error writing to remote file. Error: ") + message;
        }
        window.start += size_t(written);
        acknowledged += written;
        progress.update(acknowledged);
    }

    if (!stopReason.isEmpty()) {
        // libssh2 may have sent part of a write request; closing the handle now would put the
        // close request in the middle of it and break the session, so let the queue finish.
        while (!window.isEmpty()) {
            const ssize_t written = libssh2_sftp_write(handle, window.pending(), window.pendingSize());
            if (written < 0)
                break;
            window.start += size_t(written);
        }
        return stopReason;
    }
    progress.finish(acknowledged);
    return {};
}

// SFTP version 3 renames never replace an existing file, so an existing destination is moved
// aside first and only deleted once the new file is in its place.
QString FileTransferWorker::putUploadInPlace(const QString &target, const QByteArray &temporary)
{
    const QByteArray destination = target.toUtf8();
    const auto failure = [this](const QString &message) {
        qDebug() << "Failed to replace remote file:" << remoteFilePath << ". Error:" << message;
        return QStringLiteral("Unable to replace remote file: ") + remoteFilePath
               + QStringLiteral(". Error: ") + message;
    };

    const RemoteStat existing = remoteLstat(sftp, destination);
    if (!existing.exists)
        return remoteRename(sftp, temporary, destination) ? QString() : failure(remoteError());

    if (hasMode(existing)) {
        LIBSSH2_SFTP_ATTRIBUTES mode{};
        mode.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        mode.permissions = existing.attributes.permissions & 07777;
        libssh2_sftp_stat_ex(sftp, temporary.constData(), unsigned(temporary.size()),
                             LIBSSH2_SFTP_SETSTAT, &mode);
    }
#if LIBSSH2_VERSION_NUM >= 0x010b01
    if (libssh2_sftp_posix_rename_ex(sftp, temporary.constData(), size_t(temporary.size()),
                                     destination.constData(), size_t(destination.size())) == 0)
        return {};
#endif
    // Servers speaking a later SFTP version honour the overwrite flag.
    if (remoteRename(sftp, temporary, destination))
        return {};

    const QByteArray backup = siblingName(target, kBackupSuffix);
    remoteUnlink(sftp, backup); // a leftover from an interrupted run would block the rename
    if (!remoteRename(sftp, destination, backup))
        return failure(remoteError());
    if (!remoteRename(sftp, temporary, destination)) {
        const QString message = remoteError();
        if (!remoteRename(sftp, backup, destination))
            qDebug() << "Could not restore remote file:" << remoteFilePath << "from"
                     << QString::fromUtf8(backup);
        return failure(message);
    }
    if (!remoteUnlink(sftp, backup))
        qDebug() << "Could not remove replaced remote file:" << QString::fromUtf8(backup);
    return {};
}

QString FileTransferWorker::runDownload()
{
    // QSaveFile writes beside the destination and replaces it only on commit(), so a failed
    // download leaves an existing file as it was.
    QSaveFile local(localFilePath);
    if (!local.open(QIODevice::WriteOnly)) {
        qDebug() << "Failed to open local file:" << localFilePath;
        return QStringLiteral("Unable to open local file for writing: ") + localFilePath;
    }

    const QByteArray remotePath = remoteFilePath.toUtf8();
    tarnwick::SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, remotePath.constData(),
                                                        unsigned(remotePath.size()), LIBSSH2_FXF_READ,
                                                        0, LIBSSH2_SFTP_OPENFILE));
    if (!handle) {
        const QString message = remoteError();
        qDebug() << "Failed to open remote file:" << remoteFilePath << ". Error:" << message;
        return QStringLiteral("Unable to open remote file: ") + remoteFilePath
               + QStringLiteral(". Error: ") + message;
    }

    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_fstat_ex(handle.get(), &attributes, 0) != 0) {
        const QString message = remoteError();
        qDebug() << "Failed to retrieve file attributes for:" << remoteFilePath << ". Error:" << message;
        return QStringLiteral("Failed to retrieve file attributes for: ") + remoteFilePath
               + QStringLiteral(". Error: ") + message;
    }
    const qint64 total = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.filesize) : 0;
    qDebug() << "Remote file size:" << total;

    const QString error = receiveFile(handle.get(), local, total);
    if (!error.isEmpty())
        return error;
    qDebug() << "File download completed successfully.";
    return {};
}

QString FileTransferWorker::receiveFile(LIBSSH2_SFTP_HANDLE *handle, QSaveFile &local, qint64 total)
{
    const auto localWriteFailure = [&] {
        qDebug() << "Error writing to local file:" << localFilePath << ". Error:" << local.errorString();
        return QStringLiteral("Error writing to local file: ") + localFilePath
               + QStringLiteral(". Error: ") + local.errorString();
    };
    ProgressReporter progress(this, total);
    std::vector<char> buffer(kTransferBufferSize);
    qint64 received = 0;

    for (;;) {
        if (isCancelled())
            return kCancelled;
        const ssize_t count = libssh2_sftp_read(handle, buffer.data(), buffer.size());
        if (count < 0) {
            const QString message = remoteError();
            qDebug() << "Error reading from remote file. Error:" << message;
            return QStringLiteral("Error reading from remote file. Error: ") + message;
        }
        if (count == 0)
            break;
        if (!writeAll(local, buffer.data(), count))
            return localWriteFailure();
        received += count;
        progress.update(received);
    }

    if (!local.commit())
        return localWriteFailure();
    progress.finish(received);
    return {};
}

namespace tarnwick {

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

std::pair<int, int> progressBarRange(qint64 value, qint64 maximum)
{
    if (maximum <= 0)
        return {0, 0};
    value = std::clamp<qint64>(value, 0, maximum);
    if (maximum <= INT_MAX)
        return {int(value), int(maximum)};
    const qint64 divisor = maximum / INT_MAX + 1;
    return {int(value / divisor), int(maximum / divisor)};
}

} // namespace tarnwick

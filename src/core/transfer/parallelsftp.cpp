#include "transfer/parallelsftp.h"

#include "local/localnames.h"
#include "base/logging.h"
#include "base/remotenames.h"
#include "sftp/remotereplace.h"
#include "ssh/operationloop.h"
#include "ssh/sshhandles.h"

#include <QElapsedTimer>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

using Failure = TransferOutcome::Failure;

constexpr int kSocketWaitMs = 50;
constexpr size_t kReadBufferSize = 64 * 1024;

// How one call of a non-blocking libssh2 function went.
enum class Step { Again, Done, Failed };

// Reads a whole small local file; false with the error's words in *error.
bool readLocalFile(const QString &path, QByteArray *data, QString *error)
{
    const int fd = ::open(remoteBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = localErrorText();
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            *error = localErrorText();
            ::close(fd);
            return false;
        }
        if (count == 0)
            break;
        data->append(buffer, count);
    }
    ::close(fd);
    return true;
}

// One SFTP channel moving one file at a time through the steps of its transfer.
struct Lane {
    enum class State { Idle, Open, Transfer, FinishUpload, Close, CloseAfterFailure, RemoveAfterFailure };
    // An upload's last three requests: the date and mode, the close, the rename.
    enum class Request { NotSent, Sent, Answered };

    LIBSSH2_SFTP *sftp = nullptr;
    State state = State::Idle;
    JobFile file;
    LIBSSH2_SFTP_HANDLE *handle = nullptr;
    QByteArray data;               // uploads: the whole file
    qsizetype sent = 0;            // uploads: bytes acknowledged
    qint64 received = 0;           // downloads
    QByteArray partPath;           // uploads: the temporary remote file
    bool partCreated = false;
    Request finishing[3] = {Request::NotSent, Request::NotSent, Request::NotSent};
    bool closeFailed = false;
    std::unique_ptr<LocalNewFile> local;  // downloads
    TransferOutcome outcome;
};

// Sends the close of the lane's handle, or repeats it; once answered, whatever the answer, the
// handle is freed.
int closeHandle(Lane &lane)
{
    const int rc = libssh2_sftp_close_handle(lane.handle);
    if (rc != LIBSSH2_ERROR_EAGAIN)
        lane.handle = nullptr;
    return rc;
}

} // namespace

// The steps of every lane, one call each; a call that would block is made again later with
// the same arguments, as libssh2 requires.
class LaneDriver
{
public:
    LaneDriver(LIBSSH2_SESSION *session, bool upload, const ParallelFileMover::Callbacks &callbacks)
        : m_session(session), m_upload(upload), m_callbacks(callbacks), m_buffer(kReadBufferSize)
    {
    }

    // Advances the lane as far as it goes without waiting; true when anything happened.
    bool advance(Lane &lane);
    bool broken() const { return m_broken; }
    bool filesLeft() const { return !m_noMoreFiles; }
    // The files still in flight when the connection broke end as failures.
    void abandon(Lane &lane);

private:
    Step step(Lane &lane);
    bool takeFile(Lane &lane);
    Step open(Lane &lane);
    Step send(Lane &lane);
    Step receive(Lane &lane);
    Step finishUpload(Lane &lane);
    Step sendAttributes(Lane &lane);
    Step closeUpload(Lane &lane);
    Step renameUpload(Lane &lane);
    Step close(Lane &lane);
    Step closeAfterFailure(Lane &lane);
    Step removeAfterFailure(Lane &lane);
    Step fail(Lane &lane, Failure failure, const QString &path, bool remote = true);
    void finish(Lane &lane);
    bool wouldBlock() const { return libssh2_session_last_errno(m_session) == LIBSSH2_ERROR_EAGAIN; }
    bool cancelled() const { return m_callbacks.cancel && m_callbacks.cancel->load(); }

    LIBSSH2_SESSION *m_session;
    bool m_upload;
    const ParallelFileMover::Callbacks &m_callbacks;
    std::vector<char> m_buffer;
    bool m_noMoreFiles = false;
    bool m_broken = false;
};

bool LaneDriver::advance(Lane &lane)
{
    bool progressed = false;
    for (;;) {
        if (lane.state == Lane::State::Idle && !takeFile(lane))
            return progressed;
        const Step result = step(lane);
        if (result == Step::Again)
            return progressed;
        progressed = true;
        if (m_broken)
            return true;
    }
}

bool LaneDriver::takeFile(Lane &lane)
{
    if (m_noMoreFiles || cancelled())
        return false;
    JobFile file;
    if (!m_callbacks.nextFile(&file)) {
        m_noMoreFiles = true;
        return false;
    }
    LIBSSH2_SFTP *sftp = lane.sftp;
    lane = Lane{};
    lane.sftp = sftp;
    lane.state = Lane::State::Open;
    lane.file = file;
    lane.outcome.request.direction = m_upload ? TransferRequest::Direction::Upload : TransferRequest::Direction::Download;
    lane.outcome.request.localPath = m_upload ? file.source : file.destination;
    lane.outcome.request.remotePath = m_upload ? file.destination : file.source;
    if (m_upload) {
        QString error;
        if (!readLocalFile(file.source, &lane.data, &error)) {
            lane.outcome.localError = error;
            fail(lane, Failure::LocalOpenForReading, file.source, false);
            return true;
        }
        lane.partPath = siblingName(file.destination, kUploadPartSuffix);
    } else {
        lane.local = std::make_unique<LocalNewFile>(file.destination);
        if (!lane.local->open()) {
            lane.outcome.localError = lane.local->errorString();
            fail(lane, Failure::LocalOpenForWriting, file.destination, false);
            return true;
        }
    }
    return true;
}

Step LaneDriver::step(Lane &lane)
{
    switch (lane.state) {
    case Lane::State::Idle:
        return Step::Done;
    case Lane::State::Open:
        return open(lane);
    case Lane::State::Transfer:
        return m_upload ? send(lane) : receive(lane);
    case Lane::State::FinishUpload:
        return finishUpload(lane);
    case Lane::State::Close:
        return close(lane);
    case Lane::State::CloseAfterFailure:
        return closeAfterFailure(lane);
    case Lane::State::RemoveAfterFailure:
        return removeAfterFailure(lane);
    }
    return Step::Failed;
}

Step LaneDriver::open(Lane &lane)
{
    // The file on the server is never readable by more people than the local one.
    const QByteArray path = m_upload ? lane.partPath : remoteBytes(lane.file.source);
    const unsigned long flags = m_upload ? LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC
                                         : LIBSSH2_FXF_READ;
    const long mode = m_upload ? long(lane.file.hasMode ? lane.file.mode & 0777 : 0600) : 0;
    lane.handle = libssh2_sftp_open_ex(lane.sftp, path.constData(), unsigned(path.size()), flags, mode,
                                       LIBSSH2_SFTP_OPENFILE);
    if (!lane.handle && wouldBlock())
        return Step::Again;
    if (!lane.handle)
        return fail(lane, Failure::RemoteOpen, m_upload ? lane.file.destination : lane.file.source);
    lane.partCreated = m_upload;
    lane.state = Lane::State::Transfer;
    return Step::Done;
}

Step LaneDriver::send(Lane &lane)
{
    // The bytes not yet acknowledged stay at the front of every call: libssh2 skips what it
    // has already queued.
    while (lane.sent < lane.data.size()) {
        const ssize_t written = libssh2_sftp_write(lane.handle, lane.data.constData() + lane.sent,
                                                   size_t(lane.data.size() - lane.sent));
        if (written == LIBSSH2_ERROR_EAGAIN)
            return Step::Again;
        if (written < 0)
            return fail(lane, Failure::RemoteWrite, lane.file.destination);
        lane.sent += written;
        m_callbacks.moved(written);
    }
    lane.state = cancelled() ? Lane::State::CloseAfterFailure : Lane::State::FinishUpload;
    if (cancelled())
        lane.outcome.failure = Failure::Cancelled;
    return Step::Done;
}

Step LaneDriver::receive(Lane &lane)
{
    for (;;) {
        const ssize_t count = libssh2_sftp_read(lane.handle, m_buffer.data(), m_buffer.size());
        if (count == LIBSSH2_ERROR_EAGAIN)
            return Step::Again;
        if (count < 0)
            return fail(lane, Failure::RemoteRead, lane.file.source);
        if (count == 0)
            break;
        if (!lane.local->write(m_buffer.data(), count)) {
            lane.outcome.localError = lane.local->errorString();
            return fail(lane, Failure::LocalWrite, lane.file.destination, false);
        }
        lane.received += count;
        m_callbacks.moved(count);
        if (cancelled()) {
            lane.outcome.failure = Failure::Cancelled;
            lane.state = Lane::State::CloseAfterFailure;
            return Step::Done;
        }
    }
    lane.state = Lane::State::Close;
    return Step::Done;
}

// Once the last byte is acknowledged, the date, the close and the rename go out together: the
// server answers them in order, so the file ends in one round trip instead of three. Each is
// sent only when the one before is on its way (libssh2 waits for no more than its answer), and
// each call is repeated until answered, as libssh2 requires.
Step LaneDriver::finishUpload(Lane &lane)
{
    using Call = Step (LaneDriver::*)(Lane &);
    static constexpr Call calls[] = {&LaneDriver::sendAttributes, &LaneDriver::closeUpload,
                                     &LaneDriver::renameUpload};
    bool allAnswered = true;
    for (int i = 0; i < 3; ++i) {
        Lane::Request &request = lane.finishing[i];
        if (request == Lane::Request::Answered)
            continue;
        const Step result = (this->*calls[i])(lane);
        if (result == Step::Failed || m_broken)
            return Step::Done;  // the lane moved on to its failure steps
        if (result == Step::Done) {
            request = Lane::Request::Answered;
            continue;
        }
        allAnswered = false;
        const bool stillSending = libssh2_session_block_directions(m_session) & LIBSSH2_SESSION_BLOCK_OUTBOUND;
        if (request == Lane::Request::NotSent && stillSending)
            break;
        request = Lane::Request::Sent;
    }
    if (!allAnswered)
        return Step::Again;
    if (lane.closeFailed) {
        // The rename put a file in place that the server could not finish writing: it goes.
        lane.partPath = remoteBytes(lane.file.destination);
        lane.partCreated = true;
        lane.outcome.remote = lastRemoteError(m_session, lane.sftp);
        return fail(lane, Failure::RemoteWrite, lane.file.destination, false);
    }
    lane.partCreated = false;
    finish(lane);
    return Step::Done;
}

// The date and the permission bits travel with the file, as a copy keeps them.
Step LaneDriver::sendAttributes(Lane &lane)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (lane.file.modified >= 0) {
        attributes.flags |= LIBSSH2_SFTP_ATTR_ACMODTIME;
        attributes.atime = attributes.mtime = (unsigned long)lane.file.modified;
    }
    if (lane.file.hasMode) {
        attributes.flags |= LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attributes.permissions = lane.file.mode & 0777;
    }
    if (attributes.flags == 0)
        return Step::Done;
    // By path, not by handle: the close sent behind it may be answered first and free the handle.
    const int rc = libssh2_sftp_stat_ex(lane.sftp, lane.partPath.constData(), unsigned(lane.partPath.size()),
                                        LIBSSH2_SFTP_SETSTAT, &attributes);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Again;
    if (rc != 0) {
        m_broken = breaksConnection(libssh2_session_last_errno(m_session));
        qCDebug(lcTransfer) << "Could not keep the date of" << lane.file.destination;
    }
    return Step::Done;
}

Step LaneDriver::closeUpload(Lane &lane)
{
    const int rc = closeHandle(lane);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Again;
    if (rc != 0) {
        m_broken = breaksConnection(libssh2_session_last_errno(m_session));
        lane.closeFailed = true;
    }
    return Step::Done;
}

// The destination did not exist when the job was planned; SFTP's rename refuses to replace a
// file that appeared since, which is what a new file wants.
Step LaneDriver::renameUpload(Lane &lane)
{
    const QByteArray destination = remoteBytes(lane.file.destination);
    const int rc = libssh2_sftp_rename_ex(lane.sftp, lane.partPath.constData(), unsigned(lane.partPath.size()),
                                          destination.constData(), unsigned(destination.size()),
                                          LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Again;
    if (rc != 0) {
        fail(lane, lane.closeFailed ? Failure::RemoteWrite : Failure::RemoteReplace, lane.file.destination);
        return Step::Failed;
    }
    return Step::Done;
}

Step LaneDriver::close(Lane &lane)
{
    const int rc = closeHandle(lane);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Again;
    if (rc != 0)
        return fail(lane, Failure::RemoteRead, lane.file.source);
    // A file may grow while it is read, but one that ends before its announced size was cut off.
    if (lane.file.size > 0 && lane.received < lane.file.size) {
        lane.outcome.bytesReceived = lane.received;
        lane.outcome.bytesAnnounced = lane.file.size;
        return fail(lane, Failure::RemoteShortRead, lane.file.source, false);
    }
    if (!lane.local->commit(newLocalFileMode(lane.file.hasMode, lane.file.mode), lane.file.modified, false)) {
        lane.outcome.localError = lane.local->errorString();
        return fail(lane, Failure::LocalWrite, lane.file.destination, false);
    }
    finish(lane);
    return Step::Done;
}

Step LaneDriver::fail(Lane &lane, Failure failure, const QString &path, bool remote)
{
    lane.outcome.failure = failure;
    lane.outcome.path = path;
    if (remote) {
        lane.outcome.remote = lastRemoteError(m_session, lane.sftp);
        m_broken = breaksConnection(lane.outcome.remote.code);
    }
    lane.state = Lane::State::CloseAfterFailure;
    return Step::Done;
}

Step LaneDriver::closeAfterFailure(Lane &lane)
{
    if (lane.handle && !m_broken && closeHandle(lane) == LIBSSH2_ERROR_EAGAIN)
        return Step::Again;
    lane.state = Lane::State::RemoveAfterFailure;
    return Step::Done;
}

Step LaneDriver::removeAfterFailure(Lane &lane)
{
    if (lane.partCreated && !m_broken) {
        const int rc = libssh2_sftp_unlink_ex(lane.sftp, lane.partPath.constData(), unsigned(lane.partPath.size()));
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return Step::Again;
        if (rc != 0)
            qCDebug(lcTransfer) << "Could not remove temporary remote file:" << remoteString(lane.partPath);
        lane.partCreated = false;
    }
    finish(lane);
    return Step::Done;
}

void LaneDriver::finish(Lane &lane)
{
    lane.local.reset();  // removes a download's part file unless it was committed
    m_callbacks.finished(lane.file, lane.outcome);
    lane.state = Lane::State::Idle;
    lane.handle = nullptr;
}

void LaneDriver::abandon(Lane &lane)
{
    if (lane.state == Lane::State::Idle)
        return;
    if (lane.outcome.failure == Failure::None) {
        lane.outcome.failure = m_upload ? Failure::RemoteWrite : Failure::RemoteRead;
        lane.outcome.path = lane.file.source;
        lane.outcome.remote = lastRemoteError(m_session, lane.sftp);
    }
    lane.outcome.connectionLost = true;
    finish(lane);
}

ParallelFileMover::ParallelFileMover(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, int socket, int timeoutMs,
                                     bool upload, int extraChannels)
    : m_session(session), m_sftp(sftp), m_socket(socket), m_timeoutMs(timeoutMs), m_upload(upload),
      m_extraChannels(extraChannels)
{
}

bool ParallelFileMover::run(const Callbacks &callbacks)
{
    std::vector<SftpPtr> extraChannels;  // closed after the lanes are done with them
    std::vector<Lane> lanes(1);
    lanes.front().sftp = m_sftp;
    LaneDriver driver(m_session, m_upload, callbacks);
    bool openingChannels = m_extraChannels > 0;

    libssh2_session_set_blocking(m_session, 0);
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    for (;;) {
        bool progressed = false;
        // libssh2 opens one SFTP channel at a time per session; the lanes work meanwhile.
        if (openingChannels && driver.filesLeft()) {
            if (LIBSSH2_SFTP *channel = libssh2_sftp_init(m_session)) {
                extraChannels.emplace_back(channel);
                lanes.emplace_back().sftp = channel;
                progressed = true;
                openingChannels = int(extraChannels.size()) < m_extraChannels;
            } else if (libssh2_session_last_errno(m_session) != LIBSSH2_ERROR_EAGAIN) {
                openingChannels = false;  // the server allows no more: go on with what is open
            }
        }
        bool busy = false;
        for (Lane &lane : lanes) {
            progressed = driver.advance(lane) || progressed;
            busy = busy || lane.state != Lane::State::Idle;
        }
        if (driver.broken())
            break;
        if (!busy && !driver.filesLeft())
            break;
        if (!busy && callbacks.cancel && callbacks.cancel->load())
            break;
        if (progressed) {
            sinceProgress.restart();
            continue;
        }
        if (sinceProgress.hasExpired(m_timeoutMs))
            break;
        waitForSocket(m_session, m_socket, kSocketWaitMs);
    }
    const bool ok = !driver.broken() && !sinceProgress.hasExpired(m_timeoutMs);
    libssh2_session_set_blocking(m_session, 1);
    if (!ok) {
        qCDebug(lcTransfer) << "The connection broke or stalled under a folder job";
        stopWaitingOnBrokenConnection(m_session, LIBSSH2_ERROR_TIMEOUT);
        for (Lane &lane : lanes)
            driver.abandon(lane);
    }
    // Closing a channel waits for the server's answer; in reverse order of opening.
    while (!extraChannels.empty())
        extraChannels.pop_back();
    return ok;
}

std::shared_ptr<SharedJobFiles::HelperPass> SharedJobFiles::join()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed || m_stopped)
        return nullptr;
    ++m_helpers;
    return std::make_shared<HelperPass>(shared_from_this());
}

bool SharedJobFiles::takesHelp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_closed && !m_stopped;
}

void SharedJobFiles::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_helpers;
}

void SharedJobFiles::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
}

bool SharedJobFiles::helpersLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_helpers > 0;
}

void SharedJobFiles::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
}

bool SharedJobFiles::next(JobFile *file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return false;
    if (!m_givenBack.empty()) {
        *file = std::move(m_givenBack.front());
        m_givenBack.pop_front();
        return true;
    }
    return m_source(file);
}

bool SharedJobFiles::hasGivenBack() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_givenBack.empty() && !m_stopped;
}

SharedJobFiles::Report SharedJobFiles::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Report report;
    std::swap(report, m_report);
    return report;
}

ParallelFileMover::Callbacks SharedJobFiles::helperCallbacks(const std::atomic<bool> *cancel)
{
    ParallelFileMover::Callbacks callbacks;
    callbacks.nextFile = [this](JobFile *file) { return next(file); };
    // A file the helper could not finish because its own connection broke or was closed is
    // another connection's to move; every other end is the job's to count.
    callbacks.finished = [this, cancel](const JobFile &file, const TransferOutcome &outcome) {
        const bool helperStopped = outcome.connectionLost
                                   || (outcome.failure == TransferOutcome::Failure::Cancelled && cancel->load());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (helperStopped)
            m_givenBack.push_back(file);
        else
            m_report.finished.emplace_back(file, outcome);
    };
    callbacks.moved = [this](qint64 bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_report.bytesMoved += bytes;
    };
    callbacks.cancel = cancel;
    return callbacks;
}

} // namespace tarnwick

#include "transfer/rangenotes.h"

#include "base/logging.h"
#include "ssh/remotecommand.h"
#include "ssh/sshhandles.h"
#include "transfer/partjournal.h"

#include <QDeadlineTimer>

#include <chrono>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tarnwick {

namespace {

// How long the notes wait for the socket to take the rest of a request, between tries.
constexpr std::chrono::microseconds kSocketRetry{200};
// The most they wait for it when the session sets no limit.
constexpr int kLongestSendMs = 60000;

bool wouldBlock(LIBSSH2_SESSION *session)
{
    return libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN;
}

} // namespace

RemoteRangeNotes::RemoteRangeNotes(LIBSSH2_SESSION *session, const QByteArray &journalPath, int index)
    : m_session(session), m_journalPath(journalPath), m_index(index)
{
    keepUp();  // the channel opens while the first bytes move
}

RemoteRangeNotes::~RemoteRangeNotes()
{
    close();
}

void RemoteRangeNotes::note(const PartRange &range)
{
    if (m_state == State::Failed)
        return;
    m_pending = range;
    keepUp();
}

// libssh2 sends a packet the socket takes only in part on the next call that sends; a call for
// the data's channel in between would find another packet half sent and wait forever. So a
// request of the notes that went out in part is finished here, before the data's next write;
// only the server's answer is left for later.
void RemoteRangeNotes::keepUp()
{
    if (m_state == State::Failed || (m_state == State::Ready && !m_pending))
        return;
    NonBlockingSession nonBlocking(m_session);
    const long limit = libssh2_session_get_timeout(m_session);
    const QDeadlineTimer deadline(limit > 0 ? limit : kLongestSendMs);
    for (;;) {
        if (m_state == State::Ready) {
            if (!m_pending)
                return;
            startPendingNote();
        }
        const Step step = stepOnce();
        if (step == Step::Failed) {
            fail();
            return;
        }
        if (step == Step::Done)
            continue;
        if (!(libssh2_session_block_directions(m_session) & LIBSSH2_SESSION_BLOCK_OUTBOUND))
            return;  // sent whole: the answer comes later
        if (deadline.hasExpired()) {
            libssh2_session_set_last_error(m_session, LIBSSH2_ERROR_TIMEOUT, "a note could not be sent");
            stopWaitingOnBrokenConnection(m_session, LIBSSH2_ERROR_TIMEOUT);
            fail();
            return;
        }
        std::this_thread::sleep_for(kSocketRetry);
    }
}

bool RemoteRangeNotes::finish()
{
    if (m_state != State::Failed) {
        // Blocking now: each call goes on from where the last one left and waits for its answer.
        while (m_state != State::Failed) {
            if (m_state == State::Ready) {
                if (!m_pending)
                    break;
                startPendingNote();
            }
            if (stepOnce() != Step::Done)
                fail();
        }
    }
    const bool written = m_state == State::Ready;
    close();
    return written;
}

RemoteRangeNotes::Step RemoteRangeNotes::stepOnce()
{
    switch (m_state) {
    case State::OpenChannel:
        return openChannel();
    case State::OpenRecord:
        return openRecord();
    case State::Writing:
        return writeNote();
    case State::Ready:
        return Step::Done;
    case State::Failed:
        break;
    }
    return Step::Failed;
}

RemoteRangeNotes::Step RemoteRangeNotes::openChannel()
{
    m_sftp = libssh2_sftp_init(m_session);
    if (!m_sftp)
        return wouldBlock(m_session) ? Step::Again : Step::Failed;
    m_state = State::OpenRecord;
    return Step::Done;
}

RemoteRangeNotes::Step RemoteRangeNotes::openRecord()
{
    m_record = libssh2_sftp_open_ex(m_sftp, m_journalPath.constData(), unsigned(m_journalPath.size()),
                                    LIBSSH2_FXF_WRITE, 0, LIBSSH2_SFTP_OPENFILE);
    if (!m_record)
        return wouldBlock(m_session) ? Step::Again : Step::Failed;
    m_state = State::Ready;
    return Step::Done;
}

void RemoteRangeNotes::startPendingNote()
{
    m_writing = encodeJournalSlot(m_index, *m_pending);
    m_pending.reset();
    libssh2_sftp_seek64(m_record, libssh2_uint64_t(journalSlotOffset(m_index)));
    m_state = State::Writing;
}

// The slot is one write request; libssh2 skips what it already queued of the same bytes.
RemoteRangeNotes::Step RemoteRangeNotes::writeNote()
{
    const ssize_t written = libssh2_sftp_write(m_record, m_writing.constData(), size_t(m_writing.size()));
    if (written == LIBSSH2_ERROR_EAGAIN)
        return Step::Again;
    if (written <= 0)
        return Step::Failed;
    m_writing.remove(0, written);
    if (m_writing.isEmpty())
        m_state = State::Ready;
    return Step::Done;
}

void RemoteRangeNotes::fail()
{
    if (m_state != State::Failed)
        qCDebug(lcTransfer) << "The notes of range" << m_index << "stopped:" << lastSessionError(m_session);
    m_state = State::Failed;
}

// In reverse order of opening, waiting for each answer (at most a millisecond on a session
// that was given up).
void RemoteRangeNotes::close()
{
    if (m_record)
        libssh2_sftp_close_handle(m_record);
    m_record = nullptr;
    if (m_sftp)
        libssh2_sftp_shutdown(m_sftp);
    m_sftp = nullptr;
}

LocalRangeNotes::LocalRangeNotes(int fd, const QString &journalPath, int index)
    : m_fd(fd), m_journalPath(journalPath), m_index(index), m_thread([this] { run(); })
{
}

LocalRangeNotes::~LocalRangeNotes()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool LocalRangeNotes::note(const PartRange &range)
{
    bool fine = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = range;
        fine = m_error.isEmpty();
    }
    m_changed.notify_all();
    return fine;
}

bool LocalRangeNotes::finish(const PartRange &last, QString *error)
{
    note(last);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
    if (!m_error.isEmpty())
        *error = m_error;
    return m_error.isEmpty();
}

// The flush comes before the slot: the record never names bytes the disk may not hold.
void LocalRangeNotes::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        const PartRange range = *m_pending;
        m_pending.reset();
        m_busy = true;
        lock.unlock();
        QString error;
        bool written = ::fdatasync(m_fd) == 0;
        if (!written)
            error = QString::fromLocal8Bit(std::strerror(errno));
        written = written && updateLocalJournalSlot(m_journalPath, m_index, range, &error);
        lock.lock();
        m_busy = false;
        if (!written && m_error.isEmpty())
            m_error = error;
        m_changed.notify_all();
    }
}

} // namespace tarnwick

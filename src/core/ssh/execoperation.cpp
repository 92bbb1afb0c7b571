#include "ssh/execoperation.h"

#include "ssh/channelopenturn.h"
#include "ssh/remotecommand.h"

#include <vector>

namespace tarnwick {

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
// What one step reads at most, so the other operations of the session get their turn.
constexpr qsizetype kMostReadPerStep = 2 * 1024 * 1024;

bool brokeTheConnection(int rc)
{
    return rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT
           || rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT || rc == LIBSSH2_ERROR_INVALID_MAC
           || rc == LIBSSH2_ERROR_DECRYPT;
}

} // namespace

ExecOperation::ExecOperation(LIBSSH2_SESSION *session, Settings settings)
    : m_session(session), m_settings(std::move(settings))
{
}

// A channel still held here is freed with the session's mode as it is; the driver detaches (and
// the session is blocking again) before a session goes.
ExecOperation::~ExecOperation()
{
    channelopenturn::give(m_session, this);
}

OperationStep ExecOperation::step()
{
    if (cancelled() && m_stage < Stage::Signalling) {
        m_outcome.cancelled = true;
        if (!m_channel)
            m_stage = Stage::Done;
        else
            m_stage = m_stage == Stage::Reading ? Stage::Signalling : Stage::Closing;
    }
    // The turn is held from the open to the command's start (see channelopenturn.h).
    if (m_stage > Stage::Starting)
        channelopenturn::give(m_session, this);
    switch (m_stage) {
    case Stage::Opening:
        return open();
    case Stage::Starting:
        return startCommand();
    case Stage::Reading:
        return read();
    case Stage::Signalling:
        return signal();
    case Stage::Closing:
        return close();
    case Stage::Done:
        return OperationStep::Finished;
    }
    return OperationStep::Finished;
}

// The channel is left to the session's end (libssh2_session_free frees it): freed now, on a
// session still standing, libssh2 would wait for the server to close it, which sshd does only
// once the command has ended.
void ExecOperation::endLost()
{
    m_outcome.connectionLost = true;
    m_stage = Stage::Done;
    (void)m_channel.release();
}

OperationStep ExecOperation::open()
{
    if (!channelopenturn::take(m_session, this))
        return OperationStep::Waiting;  // another channel of the session is being opened
    m_channel.reset(libssh2_channel_open_ex(m_session, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                            LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
    if (!m_channel) {
        const int error = libssh2_session_last_errno(m_session);
        if (error == LIBSSH2_ERROR_EAGAIN)
            return OperationStep::Waiting;
        channelopenturn::give(m_session, this);
        m_outcome.start = CommandOutcome::Start::NoChannel;
        m_outcome.connectionLost = brokeTheConnection(error) || sessionIsBroken(m_session);
        m_stage = Stage::Done;
        return OperationStep::Finished;
    }
    if (!m_settings.keepErrors)
        libssh2_channel_handle_extended_data2(m_channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    m_stage = Stage::Starting;
    return OperationStep::Moved;
}

OperationStep ExecOperation::startCommand()
{
    const int rc = libssh2_channel_process_startup(m_channel.get(), "exec", 4, m_settings.command.constData(),
                                                   unsigned(m_settings.command.size()));
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return OperationStep::Waiting;
    channelopenturn::give(m_session, this);
    if (rc != 0) {
        m_outcome.start = CommandOutcome::Start::ExecRefused;
        m_outcome.connectionLost = brokeTheConnection(rc);
        m_stage = m_outcome.connectionLost ? Stage::Done : Stage::Closing;
        return OperationStep::Moved;
    }
    m_outcome.start = CommandOutcome::Start::Started;
    m_stage = Stage::Reading;
    return OperationStep::Moved;
}

// Standard output, and standard error where it is kept, as far as there is any; at the end of
// both the exit status, then the close.
OperationStep ExecOperation::read()
{
    bool moved = false;
    if (!readStream(0, moved) || (m_settings.keepErrors && !readStream(SSH_EXTENDED_DATA_STDERR, moved)))
        return finish(OperationStep::Moved);
    if (!libssh2_channel_eof(m_channel.get())) {
        if (moved)
            return OperationStep::Moved;
        return m_settings.mayBeSilent ? OperationStep::Parked : OperationStep::Waiting;
    }
    m_stage = Stage::Closing;
    return OperationStep::Moved;
}

// False when the stream broke or the output went over its limit (the operation then ends).
bool ExecOperation::readStream(int stream, bool &moved)
{
    std::vector<char> buffer(kReadChunk);
    for (qsizetype taken = 0; taken < kMostReadPerStep;) {
        const ssize_t rc = libssh2_channel_read_ex(m_channel.get(), stream, buffer.data(), buffer.size());
        if (rc == LIBSSH2_ERROR_EAGAIN || rc == 0)
            return true;
        if (rc < 0) {
            m_outcome.connectionLost = brokeTheConnection(int(rc)) || sessionIsBroken(m_session);
            m_stage = m_outcome.connectionLost ? Stage::Done : Stage::Closing;
            return false;
        }
        moved = true;
        taken += rc;
        if (stream != 0 && m_settings.errors) {
            m_settings.errors(buffer.data(), rc);
            continue;
        }
        if (stream != 0) {
            m_outcome.errors.append(buffer.data(), qsizetype(std::min<qsizetype>(rc, m_settings.errorLimit - m_outcome.errors.size())));
            continue;
        }
        if (m_settings.output) {
            m_settings.output(buffer.data(), rc);
            continue;
        }
        if (m_output.size() + rc > m_settings.outputLimit) {
            m_outcome.outputCut = true;
            m_stage = Stage::Closing;
            return false;
        }
        m_output.append(buffer.data(), qsizetype(rc));
    }
    return true;
}

OperationStep ExecOperation::signal()
{
#if LIBSSH2_VERSION_NUM >= 0x010b00
    if (libssh2_channel_signal_ex(m_channel.get(), "TERM", 4) == LIBSSH2_ERROR_EAGAIN)
        return OperationStep::Waiting;
#endif
    m_stage = Stage::Closing;
    return OperationStep::Moved;
}

OperationStep ExecOperation::close()
{
    const int rc = libssh2_channel_close(m_channel.get());
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return OperationStep::Waiting;
    if (rc == 0 && !m_outcome.cancelled) {
        const int wait = libssh2_channel_wait_closed(m_channel.get());
        if (wait == LIBSSH2_ERROR_EAGAIN)
            return OperationStep::Waiting;
    }
    if (m_outcome.start == CommandOutcome::Start::Started && !m_outcome.cancelled && !m_outcome.outputCut) {
        m_outcome.exitStatus = libssh2_channel_get_exit_status(m_channel.get());
        m_outcome.exitSignal = remoteExitSignal(m_session, m_channel.get());
        m_outcome.exited = m_outcome.exitSignal.isEmpty();
    }
    const int freed = libssh2_channel_free(m_channel.get());
    if (freed == LIBSSH2_ERROR_EAGAIN)
        return OperationStep::Waiting;
    (void)m_channel.release();  // freed above
    m_stage = Stage::Done;
    return OperationStep::Finished;
}

OperationStep ExecOperation::finish(OperationStep step)
{
    return m_stage == Stage::Done ? OperationStep::Finished : step;
}

} // namespace tarnwick

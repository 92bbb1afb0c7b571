#pragma once

// Owners for libssh2 handles: each handle has exactly one owner, which releases it with
// the library's own function. Declare owners in the order the handles are created so that
// they are released in reverse order on every path.

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "base/connectiontypes.h"

#include <QString>

#include <memory>

namespace tarnwick {

struct SessionFree {
    void operator()(LIBSSH2_SESSION *session) const { libssh2_session_free(session); }
};
struct SftpShutdown {
    void operator()(LIBSSH2_SFTP *sftp) const { libssh2_sftp_shutdown(sftp); }
};
struct SftpHandleClose {
    void operator()(LIBSSH2_SFTP_HANDLE *handle) const { libssh2_sftp_close_handle(handle); }
};
struct ChannelFree {
    void operator()(LIBSSH2_CHANNEL *channel) const { libssh2_channel_free(channel); }
};
struct KnownHostsFree {
    void operator()(LIBSSH2_KNOWNHOSTS *hosts) const { libssh2_knownhost_free(hosts); }
};

// Disconnecting an agent that never connected is a no-op in libssh2.
struct AgentFree {
    void operator()(LIBSSH2_AGENT *agent) const
    {
        libssh2_agent_disconnect(agent);
        libssh2_agent_free(agent);
    }
};

using SessionPtr = std::unique_ptr<LIBSSH2_SESSION, SessionFree>;
using SftpPtr = std::unique_ptr<LIBSSH2_SFTP, SftpShutdown>;
using SftpHandlePtr = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleClose>;
using ChannelPtr = std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree>;
using KnownHostsPtr = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree>;
using AgentPtr = std::unique_ptr<LIBSSH2_AGENT, AgentFree>;

// Keeps libssh2 initialised while it lives (libssh2_init/libssh2_exit are reference counted).
class Libssh2Library {
public:
    Libssh2Library() : m_rc(libssh2_init(0)) {}
    ~Libssh2Library() { if (m_rc == 0) libssh2_exit(); }
    Libssh2Library(const Libssh2Library &) = delete;
    Libssh2Library &operator=(const Libssh2Library &) = delete;
    bool ok() const { return m_rc == 0; }

private:
    int m_rc;
};

// The session's last error message, or an empty text.
inline QString lastSessionError(LIBSSH2_SESSION *session)
{
    char *message = nullptr;
    libssh2_session_last_error(session, &message, nullptr, 0);
    return message ? QString::fromUtf8(message) : QString();
}

// libssh2 errors after which the session cannot go on: the peer is gone, fell silent for
// longer than the session's limit, or sent a packet whose MAC or tag does not match (libssh2
// drops it, so the stream above it has lost bytes and cannot be trusted either).
inline bool breaksConnection(int libssh2Error)
{
    switch (libssh2Error) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_BAD_SOCKET:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_DECRYPT:
        return true;
    default:
        return false;
    }
}

// After a silent server has used up the session's time limit once, every further wait on it
// (closing handles, removing a temporary file) would take the whole limit again. So they get
// a limit of one millisecond, and the connection's owner ends the session.
constexpr long kAbandonedSessionTimeoutMs = 1;

inline void stopWaitingOnBrokenConnection(LIBSSH2_SESSION *session, int libssh2Error)
{
    if (session && breaksConnection(libssh2Error))
        libssh2_session_set_timeout(session, kAbandonedSessionTimeoutMs);
}

// True when the session broke under the last call, or an operation gave up on it earlier
// (later calls may fail with other codes once it was given up).
inline bool sessionIsBroken(LIBSSH2_SESSION *session)
{
    return breaksConnection(libssh2_session_last_errno(session))
           || libssh2_session_get_timeout(session) == kAbandonedSessionTimeoutMs;
}

// What went wrong in the last remote step: libssh2's code and words, and the server's SFTP
// status when it answered with one.
inline RemoteError lastRemoteError(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp)
{
    RemoteError error;
    error.code = libssh2_session_last_errno(session);
    error.message = lastSessionError(session);
    if (sftp && error.code == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        error.hasSftpStatus = true;
        error.sftpStatus = libssh2_sftp_last_error(sftp);
    }
    return error;
}

} // namespace tarnwick

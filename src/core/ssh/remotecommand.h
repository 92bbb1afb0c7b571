#pragma once

// Commands run on the server over an exec channel of the session, each on a channel of its own
// that the caller owns.

#include "ssh/sshhandles.h"

#include <QByteArray>
#include <QString>

namespace tarnwick {

// A command the server was asked to run: its channel, or why there is none.
struct StartedCommand {
    enum class Start { Started, NoChannel, ExecRefused };
    Start start = Start::NoChannel;
    ChannelPtr channel;  // set when Started
};

// What the command writes to standard error: kept for the caller to read, or dropped by
// libssh2 as it arrives, so that no amount of it can pile up unread.
enum class StandardError { Keep, Drop };

// Opens a session channel and starts `command` (the server's bytes) on it. Blocking.
StartedCommand startRemoteCommand(LIBSSH2_SESSION *session, const QByteArray &command, StandardError errors);

// Reads without waiting while it lives, for a look at what has arrived; the session's mode before
// comes back at its end.
class NonBlockingSession
{
public:
    explicit NonBlockingSession(LIBSSH2_SESSION *session)
        : m_session(session), m_wasBlocking(libssh2_session_get_blocking(session))
    {
        libssh2_session_set_blocking(session, 0);
    }
    ~NonBlockingSession() { libssh2_session_set_blocking(m_session, m_wasBlocking); }
    NonBlockingSession(const NonBlockingSession &) = delete;
    NonBlockingSession &operator=(const NonBlockingSession &) = delete;

private:
    LIBSSH2_SESSION *m_session;
    int m_wasBlocking;
};

// The name of the signal that ended the command ("TERM"), else an empty text.
QString remoteExitSignal(LIBSSH2_SESSION *session, LIBSSH2_CHANNEL *channel);

} // namespace tarnwick

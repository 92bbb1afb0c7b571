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

// The name of the signal that ended the command ("TERM"), else an empty text.
QString remoteExitSignal(LIBSSH2_SESSION *session, LIBSSH2_CHANNEL *channel);

} // namespace tarnwick

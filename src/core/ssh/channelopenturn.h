#pragma once

#include <libssh2.h>

namespace tarnwick {

// libssh2 keeps the state of a channel being opened in the session, not the channel: in
// non-blocking mode a second open started before the first has finished would take the first's
// answer. And while it waits for the answer to a channel's open or start (exec, subsystem), a
// reply of that kind for another channel ends the wait with an error (_libssh2_packet_requirev
// takes the type's arrival as its own). So the operations of a session open and start channels
// one at a time: each takes the turn before libssh2_channel_open_* and gives it back once its
// command or subsystem has started (or failed), or when it goes. Safe from any thread; sessions
// are told apart by their handle.
namespace channelopenturn {

// True when `owner` holds the turn of `session` now (taken, or already its own).
bool take(LIBSSH2_SESSION *session, const void *owner);
// Gives the turn back if `owner` holds it.
void give(LIBSSH2_SESSION *session, const void *owner);
// True while a channel of `session` is being opened.
bool isTaken(LIBSSH2_SESSION *session);

} // namespace channelopenturn

} // namespace tarnwick

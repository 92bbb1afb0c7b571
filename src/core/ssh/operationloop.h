#pragma once

#include "ssh/operation.h"

#include <libssh2.h>

#include <atomic>

namespace tarnwick {

// How a run of operations on one session ended.
enum class LoopEnd { Finished, Cancelled, Stalled };

// Steps the operation on a session of its own thread until it has finished: in non-blocking
// mode for the while (the mode before comes back at the end), waiting on the session's socket
// whenever it waits for the network. *cancel true cancels the operation, which then ends in its
// own way; no progress at all for stallMs (no byte moved either way) ends the loop as Stalled,
// with the operation left unfinished. For code that runs one operation at a time on a
// connection thread that may block.
// Waits until the socket can move what the session waits for (either way when it waits for
// nothing), or timeoutMs at most.
void waitForSocket(LIBSSH2_SESSION *session, int socket, int timeoutMs);

LoopEnd runOperation(LIBSSH2_SESSION *session, int socket, Operation &operation, const std::atomic<bool> *cancel,
                     int stallMs);

} // namespace tarnwick

/*
 * Steps an Operation in a loop that sleeps in poll() on the session's socket between steps that
 * made no progress. The cancel flag is read before each step and the stall clock is checked after
 * it, so both depend on step() returning promptly.
 */
#include "ssh/operationloop.h"

#include "ssh/remotecommand.h"

#include <QElapsedTimer>

#include <poll.h>

namespace tarnwick {

namespace {

// A wait on the socket is cut into slices this long, so a cancel is seen within one.
constexpr int kWaitSliceMs = 100;

} // namespace

void waitForSocket(LIBSSH2_SESSION *session, int socket, int timeoutMs)
{
    const int directions = libssh2_session_block_directions(session);
    pollfd descriptor{socket, 0, 0};
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
        descriptor.events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        descriptor.events |= POLLOUT;
    // With no direction pending, POLLIN still lets incoming bytes end the wait before the timeout.
    if (descriptor.events == 0)
        descriptor.events = POLLIN;
    ::poll(&descriptor, 1, timeoutMs);
}

LoopEnd runOperation(LIBSSH2_SESSION *session, int socket, Operation &operation, const std::atomic<bool> *cancel,
                     int stallMs)
{
    const NonBlockingSession nonBlocking(session);
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    for (;;) {
        if (cancel && cancel->load() && !operation.cancelled())
            operation.cancel();
        const OperationStep step = operation.step();
        // A cancelled operation still reports Finished from its own step; the flag decides which
        // end the caller sees.
        if (step == OperationStep::Finished)
            return operation.cancelled() ? LoopEnd::Cancelled : LoopEnd::Finished;
        if (step == OperationStep::Moved) {
            sinceProgress.start();
            continue;
        }
        // Parked counts towards the stall like Waiting, as only Moved restarts the clock.
        if (sinceProgress.elapsed() > stallMs)
            return LoopEnd::Stalled;
        waitForSocket(session, socket, kWaitSliceMs);
    }
}

} // namespace tarnwick

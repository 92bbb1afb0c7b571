#pragma once

#include "ssh/operation.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
struct _LIBSSH2_SESSION;

namespace tarnwick {

// Steps the operations of one session on the session's thread. Whenever the session's socket can
// be read or written, or an operation was added, cancelled or answered, each operation takes a
// step in turn, round-robin, with the session in non-blocking mode, until none moves; then it
// waits for the socket again. It never blocks, and a step does a bounded amount of work, so the
// thread's other events (cancels, answers, new requests) come in between. When nothing has moved
// at all for the stall limit while operations wait on the network, stalled() says so (the
// session's owner treats the connection as gone).
class OperationDriver : public QObject
{
    Q_OBJECT
public:
    using Finished = std::function<void(Operation &operation)>;

    explicit OperationDriver(QObject *parent = nullptr);
    ~OperationDriver() override;

    // The session the operations run on, and its socket; detach() before the session goes.
    void attach(_LIBSSH2_SESSION *session, int socket, int stallMs);
    void detach();
    bool isAttached() const { return m_session != nullptr; }

    // Runs the operation until it has finished; `finished` then takes its result, before the
    // operation is deleted.
    Operation *start(std::unique_ptr<Operation> operation, Finished finished);
    // The operation ends at its next step, with its own result.
    void cancel(Operation *operation);
    void cancelAll();
    // An answer came for a parked operation: it steps again.
    void wake() { pumpSoon(); }
    bool isRunning(const Operation *operation) const;
    // Steps the operations, waiting on the socket between rounds, until `done` is true, the
    // session went, or nothing has moved for the stall limit. Only where the thread is held by
    // blocking work anyway (a borrower's step): the socket's notifiers cannot fire meanwhile.
    void runWhileBlocking(const std::function<bool()> &done);
    int count() const { return int(m_running.size()); }

signals:
    // Operations wait on the network and nothing at all has moved for the stall limit.
    void stalled();

private:
    struct Running {
        std::unique_ptr<Operation> operation;
        Finished finished;
    };

    void pumpSoon();
    void pump();
    bool pumpRounds();
    bool stepEach();
    void watchSocket();
    void checkStall();

    _LIBSSH2_SESSION *m_session = nullptr;
    int m_socket = -1;
    int m_stallMs = 30000;
    std::vector<Running> m_running;
    std::size_t m_next = 0;  // where the next round starts, so each operation goes first in turn
    bool m_pumping = false;
    bool m_pumpPosted = false;
    bool m_waitingOnNetwork = false;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    QTimer m_stallCheck;
    QElapsedTimer m_sinceProgress;
};

} // namespace tarnwick

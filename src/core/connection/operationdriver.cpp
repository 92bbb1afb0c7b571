#include "connection/operationdriver.h"

#include <libssh2.h>

#include <QSocketNotifier>

#include <algorithm>

#include <poll.h>

namespace tarnwick {

namespace {

// Rounds of steps one pump takes at most before it lets the thread's other events in.
constexpr int kRoundsPerPump = 16;
constexpr int kStallCheckMs = 1000;
constexpr int kBlockingPollMs = 2;

} // namespace

// The stall check is the driver's child so it moves to the session's thread with it.
OperationDriver::OperationDriver(QObject *parent) : QObject(parent), m_stallCheck(this)
{
    m_stallCheck.setInterval(kStallCheckMs);
    connect(&m_stallCheck, &QTimer::timeout, this, &OperationDriver::checkStall);
}

OperationDriver::~OperationDriver()
{
    detach();
}

void OperationDriver::attach(LIBSSH2_SESSION *session, int socket, int stallMs)
{
    detach();
    m_session = session;
    m_socket = socket;
    m_stallMs = stallMs;
    m_readable = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    m_writable = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    connect(m_readable, &QSocketNotifier::activated, this, &OperationDriver::pump);
    connect(m_writable, &QSocketNotifier::activated, this, &OperationDriver::pump);
    m_sinceProgress.start();
    m_stallCheck.start();
    pumpSoon();
}

// The operations still running end as lost: the session they stepped on goes.
void OperationDriver::detach()
{
    delete m_readable;
    delete m_writable;
    m_readable = nullptr;
    m_writable = nullptr;
    m_stallCheck.stop();
    m_session = nullptr;
    m_socket = -1;
    std::vector<Running> ending;
    ending.swap(m_running);
    for (Running &running : ending) {
        running.operation->endLost();
        if (running.finished)
            running.finished(*running.operation);
    }
}

Operation *OperationDriver::start(std::unique_ptr<Operation> operation, Finished finished)
{
    Operation *started = operation.get();
    if (!m_session) {
        operation->endLost();
        if (finished)
            finished(*operation);
        return nullptr;
    }
    m_running.push_back({std::move(operation), std::move(finished)});
    pumpSoon();
    return started;
}

void OperationDriver::cancel(Operation *operation)
{
    if (!isRunning(operation))
        return;
    operation->cancel();
    pumpSoon();
}

void OperationDriver::cancelAll()
{
    for (Running &running : m_running)
        running.operation->cancel();
    pumpSoon();
}

bool OperationDriver::isRunning(const Operation *operation) const
{
    return operation && std::any_of(m_running.begin(), m_running.end(),
                                    [operation](const Running &running) { return running.operation.get() == operation; });
}

void OperationDriver::pumpSoon()
{
    if (m_pumpPosted)
        return;
    m_pumpPosted = true;
    QMetaObject::invokeMethod(this, &OperationDriver::pump, Qt::QueuedConnection);
}

void OperationDriver::pump()
{
    m_pumpPosted = false;
    if (m_pumping || !m_session)
        return;
    const bool moved = pumpRounds();
    if (moved) {
        m_sinceProgress.start();
        // More may be there already: go on after the thread's other events.
        if (!m_running.empty())
            pumpSoon();
    }
    watchSocket();
}

// Rounds of steps with the session non-blocking, until none moves; true when any did.
bool OperationDriver::pumpRounds()
{
    m_pumping = true;
    const int wasBlocking = libssh2_session_get_blocking(m_session);
    libssh2_session_set_blocking(m_session, 0);
    bool moved = false;
    for (int round = 0; round < kRoundsPerPump && m_session; ++round) {
        if (!stepEach())
            break;
        moved = true;
    }
    if (m_session)
        libssh2_session_set_blocking(m_session, wasBlocking);
    m_pumping = false;
    return moved;
}

void OperationDriver::runWhileBlocking(const std::function<bool()> &done)
{
    if (m_pumping)
        return;
    QElapsedTimer sinceMoved;
    sinceMoved.start();
    while (m_session && !done() && sinceMoved.elapsed() < m_stallMs) {
        if (pumpRounds()) {
            sinceMoved.start();
            continue;
        }
        if (!m_session)
            break;
        // Short, so that what another thread changed (room for rows, a cancel) counts soon.
        pollfd descriptor{m_socket, POLLIN, 0};
        if (libssh2_session_block_directions(m_session) & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            descriptor.events |= POLLOUT;
        ::poll(&descriptor, 1, kBlockingPollMs);
    }
    m_sinceProgress.start();
    watchSocket();
}

// One step of every operation, each going first in its turn; the finished ones leave, and their
// results are taken once the round is over (a result may start or cancel others).
bool OperationDriver::stepEach()
{
    bool moved = false;
    m_waitingOnNetwork = false;
    std::vector<Running> finished;
    const std::size_t count = m_running.size();
    std::vector<Operation *> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        order.push_back(m_running[(m_next + i) % count].operation.get());
    m_next = count > 0 ? (m_next + 1) % count : 0;
    for (Operation *operation : order) {
        const OperationStep step = operation->step();
        if (step == OperationStep::Moved)
            moved = true;
        else if (step == OperationStep::Waiting)
            m_waitingOnNetwork = true;
        if (step != OperationStep::Finished)
            continue;
        moved = true;
        const auto found = std::find_if(m_running.begin(), m_running.end(),
                                        [operation](const Running &running) { return running.operation.get() == operation; });
        finished.push_back(std::move(*found));
        m_running.erase(found);
    }
    if (m_next >= m_running.size())
        m_next = 0;
    for (Running &done : finished) {
        if (done.finished)
            done.finished(*done.operation);
    }
    return moved;
}

// Read interest while anything waits on the network; write interest only where libssh2 has
// bytes it could not send yet.
void OperationDriver::watchSocket()
{
    if (!m_readable)
        return;
    const bool waiting = !m_running.empty();
    m_readable->setEnabled(waiting);
    const bool wantsToSend = m_session && (libssh2_session_block_directions(m_session) & LIBSSH2_SESSION_BLOCK_OUTBOUND);
    m_writable->setEnabled(waiting && wantsToSend);
}

void OperationDriver::checkStall()
{
    // A pump may be due: what the socket brought meanwhile counts before a stall does, and a
    // parked operation that watches a time limit of its own gets its step.
    if (!m_running.empty())
        pump();
    if (m_running.empty() || !m_waitingOnNetwork) {
        m_sinceProgress.start();
        return;
    }
    if (m_sinceProgress.elapsed() >= m_stallMs)
        emit stalled();
}

} // namespace tarnwick

/*
 * Opens a TCP connection within a time limit and guards its descriptor between threads.
 * connectTo() resolves the host and tries its addresses one by one with non-blocking connects,
 * which waitForConnect() watches in short slices so that the abort flag is noticed. Only a
 * connected descriptor is stored in m_fd; from then on shutdown() can wake calls blocked on it and
 * close() releases it, both under m_mutex.
 */
#include "ssh/tcpconnection.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr int kAbortPollMs = 100;

struct AddressList {
    addrinfo *head = nullptr;
    ~AddressList() { if (head) freeaddrinfo(head); }
};

// Waits for a non-blocking connect to finish; 0 when connected, else an errno value.
int waitForConnect(int fd, const QElapsedTimer &clock, int timeoutMs, const std::atomic<bool> &abort,
                   bool *timedOut)
{
    while (!abort.load()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            *timedOut = true;
            return ETIMEDOUT;
        }
        pollfd pfd{fd, POLLOUT, 0};
        // Sleeps 100 ms at most: with 250 ms left the waits are about 100, 100 and 50 ms, and the
        // abort flag is read before each.
        const int ready = ::poll(&pfd, 1, int(qMin<qint64>(left, kAbortPollMs)));
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready > 0) {
            // A refused connect wakes poll() too, so SO_ERROR has to tell success (0) from
            // failure.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            return error;
        }
    }
    return ECANCELED;
}

} // namespace

TcpConnection::~TcpConnection()
{
    close();
}

TcpConnection::Result TcpConnection::connectTo(const QString &host, quint16 port, int timeoutMs,
                                               const std::atomic<bool> &abort)
{
    close();
    // Started before the lookup and shared by all addresses: if the lookup and a first refusal
    // take 1200 of 5000 ms, the next address has 3800 left.
    QElapsedTimer clock;
    clock.start();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList addresses;
    const QByteArray service = QByteArray::number(port);
    if (host.isEmpty() || ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &addresses.head) != 0)
        return Result::Failed;

    bool timedOut = false;
    for (addrinfo *address = addresses.head; address && !timedOut; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address->ai_protocol);
        if (fd < 0)
            continue;
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0)
            error = errno == EINPROGRESS ? waitForConnect(fd, clock, timeoutMs, abort, &timedOut) : errno;
        if (error == 0) {
            // SFTP keeps many small requests in flight; Nagle's delay would stall them.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fd = fd;
            return Result::Connected;
        }
        ::close(fd);
        if (abort.load())
            return Result::Aborted;
    }
    return timedOut ? Result::TimedOut : Result::Failed;
}

void TcpConnection::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Leaving -1 behind makes a repeated close() do nothing; closing the same number twice could
    // hit a descriptor opened since.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void TcpConnection::shutdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd.load() >= 0)
        ::shutdown(m_fd.load(), SHUT_RDWR);
}

} // namespace tarnwick

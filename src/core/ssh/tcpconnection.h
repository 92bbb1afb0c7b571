#pragma once

#include <QString>

#include <atomic>
#include <mutex>

namespace tarnwick {

// A TCP connection made with a time limit, held as the plain descriptor libssh2 works on.
class TcpConnection
{
public:
    enum class Result { Connected, Failed, TimedOut, Aborted };

    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    // Tries every address of host in turn until one connects or the time is used up.
    // `abort` is polled so that another thread can end a slow attempt.
    Result connectTo(const QString &host, quint16 port, int timeoutMs, const std::atomic<bool> &abort);
    int descriptor() const { return m_fd.load(); }
    void close();
    // Safe from any thread: wakes every call blocked on the socket, which then fails.
    void shutdown();

private:
    std::atomic<int> m_fd{-1};
    std::mutex m_mutex;  // keeps shutdown() from racing close() over the descriptor
};

} // namespace tarnwick

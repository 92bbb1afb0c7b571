#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick {

// Cuts a connection when a deadline passes, unless it goes out of scope first. libssh2's
// own time limit counts only while it waits for data, so a server that keeps sending (garbage
// before its greeting, one byte at a time) would hold a step for as long as it likes.
class ConnectionWatchdog
{
public:
    // `cut` runs on the watchdog's own thread: it must be safe from any thread.
    ConnectionWatchdog(std::function<void()> cut, int deadlineMs);
    ~ConnectionWatchdog();
    ConnectionWatchdog(const ConnectionWatchdog &) = delete;
    ConnectionWatchdog &operator=(const ConnectionWatchdog &) = delete;

    // True once the deadline passed and the connection was cut.
    bool fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_disarmed = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace tarnwick

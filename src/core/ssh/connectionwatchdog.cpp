/*
 * A thread sleeps until the deadline or the destructor's disarming, whichever comes first, and
 * cuts only at the deadline.
 */
#include "ssh/connectionwatchdog.h"

#include <chrono>

namespace tarnwick {

ConnectionWatchdog::ConnectionWatchdog(std::function<void()> cut, int deadlineMs)
{
    m_thread = std::thread([this, cut = std::move(cut), deadlineMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(deadlineMs), [this] { return m_disarmed; }))
            return;
        m_fired = true;
        // Runs with m_mutex held, so the destructor waits until the cut has returned.
        cut();
    });
}

ConnectionWatchdog::~ConnectionWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disarmed = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

} // namespace tarnwick

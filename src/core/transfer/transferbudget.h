#pragma once

// The memory every transfer of the process keeps in flight, shared out as each range or file
// starts: a window follows what its own link needs, and all of them together stay within one
// budget instead of each splitting a fixed buffer with the others.

#include <cstddef>
#include <mutex>

namespace tarnwick {

// The bytes all transfers of the process may keep in their windows and buffers at once.
constexpr size_t kTransferMemoryBudget = 64 * 1024 * 1024;

class TransferBudget
{
public:
    // What one transfer holds of the budget; given back when it ends.
    class Share
    {
    public:
        Share() = default;
        Share(Share &&other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) { other.m_budget = nullptr; }
        Share &operator=(Share &&) = delete;
        Share(const Share &) = delete;
        ~Share();
        size_t bytes() const { return m_bytes; }

    private:
        friend class TransferBudget;
        Share(TransferBudget *budget, size_t bytes) : m_budget(budget), m_bytes(bytes) {}
        TransferBudget *m_budget = nullptr;
        size_t m_bytes = 0;
    };

    explicit TransferBudget(size_t total) : m_total(total) {}

    // The process's one budget of kTransferMemoryBudget.
    static TransferBudget &shared();

    // `wanted` bytes when the budget still holds them, else what is left, never less than
    // `least` (a transfer always moves, at worst with a small window).
    Share take(size_t wanted, size_t least);
    size_t inUse() const;

private:
    void giveBack(size_t bytes);

    mutable std::mutex m_mutex;
    size_t m_total;
    size_t m_used = 0;
};

} // namespace tarnwick

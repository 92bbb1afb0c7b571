/*
 * Grants transfers shares of one process-wide byte budget. take() counts a share as used, and the
 * Share's destructor hands it back through giveBack(), with one mutex guarding the count.
 */
#include "transfer/transferbudget.h"

#include <algorithm>

namespace tarnwick {

TransferBudget::Share::~Share()
{
    if (m_budget)
        m_budget->giveBack(m_bytes);
}

TransferBudget &TransferBudget::shared()
{
    static TransferBudget budget(kTransferMemoryBudget);
    return budget;
}

TransferBudget::Share TransferBudget::take(size_t wanted, size_t least)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Minimum grants can push m_used past m_total, and a plain unsigned subtraction would then
    // wrap. With 60 of 64 MiB used, a wish for 8 MiB gets 4.
    const size_t left = m_total > m_used ? m_total - m_used : 0;
    const size_t granted = std::max(least, std::min(wanted, left));
    m_used += granted;
    return Share(this, granted);
}

size_t TransferBudget::inUse() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used;
}

void TransferBudget::giveBack(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_used -= std::min(bytes, m_used);
}

} // namespace tarnwick

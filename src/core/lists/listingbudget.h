#pragma once

#include <QtGlobal>

namespace tarnwick {

// How much memory a list's rows may take while a listing is read before it pauses to ask
// whether to go on: a step at first, one more step for each "go on". The step is 1 GiB, or an
// eighth of the machine's physical memory where that is less; TARNWICK_LISTING_BUDGET_MIB sets
// another (tests use a small one).
class ListingBudget
{
public:
    static constexpr qint64 kLargestStep = qint64(1) << 30;

    // min(kLargestStep, physicalBytes / 8).
    static qint64 stepFor(qint64 physicalBytes);
    // The step of this machine, or the environment's.
    static qint64 defaultStep();

    explicit ListingBudget(qint64 step = defaultStep()) : m_step(step), m_allowed(step) {}

    qint64 step() const { return m_step; }
    qint64 allowed() const { return m_allowed; }
    bool isReachedBy(qint64 heldBytes) const { return heldBytes >= m_allowed; }
    // A new listing: one step.
    void restart() { m_allowed = m_step; }
    void grantAnotherStep() { m_allowed += m_step; }

private:
    qint64 m_step;
    qint64 m_allowed;
};

} // namespace tarnwick

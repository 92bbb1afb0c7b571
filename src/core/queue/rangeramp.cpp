/*
 * Raises the number of ranges moving at once, one step at a time, while the measured rate
 * justifies it. Each onRate() call counts as one period, and once the ramp settles the number
 * stays fixed.
 */
#include "queue/rangeramp.h"

#include <algorithm>

namespace tarnwick {

RangeRamp::RangeRamp(int mostRanges, double linkBytesPerSecond, int startWith)
    : m_most(std::max(1, mostRanges)), m_linkBytesPerSecond(linkBytesPerSecond),
      m_atOnce(std::clamp(startWith, 1, m_most)), m_settled(m_atOnce == m_most)
{
}

int RangeRamp::rangesToStartWith(double linkBytesPerSecond)
{
    if (linkBytesPerSecond <= 0 || linkBytesPerSecond >= kOneStreamCeiling)
        return 0;
    return linkBytesPerSecond < kClearlyHeldShare * kOneStreamCeiling ? 2 : 1;
}

RangeRamp::Decision RangeRamp::onRate(double bytesPerSecond)
{
    if (m_settled)
        return Decision::Settled;
    if (++m_periodsSinceChange < kPeriodsToDecide)
        return Decision::Measure;
    if (!worthAnother(bytesPerSecond)) {
        m_settled = true;
        return Decision::Settled;
    }
    m_rateBefore = bytesPerSecond;
    m_periodsSinceChange = 0;
    ++m_atOnce;
    m_settled = m_atOnce >= m_most;
    return Decision::AddRange;
}

bool RangeRamp::worthAnother(double bytesPerSecond) const
{
    // A single range has no earlier rate to beat, so it is measured against the link's rate; when
    // that is 0 or less, the ramp settles at one.
    if (m_atOnce == 1)
        return m_linkBytesPerSecond > 0 && bytesPerSecond >= kLinkBoundShare * m_linkBytesPerSecond;
    return bytesPerSecond >= (1 + kMeaningfulRise) * m_rateBefore;
}

} // namespace tarnwick

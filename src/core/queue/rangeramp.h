#pragma once

#include <QtGlobal>

namespace tarnwick {

// How many ranges of a split file move at once: it starts with one and adds another while the
// file's total rate rises. One range joins a single one only when the link holds that one (its
// rate near one channel's window per round trip); a single range held by the processor stays
// alone, as a second would only share the same cores. Once a range added no meaningful rate,
// no more are added.
class RangeRamp
{
public:
    enum class Decision { Measure, AddRange, Settled };

    // `mostRanges`: the file's ranges; `linkBytesPerSecond`: what one channel's window per round
    // trip allows a single range (0: unknown, a single range is then never joined).
    RangeRamp(int mostRanges, double linkBytesPerSecond);

    // The file's rate over one sampling period, all its running ranges together.
    Decision onRate(double bytesPerSecond);
    int rangesAtOnce() const { return m_atOnce; }
    bool settled() const { return m_settled; }

    // Whether a file is worth splitting at all: only where the link would hold a single stream
    // below what one stream moves when the processor holds it (`linkBytesPerSecond` 0: unknown,
    // it is split).
    static bool worthSplitting(double linkBytesPerSecond);

    // What one connection thread moves alone, held by the processor: about 390 MB/s on
    // loopback on the machine the benchmark ran on. Below it the link is the bound.
    static constexpr double kOneStreamCeiling = 400e6;
    // The rate is sampled over periods of this length.
    static constexpr qint64 kPeriodMs = 500;
    // The first period after a change holds the new range's start: the second one decides.
    static constexpr int kPeriodsToDecide = 2;
    // A single range moving at least this share of the link's bound is held by the link.
    static constexpr double kLinkBoundShare = 0.35;
    // Another range is worth it while each addition raises the rate by at least this share.
    static constexpr double kMeaningfulRise = 0.15;

private:
    bool worthAnother(double bytesPerSecond) const;

    int m_most;
    double m_linkBytesPerSecond;
    int m_atOnce = 1;
    int m_periodsSinceChange = 0;
    double m_rateBefore = 0;
    bool m_settled = false;
};

} // namespace tarnwick

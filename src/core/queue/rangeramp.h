#pragma once

#include <QtGlobal>

namespace tarnwick {

// How many ranges of a split file move at once: it starts with one or two and adds another
// while the file's total rate rises. A second range joins a single one only when the link holds
// that one (its rate near one channel's window per round trip); a single range held by the
// processor stays alone, as a second would only share the same cores. Once a range added no
// meaningful rate, no more are added.
class RangeRamp
{
public:
    enum class Decision { Measure, AddRange, Settled };

    // `mostRanges`: the file's ranges; `linkBytesPerSecond`: what one channel's window per round
    // trip allows a single range (0: unknown, a single range is then never joined); `startWith`
    // ranges move from the start (two or more: the first judgement has no rate before it and
    // adds one).
    RangeRamp(int mostRanges, double linkBytesPerSecond, int startWith = 1);

    // The file's rate over one sampling period, all its running ranges together.
    Decision onRate(double bytesPerSecond);
    int rangesAtOnce() const { return m_atOnce; }
    bool settled() const { return m_settled; }

    // How many ranges a file starts with, from what the link allows one stream: 0 where the
    // processor holds a single stream (the file moves whole), 2 where the link clearly holds
    // it, and 1 in between, measured before a second joins. (`linkBytesPerSecond` 0: unknown,
    // the file moves whole.)
    static int rangesToStartWith(double linkBytesPerSecond);

    // What one connection thread moves alone, held by the processor: about 390 MB/s on
    // loopback on the machine the benchmark ran on. Below it the link is the bound.
    static constexpr double kOneStreamCeiling = 400e6;
    // Below this share of it the link clearly holds one stream: a second starts at once, as
    // one that joins a second later leaves it the file's tail alone (an upload through 20 ms
    // took 4.6 s so against 3.2 s).
    static constexpr double kClearlyHeldShare = 0.5;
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

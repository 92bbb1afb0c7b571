/*
 * Computes a plan from a snapshot of the queue and starts nothing itself. planQueue() deals out
 * the idle streams through one shared IdleStreams cursor, so the order of its steps is the
 * priority: ranges and commits, queued items, then help. The work still waiting afterwards decides
 * how many streams to open.
 */
#include "queue/queuescheduler.h"

#include <algorithm>

namespace tarnwick {

namespace {

using Range = SchedulerItem::Range;
using What = SchedulerStart::What;

// Hands out the idle streams in the pool's order.
class IdleStreams
{
public:
    explicit IdleStreams(const QList<SchedulerStream> &streams)
    {
        for (int i = 0; i < streams.size(); ++i)
            if (streams[i].idle)
                m_idle.append(i);
    }
    bool any() const { return m_next < m_idle.size(); }
    int left() const { return int(m_idle.size()) - m_next; }
    // Does no bounds check: callers have to test any() first.
    int take() { return m_idle[m_next++]; }

private:
    QList<int> m_idle;
    int m_next = 0;
};

// The ranges still to move and the commits due; false when the idle streams ran out first.
bool planRanges(const QList<SchedulerItem> &items, IdleStreams &idle, QList<SchedulerStart> &starts)
{
    for (const SchedulerItem &item : items) {
        if (!item.inRanges)
            continue;
        bool allDone = true;
        int running = int(std::count(item.ranges.cbegin(), item.ranges.cend(), Range::Running));
        const bool anyRunning = running > 0;
        for (int i = 0; i < item.ranges.size(); ++i) {
            const Range range = item.ranges[i];
            allDone = allDone && range == Range::Done;
            // The limit counts ranges already running: with rangesAtOnce 2 and Done, Running,
            // Queued, Queued, range 2 starts and range 3 is held back.
            if (range != Range::Queued || running >= item.rangesAtOnce)
                continue;
            if (!idle.any())
                return false;
            starts.append({What::Range, idle.take(), item.id, i});
            ++running;
        }
        // An item whose range list is empty gets here with allDone still true, so its commit
        // starts at once.
        if (allDone && !anyRunning) {
            if (!idle.any())
                return false;
            starts.append({What::Commit, idle.take(), item.id, -1});
        }
    }
    return true;
}

int queuedRanges(const QList<SchedulerItem> &items)
{
    int queued = 0;
    for (const SchedulerItem &item : items)
        if (item.inRanges)
            queued += int(std::count(item.ranges.cbegin(), item.ranges.cend(), Range::Queued));
    return queued;
}

} // namespace

SchedulerPlan planQueue(const SchedulerInput &input)
{
    SchedulerPlan plan;
    IdleStreams idle(input.streams);
    const bool streamsLeft = planRanges(input.items, idle, plan.starts) && idle.any();
    int itemsLeft = 0;
    bool wantsHelp = false;
    const SchedulerItem *helped = nullptr;
    for (const SchedulerItem &item : input.items) {
        if (item.queued) {
            if (streamsLeft && idle.any())
                plan.starts.append({What::Item, idle.take(), item.id, -1});
            else
                ++itemsLeft;
        }
        wantsHelp = wantsHelp || item.wantsHelp;
        if (item.hasHelp && !helped)
            helped = &item;
    }
    // The first job found with open files takes every stream still idle, not just one.
    while (helped && idle.any())
        plan.starts.append({What::HelpJob, idle.take(), helped->id, -1});

    const int streams = int(input.streams.size());
    if (streams >= input.streamCount)
        return plan;
    // queuedRanges() reads the input, where ranges started above still count as queued, so they
    // are subtracted. With four queued ranges, one allowed at once and two idle streams, one range
    // starts, one stream is left, and wanted is 4 - 1 - 1 = 2.
    const int rangesStarted = int(std::count_if(plan.starts.cbegin(), plan.starts.cend(),
                                                [](const SchedulerStart &start) { return start.what == What::Range; }));
    // Ranges held back by their file's limit wait for an idle stream left over first.
    const int wanted = wantsHelp ? input.streamCount
                                 : itemsLeft + queuedRanges(input.items) - rangesStarted - idle.left();
    const int signingIn = int(std::count_if(input.streams.cbegin(), input.streams.cend(),
                                            [](const SchedulerStream &stream) { return stream.signingInForNobody; }));
    // Idle or signing-in streams can outnumber the work, and the clamp turns that negative count
    // into 0. The early return above keeps the upper bound at 1 or more.
    plan.streamsToOpen = std::clamp(wanted - signingIn, 0, input.streamCount - streams);
    return plan;
}

} // namespace tarnwick

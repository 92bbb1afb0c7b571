#pragma once

#include <QList>
#include <QtGlobal>

namespace tarnwick {

// What the scheduler is told of an item: only what decides where work goes.
struct SchedulerItem {
    enum class Range { Queued, Running, Done };
    quint64 id = 0;
    bool queued = false;      // waits for a stream of its own
    bool inRanges = false;    // a split file moving its ranges (running, not being stopped)
    QList<Range> ranges;      // inRanges: each range's state
    int rangesAtOnce = 64;    // inRanges: the most of its ranges to run at the same time
    bool hasHelp = false;     // a job whose small files are open to other streams
    bool wantsHelp = false;   // and would take another helper now
};

// What it is told of a stream, in the pool's order.
struct SchedulerStream {
    bool idle = false;        // signed in, nothing to do, to stay open
    bool signingInForNobody = false;
};

struct SchedulerInput {
    QList<SchedulerItem> items;
    QList<SchedulerStream> streams;
    int streamCount = 2;      // how many streams the queue may have
};

// One thing to start on an idle stream (an index into SchedulerInput::streams).
struct SchedulerStart {
    enum class What { Item, Range, Commit, HelpJob };
    What what = What::Item;
    int stream = -1;
    quint64 itemId = 0;
    int range = -1;           // What::Range
    bool operator==(const SchedulerStart &other) const
    {
        return what == other.what && stream == other.stream && itemId == other.itemId && range == other.range;
    }
};

struct SchedulerPlan {
    QList<SchedulerStart> starts;
    int streamsToOpen = 0;
};

// Given the queue's state, what to start where and how many streams to open. Idle streams go
// first to the ranges of split files, no more running at once than the file allows (and to their
// commit once every range is there), then to queued items in order, then lend themselves to a
// job wanting help. Streams are opened for the work left waiting, held-back ranges too (or up
// to the count while a job wants help), less those signing in already and those left idle.
SchedulerPlan planQueue(const SchedulerInput &input);

} // namespace tarnwick

/*
 * Keeps the course of a split file as constant rows, each pairing a phase and an event with the
 * next phase and an action, and finds the row for the caller. The lookup holds no state and
 * touches no stream or item: the caller passes the current phase, stores the new one and carries
 * out the action. An undisturbed split goes from Preparing through Clearing and Ranges to
 * Committing and ends in Whole; a stop may lead through Discarding first.
 */
#include "queue/splitfilephases.h"

#include <iterator>

namespace tarnwick {

namespace {

using Phase = TransferQueueTypes::Phase;
using Event = SplitFileEvent;
using Action = SplitFileAction;

// One transition. The lookup takes the first match, so a second row with the same phase and event
// would never be reached; the order of rows does not matter otherwise.
struct Row {
    Phase from;
    Event event;
    // Equal to the starting phase in the Wait rows, so the end of a running step is looked up from
    // the phase it ran in.
    Phase to;
    Action action;
};

// A split file cut off by a lost connection keeps its part file and record (no discard): its
// ranges go on from the record at the next run.
constexpr Row kRows[] = {
    {Phase::Preparing,  Event::PlannedInRanges,       Phase::Clearing,   Action::RunBegin},
    {Phase::Preparing,  Event::PlannedFromRecord,     Phase::Ranges,     Action::None},
    {Phase::Preparing,  Event::PlannedWhole,          Phase::Whole,      Action::MoveWhole},
    {Phase::Preparing,  Event::PlanEnded,             Phase::Whole,      Action::FinishWhole},
    {Phase::Preparing,  Event::StoppedKeepingPart,    Phase::Whole,      Action::FinishStopped},
    {Phase::Preparing,  Event::StoppedNothingRunning, Phase::Whole,      Action::FinishStopped},
    {Phase::Preparing,  Event::StoppedWhileRunning,   Phase::Preparing,  Action::Wait},

    {Phase::Clearing,   Event::StepDone,              Phase::Ranges,     Action::None},
    {Phase::Clearing,   Event::StepDoneWhileStopping, Phase::Whole,      Action::FinishStopped},
    {Phase::Clearing,   Event::StepLost,              Phase::Whole,      Action::Requeue},
    {Phase::Clearing,   Event::StoppedWhileRunning,   Phase::Clearing,   Action::Wait},
    {Phase::Clearing,   Event::StoppedKeepingPart,    Phase::Whole,      Action::FinishStopped},
    {Phase::Clearing,   Event::StoppedNothingRunning, Phase::Discarding, Action::RunDiscard},

    {Phase::Ranges,     Event::AllRangesThere,        Phase::Committing, Action::RunCommit},
    {Phase::Ranges,     Event::StoppedWhileRunning,   Phase::Ranges,     Action::Wait},
    {Phase::Ranges,     Event::StoppedKeepingPart,    Phase::Whole,      Action::FinishStopped},
    {Phase::Ranges,     Event::StoppedNothingRunning, Phase::Discarding, Action::RunDiscard},

    {Phase::Committing, Event::StepDone,              Phase::Whole,      Action::FinishWhole},
    {Phase::Committing, Event::StepDoneWhileStopping, Phase::Whole,      Action::FinishWhole},
    {Phase::Committing, Event::StepLost,              Phase::Ranges,     Action::None},  // commit tried again
    {Phase::Committing, Event::StoppedWhileRunning,   Phase::Committing, Action::Wait},
    {Phase::Committing, Event::StoppedKeepingPart,    Phase::Whole,      Action::FinishStopped},
    {Phase::Committing, Event::StoppedNothingRunning, Phase::Discarding, Action::RunDiscard},

    {Phase::Discarding, Event::StepDone,              Phase::Whole,      Action::FinishStopped},
    {Phase::Discarding, Event::StepDoneWhileStopping, Phase::Whole,      Action::FinishStopped},
    {Phase::Discarding, Event::StepLost,              Phase::Whole,      Action::FinishStopped},
    {Phase::Discarding, Event::StoppedWhileRunning,   Phase::Discarding, Action::Wait},
    {Phase::Discarding, Event::StoppedKeepingPart,    Phase::Discarding, Action::Wait},
    {Phase::Discarding, Event::StoppedNothingRunning, Phase::Discarding, Action::Wait},

    {Phase::Whole,      Event::StoppedWhileRunning,   Phase::Whole,      Action::Wait},
    {Phase::Whole,      Event::StoppedKeepingPart,    Phase::Whole,      Action::FinishStopped},
    {Phase::Whole,      Event::StoppedNothingRunning, Phase::Whole,      Action::FinishStopped},
};

} // namespace

// The same pair gives the same answer at every call. A StepLost in Committing returns Ranges with
// None, so the commit can be started again, while in Clearing it returns Whole with Requeue.
SplitFileMove splitFileMove(Phase phase, Event event)
{
    for (const Row &row : kRows)
        if (row.from == phase && row.event == event)
            return {row.to, row.action};
    // StepDone in Ranges has no row and returns Ranges with None. StepLost in Preparing, Ranges or
    // Whole ends the file instead, as the lost step has no later end to move it on.
    return {phase, event == Event::StepLost ? Action::FinishStopped : Action::None};
}

} // namespace tarnwick

#pragma once

#include "queue/queueitem.h"

namespace tarnwick {

// What happens to a file that may be split into ranges.
enum class SplitFileEvent {
    PlannedInRanges,     // prepared: large enough, no record of an earlier run
    PlannedFromRecord,   // prepared: its part file's record says where each range ended
    PlannedWhole,        // prepared: small enough, or going on from a whole file's part
    PlanEnded,           // prepared: not to run (skipped, cancelled at its question, failed)
    StepDone,            // the clear, commit or discard step ended, its connection kept
    StepDoneWhileStopping,
    StepLost,            // the step's connection was lost under it
    AllRangesThere,      // every range moved
    StoppedWhileRunning, // cancelled or failed while some of its steps still run
    StoppedKeepingPart,  // stopped with nothing running, by a lost connection or with no stream free
    StoppedNothingRunning,
};

// What the queue does on the way into the next phase.
enum class SplitFileAction {
    None,          // the scheduler gives the ranges their streams
    RunBegin,      // clear what an earlier run left, write the record
    MoveWhole,     // move it as one file on the stream that prepared it
    FinishWhole,   // the file ends with the step's (or the plan's) outcome
    Requeue,       // nothing of it was written: prepared again from the start
    RunCommit,     // check and put the part file in place
    RunDiscard,    // remove the part file and its record
    Wait,          // its running steps are being stopped; their ends decide
    FinishStopped, // it ends as cancelled or failed
};

struct SplitFileMove {
    TransferQueueTypes::Phase next;
    SplitFileAction action;
};

// The phases of a split file, as one table: from a phase, on an event, to the next phase and
// what to do. An event a phase has no row for keeps the phase and does nothing, except a lost
// step, which ends the file.
SplitFileMove splitFileMove(TransferQueueTypes::Phase phase, SplitFileEvent event);

} // namespace tarnwick

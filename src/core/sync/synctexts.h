#pragma once

#include "sync/syncplan.h"
#include "sync/syncrun.h"
#include "texts/usermessages.h"
#include "sync/synctree.h"

#include <QString>

namespace tarnwick {

// The words of comparing and synchronizing, in one place.
enum class SyncText {
    CompareFolders,        // the menu entry
    ShowDifferencesOnly,
    SameBySizeAndTime,
    SameByContent,
    Reading,
    Hashing,
    ConnectionLost,
    ReadStopped,
    NotConnected,
    SynchronizeAgain,
    PlanTitle,
    NothingToDo,
    ClockNotMeasured,
    ContentUnavailable,
    NothingSynchronizedYet,
    Synchronize,
    CompareAgain,
    Pause,
    GoOn,
    Cancel,
    SameChoice,
};
QString syncText(SyncText text);

// The short name of a state ("Newer here"), and the tool tip that says why.
QString compareStateName(CompareState state);
QString compareStateReason(const ComparedEntry &entry, const CompareOptions &options);
// "12 same, 3 only here, … · 4.2 MB to upload, 1.0 MB to download"
QString comparisonSummary(const Comparison &comparison);

// The menu words of a mode ("Mirror local to remote").
QString syncModeName(SyncMode mode);
// The plan's line for a kind of step ("Upload"), and one line per kind with its count and bytes.
QString syncActionName(SyncAction::Kind kind);
QStringList planSummaryLines(const SyncPlan &plan);

// The plan's first line: "Mirror local to remote: /home/me/site → /var/www".
QString planHeading(const SyncPlan &plan);
// The report at a run's end: what was done, what failed and why, what was held back.
UserMessage syncReportMessage(const SyncReport &report);
// The compare bar's line while a run goes on.
QString syncProgressText(int done, int steps, bool paused);

// How many bytes, as the lists show sizes.
QString syncBytes(qint64 bytes);

} // namespace tarnwick

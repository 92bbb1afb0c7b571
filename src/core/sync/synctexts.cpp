/*
 * Puts the states, modes, steps and results of comparing and synchronizing into the English words
 * shown to the user. Nothing is decided or stored here: counts, totals and outcomes come in with
 * the arguments, and the functions can be called in any order. Small functions that name one enum
 * value feed the larger ones, which join those names with counts, paths and sizes into summary
 * lines, a heading and the final report. Sizes go through humanSize(), directly or by way of
 * syncBytes(), so that they look alike throughout.
 */
#include "sync/synctexts.h"

#include "texts/entrypresentation.h"

#include <QDateTime>

namespace tarnwick {

QString syncText(SyncText text)
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // value without words. A value outside the enum falls through to the empty string below.
    switch (text) {
    case SyncText::CompareFolders: return QStringLiteral("Compare Folders");
    case SyncText::ShowDifferencesOnly: return QStringLiteral("Show differences only");
    case SyncText::SameBySizeAndTime: return QStringLiteral("Same size and time");
    case SyncText::SameByContent: return QStringLiteral("Same content");
    case SyncText::Reading: return QStringLiteral("Reading both folders…");
    case SyncText::Hashing: return QStringLiteral("Comparing the contents of files of equal size…");
    case SyncText::ConnectionLost: return QStringLiteral("The connection was lost; the comparison stopped.");
    case SyncText::ReadStopped: return QStringLiteral("The remote folder could not be read whole (another search on the server stopped it); compare again.");
    case SyncText::NotConnected: return QStringLiteral("Connect to a server first: the remote list's folder is compared with the local list's.");
    case SyncText::SynchronizeAgain: return QStringLiteral("Synchronize again");
    case SyncText::PlanTitle: return QStringLiteral("Synchronize Folders");
    case SyncText::NothingToDo: return QStringLiteral("Both folders are alike: there is nothing to do.");
    case SyncText::ClockNotMeasured: return QStringLiteral("The server's clock could not be measured; times are taken as they are.");
    case SyncText::ContentUnavailable: return QStringLiteral("The server computes no SHA-256 (no sha256sum), so equal sizes were compared by time.");
    case SyncText::NothingSynchronizedYet: return QStringLiteral("No folders were synchronized with this server yet.");
    case SyncText::Synchronize: return QStringLiteral("Synchronize");
    case SyncText::CompareAgain: return QStringLiteral("Compare Again");
    case SyncText::Pause: return QStringLiteral("Pause");
    case SyncText::GoOn: return QStringLiteral("Go On");
    case SyncText::Cancel: return QStringLiteral("Cancel");
    case SyncText::SameChoice: return QStringLiteral("Same means:");
    }
    return {};
}

// These names stand alone with a capital and also follow a number in comparisonSummary(), which
// puts them in lower case: "3 only here". New wording has to read well in both places.
QString compareStateName(CompareState state)
{
    switch (state) {
    case CompareState::Same: return QStringLiteral("Same");
    case CompareState::OnlyHere: return QStringLiteral("Only here");
    case CompareState::OnlyThere: return QStringLiteral("Only there");
    case CompareState::NewerHere: return QStringLiteral("Newer here");
    case CompareState::NewerThere: return QStringLiteral("Newer there");
    case CompareState::Differs: return QStringLiteral("Differs");
    case CompareState::KindDiffers: return QStringLiteral("Folder and file");
    case CompareState::Unreadable: return QStringLiteral("Could not be read");
    case CompareState::NameConflict: return QStringLiteral("Name conflict");
    }
    return {};
}

namespace {

// Shows the time in the local time zone, to the second, since differences of a few seconds can
// decide a comparison. In the pattern MM is the month and mm the minutes.
QString timeText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Describes both entries, so it suits only states where the path exists on both sides; it is used
// for the two newer states and for Differs.
QString sides(const ComparedEntry &entry)
{
    return QStringLiteral("here %1, %2; there %3, %4")
        .arg(humanSize(entry.local.size), timeText(entry.local.modified), humanSize(entry.remote.size),
             timeText(entry.remote.modified));
}

} // namespace

QString compareStateReason(const ComparedEntry &entry, const CompareOptions &options)
{
    switch (entry.state) {
    case CompareState::Same:
        // The digests are named as the reason only if they decided; otherwise size and time did.
        return entry.comparedByContent ? QStringLiteral("Same content on both sides")
                                       : QStringLiteral("Same size and time on both sides");
    case CompareState::OnlyHere: return QStringLiteral("Only in the local folder");
    case CompareState::OnlyThere: return QStringLiteral("Only in the remote folder");
    case CompareState::NewerHere:
        return QStringLiteral("Changed later in the local folder (%1)").arg(sides(entry));
    case CompareState::NewerThere:
        return QStringLiteral("Changed later in the remote folder (%1)").arg(sides(entry));
    case CompareState::Differs:
        // Equal sizes at the same time leave only the content to differ. Sizes 500 and 500 give
        // "other content"; 500 and 700 give "other size", unless the digests decided, in which
        // case content is named again.
        return entry.comparedByContent || entry.local.size == entry.remote.size
                   ? QStringLiteral("Same time, other content (%1)").arg(sides(entry))
                   : QStringLiteral("Same time, other size (%1)").arg(sides(entry));
    case CompareState::KindDiffers:
        // Looking at the local side is enough: in this state one side is a folder and the other is
        // not.
        return entry.local.isFolder() ? QStringLiteral("A folder here, a file on the server")
                                      : QStringLiteral("A file here, a folder on the server");
    case CompareState::Unreadable:
        return QStringLiteral("A folder here or on the server could not be read, so this was not compared");
    case CompareState::NameConflict:
        return options.localFoldsCase
                   ? QStringLiteral("The local file system does not tell these names apart by case")
                   : QStringLiteral("No local file can take this name");
    }
    return {};
}

QString comparisonSummary(const Comparison &comparison)
{
    QStringList parts;
    // Walks the enum by number, so its values must run from 0 without gaps and kCompareStateCount
    // must grow with them; a state beyond the count would be missing from the line. The order of
    // the enum is the order of the text.
    for (int i = 0; i < kCompareStateCount; ++i) {
        const int n = comparison.count(CompareState(i));
        // States that do not occur are left out: counts of 12, 3 and 0 for the first three states
        // give "12 same, 3 only here".
        if (n > 0)
            parts.append(QStringLiteral("%1 %2").arg(n).arg(compareStateName(CompareState(i)).toLower()));
    }
    // No state with a count means that the comparison has no entries at all.
    if (parts.isEmpty())
        parts.append(QStringLiteral("both folders are empty"));
    QString line = parts.join(QStringLiteral(", "));
    line += QStringLiteral(" · %1 to upload, %2 to download")
                .arg(syncBytes(comparison.bytesToUpload()), syncBytes(comparison.bytesToDownload()));
    // An offset means something only if the clock was measured, so at most one of the two clock
    // notes appears. With a tolerance of 2 seconds, an offset of 2 or -2 goes unmentioned, while 3
    // or -3 is shown.
    if (!comparison.clockMeasured)
        line += QStringLiteral(" · ") + syncText(SyncText::ClockNotMeasured);
    else if (comparison.options.clockOffsetSeconds > comparison.options.toleranceSeconds
             || comparison.options.clockOffsetSeconds < -comparison.options.toleranceSeconds)
        line += QStringLiteral(" · the server's clock is %1 s off, allowed for").arg(comparison.options.clockOffsetSeconds);
    if (comparison.contentUnavailable)
        line += QStringLiteral(" · ") + syncText(SyncText::ContentUnavailable);
    return line;
}

QString syncModeName(SyncMode mode)
{
    switch (mode) {
    case SyncMode::UploadNewerAndMissing: return QStringLiteral("Upload newer and missing");
    case SyncMode::DownloadNewerAndMissing: return QStringLiteral("Download newer and missing");
    case SyncMode::MirrorLocalToRemote: return QStringLiteral("Mirror local to remote");
    case SyncMode::MirrorRemoteToLocal: return QStringLiteral("Mirror remote to local");
    case SyncMode::BothWays: return QStringLiteral("Both ways");
    }
    return {};
}

// The name is used before a count in the plan's summary and before a path in the report, as in
// "Upload a/b.txt: reason", so it has to read well in both.
QString syncActionName(SyncAction::Kind kind)
{
    switch (kind) {
    case SyncAction::Kind::Upload: return QStringLiteral("Upload");
    case SyncAction::Kind::Download: return QStringLiteral("Download");
    case SyncAction::Kind::MakeRemoteFolder: return QStringLiteral("Make remote folder");
    case SyncAction::Kind::MakeLocalFolder: return QStringLiteral("Make local folder");
    case SyncAction::Kind::DeleteRemote: return QStringLiteral("Delete on the server");
    case SyncAction::Kind::DeleteLocal: return QStringLiteral("Delete here");
    case SyncAction::Kind::Skip: return QStringLiteral("Skip");
    case SyncAction::Kind::Conflict: return QStringLiteral("Conflict, left untouched");
    }
    return {};
}

QStringList planSummaryLines(const SyncPlan &plan)
{
    QStringList lines;
    // Relies on Conflict being the last kind: one added after it would get no line.
    for (int i = 0; i <= int(SyncAction::Kind::Conflict); ++i) {
        const auto kind = SyncAction::Kind(i);
        const int n = plan.count(kind);
        // Kinds without steps get no line, so an empty plan gives an empty list.
        if (n == 0)
            continue;
        const qint64 bytes = plan.bytes(kind);
        // The size is added only where there are bytes to tell of; a kind whose steps carry none
        // reads like "Make remote folder: 4".
        lines.append(bytes > 0 ? QStringLiteral("%1: %2 (%3)").arg(syncActionName(kind)).arg(n).arg(syncBytes(bytes))
                               : QStringLiteral("%1: %2").arg(syncActionName(kind)).arg(n));
    }
    return lines;
}

QString planHeading(const SyncPlan &plan)
{
    // All three texts go into one arg() call, which does not scan inserted text again. With
    // chained calls, a local folder named "%3" would have the remote path put into its name.
    return QStringLiteral("%1: %2 \u2194 %3").arg(syncModeName(plan.mode), plan.localRoot, plan.remoteRoot);
}

UserMessage syncReportMessage(const SyncReport &report)
{
    UserMessage message;
    message.title = syncText(SyncText::PlanTitle);
    // Conflicts and skips do not count against a run, as they were left alone on purpose. Steps
    // not run do, so held back deletes are enough for the warning icon.
    const bool clean = report.failed.isEmpty() && !report.cancelled && report.notRun.isEmpty();
    message.icon = clean ? UserMessage::Icon::Information : UserMessage::Icon::Warning;
    QStringList lines;
    // Cancelling is asked first, because a cancelled run is never clean and would otherwise be
    // reported as one that ended with failures.
    lines.append(report.cancelled ? QStringLiteral("The synchronization was cancelled.")
                 : clean ? QStringLiteral("The synchronization is done: every copy was proven.")
                         : QStringLiteral("The synchronization ended with failures."));
    // Each chained arg() fills the lowest numbered place still open, so the values must stay in
    // the order of the numbers.
    lines.append(QStringLiteral("Done: %1 (%2 moved). Failed: %3. Not done: %4. Conflicts left untouched: %5. Skipped: %6.")
                     .arg(report.done.size()).arg(syncBytes(report.bytesMoved)).arg(report.failed.size())
                     .arg(report.notRun.size()).arg(report.conflicts).arg(report.skipped));
    if (report.deletesHeldBack)
        lines.append(QStringLiteral("Nothing was deleted, as not every copy was proven."));
    // Keeps the message to a readable length: 23 failures give 20 lines and "… and 3 more
    // failures.", while exactly 20 give no closing line.
    const int shown = 20;
    // One call for the three texts here as well, since a path or a reason may hold a percent sign
    // followed by a digit.
    for (int i = 0; i < report.failed.size() && i < shown; ++i)
        lines.append(QStringLiteral("%1 %2: %3").arg(syncActionName(report.failed[i].action.kind),
                                                     report.failed[i].action.path, report.failed[i].why));
    if (report.failed.size() > shown)
        lines.append(QStringLiteral("… and %1 more failures.").arg(report.failed.size() - shown));
    message.text = lines.join(QLatin1Char('\n'));
    return message;
}

// Both numbers are taken as given; for example 3, 10 and paused give "Synchronizing paused: 3 of
// 10 steps done."
QString syncProgressText(int done, int steps, bool paused)
{
    return paused ? QStringLiteral("Synchronizing paused: %1 of %2 steps done.").arg(done).arg(steps)
                  : QStringLiteral("Synchronizing: %1 of %2 steps done…").arg(done).arg(steps);
}

QString syncBytes(qint64 bytes)
{
    return humanSize(bytes);
}

} // namespace tarnwick

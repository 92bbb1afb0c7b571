/*
 * Turns a comparison of two trees into an ordered list of actions, and the actions carried out
 * into the state the next run starts from. Each compared entry goes through the one-way or the
 * both-ways rules, which choose at most one action for it; the list is then sorted so that it can
 * be run from front to back. The state made after a run comes back as the last state of the next
 * one, where the both-ways rules use it to tell which side changed.
 */
#include "sync/syncplan.h"

#include <algorithm>
#include <optional>

namespace tarnwick {

int SyncPlan::count(SyncAction::Kind kind) const
{
    return int(std::count_if(actions.cbegin(), actions.cend(), [kind](const SyncAction &a) { return a.kind == kind; }));
}

qint64 SyncPlan::bytes(SyncAction::Kind kind) const
{
    qint64 total = 0;
    for (const SyncAction &action : actions)
        total += action.kind == kind ? action.bytes : 0;
    return total;
}

// Keeps the plan's order, so deletes picked out this way still run deepest first.
QList<SyncAction> SyncPlan::ofKind(SyncAction::Kind kind) const
{
    QList<SyncAction> found;
    for (const SyncAction &action : actions)
        if (action.kind == kind)
            found.append(action);
    return found;
}

namespace {

using Kind = SyncAction::Kind;

SyncAction actionFor(const ComparedEntry &entry, Kind kind)
{
    SyncAction action;
    action.kind = kind;
    action.path = entry.path;
    action.state = entry.state;
    // The side the action reads from or removes: local for uploads, new remote folders and local
    // deletes, remote for the rest. A delete must look at the side that has the entry, as the
    // other side holds nothing.
    const TreeEntry &source = kind == Kind::Upload || kind == Kind::MakeRemoteFolder || kind == Kind::DeleteLocal
                                  ? entry.local : entry.remote;
    action.folder = source.isFolder();
    // Only copies carry bytes, and a negative size counts as 0 so that it cannot lower the plan's
    // total.
    if (kind == Kind::Upload || kind == Kind::Download)
        action.bytes = qMax<qint64>(source.size, 0);
    return action;
}

Kind copyHere(const ComparedEntry &entry) { return entry.remote.isFolder() ? Kind::MakeLocalFolder : Kind::Download; }
Kind copyThere(const ComparedEntry &entry) { return entry.local.isFolder() ? Kind::MakeRemoteFolder : Kind::Upload; }

// One way: copy what is missing or newer on the source side; `mirror` also deletes what the
// source lacks and replaces whatever differs.
std::optional<Kind> oneWay(const ComparedEntry &entry, bool upload, bool mirror)
{
    switch (entry.state) {
    case CompareState::Same:
        // Same is the one state that leaves no action at all; entries passed over for other
        // reasons appear in the plan as Skip or Conflict.
        return std::nullopt;
    case CompareState::OnlyHere:
        return upload ? copyThere(entry) : (mirror ? Kind::DeleteLocal : Kind::Skip);
    case CompareState::OnlyThere:
        return upload ? (mirror ? Kind::DeleteRemote : Kind::Skip) : copyHere(entry);
    case CompareState::NewerHere:
        // A mirror ignores which side is newer: with upload false and mirror true, a file newer
        // here is still downloaded over. Without mirror it is skipped, as the source side is the
        // older one.
        return upload || mirror ? (upload ? Kind::Upload : Kind::Download) : Kind::Skip;
    case CompareState::NewerThere:
        return !upload || mirror ? (upload ? Kind::Upload : Kind::Download) : Kind::Skip;
    case CompareState::Differs:
        return mirror ? (upload ? Kind::Upload : Kind::Download) : Kind::Skip;
    case CompareState::KindDiffers:
    case CompareState::Unreadable:
    case CompareState::NameConflict:
        return Kind::Conflict;
    }
    return Kind::Skip;
}

// Any difference counts, an earlier time as well: a file recorded at time 50 and now at 40 has
// changed.
bool changedSince(qint64 size, qint64 modified, qint64 lastSize, qint64 lastModified)
{
    return size != lastSize || modified != lastModified;
}

// Both ways: newer wins, unless the last run's state shows both sides changed since.
std::optional<Kind> bothWays(const ComparedEntry &entry, const PairState &last)
{
    const auto known = last.constFind(entry.path);
    const bool wasSynced = known != last.cend();
    switch (entry.state) {
    case CompareState::Same:
        return std::nullopt;
    // Only files can conflict here, as pairStateAfter records no folders; a folder found on one
    // side alone is made on the other.
    case CompareState::OnlyHere:
        // It was on both sides: gone there since, so a copy would bring back what was deleted.
        return wasSynced && entry.local.isFile() ? Kind::Conflict : copyThere(entry);
    case CompareState::OnlyThere:
        return wasSynced && entry.remote.isFile() ? Kind::Conflict : copyHere(entry);
    case CompareState::NewerHere:
    case CompareState::NewerThere:
    case CompareState::Differs: {
        if (!wasSynced)
            return entry.state == CompareState::NewerHere ? Kind::Upload
                   : entry.state == CompareState::NewerThere ? Kind::Download : Kind::Conflict;
        // Each side is held against its own recorded values, never against the other side. With a
        // record of 100 bytes at time 1000 on both sides, a local file now at 120 bytes and an
        // untouched remote one give Upload, even where the comparison calls the remote newer.
        const bool here = changedSince(entry.local.size, entry.local.modified, known->localSize, known->localModified);
        const bool there = changedSince(entry.remote.size, entry.remote.modified, known->remoteSize, known->remoteModified);
        if (here && there)
            return Kind::Conflict;
        if (here)
            return Kind::Upload;
        if (there)
            return Kind::Download;
        // Neither side moved since the record, yet the two differ, so the newer one wins as if
        // there were no record.
        return entry.state == CompareState::NewerHere ? Kind::Upload
               : entry.state == CompareState::NewerThere ? Kind::Download : Kind::Conflict;
    }
    case CompareState::KindDiffers:
    case CompareState::Unreadable:
    case CompareState::NameConflict:
        return Kind::Conflict;
    }
    return Kind::Conflict;
}

// Copies and folders first (a folder before what it holds), then deletes, the deepest first so
// that a folder goes after what it held.
void orderForRunning(QList<SyncAction> *actions)
{
    auto rank = [](const SyncAction &a) {
        switch (a.kind) {
        case Kind::MakeRemoteFolder:
        case Kind::MakeLocalFolder: return 0;
        case Kind::Upload:
        case Kind::Download: return 1;
        case Kind::Skip:
        case Kind::Conflict: return 2;
        case Kind::DeleteRemote:
        case Kind::DeleteLocal: return 3;
        }
        return 2;
    };
    // The sort must stay stable: folders to be made are not sorted by depth, so a parent precedes
    // its child only because the comparison listed it first.
    std::stable_sort(actions->begin(), actions->end(), [&](const SyncAction &a, const SyncAction &b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        // Depth is the number of slashes: "a/b/c" (2) is deleted before "a/b" (1), and that before
        // "a" (0).
        if (rank(a) == 3)
            return a.path.count(QLatin1Char('/')) > b.path.count(QLatin1Char('/'));
        return false;
    });
}

} // namespace

SyncPlan makeSyncPlan(const Comparison &comparison, SyncMode mode, const PairState &last)
{
    SyncPlan plan;
    plan.mode = mode;
    plan.localRoot = comparison.localRoot;
    plan.remoteRoot = comparison.remoteRoot;
    for (const ComparedEntry &entry : comparison.entries) {
        std::optional<Kind> kind;
        switch (mode) {
        case SyncMode::UploadNewerAndMissing: kind = oneWay(entry, true, false); break;
        case SyncMode::DownloadNewerAndMissing: kind = oneWay(entry, false, false); break;
        case SyncMode::MirrorLocalToRemote: kind = oneWay(entry, true, true); break;
        case SyncMode::MirrorRemoteToLocal: kind = oneWay(entry, false, true); break;
        case SyncMode::BothWays: kind = bothWays(entry, last); break;
        }
        if (kind)
            plan.actions.append(actionFor(entry, *kind));
    }
    orderForRunning(&plan.actions);
    return plan;
}

// `done` must hold only actions that succeeded, since a copy listed there is recorded as
// synchronized. The state is built afresh, so paths no longer in the comparison drop out.
PairState pairStateAfter(const Comparison &comparison, const QList<SyncAction> &done, const PairState &before)
{
    QHash<QString, Kind> doneByPath;
    for (const SyncAction &action : done)
        doneByPath.insert(action.path, action.kind);
    PairState state;
    for (const ComparedEntry &entry : comparison.entries) {
        if (!entry.local.isFile() && !entry.remote.isFile())
            continue;
        const auto step = doneByPath.constFind(entry.path);
        TreeEntry local = entry.local;
        TreeEntry remote = entry.remote;
        // The copy is recorded with its source's size and time: uploading 120 bytes of time 2000
        // stores 120 and 2000 for both sides. A transfer that does not carry the time over would
        // make the copy look changed on the next run.
        if (step != doneByPath.cend() && *step == Kind::Upload)
            remote = local;
        else if (step != doneByPath.cend() && *step == Kind::Download)
            local = remote;
        else if (entry.state != CompareState::Same) {
            // An unsettled file keeps its old record. Storing its present values instead would
            // make both sides look unchanged next time, and a conflict would turn into a plain
            // newer-wins copy.
            if (before.contains(entry.path))
                state.insert(entry.path, before.value(entry.path));
            continue;
        }
        if (!local.isFile() || !remote.isFile())
            continue;
        state.insert(entry.path, {local.size, local.modified, remote.size, remote.modified});
    }
    return state;
}

} // namespace tarnwick

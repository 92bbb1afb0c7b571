#pragma once

#include "sync/synctree.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tarnwick {

// The ways a comparison can be made good.
enum class SyncMode {
    UploadNewerAndMissing,
    DownloadNewerAndMissing,
    MirrorLocalToRemote,   // the remote tree becomes the local one: what the remote has beyond it is deleted
    MirrorRemoteToLocal,
    BothWays,              // newer wins; a file changed on both sides since the last run is a conflict
};

// What both sides held of one path when the pair was last synchronized.
struct PairFileState {
    qint64 localSize = -1;
    qint64 localModified = -1;
    qint64 remoteSize = -1;
    qint64 remoteModified = -1;
};
// The state of a pair of folders after its last run, by path.
using PairState = QHash<QString, PairFileState>;

// One step of a plan.
struct SyncAction {
    enum class Kind {
        Upload,
        Download,
        MakeRemoteFolder,
        MakeLocalFolder,
        DeleteRemote,
        DeleteLocal,
        Skip,      // a difference this mode leaves as it is
        Conflict,  // a difference no mode decides alone: left untouched on both sides
    };
    Kind kind = Kind::Skip;
    QString path;      // below both compared folders
    qint64 bytes = 0;  // what a copy moves
    bool folder = false;
    CompareState state = CompareState::Same;  // what the comparison said
};

// What a synchronization will do, every step listed: copies first, deletes last.
struct SyncPlan {
    SyncMode mode = SyncMode::UploadNewerAndMissing;
    QString localRoot;
    QString remoteRoot;
    QList<SyncAction> actions;
    int count(SyncAction::Kind kind) const;
    qint64 bytes(SyncAction::Kind kind) const;
    bool hasDeletes() const { return count(SyncAction::Kind::DeleteLocal) + count(SyncAction::Kind::DeleteRemote) > 0; }
    // The steps of one kind, in the plan's order.
    QList<SyncAction> ofKind(SyncAction::Kind kind) const;
};

// The plan for a mode. `last` is the pair's state after its last run (BothWays only; empty when
// it never ran): without it, a file whose two sides differ at the same time is a conflict.
SyncPlan makeSyncPlan(const Comparison &comparison, SyncMode mode, const PairState &last = {});

// The pair's state after a run: every path both sides now hold alike, from the comparison and
// the steps that were done (copies keep their times, so both sides match the source). A path
// still different (a conflict, a failed copy) keeps its record of the run before, so that the
// next run still sees what changed since the sides were last alike.
PairState pairStateAfter(const Comparison &comparison, const QList<SyncAction> &done, const PairState &before = {});

} // namespace tarnwick

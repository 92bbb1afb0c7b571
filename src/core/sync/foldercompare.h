#pragma once

#include "sync/synctree.h"

namespace tarnwick {

// Compares a local tree with a remote one, path by path. Both trees must be complete: what lies
// under a folder that one side could not read is "could not be read", never "only there", so
// nothing a later mirror deletes was merely unseen. In content mode, files of equal size are
// decided by their digests where both sides have one. The transfers' own hidden part files are
// left out on both sides.
Comparison compareTrees(const FolderTree &local, const FolderTree &remote, const CompareOptions &options);

// Whether two modification times are the same within the tolerance, raw or with the clock
// offset allowed for (a copy that kept its time, and a file written by each side's clock).
bool sameTime(qint64 local, qint64 remote, const CompareOptions &options);

// The paths of files with equal sizes on both sides: what content mode hashes.
QStringList pathsToHash(const FolderTree &local, const FolderTree &remote);

} // namespace tarnwick

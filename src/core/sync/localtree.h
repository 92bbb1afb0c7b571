#pragma once

#include "sync/synctree.h"

#include <QHash>
#include <QStringList>

#include <atomic>

namespace tarnwick {

// Reads a local folder's whole tree by the bytes of its names (links are not followed). Blocking:
// run it off the window's thread. `stop` ends it early (the tree is then incomplete).
FolderTree readLocalTree(const QString &root, const std::atomic<bool> *stop = nullptr);

// SHA-256 (the 32 bytes) of the files at these paths below `root`; a file that cannot be read is left out.
QHash<QString, QByteArray> hashLocalFiles(const QString &root, const QStringList &paths,
                                          const std::atomic<bool> *stop = nullptr);

// Whether the file system holding `folder` folds case: a file made there is found again under
// its name in other case. False when nothing can be made there.
bool localFolderFoldsCase(const QString &folder);

} // namespace tarnwick

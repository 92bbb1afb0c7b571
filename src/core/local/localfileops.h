#pragma once

// Creating, renaming, counting and deleting files and folders on the local disk: blocking
// functions that return how they went as a value. Symbolic links are never followed.

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick {

enum class LocalFileOperation { MakeFolder, Rename, Count, Delete };

struct LocalFileResult {
    // Why an operation stopped.
    enum class Problem {
        None,
        System,             // the system refused a step: see `error`
        DestinationExists,  // Rename: the new name is taken and nothing was done
        FolderNotReplaced,  // Rename: the new name is a folder, and a folder is never replaced
        Cancelled,          // Count and Delete: stopped between two entries; failedPath is the next one
    };
    LocalFileOperation operation = LocalFileOperation::MakeFolder;
    bool succeeded = false;
    Problem problem = Problem::None;
    QString failedPath;   // the path the failure is about
    QString error;        // the system's words, for System
    qint64 files = 0;     // Count and Delete: files (and links) counted or removed
    qint64 folders = 0;   // Count and Delete: folders counted or removed
};

// A new folder, mode 0777 less the umask.
LocalFileResult makeLocalFolder(const QString &path);
// Renames `from` to `to`. An existing `to` is left alone (DestinationExists) unless
// replaceExisting is set and it is not a folder.
LocalFileResult renameLocal(const QString &from, const QString &to, bool replaceExisting);
// The files (links included) and folders at and under the paths.
LocalFileResult countLocal(const QStringList &paths);
// Removes the paths with everything under them, depth first; stops at the first failure.
// A symbolic link is removed, never what it leads to.
LocalFileResult deleteLocal(const QStringList &paths);

// How a count or delete that runs on a thread of its own is watched and stopped.
struct LocalWalkControl {
    // Asked before each entry: once true, the walk stops there (Problem::Cancelled), and
    // nothing from that entry on is touched.
    std::function<bool()> cancelled;
    // Called after each entry counted or removed, with the totals so far and that entry's path.
    std::function<void(qint64 files, qint64 folders, const QString &path)> visited;
};
LocalFileResult countLocal(const QStringList &paths, const LocalWalkControl &control);
LocalFileResult deleteLocal(const QStringList &paths, const LocalWalkControl &control);

} // namespace tarnwick

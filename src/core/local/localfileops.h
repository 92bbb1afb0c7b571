#pragma once

// Creating, renaming, counting and deleting files and folders on the local disk: blocking
// functions that return how they went as a value. Symbolic links are never followed.

#include <QString>
#include <QStringList>

namespace tarnwick {

enum class LocalFileOperation { MakeFolder, Rename, Count, Delete };

struct LocalFileResult {
    // Why an operation stopped.
    enum class Problem {
        None,
        System,             // the system refused a step: see `error`
        DestinationExists,  // Rename: the new name is taken and nothing was done
        FolderNotReplaced,  // Rename: the new name is a folder, and a folder is never replaced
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

} // namespace tarnwick

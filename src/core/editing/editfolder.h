#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarnwick {

// Where a remote file opened for editing is kept: a folder readable by the owner only (0700)
// under the user's runtime folder (the cache folder where there is none), one per connection
// and remote path, so two files of the same name never meet; the file keeps its own name.
struct EditCopyPlace {
    QString folder;    // the copy's own folder
    QString filePath;  // in folder: the remote file's name, or "file" where no local file can take it
    QString error;     // empty when the folders are there with mode 0700
    bool ok() const { return error.isEmpty(); }
};

// The folder all edited copies live under (made on demand by makeEditCopyPlace).
QString editCopiesRoot();
// Makes (or finds) the private folder for `remotePath` on the connection `connectionKey`
// (e.g. "user@host:port"); every folder it makes is 0700, an existing one is set to 0700.
// A folder that still holds something (the copy of a window that crashed or of another window
// editing the same file) is never reused: its save may not be on the server. The next free
// folder beside it is used instead ("<name>-2", "<name>-3", …).
EditCopyPlace makeEditCopyPlace(const QString &connectionKey, const QByteArray &remotePath,
                                const QString &root = editCopiesRoot());
// The folders under `root` that hold something: copies this window did not make (left by one
// that crashed, or another window's). They are left as they are.
QStringList occupiedEditCopyFolders(const QString &root = editCopiesRoot());
// Removes the copy's folder and all in it (editor side files too); true when it is gone.
bool removeEditCopyPlace(const EditCopyPlace &place);

} // namespace tarnwick

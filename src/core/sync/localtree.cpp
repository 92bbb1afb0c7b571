/*
 * Gathers the local side of a comparison: the tree of entries, SHA-256 digests of chosen files,
 * and whether the file system folds case. The functions block while they work. readLocalTree() and
 * hashLocalFiles() look at the stop flag, which may be null, before each folder or file and return
 * what they have so far once it is set.
 */
#include "sync/localtree.h"

#include "base/remotenames.h"
#include "local/localnames.h"

#include <QCryptographicHash>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

TreeEntry entryOf(const QString &path, const struct stat &st)
{
    TreeEntry entry;
    entry.path = path;
    entry.kind = S_ISDIR(st.st_mode) ? TreeEntry::Kind::Folder
                 : S_ISLNK(st.st_mode) ? TreeEntry::Kind::Link : TreeEntry::Kind::File;
    entry.size = entry.isFile() ? qint64(st.st_size) : 0;
    entry.modified = qint64(st.st_mtim.tv_sec);
    return entry;
}

} // namespace

FolderTree readLocalTree(const QString &root, const std::atomic<bool> *stop)
{
    FolderTree tree;
    tree.root = root;
    // A list of folders still to read replaces recursion; paths are relative to the root, which is
    // "".
    QStringList folders{QString()};
    QList<QString> names;
    while (!folders.isEmpty() && !(stop && *stop)) {
        const QString folder = folders.takeLast();
        const QString absolute = folder.isEmpty() ? root : childPath(root, folder);
        names.clear();  // the reader appends
        QString error;
        if (!localFolderNames(absolute, &names, &error)) {
            if (folder.isEmpty()) {
                tree.rootReadable = false;
                tree.rootError = error;
                return tree;
            }
            // The entry exists already: it was inserted while the parent folder was read.
            tree.entries[folder].unreadable = true;
            continue;
        }
        for (const QString &name : std::as_const(names)) {
            const QString path = treeChildPath(folder, name);
            struct stat st;
            if (!localLstat(childPath(absolute, name), &st))
                continue;  // gone since the folder was read
            TreeEntry entry = entryOf(path, st);
            // Links have a kind of their own and are not queued, so a link to a parent folder
            // cannot make the walk circle.
            if (entry.isFolder())
                folders.append(path);
            tree.entries.insert(path, entry);
        }
    }
    return tree;
}

QHash<QString, QByteArray> hashLocalFiles(const QString &root, const QStringList &paths, const std::atomic<bool> *stop)
{
    QHash<QString, QByteArray> digests;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &path : paths) {
        if (stop && *stop)
            break;
        const int fd = ::open(remoteBytes(childPath(root, path)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), size_t(buffer.size()))) > 0)
            hash.addData(QByteArrayView(buffer.constData(), got));
        ::close(fd);
        // read() returns 0 at the end of the file and -1 on an error; a file that failed midway
        // gets no digest rather than one of its first part.
        if (got == 0)
            digests.insert(path, hash.result());
    }
    return digests;
}

bool localFolderFoldsCase(const QString &folder)
{
    // Creates a file under a lower-case name and looks for it in upper case; finding it means case
    // is folded. The random part and O_EXCL keep the probe from touching an existing file. If it
    // cannot be created, the answer is false.
    const QString name = QStringLiteral(".tarnwick-case-") + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
    const QByteArray lower = remoteBytes(childPath(folder, name));
    const int fd = ::open(lower.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    struct stat st;
    const bool folds = ::lstat(remoteBytes(childPath(folder, name.toUpper())).constData(), &st) == 0;
    ::unlink(lower.constData());
    return folds;
}

} // namespace tarnwick

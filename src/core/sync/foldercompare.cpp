/*
 * Decides for each path of a local and a remote tree how the two sides relate. compareTrees()
 * joins the paths of both, marks those that cannot be stored locally side by side, then walks them
 * in sorted order and gives each a state; compareBoth() and compareFiles() settle the paths both
 * sides have. In content mode pathsToHash() has to run first and the digests be put into the
 * entries, or files are judged by size and time. Nothing here reads the disk or the network.
 */
#include "sync/foldercompare.h"

#include <QSet>

#include <cstdlib>

namespace tarnwick {

QString treeChildPath(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString treeParentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "a/b.txt" gives "a", while "a" and "" both give "", the root. Loops that climb with this
    // must stop at the empty path.
    return slash < 0 ? QString() : path.left(slash);
}

int Comparison::count(CompareState state) const
{
    int n = 0;
    for (const ComparedEntry &entry : entries)
        n += entry.state == state ? 1 : 0;
    return n;
}

qint64 Comparison::bytesToUpload() const
{
    qint64 bytes = 0;
    for (const ComparedEntry &entry : entries) {
        const bool moves = entry.state == CompareState::OnlyHere || entry.state == CompareState::NewerHere;
        // A file counts with its whole size, and a negative size counts as 0 so that it cannot
        // lower the sum. Differs and NameConflict add nothing, as neither says which way to copy.
        if (moves && entry.hasLocal && entry.local.isFile())
            bytes += qMax<qint64>(entry.local.size, 0);
    }
    return bytes;
}

qint64 Comparison::bytesToDownload() const
{
    qint64 bytes = 0;
    for (const ComparedEntry &entry : entries) {
        const bool moves = entry.state == CompareState::OnlyThere || entry.state == CompareState::NewerThere;
        if (moves && entry.hasRemote && entry.remote.isFile())
            bytes += qMax<qint64>(entry.remote.size, 0);
    }
    return bytes;
}

const ComparedEntry *Comparison::find(const QString &path) const
{
    for (const ComparedEntry &entry : entries)
        if (entry.path == path)
            return &entry;
    return nullptr;
}

bool sameTime(qint64 local, qint64 remote, const CompareOptions &options)
{
    const qint64 tolerance = options.toleranceSeconds;
    // With a tolerance of 2 and an offset of 3600, local 1000 matches remote 1001 as it stands,
    // and remote 4601 once the offset is taken off.
    return std::llabs(remote - local) <= tolerance
        || std::llabs(remote - options.clockOffsetSeconds - local) <= tolerance;
}

QStringList pathsToHash(const FolderTree &local, const FolderTree &remote)
{
    QStringList paths;
    for (const TreeEntry &entry : local.entries) {
        const auto other = remote.entries.constFind(entry.path);
        // Files of unequal size differ whatever they hold, so reading them would be wasted work.
        if (entry.isFile() && other != remote.entries.cend() && other->isFile() && other->size == entry.size)
            paths.append(entry.path);
    }
    return paths;
}

namespace {

// Whether `path` lies in (or is) a folder one of the trees could not read.
bool underUnreadable(const QString &path, const FolderTree &tree)
{
    // Starts at the path itself and climbs. The root has no entry of its own, so the loop ends
    // before it and rootReadable answers for it.
    for (QString folder = path; !folder.isEmpty(); folder = treeParentPath(folder)) {
        const auto entry = tree.entries.constFind(folder);
        if (entry != tree.entries.cend() && entry->unreadable)
            return true;
    }
    return !tree.rootReadable;
}

CompareState compareFiles(const TreeEntry &local, const TreeEntry &remote, const CompareOptions &options,
                          bool *byContent)
{
    const bool timesSame = sameTime(local.modified, remote.modified, options);
    const bool sizesSame = local.size == remote.size;
    // One missing digest, from a file that could not be read or a server without digests, is
    // enough to fall back to size and time.
    const bool digests = options.sameBy == SameBy::Content && sizesSame && !local.sha256.isEmpty()
                         && !remote.sha256.isEmpty();
    *byContent = digests;
    if (digests && local.sha256 == remote.sha256)
        return CompareState::Same;
    // Digests that were compared and got this far are unequal, so equal size and time no longer
    // mean Same. With equal times neither side can be called newer, which leaves Differs.
    if (timesSame)
        return sizesSame && !digests ? CompareState::Same : CompareState::Differs;
    // With an offset of 3600, remote 5000 is 1400 on the local clock and so newer than local 1000.
    // A tie cannot get here, since sameTime() has already caught it.
    const qint64 remoteInLocalClock = remote.modified - options.clockOffsetSeconds;
    return remoteInLocalClock > local.modified ? CompareState::NewerThere : CompareState::NewerHere;
}

CompareState compareBoth(const TreeEntry &local, const TreeEntry &remote, const CompareOptions &options,
                         bool *byContent)
{
    *byContent = false;
    if (local.unreadable || remote.unreadable)
        return CompareState::Unreadable;
    if (local.isFolder() != remote.isFolder())
        return CompareState::KindDiffers;
    // Folder times are not compared; what differs inside shows up on the entries below.
    if (local.isFolder())
        return CompareState::Same;
    if (local.kind != remote.kind)
        return CompareState::Differs;  // a link on one side, a file on the other
    if (local.kind == TreeEntry::Kind::Link)
        return CompareState::Same;     // links are not followed: each side keeps its own
    return compareFiles(local, remote, options, byContent);
}

// The paths that name one and the same file on a local file system that folds case.
QSet<QString> caseConflicts(const QSet<QString> &paths, bool localFoldsCase)
{
    QSet<QString> conflicts;
    if (!localFoldsCase)
        return conflicts;
    // Whole paths are folded, and they come from both sides: a local "Readme" and a remote
    // "README" conflict just as two remote names would.
    QMultiHash<QString, QString> byFolded;
    for (const QString &path : paths)
        byFolded.insert(path.toCaseFolded(), path);
    for (const QString &folded : byFolded.uniqueKeys()) {
        const QList<QString> same = byFolded.values(folded);
        if (same.size() > 1)
            for (const QString &path : same)
                conflicts.insert(path);
    }
    return conflicts;
}

// A remote name no local file can take (a NUL, a '/' or more bytes than a name may have).
bool unstorableLocally(const QString &path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The limit is in UTF-8 bytes, not characters: 85 characters of three bytes make 255 and fit,
    // 86 make 258 and do not.
    return name.isEmpty() || name.contains(QChar(0)) || name.toUtf8().size() > 255;
}

// Under a path that is itself in conflict: the whole subtree is left alone.
bool underConflict(const QString &path, const QSet<QString> &conflicts)
{
    for (QString folder = path; !folder.isEmpty(); folder = treeParentPath(folder))
        if (conflicts.contains(folder))
            return true;
    return false;
}

// The transfers' own hidden files beside a destination (a cut transfer's part, its record, a
// replaced file kept for the moment): not the user's, so neither compared nor synchronized.
bool isTransferWorkFile(const QString &path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Both the leading dot and the suffix are needed: ".a.pdf.tarnwick-part" is left out,
    // "a.tarnwick-part" is compared like any other file.
    if (!name.startsWith(QLatin1Char('.')))
        return false;
    for (const char *suffix : {".tarnwick-part", ".tarnwick-ranges", ".tarnwick-ranges-journal", ".tarnwick-old"})
        if (name.endsWith(QLatin1String(suffix)))
            return true;
    return false;
}

} // namespace

Comparison compareTrees(const FolderTree &local, const FolderTree &remote, const CompareOptions &options)
{
    Comparison comparison;
    comparison.localRoot = local.root;
    comparison.remoteRoot = remote.root;
    comparison.options = options;

    QSet<QString> paths;
    for (const QString &path : local.entries.keys())
        if (!isTransferWorkFile(path))
            paths.insert(path);
    for (const QString &path : remote.entries.keys())
        if (!isTransferWorkFile(path))
            paths.insert(path);
    QSet<QString> conflicts = caseConflicts(paths, options.localFoldsCase);
    // Only paths missing locally are tested, since a name already on the local disk has shown that
    // it can be stored.
    for (const QString &path : std::as_const(paths))
        if (!local.entries.contains(path) && unstorableLocally(path))
            conflicts.insert(path);

    QStringList ordered(paths.cbegin(), paths.cend());
    // The loop needs this order: a folder's path is a prefix of the paths below it and sorts
    // before them, so kindDiffers already holds the parent when its contents are reached.
    ordered.sort();  // a folder before what it holds
    QSet<QString> kindDiffers;
    for (const QString &path : ordered) {
        ComparedEntry entry;
        entry.path = path;
        const auto here = local.entries.constFind(path);
        const auto there = remote.entries.constFind(path);
        entry.hasLocal = here != local.entries.cend();
        entry.hasRemote = there != remote.entries.cend();
        if (entry.hasLocal)
            entry.local = *here;
        if (entry.hasRemote)
            entry.remote = *there;
        // The order of these tests matters. Conflicts win over everything and cover the subtree.
        // For a path on one side only, the tree that lacks it is asked whether it could read the
        // folders above, because only then does absence mean anything; OnlyHere and OnlyThere are
        // what remains after that.
        if (underConflict(path, conflicts))
            entry.state = CompareState::NameConflict;
        else if (underConflict(treeParentPath(path), kindDiffers))
            entry.state = CompareState::KindDiffers;  // below a file on the other side: nowhere to put it
        else if (entry.hasLocal && entry.hasRemote)
            entry.state = compareBoth(entry.local, entry.remote, options, &entry.comparedByContent);
        else if (underUnreadable(path, entry.hasLocal ? remote : local))
            entry.state = CompareState::Unreadable;
        else if ((entry.hasLocal && entry.local.unreadable) || (entry.hasRemote && entry.remote.unreadable))
            entry.state = CompareState::Unreadable;
        else
            entry.state = entry.hasLocal ? CompareState::OnlyHere : CompareState::OnlyThere;
        if (entry.state == CompareState::KindDiffers)
            kindDiffers.insert(path);
        comparison.entries.append(entry);
    }
    return comparison;
}

} // namespace tarnwick

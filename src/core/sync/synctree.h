#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

namespace tarnwick {

// One entry of a folder tree read for a comparison, by its path below the tree's folder.
struct TreeEntry {
    enum class Kind { File, Folder, Link };
    QString path;            // "a/b.txt": below the compared folder, '/' between names, no leading '/'
    Kind kind = Kind::File;
    qint64 size = -1;        // bytes; -1 when unknown
    qint64 modified = -1;    // seconds since the epoch; -1 when unknown
    bool unreadable = false; // a folder whose entries could not be read
    QByteArray sha256;       // the content's SHA-256 (32 bytes), where it was taken
    bool isFolder() const { return kind == Kind::Folder; }
    bool isFile() const { return kind == Kind::File; }
};

// A whole tree: its entries by path, and whether its own folder could be read at all.
struct FolderTree {
    QString root;                    // the compared folder itself
    bool rootReadable = true;
    QString rootError;               // why not, in the system's words
    QMap<QString, TreeEntry> entries;
};

// What a comparison makes of one path.
enum class CompareState {
    Same,
    OnlyHere,       // only in the local tree
    OnlyThere,      // only in the remote tree
    NewerHere,      // the local file was changed later
    NewerThere,
    Differs,        // the same time, another size or content
    KindDiffers,    // a folder on one side and a file on the other
    Unreadable,     // a folder, or what lies under it, could not be read on one side
    NameConflict,   // a name the other side cannot store as it is: folded case, an invalid name
};
constexpr int kCompareStateCount = 9;

// How "same" is decided.
enum class SameBy { SizeAndTime, Content };

struct CompareOptions {
    SameBy sameBy = SameBy::SizeAndTime;
    qint64 toleranceSeconds = 2;
    // The server's clock less the local clock, measured once; allowed for next to the raw times.
    qint64 clockOffsetSeconds = 0;
    // The local file system folds case (names differing in case only are one name there).
    bool localFoldsCase = false;
};

// One path of the comparison, with both sides' entries where they exist.
struct ComparedEntry {
    QString path;
    CompareState state = CompareState::Same;
    bool hasLocal = false;
    bool hasRemote = false;
    TreeEntry local;
    TreeEntry remote;
    bool comparedByContent = false;  // the digests decided
};

struct Comparison {
    QString localRoot;
    QString remoteRoot;
    CompareOptions options;
    bool clockMeasured = false;
    bool contentUnavailable = false; // content was asked for, the server computes no digests
    QList<ComparedEntry> entries;    // in path order
    int count(CompareState state) const;
    // Bytes an upload or download of every different file would move: local and remote.
    qint64 bytesToUpload() const;
    qint64 bytesToDownload() const;
    const ComparedEntry *find(const QString &path) const;
};

// "a/b" for "b" in "a", and "b" in the tree's folder itself ("").
QString treeChildPath(const QString &folder, const QString &name);
// The folder a path lies in ("" for one at the top).
QString treeParentPath(const QString &path);

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::FolderTree)
Q_DECLARE_METATYPE(tarnwick::Comparison)

#pragma once

#include "sync/synctree.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Small trees written as one line, for the comparison and synchronization tests:
//   "a.txt=hello@100 docs/ docs/b=x@-5 locked/! locked/c=y"
// "path/" is a folder, "path/!" a folder nobody may read once written, "path=content@seconds" a
// file with that content and a time that many seconds after kBase (0 when left out).
namespace treelayout {

constexpr qint64 kBase = 1700000000;

struct Item {
    QString path;
    bool folder = false;
    bool unreadable = false;
    QByteArray content;
    qint64 modified = kBase;
};
QList<Item> parse(const QString &layout);

// Writes the tree below `root` (made first); the unreadable folders stay readable until lock().
bool write(const QString &root, const QString &layout);
// Takes every right away from the layout's unreadable folders; unlock() gives them back.
bool lock(const QString &root, const QString &layout);
void unlock(const QString &root, const QString &layout);

// The tree as a reader would see it, without a disk.
tarnwick::FolderTree treeOf(const QString &layout, const QString &root = QStringLiteral("/t"));

// "a:only-here b:same c:newer-there", in path order.
QString statesOf(const tarnwick::Comparison &comparison);
QString stateWord(tarnwick::CompareState state);

} // namespace treelayout

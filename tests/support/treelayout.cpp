/*
 * Turns a one-line layout into items and uses them on disk, through write(), lock() and unlock(),
 * or in memory, through treeOf(), and writes comparison results as text that a test can match.
 * Each function parses the layout anew, so lock() and unlock() need the same text as write(). Call
 * lock() after write(), and unlock() before the tree is deleted, because an ordinary user cannot
 * empty a folder without rights.
 */
#include "treelayout.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <utime.h>

namespace treelayout {

using tarnwick::CompareState;
using tarnwick::TreeEntry;

QList<Item> parse(const QString &layout)
{
    QList<Item> items;
    // Spaces separate the words, so neither a path nor a content can hold one.
    for (const QString &word : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Item item;
        if (word.endsWith(QLatin1String("/!")) || word.endsWith(QLatin1Char('/'))) {
            item.folder = true;
            item.unreadable = word.endsWith(QLatin1Char('!'));
            item.path = word.left(word.lastIndexOf(QLatin1Char('/')));
        } else {
            const qsizetype equals = word.indexOf(QLatin1Char('='));
            // The last '@' counts, and only after the '='. In "docs/b=x@-5" equals is 6 and at is
            // 8, so the content is the one character "x" and the time is 1699999995. "a=x@y@3" has
            // the content "x@y".
            const qsizetype at = word.lastIndexOf(QLatin1Char('@'));
            item.path = equals < 0 ? word : word.left(equals);
            const qsizetype contentEnd = at > equals ? at : word.size();
            item.content = equals < 0 ? QByteArray() : word.mid(equals + 1, contentEnd - equals - 1).toUtf8();
            item.modified = kBase + (at > equals ? word.mid(at + 1).toLongLong() : 0);
        }
        items.append(item);
    }
    return items;
}

bool write(const QString &root, const QString &layout)
{
    if (!QDir().mkpath(root))
        return false;
    for (const Item &item : parse(layout)) {
        const QString path = root + QLatin1Char('/') + item.path;
        if (item.folder) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        // Makes the parent folders, so a layout need not list them.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(item.content) != item.content.size())
            return false;
        file.close();
        // Set after close(), since data flushed later would change the time again.
        const struct utimbuf times{time_t(item.modified), time_t(item.modified)};
        if (::utime(QFile::encodeName(path).constData(), &times) != 0)
            return false;
    }
    return true;
}

bool lock(const QString &root, const QString &layout)
{
    for (const Item &item : parse(layout))
        if (item.unreadable && ::chmod(QFile::encodeName(root + QLatin1Char('/') + item.path).constData(), 0) != 0)
            return false;
    return true;
}

void unlock(const QString &root, const QString &layout)
{
    // Goes on after a failed chmod(), so one missing folder does not leave the others locked.
    for (const Item &item : parse(layout))
        if (item.unreadable)
            ::chmod(QFile::encodeName(root + QLatin1Char('/') + item.path).constData(), 0755);
}

tarnwick::FolderTree treeOf(const QString &layout, const QString &root)
{
    tarnwick::FolderTree tree;
    tree.root = root;
    // Walked twice: entries below unreadable folders go only after all are inserted, so the order
    // of words does not matter. Just the listed paths become entries; a parent that write() would
    // make is not added.
    const QList<Item> items = parse(layout);
    for (const Item &item : items) {
        TreeEntry entry;
        entry.path = item.path;
        entry.kind = item.folder ? TreeEntry::Kind::Folder : TreeEntry::Kind::File;
        entry.size = item.folder ? 0 : item.content.size();
        // For a folder this is kBase, whereas write() leaves folders the time the file system gave
        // them.
        entry.modified = item.modified;
        entry.unreadable = item.unreadable;
        tree.entries.insert(entry.path, entry);
    }
    // What lies in an unreadable folder is not seen.
    for (const Item &item : items)
        if (item.unreadable)
            for (auto it = tree.entries.begin(); it != tree.entries.end();)
                it = it.key().startsWith(item.path + QLatin1Char('/')) ? tree.entries.erase(it) : std::next(it);
    return tree;
}

QString stateWord(CompareState state)
{
    switch (state) {
    case CompareState::Same: return QStringLiteral("same");
    case CompareState::OnlyHere: return QStringLiteral("only-here");
    case CompareState::OnlyThere: return QStringLiteral("only-there");
    case CompareState::NewerHere: return QStringLiteral("newer-here");
    case CompareState::NewerThere: return QStringLiteral("newer-there");
    case CompareState::Differs: return QStringLiteral("differs");
    case CompareState::KindDiffers: return QStringLiteral("kind-differs");
    case CompareState::Unreadable: return QStringLiteral("unreadable");
    case CompareState::NameConflict: return QStringLiteral("name-conflict");
    }
    // Reached only by a value outside the cases above.
    return QStringLiteral("?");
}

QString statesOf(const tarnwick::Comparison &comparison)
{
    QStringList words;
    // Keeps the order of comparison.entries; nothing is sorted here.
    for (const tarnwick::ComparedEntry &entry : comparison.entries)
        words.append(entry.path + QLatin1Char(':') + stateWord(entry.state));
    return words.join(QLatin1Char(' '));
}

} // namespace treelayout

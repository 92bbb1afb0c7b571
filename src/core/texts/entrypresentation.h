#pragma once

// How the lists show an entry: sizes, times, permissions, the folder's path and the order of
// the rows. Plain functions of values, so the window only puts their results into widgets.

#include "base/connectiontypes.h"

#include <QFileDevice>
#include <QList>
#include <QString>

namespace tarnwick {

// "0 B", "999 B", "2.9 KiB", "15 KiB", "1.2 MiB", … (binary units, one decimal below 10).
QString humanSize(qint64 bytes);
// "3000 bytes": the exact figure for the tool tip.
QString exactSize(qint64 bytes);
// Seconds since the epoch as local time, "2024-05-01 14:03"; empty when unknown (negative).
QString modifiedText(qint64 secondsSinceEpoch);
// "rwxr-xr-x" from POSIX mode bits, with s/S and t/T for set-id and sticky; empty for 0.
QString permissionsText(quint32 mode);
// POSIX mode bits (type included) for a local file, from what QFileInfo tells.
quint32 modeFromPermissions(QFileDevice::Permissions permissions, bool isDirectory, bool isLink);

// A folder's path as the user reads it: no "//", "/./" or "/a/../" chains. The rows keep
// their own paths as built; only what is shown is cleaned.
QString displayPath(const QString &path);

// Whether filePath lies directly in folder, both compared as displayPath() shows them.
bool isInFolder(const QString &filePath, const QString &folder);

// How the rows of a list are ordered. ".." always comes first, then "."; the rest follow the
// key, with the name as the tie-break.
struct EntryOrder {
    enum class Key { Name, Size, Modified };
    Key key = Key::Name;
    bool descending = false;
    bool foldersFirst = false;

    bool operator==(const EntryOrder &other) const
    {
        return key == other.key && descending == other.descending && foldersFirst == other.foldersFirst;
    }
};

// Natural, locale-aware name comparison: "file2" before "file10". Negative, 0 or positive.
int compareNames(const QString &left, const QString &right);
// How the lists order entries: ".." then "." first, then the order's key and direction.
bool entryLessThan(const RemoteEntry &left, const RemoteEntry &right, const EntryOrder &order);

// The order as one settings value ("name,descending,mixed") and back; a damaged value gives
// the fallback.
QString orderToText(const EntryOrder &order);
EntryOrder orderFromText(const QString &text, const EntryOrder &fallback);

} // namespace tarnwick

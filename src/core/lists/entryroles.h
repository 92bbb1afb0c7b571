#pragma once

#include <QString>
#include <QStringView>
#include <Qt>

namespace tarnwick {

// What column 0 of a list's row holds besides its name.
constexpr int kPathRole = Qt::UserRole;             // the row's full path (remote: remoteString form)
constexpr int kIsDirectoryRole = Qt::UserRole + 1;  // a folder, or a link that leads to one
constexpr int kNameRole = Qt::UserRole + 2;         // the stored name: the server's, "/" and NUL kept

// The "." and ".." rows stand for the folder itself and its parent, never for an entry to act on.
inline bool isDotRow(QStringView name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace tarnwick

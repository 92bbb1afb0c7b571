#pragma once

#include <Qt>

// What column 0 of a list's row holds besides its name.
constexpr int kPathRole = Qt::UserRole;             // the row's full path (remote: remoteString form)
constexpr int kIsDirectoryRole = Qt::UserRole + 1;  // a folder, or a link that leads to one

#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace tarnwick {

// The [Desktop Entry] keys of an XDG desktop file, read line by line (QSettings' INI reading
// would take ';' lists apart and trip on ',' and quotes); empty when the file cannot be read.
QHash<QString, QString> desktopEntryKeys(const QString &path);

// The words of an Exec= line, split as the desktop entry rules quote them, without its field
// codes (%f, %U, %i, …).
QStringList execLineWords(const QString &exec);

} // namespace tarnwick

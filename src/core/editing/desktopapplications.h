#pragma once

#include <QList>
#include <QString>

#include "editing/editapplication.h"

namespace tarnwick {

// An application the XDG desktop files register for a MIME type, as "Open With…" lists it.
struct DesktopApplication {
    QString name;
    QString desktopFile;
    EditApplication command;
};

// The MIME type of a file by its name and, where the name says nothing, its first bytes.
QString mimeTypeOfFile(const QString &filePath);
// The applications of $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications whose
// desktop file lists `mimeType` (or its parents), shown ones only, by name; a desktop file of
// the same name found earlier hides later ones, as the XDG rules say.
QList<DesktopApplication> applicationsForMimeType(const QString &mimeType);
// An Exec= line as a program and its arguments: %f, %F, %u and %U become the file's place
// ("%f" in the arguments, filled in by startEditApplication), the other field codes go.
EditApplication commandOfExecLine(const QString &exec);

} // namespace tarnwick

/*
 * Reads the editor command from the environment and starts an editor detached, with the copy's
 * path put among its arguments.
 */
#include "editing/editapplication.h"

#include <QProcess>

namespace tarnwick {

EditApplication editApplicationFromEnvironment()
{
    const QStringList words = QProcess::splitCommand(qEnvironmentVariable("TARNWICK_EDIT_APPLICATION"));
    if (words.isEmpty())
        return {};
    return {words.first(), words.mid(1)};
}

bool startEditApplication(const EditApplication &application, const QString &filePath)
{
    if (!application.isSet())
        return false;
    // Filled in on a copy, so the caller's command keeps its "%f" for the next file.
    QStringList arguments = application.arguments;
    const qsizetype place = arguments.indexOf(QStringLiteral("%f"));
    if (place >= 0)
        arguments[place] = filePath;
    else
        arguments << filePath;
    return QProcess::startDetached(application.program, arguments);
}

} // namespace tarnwick

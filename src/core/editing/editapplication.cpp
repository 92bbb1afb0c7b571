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
    return QProcess::startDetached(application.program, application.arguments + QStringList{filePath});
}

} // namespace tarnwick

/*
 * Finds the applications offered for a MIME type by reading desktop files from the XDG data
 * folders. The type is first widened to its ancestors, then each folder's files are filtered in
 * precedence order, and each Exec line becomes a command whose "%f" startEditApplication later
 * replaces. Nothing is cached, so each call reads the folders again.
 */
#include "editing/desktopapplications.h"

#include "local/desktopentry.h"

#include <QDir>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace tarnwick {

namespace {

QStringList applicationFolders()
{
    QStringList folders;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/applications");
    return folders;
}

QSet<QString> typeAndParents(const QString &mimeType)
{
    // The type itself stays in the set even when the MIME database doesn't know it and so gives no
    // ancestors.
    QSet<QString> names{mimeType};
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    for (const QString &parent : type.allAncestors())
        names.insert(parent);
    return names;
}

} // namespace

QString mimeTypeOfFile(const QString &filePath)
{
    return QMimeDatabase().mimeTypeForFile(filePath).name();
}

EditApplication commandOfExecLine(const QString &exec)
{
    QStringList words = QProcess::splitCommand(exec);
    QStringList arguments;
    bool hasFile = false;
    for (const QString &word : words.mid(1)) {
        if (word == "%f" || word == "%F" || word == "%u" || word == "%U") {
            // Several file codes collapse into one place, since one file is opened: "edit -n %F
            // %U" gives program "edit" with arguments "-n" and "%f".
            if (!hasFile)
                arguments << QStringLiteral("%f");
            hasFile = true;
        } else if (!(word.size() == 2 && word.startsWith('%'))) {
            arguments << word;
        }
    }
    if (words.isEmpty())
        return {};
    return {words.first(), arguments};
}

QList<DesktopApplication> applicationsForMimeType(const QString &mimeType)
{
    const QSet<QString> wanted = typeAndParents(mimeType);
    QList<DesktopApplication> found;
    QSet<QString> seen;
    for (const QString &folder : applicationFolders()) {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QString &file : files) {
            if (seen.contains(file))
                continue;
            // Marked before the checks below, so a user's entry with Hidden=true or NoDisplay=true
            // also suppresses the system entry of that file name. This relies on the user's folder
            // coming first.
            seen.insert(file);
            const QHash<QString, QString> keys = desktopEntryKeys(folder + '/' + file);
            if (keys.value("Type") != "Application" || keys.value("NoDisplay") == "true"
                || keys.value("Hidden") == "true" || keys.value("Exec").isEmpty())
                continue;
            const QStringList types = keys.value("MimeType").split(';', Qt::SkipEmptyParts);
            if (std::none_of(types.begin(), types.end(), [&](const QString &type) { return wanted.contains(type); }))
                continue;
            // An entry without a Name key is listed under its file name.
            found.append({keys.value("Name", file), file, commandOfExecLine(keys.value("Exec"))});
        }
    }
    std::sort(found.begin(), found.end(), [](const DesktopApplication &a, const DesktopApplication &b) {
        return a.name.localeAwareCompare(b.name) < 0;
    });
    return found;
}

} // namespace tarnwick

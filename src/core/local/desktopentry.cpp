/*
 * Reads the keys of a desktop file's main group into a hash, and splits a command line into words
 * without its field codes.
 */
#include "local/desktopentry.h"

#include <QFile>
#include <QProcess>

namespace tarnwick {

QHash<QString, QString> desktopEntryKeys(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('[')) {
            // Other groups, such as those of desktop actions, may repeat Name or Exec and would
            // overwrite the entry's own.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Splits at the first '=', so a value may contain more of them; a repeated key keeps its
        // last value.
        if (inEntry && equals > 0 && !line.startsWith('#'))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

QStringList execLineWords(const QString &exec)
{
    QStringList words;
    for (const QString &word : QProcess::splitCommand(exec)) {
        // Drops "%f" standing alone; "--file=%f" stays whole.
        if (!(word.size() == 2 && word.startsWith('%')))
            words << word;
    }
    return words;
}

} // namespace tarnwick

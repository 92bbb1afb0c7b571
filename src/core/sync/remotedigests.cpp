/*
 * Packs paths into sha256sum command lines of bounded length and reads their NUL-ended output back
 * into a map from path to digest.
 */
#include "sync/remotedigests.h"

#include "base/remotenames.h"
#include "base/shellquote.h"

namespace tarnwick {

QList<DigestCommand> digestCommandsFor(const QString &root, const QStringList &paths, qsizetype maxBytes)
{
    const QByteArray start = remoteBytes(QStringLiteral("cd -- %1 && exec sha256sum -z --").arg(shellQuote(root)));
    QList<DigestCommand> commands;
    for (const QString &path : paths) {
        const QByteArray word = ' ' + remoteBytes(shellQuote(path));
        if (commands.isEmpty() || commands.last().command.size() + word.size() > maxBytes)
            commands.append({start, {}});
        commands.last().command += word;
        commands.last().paths.append(path);
    }
    return commands;
}

QHash<QString, QByteArray> parseDigestBatchOutput(const QByteArray &output)
{
    QHash<QString, QByteArray> digests;
    for (const QByteArray &record : output.split('\0')) {
        // A record is 64 hex digits, two separator characters, then the name from offset 66, so 67
        // bytes is the least that holds a name; the empty piece after the last NUL drops out here
        // too.
        if (record.size() < 67 || record.at(64) != ' ' || record.at(65) != ' ')
            continue;
        const QByteArray digest = QByteArray::fromHex(record.left(64));
        if (digest.size() == 32)
            digests.insert(remoteString(record.mid(66)), digest);
    }
    return digests;
}

} // namespace tarnwick

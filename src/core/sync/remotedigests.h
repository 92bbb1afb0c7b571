#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick {

// The digests of many remote files in few commands: each names its files as arguments, each
// shell-quoted once, every command at most maxBytes long (one file per command where a name
// alone is longer):
//   cd -- '<root>' && exec sha256sum -z -- 'a' 'b' …
// `-z` ends each record with a NUL and leaves names unescaped. They run over the connection's
// own exec channels (RemoteConnection::runCommand).
struct DigestCommand {
    QByteArray command;
    QStringList paths;  // the files it names, in order
};
QList<DigestCommand> digestCommandsFor(const QString &root, const QStringList &paths, qsizetype maxBytes);
// A command's output: the 32-byte digests by path below root (paths as remoteString holds them).
QHash<QString, QByteArray> parseDigestBatchOutput(const QByteArray &output);

} // namespace tarnwick

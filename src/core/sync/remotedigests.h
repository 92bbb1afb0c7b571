#pragma once

#include <libssh2.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace tarnwick {

// SHA-256 of many remote files over one exec channel each batch: the server runs
//   cd -- '<root>' && xargs -0 sha256sum -z --
// and reads the paths from standard input, NUL-separated, so no path passes through a shell
// (only the root, quoted once); `-z` ends each record with a NUL and leaves names unescaped.
// Blocking; call it on the thread that owns the session.
struct RemoteDigests {
    QHash<QString, QByteArray> digests;  // by path below root: the 32 bytes
    bool serverHasTool = true;           // false: no sha256sum (or none with -z), no xargs
    bool connectionBroken = false;
};
RemoteDigests remoteSha256Batch(LIBSSH2_SESSION *session, const QString &root, const QStringList &paths);

// The command a batch runs, and how its output reads back (paths as remoteString holds them).
QByteArray digestBatchCommand(const QString &root);
// The same digests as commands that name their files as arguments, each shell-quoted once,
// every command at most maxBytes long (one file per command where a name alone is longer):
//   cd -- '<root>' && exec sha256sum -z -- 'a' 'b' …
// They run over the connection's own exec channels, which take no standard input.
struct DigestCommand {
    QByteArray command;
    QStringList paths;  // the files it names, in order
};
QList<DigestCommand> digestCommandsFor(const QString &root, const QStringList &paths, qsizetype maxBytes);
QHash<QString, QByteArray> parseDigestBatchOutput(const QByteArray &output);

} // namespace tarnwick

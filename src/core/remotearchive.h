#pragma once

#include <libssh2.h>

#include <QString>

namespace tarnwick {

// POSIX shell single-quoting: 'text' with every ' written as '\''.
QString shellQuote(const QString &text);

// "zip -r " + shellQuote(archivePath) + " " + shellQuote(remoteDir)
QString zipCommand(const QString &remoteDir, const QString &archivePath);

// How running the archive command on the server went.
struct ArchiveResult {
    enum class Stage { Ok, ChannelFailed, ExecFailed, CommandFailed, NoSession };
    Stage stage = Stage::Ok;
    int exitStatus = 0;      // for CommandFailed
    QString lastErrorLine;   // last non-empty line the command wrote to standard error
};

// Runs zip on the server over an exec channel and waits for it to end.
// Blocking; call it on the connection's own thread.
ArchiveResult runArchiveCommand(LIBSSH2_SESSION *session, const QString &remoteDir,
                                const QString &archivePath);

} // namespace tarnwick

#pragma once

#include <libssh2.h>

#include <QString>

#include "connectiontypes.h"

namespace tarnwick {

// POSIX shell single-quoting: 'text' with every ' written as '\''.
QString shellQuote(const QString &text);

// "zip -r " + shellQuote(archivePath) + " " + shellQuote(remoteDir)
QString zipCommand(const QString &remoteDir, const QString &archivePath);

// Runs zip on the server over an exec channel and waits for it to end.
// Blocking; call it on the connection's own thread.
ArchiveResult runArchiveCommand(LIBSSH2_SESSION *session, const QString &remoteDir, const QString &archivePath);
// The same for a request; the result carries the request.
ArchiveResult runArchiveCommand(LIBSSH2_SESSION *session, const ArchiveRequest &request);

} // namespace tarnwick

#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QString>

#include "base/connectiontypes.h"
#include "base/shellquote.h"

namespace tarnwick {

// Keeps the last non-empty line of a stream seen in pieces, holding at most one line.
class LastLineKeeper
{
public:
    void add(const char *data, qsizetype size);
    QString lastLine();

private:
    static constexpr qsizetype maxLineLength = 4096;
    void finishLine();

    QByteArray m_current;
    QByteArray m_last;
};

// "zip -r " + shellQuote(archivePath) + " " + shellQuote(remoteDir)
QString zipCommand(const QString &remoteDir, const QString &archivePath);

// Runs zip on the server over an exec channel and waits for it to end.
// Blocking; call it on the connection's own thread.
ArchiveResult runArchiveCommand(LIBSSH2_SESSION *session, const QString &remoteDir, const QString &archivePath);
// Makes the archive the request asks for afresh: zip updates an archive that exists, which would
// keep entries the folder no longer holds, so an old one is removed first; and the folder is
// zipped under the server's canonical path, so "." and ".." never reach the entries' names.
ArchiveResult makeFreshArchive(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const ArchiveRequest &request);

} // namespace tarnwick

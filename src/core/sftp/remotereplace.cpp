#include "sftp/remotereplace.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "ssh/sshhandles.h"

namespace tarnwick {

namespace {

const char kBackupSuffix[] = ".tarnwick-old";

bool failWith(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, RemoteError *error)
{
    *error = lastRemoteError(session, sftp);
    stopWaitingOnBrokenConnection(session, error->code);
    return false;
}

} // namespace

bool remoteRename(LIBSSH2_SFTP *sftp, const QByteArray &from, const QByteArray &to)
{
    return libssh2_sftp_rename_ex(sftp, from.constData(), unsigned(from.size()), to.constData(),
                                  unsigned(to.size()),
                                  LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC
                                      | LIBSSH2_SFTP_RENAME_NATIVE) == 0;
}

bool remoteUnlink(LIBSSH2_SFTP *sftp, const QByteArray &path)
{
    return libssh2_sftp_unlink_ex(sftp, path.constData(), unsigned(path.size())) == 0;
}

QByteArray siblingName(const QString &remotePath, const char *suffix)
{
    const auto slash = remotePath.lastIndexOf(QLatin1Char('/'));
    QString name = remotePath.mid(slash + 1);
    if (remoteBytes(name).size() > 200)
        name.truncate(50);
    return remoteBytes(remotePath.left(slash + 1) + QLatin1Char('.') + name + QLatin1String(suffix));
}

bool replaceRemoteFile(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const QByteArray &source,
                       const QString &target, RemoteError *error)
{
    const QByteArray destination = remoteBytes(target);
#if LIBSSH2_VERSION_NUM >= 0x010b01
    if (libssh2_sftp_posix_rename_ex(sftp, source.constData(), size_t(source.size()), destination.constData(),
                                     size_t(destination.size())) == 0)
        return true;
#endif
    if (remoteRename(sftp, source, destination))
        return true;

    const QByteArray backup = siblingName(target, kBackupSuffix);
    remoteUnlink(sftp, backup); // a leftover from an interrupted run would block the rename
    if (!remoteRename(sftp, destination, backup))
        return failWith(sftp, session, error);
    if (!remoteRename(sftp, source, destination)) {
        failWith(sftp, session, error);
        if (!remoteRename(sftp, backup, destination))
            qCDebug(lcTransfer) << "Could not restore remote file:" << target << "from" << remoteString(backup);
        return false;
    }
    if (!remoteUnlink(sftp, backup))
        qCDebug(lcTransfer) << "Could not remove replaced remote file:" << remoteString(backup);
    return true;
}

} // namespace tarnwick

/*
 * Fills one RemoteFileState in stages, first from an SFTP stat, then from a digest; an early
 * return leaves the later fields as constructed.
 */
#include "transfer/remotefilestate.h"

#include "base/remotenames.h"
#include "ssh/sshhandles.h"
#include "transfer/contentproof.h"

namespace tarnwick {

RemoteFileState readRemoteFileState(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QByteArray &remotePath)
{
    RemoteFileState state;
    state.path = remoteString(remotePath);
    if (!session || !sftp) {
        state.connectionLost = true;
        return state;
    }
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_stat_ex(sftp, remotePath.constData(), unsigned(remotePath.size()), LIBSSH2_SFTP_STAT,
                             &attributes)
        != 0) {
        // A missing file and a refused stat look alike here; only a broken session is told apart.
        state.connectionLost = sessionIsBroken(session);
        return state;
    }
    // Without permission bits the type is unknown, so the entry counts as not regular and is not
    // hashed.
    const bool regular = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
                         && LIBSSH2_SFTP_S_ISREG(attributes.permissions);
    if (!regular)
        return state;
    state.found = true;
    // An unsent size becomes -1, as 0 is a real size.
    state.size = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.filesize) : -1;
    state.modified = (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? qint64(attributes.mtime) : -1;
    const RemoteSha256 digest = remoteSha256(session, remotePath, digestWaitLimitMs(state.size));
    state.sha256 = digest.digest;
    // The connection can break after the stat; found, size and modified then stay set.
    state.connectionLost = digest.connectionBroken;
    return state;
}

} // namespace tarnwick

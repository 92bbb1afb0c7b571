#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "sftp/remotedirectory.h"
#include "sftp/sftpchannel.h"

#include <QString>

namespace tarnwick {

// Lists remote folders with many READDIR requests in flight at once (and the STATs that tell
// where links lead), over an SFTP channel of its own that it keeps for the session's later
// listings. Where the server allows no second channel or SFTP subsystem, it lists through
// libssh2's reader (listRemoteDirectory) on the session's SFTP channel instead. Blocking;
// call it on the connection's own thread. Rows, names and the summary are as that reader's.
class PipelinedLister
{
public:
    RemoteListing list(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &path,
                       const ListingStream &stream = {});
    // Closes the channel; the next listing opens one again. Call before the session ends.
    void close();
    // True while it holds a channel of its own (after a listing that used one).
    bool hasOwnChannel() const { return m_channel.isOpen(); }

private:
    bool ensureChannel(LIBSSH2_SESSION *session);

    SftpChannel m_channel;
    bool m_channelRefused = false;  // this session allows none: list through libssh2
};

} // namespace tarnwick

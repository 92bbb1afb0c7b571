#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "sftp/remotedirectory.h"
#include "sftp/sftpchannel.h"

#include <QString>

#include <optional>
#include <string>

namespace tarnwick {

// Lists remote folders with many READDIR requests in flight at once (and the STATs that tell
// where links lead), over an SFTP channel of its own that it keeps for the session's later
// listings. Where the server allows no second channel or SFTP subsystem, it lists through
// libssh2's reader (listRemoteDirectory) on the session's SFTP channel instead. Blocking;
// call it on the connection's own thread. Rows, names and the summary are as that reader's.
//
// A listing whose stream asks it to pause (RemoteListing::paused) keeps its folder open: goOn()
// reads on from the row after the last one handed on, and the next list(), endPaused() or
// close() closes it. One listing at a time may be paused.
class PipelinedLister
{
public:
    RemoteListing list(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &path,
                       const ListingStream &stream = {});
    // Reads on the paused listing, into a summary that counts its rows from its start (its
    // limit too); one that says `left` when none is paused.
    RemoteListing goOn(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const ListingStream &stream = {});
    bool isPaused() const { return m_paused.has_value(); }
    // Ends the paused listing, if any: its folder is closed on the server.
    void endPaused();
    // Closes the channel; the next listing opens one again. Call before the session ends.
    void close();
    // True while it holds a channel of its own (after a listing that used one).
    bool hasOwnChannel() const { return m_channel.isOpen(); }

private:
    // The folder of a paused listing, open on the listing's channel or through libssh2.
    struct Paused {
        QString path;
        qsizetype entryCount = 0;
        std::string channelHandle;
        SftpHandlePtr handle;
    };

    bool ensureChannel(LIBSSH2_SESSION *session);
    RemoteListing listThroughLibssh2(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &path,
                                     const ListingStream &stream);
    void keepIfPaused(const RemoteListing &listing, const std::string &handle);
    RemoteListing finishOnChannel(RemoteListing &listing, bool channelKept);

    SftpChannel m_channel;
    bool m_channelRefused = false;  // this session allows none: list through libssh2
    std::optional<Paused> m_paused;
};

} // namespace tarnwick

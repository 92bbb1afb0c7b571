#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "base/connectiontypes.h"
#include "sftp/findcommand.h"
#include "sftp/remotedirectory.h"
#include "ssh/sshhandles.h"

#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <vector>

namespace tarnwick {

// One search on the server, run in steps that each take a moment, so that the connection's
// other requests go on between them: the server's find over an exec channel, its output read
// without waiting as it comes; or, where the server runs no commands (or has no GNU find), a
// walk of the tree over SFTP, one folder a step, matching names as find would.
class RemoteFind
{
public:
    // How the walk lists one folder: the session's listing code, rows kept in the listing.
    using Lister = std::function<RemoteListing(const QString &folder, const ListingStream &stream)>;
    // When the next step should run: at once (there was something to do), a little later (the
    // command has said nothing new), or never (the result is ready).
    enum class Next { Now, Soon, Done };

    // `cancelled` is asked during a long step (a large folder's listing); cancel() ends the search.
    RemoteFind(FindRequest request, Lister lister, std::function<bool()> cancelled);
    ~RemoteFind();
    RemoteFind(const RemoteFind &) = delete;
    RemoteFind &operator=(const RemoteFind &) = delete;

    // One step; the results it found are appended to `rows`. The session is in blocking mode
    // between steps. Blocking only for as long as starting a command or listing one folder takes.
    Next step(LIBSSH2_SESSION *session, QList<RemoteEntry> *rows);
    // Ends the search now: the command's processes are killed on the server and its channel is
    // closed (or the walk stops). The result says cancelled.
    void cancel(LIBSSH2_SESSION *session);
    // The session ends under the search: as cancel(), but the result says so.
    void endWithSession(LIBSSH2_SESSION *session);
    const FindResult &result() const { return m_result; }
    bool isOver() const { return m_phase == Phase::Done; }

private:
    enum class Phase { Start, Command, Walk, Done };

    Next start(LIBSSH2_SESSION *session);
    Next readCommand(LIBSSH2_SESSION *session, QList<RemoteEntry> *rows);
    Next commandEnded(LIBSSH2_SESSION *session);
    Next walkOneFolder(QList<RemoteEntry> *rows);
    Next fallBackToWalk(FindResult::Fallback reason);
    void takeResults(QList<RemoteEntry> *rows);
    void stopCommand(LIBSSH2_SESSION *session);
    void readErrors();
    Next finish();

    FindRequest m_request;
    Lister m_lister;
    std::function<bool()> m_cancelled;
    Phase m_phase = Phase::Start;
    FindResult m_result;

    // The command.
    ChannelPtr m_channel;
    FindOutput m_output;
    QElapsedTimer m_sinceStart;
    QByteArray m_errorLine;  // standard error's line being read

    // The walk: folders still to list (the last first, as a stack) and the names it takes.
    std::vector<QString> m_folders;
    bool m_walkBegun = false;
    QRegularExpression m_names;
};

} // namespace tarnwick

#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "sftp/remotedirectory.h"
#include "sftp/sftpsession.h"
#include "ssh/operation.h"

#include <QString>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace tarnwick {

// libssh2's form of the attributes a reply carried (the flag bits are the same).
LIBSSH2_SFTP_ATTRIBUTES libssh2Attributes(const sftpwire::Attributes &wire);

// One listing of a remote folder as an operation on the session's shared SFTP session: OPENDIR,
// many READDIRs in flight until the end of the folder, a STAT for each link, then CLOSE, each
// reply taken as it comes, so other operations of the session go on meanwhile. Rows leave in the
// order the server sent them through the stream's batches (a link's row waits for the answer
// about its target); no further READDIR goes out while the receiver has no room and holds many
// rows already, and the listing parks until it has room again (OperationDriver::wake()).
//
// A cancel leaves the listing (`left`). pause() stops reading ahead: the names of the READDIRs
// in flight are still taken, and the folder stays open (its handle is pausedHandle()), so that
// another ListingOperation made with that handle reads on from the row after the last one.
class ListingOperation : public Operation
{
public:
    // With `openHandle`, the folder is open already (a paused listing goes on) and
    // `entriesSoFar` rows were read in its earlier turns.
    ListingOperation(LIBSSH2_SESSION *session, SftpSession &sftp, const QString &path, ListingStream stream,
                     std::string openHandle = {}, qsizetype entriesSoFar = 0);
    ~ListingOperation() override;

    OperationStep step() override;
    void endLost() override;
    void pause() { m_pauseAsked = true; }

    const RemoteListing &result() const { return m_listing; }
    RemoteListing &result() { return m_listing; }
    // The folder's handle on the server, open while the listing is paused.
    const std::string &pausedHandle() const { return m_handle; }
    // The SFTP session broke (or never opened) before the folder was opened: nothing was read,
    // so the listing may be tried again on a fresh SFTP session or another way.
    bool endedBeforeOpening() const { return m_endedBeforeOpening; }

private:
    enum class Stage { Starting, Opening, Reading, Done };
    enum class Kind { Readdir, Stat };
    struct Request {
        Kind kind = Kind::Readdir;
        quint64 row = 0;  // Stat: the row of the link
    };
    struct Row {
        RemoteEntry entry;
        bool awaitingTarget = false;
    };
    struct Link {
        quint64 row = 0;
        QByteArray path;
    };

    OperationStep start();
    OperationStep read();
    void send(std::uint32_t id, std::string_view packet, Kind kind, quint64 row = 0);
    void onOpened(const sftpwire::Reply &reply);
    void onReply(std::uint32_t id, const sftpwire::Reply &reply);
    void answerReaddir(const sftpwire::Reply &reply);
    void answerStat(const sftpwire::Reply &reply, quint64 row);
    bool lostSession(const sftpwire::Reply &reply) const;
    void takeName(const sftpwire::NameEntry &name);
    void addRow(Row &&row);
    bool askAboutLinks();
    bool keepReaddirsInFlight();
    bool roomForMoreRows() const;
    bool waitingForAnswers() const;
    void stopReading();
    void leave();
    void releaseReadyRows();
    void releaseAllRows();
    void failWithSession();
    void failWith(SftpWireFault fault);
    OperationStep finish();

    LIBSSH2_SESSION *m_session;
    SftpSession &m_sftp;
    const QByteArray m_directory;
    const ListingStream m_stream;
    RemoteListing m_listing;
    BatchSender m_batches;
    // Handlers hold it weakly: a reply that comes after the operation ended finds it gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    Stage m_stage = Stage::Starting;
    std::string m_handle;
    std::uint32_t m_openId = 0;
    std::unordered_map<std::uint32_t, Request> m_inFlight;
    int m_readdirsInFlight = 0;
    int m_readdirWindow;
    int m_statsInFlight = 0;
    bool m_moreToRead = true;  // false after the end of the folder, the limit, an error, leaving, a pause
    bool m_wantNames = true;   // false after the limit, an error, leaving
    bool m_pausing = false;    // paused before the folder ended: the READDIRs in flight still count
    bool m_pauseAsked = false;
    bool m_failed = false;     // the SFTP session broke under the listing
    bool m_answered = false;   // a reply came since the last step
    bool m_endedBeforeOpening = false;
    qsizetype m_accepted = 0;  // rows taken, released or waiting
    std::deque<Row> m_rows;    // rows held back behind a link's row
    quint64 m_firstRow = 0;    // the number of m_rows.front()
    std::deque<Link> m_links;  // links to ask about
};

} // namespace tarnwick

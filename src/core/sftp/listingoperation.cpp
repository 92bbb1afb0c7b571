#include "sftp/listingoperation.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"

#include <algorithm>

namespace tarnwick {

namespace {

// READDIRs in flight: a few at first, so a small folder costs the server little, then one more
// for every NAME that comes back, up to 32 (OpenSSH sends at most 100 names per NAME, so 32 in
// flight carry 3,200 names per round trip).
constexpr int kFirstReaddirs = 2;
constexpr int kMostReaddirs = 32;
// STATs in flight for the links of a folder, and the links that may wait for one before no
// further READDIR is sent (so a folder full of links does not pile up unreleased rows).
constexpr int kMostStatsInFlight = 64;
constexpr std::size_t kMostWaitingLinks = 4096;

} // namespace

LIBSSH2_SFTP_ATTRIBUTES libssh2Attributes(const sftpwire::Attributes &wire)
{
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = wire.flags;
    attrs.filesize = wire.size;
    attrs.uid = wire.uid;
    attrs.gid = wire.gid;
    attrs.permissions = wire.permissions;
    attrs.atime = wire.atime;
    attrs.mtime = wire.mtime;
    return attrs;
}

ListingOperation::ListingOperation(LIBSSH2_SESSION *session, SftpSession &sftp, const QString &path,
                                   ListingStream stream, std::string openHandle, qsizetype entriesSoFar)
    : m_session(session), m_sftp(sftp), m_directory(remoteBytes(path)), m_stream(std::move(stream)),
      m_batches(m_stream), m_handle(std::move(openHandle)), m_readdirWindow(kFirstReaddirs),
      m_accepted(entriesSoFar)
{
    m_listing.path = path;
    m_listing.entryCount = entriesSoFar;
}

ListingOperation::~ListingOperation()
{
    // Replies still to come are dropped by the session.
    for (const auto &inFlight : m_inFlight)
        m_sftp.forget(inFlight.first);
    if (m_openId != 0)
        m_sftp.forget(m_openId);
}

OperationStep ListingOperation::step()
{
    if (m_stage == Stage::Done)
        return OperationStep::Finished;
    const bool leaving = cancelled() || (m_stream.shouldLeave && m_stream.shouldLeave());
    if (leaving && !m_listing.left)
        leave();
    if (m_stage == Stage::Starting)
        return start();
    // Left while the folder opens: its handle is still awaited, so that it is closed.
    if (m_stage == Stage::Opening)
        return OperationStep::Waiting;
    return read();
}

OperationStep ListingOperation::start()
{
    if (m_listing.left)
        return finish();
    if (m_sftp.state() == SftpSession::State::Opening)
        return OperationStep::Waiting;  // its keeper carries the opening on
    if (!m_sftp.isReady()) {
        m_endedBeforeOpening = true;
        m_listing.openError = m_sftp.fault() != SftpWireFault::None && m_sftp.fault() != SftpWireFault::ChannelEnded
                                  ? LIBSSH2_FX_BAD_MESSAGE
                                  : LIBSSH2_FX_CONNECTION_LOST;
        return finish();
    }
    if (!m_handle.empty()) {
        m_listing.opened = true;
        m_stage = Stage::Reading;
        return read();
    }
    m_openId = m_sftp.nextId();
    std::weak_ptr<int> alive = m_alive;
    m_sftp.send(m_openId, sftpwire::encodeOpendir(m_openId, std::string_view(m_directory.constData(), m_directory.size())),
                [this, alive](const sftpwire::Reply &reply) {
                    if (alive.lock())
                        onOpened(reply);
                });
    m_stage = Stage::Opening;
    return OperationStep::Moved;
}

void ListingOperation::onOpened(const sftpwire::Reply &reply)
{
    m_openId = 0;
    m_answered = true;
    if (lostSession(reply)) {
        const bool garbled = m_sftp.fault() != SftpWireFault::None && m_sftp.fault() != SftpWireFault::ChannelEnded;
        m_listing.openError = garbled ? LIBSSH2_FX_BAD_MESSAGE : LIBSSH2_FX_CONNECTION_LOST;
        m_endedBeforeOpening = !garbled;
        m_failed = true;
        m_stage = Stage::Reading;  // ends at its next step
        m_moreToRead = false;
        m_wantNames = false;
        return;
    }
    if (reply.type == sftpwire::PacketType::Status || reply.type != sftpwire::PacketType::Handle) {
        // A STATUS that says OK opens nothing either: there is no handle to read.
        const bool status = reply.type == sftpwire::PacketType::Status;
        m_listing.openError = status && reply.status != sftpwire::kStatusOk ? reply.status : LIBSSH2_FX_BAD_MESSAGE;
        m_stage = Stage::Reading;
        m_moreToRead = false;
        m_wantNames = false;
        return;
    }
    m_handle = std::string(reply.handle);
    m_listing.opened = true;
    m_stage = Stage::Reading;
    qCDebug(lcBrowse) << "Listing remote files in:" << m_listing.path;
}

OperationStep ListingOperation::read()
{
    if (m_moreToRead && m_pauseAsked) {
        // No further READDIR; the names of those in flight are still taken, so that the folder's
        // handle stands right after the last row handed on.
        m_moreToRead = false;
        m_pausing = true;
    }
    if (m_failed || !waitingForAnswers())
        return finish();
    bool moved = m_answered;
    m_answered = false;
    moved = askAboutLinks() || moved;
    moved = keepReaddirsInFlight() || moved;
    if (moved)
        return OperationStep::Moved;
    if (!m_inFlight.empty())
        return OperationStep::Waiting;
    return OperationStep::Parked;  // only room for rows is awaited
}

void ListingOperation::send(std::uint32_t id, std::string_view packet, Kind kind, quint64 row)
{
    m_inFlight[id] = Request{kind, row};
    std::weak_ptr<int> alive = m_alive;
    m_sftp.send(id, packet, [this, alive, id](const sftpwire::Reply &reply) {
        if (alive.lock())
            onReply(id, reply);
    });
}

void ListingOperation::onReply(std::uint32_t id, const sftpwire::Reply &reply)
{
    const auto found = m_inFlight.find(id);
    if (found == m_inFlight.end())
        return;
    const Request answered = found->second;
    m_inFlight.erase(found);
    m_answered = true;
    if (m_failed)
        return;
    if (cancelled() && !m_listing.left)
        leave();
    if (lostSession(reply)) {
        failWithSession();
        return;
    }
    if (answered.kind == Kind::Readdir)
        answerReaddir(reply);
    else
        answerStat(reply, answered.row);
}

// The session's own answer for a request it could not carry.
bool ListingOperation::lostSession(const sftpwire::Reply &reply) const
{
    return reply.type == sftpwire::PacketType::Status && reply.status == sftpwire::kStatusConnectionLost
           && m_sftp.state() != SftpSession::State::Ready;
}

void ListingOperation::answerReaddir(const sftpwire::Reply &reply)
{
    --m_readdirsInFlight;
    if (reply.type == sftpwire::PacketType::Name) {
        if (m_wantNames) {
            for (const sftpwire::NameEntry &name : reply.names) {
                if (cancelled() && !m_listing.left)
                    leave();
                if (!m_wantNames)
                    break;
                takeName(name);
            }
        }
        m_readdirWindow = std::min(m_readdirWindow + 1, kMostReaddirs);
        return;
    }
    if (reply.type != sftpwire::PacketType::Status) {
        failWith(SftpWireFault::UnexpectedReply);
        return;
    }
    // Once the folder has ended, the READDIRs behind it end too (or find the handle closed).
    if (!m_moreToRead && !m_pausing)
        return;
    if (reply.status == sftpwire::kStatusEof) {
        m_moreToRead = false;
        m_pausing = false;  // the folder ended while pausing: nothing is left to read on
        return;
    }
    m_listing.incompleteError = listingStoppedPartWayText(listingErrorStatusText(), LIBSSH2_ERROR_SFTP_PROTOCOL,
                                                          reply.status);
    stopReading();
}

void ListingOperation::answerStat(const sftpwire::Reply &reply, quint64 row)
{
    --m_statsInFlight;
    if (reply.type != sftpwire::PacketType::Attrs && reply.type != sftpwire::PacketType::Status) {
        failWith(SftpWireFault::UnexpectedReply);
        return;
    }
    if (row < m_firstRow || row - m_firstRow >= quint64(m_rows.size()))
        return;  // its row was given up with the listing
    Row &waiting = m_rows[std::size_t(row - m_firstRow)];
    // A link is shown as what it leads to; a dangling one (a STATUS) stays a plain row.
    waiting.entry.isDirectory = reply.type == sftpwire::PacketType::Attrs
                                && hasFileType(libssh2Attributes(reply.attributes), LIBSSH2_SFTP_S_IFDIR);
    waiting.awaitingTarget = false;
    releaseReadyRows();
}

void ListingOperation::takeName(const sftpwire::NameEntry &name)
{
    if (name.name.empty()) {
        qCDebug(lcBrowse) << "Skipped an entry with an empty name in" << remoteString(m_directory);
        return;
    }
    if (m_accepted >= m_stream.limit) {
        m_listing.limitReached = true;
        stopReading();
        return;
    }
    const QByteArray bytes(name.name.data(), qsizetype(name.name.size()));
    Row row{listedEntry(m_directory, bytes, libssh2Attributes(name.attributes)), false};
    ++m_accepted;
    if (row.entry.isLink) {
        row.awaitingTarget = true;
        m_links.push_back({m_firstRow + quint64(m_rows.size()), childPath(m_directory, bytes)});
    }
    addRow(std::move(row));
}

void ListingOperation::addRow(Row &&row)
{
    if (!row.awaitingTarget && m_rows.empty()) {
        m_batches.add(std::move(row.entry), m_listing);
        ++m_firstRow;
        return;
    }
    m_rows.push_back(std::move(row));
}

bool ListingOperation::askAboutLinks()
{
    bool asked = false;
    while (m_statsInFlight < kMostStatsInFlight && !m_links.empty()) {
        const Link &link = m_links.front();
        const std::uint32_t id = m_sftp.nextId();
        send(id, sftpwire::encodeStat(id, std::string_view(link.path.constData(), link.path.size())), Kind::Stat,
             link.row);
        ++m_statsInFlight;
        m_links.pop_front();
        asked = true;
    }
    return asked;
}

bool ListingOperation::keepReaddirsInFlight()
{
    bool asked = false;
    while (m_moreToRead && m_readdirsInFlight < m_readdirWindow && m_links.size() < kMostWaitingLinks
           && roomForMoreRows()) {
        const std::uint32_t id = m_sftp.nextId();
        send(id, sftpwire::encodeReaddir(id, m_handle), Kind::Readdir);
        ++m_readdirsInFlight;
        asked = true;
    }
    return asked;
}

// While the receiver is busy with earlier batches the rows read pile up in the next one; past
// half its bound, reading waits for the receiver.
bool ListingOperation::roomForMoreRows() const
{
    return !m_stream.hasRoom || m_stream.hasRoom() || !m_batches.holdsMany();
}

bool ListingOperation::waitingForAnswers() const
{
    // After the end of the folder, READDIRs still in flight may carry names of a server that
    // answers out of order; after the limit or an error their names are not wanted.
    return m_moreToRead || m_statsInFlight > 0 || !m_links.empty() || (m_wantNames && m_readdirsInFlight > 0);
}

// The limit or an error: no further names; the rows so far still wait for their links.
void ListingOperation::stopReading()
{
    m_moreToRead = false;
    m_wantNames = false;
    m_pausing = false;
}

// The listing was left: nothing more is wanted, not even the rows held back.
void ListingOperation::leave()
{
    stopReading();
    m_listing.left = true;
    m_links.clear();
    m_firstRow += quint64(m_rows.size());
    m_rows.clear();
}

void ListingOperation::releaseReadyRows()
{
    while (!m_rows.empty() && !m_rows.front().awaitingTarget) {
        m_batches.add(std::move(m_rows.front().entry), m_listing);
        m_rows.pop_front();
        ++m_firstRow;
    }
}

// After a failure, rows whose link was not resolved are shown as plain rows, like a link
// that leads nowhere.
void ListingOperation::releaseAllRows()
{
    for (Row &row : m_rows)
        row.awaitingTarget = false;
    releaseReadyRows();
}

void ListingOperation::failWithSession()
{
    const SftpWireFault fault = m_sftp.fault();
    if (fault == SftpWireFault::None) {
        m_listing.incompleteError = listingStoppedPartWayText(lastSessionError(m_session), m_sftp.libssh2Error(),
                                                              LIBSSH2_FX_CONNECTION_LOST);
    } else if (fault == SftpWireFault::ChannelEnded) {
        m_listing.incompleteError = listingStoppedPartWayText(sftpWireFaultText(fault), LIBSSH2_ERROR_CHANNEL_CLOSED,
                                                              LIBSSH2_FX_CONNECTION_LOST);
    } else {
        failWith(fault);
        return;
    }
    m_failed = true;
    stopReading();
    qCDebug(lcBrowse) << "The listing's SFTP session failed:" << m_listing.incompleteError;
}

void ListingOperation::failWith(SftpWireFault fault)
{
    m_listing.incompleteError = listingStoppedPartWayText(sftpWireFaultText(fault), LIBSSH2_ERROR_SFTP_PROTOCOL,
                                                          LIBSSH2_FX_BAD_MESSAGE);
    m_failed = true;
    stopReading();
    qCDebug(lcBrowse) << "The listing failed:" << m_listing.incompleteError;
}

OperationStep ListingOperation::finish()
{
    m_stage = Stage::Done;
    if (m_failed)
        releaseAllRows();
    else
        releaseReadyRows();
    m_batches.flush();
    if (m_pausing && !m_failed && !m_listing.left) {
        m_listing.paused = true;
        return OperationStep::Finished;  // nothing is in flight: every READDIR was answered
    }
    // CLOSE goes out without waiting for its answer, and the answers to whatever else is still
    // in flight are dropped when they come.
    if (!m_handle.empty() && m_sftp.isReady()) {
        const std::uint32_t closeId = m_sftp.nextId();
        m_sftp.send(closeId, sftpwire::encodeClose(closeId, m_handle), {});
    }
    m_handle.clear();
    return OperationStep::Finished;
}

void ListingOperation::endLost()
{
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    if (!m_listing.opened) {
        m_listing.openError = LIBSSH2_FX_CONNECTION_LOST;
    } else if (!m_listing.left && m_listing.incompleteError.isEmpty() && waitingForAnswers()) {
        m_listing.incompleteError = listingStoppedPartWayText(lastSessionError(m_session), LIBSSH2_ERROR_SOCKET_RECV,
                                                              LIBSSH2_FX_CONNECTION_LOST);
    }
    m_listing.connectionLost = true;
    m_listing.paused = false;
    releaseAllRows();
    m_batches.flush();
    m_handle.clear();
}

} // namespace tarnwick

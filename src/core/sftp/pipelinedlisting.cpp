#include "sftp/pipelinedlisting.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "sftp/listingoperation.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace tarnwick {

namespace {

// READDIRs in flight: a few at first, so a small folder costs the server little, then one more
// for every NAME that comes back, up to as many as sshfs keeps (OpenSSH sends at most 100 names
// per NAME, so 32 in flight carry 3,200 names per round trip).
constexpr int kFirstReaddirs = 2;
constexpr int kMostReaddirs = 32;
// STATs in flight for the links of a folder, and the links that may wait for one before no
// further READDIR is sent (so a folder full of links does not pile up unreleased rows).
constexpr int kMostStatsInFlight = 64;
constexpr std::size_t kMostWaitingLinks = 4096;

// One listing on the channel: OPENDIR, READDIRs kept in flight until the end of the folder,
// a STAT for each link, then CLOSE. Rows leave in the order the server sent them; a link's row
// waits for the answer about its target. Requests still unanswered when it ends are left to
// the channel, which drops their answers later. A pause sends no further READDIR, takes the
// answers of those in flight and keeps the folder's handle, to be read on by a later read.
class PipelinedRead
{
public:
    enum class Outcome { ChannelKept, ChannelBroken, ChannelBrokenBeforeOpening };

    // With a handle, the folder is open already (a paused listing goes on) and is not opened again.
    PipelinedRead(SftpChannel &channel, LIBSSH2_SESSION *session, const QByteArray &directory,
                  const ListingStream &stream, RemoteListing &listing, std::string openHandle = {})
        : m_channel(channel), m_session(session), m_directory(directory), m_stream(stream), m_listing(listing),
          m_batches(stream), m_handle(std::move(openHandle)), m_accepted(listing.entryCount)
    {
    }

    Outcome run();
    // The folder's handle on the server, which a paused read leaves open.
    const std::string &handle() const { return m_handle; }

private:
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

    Outcome openFolder();
    bool waitingForAnswers() const;
    bool exchange();
    bool answer(const sftpwire::Reply &reply);
    bool answerReaddir(const sftpwire::Reply &reply);
    bool answerStat(const sftpwire::Reply &reply, quint64 row);
    void takeNames(const std::vector<sftpwire::NameEntry> &names);
    bool takeName(const sftpwire::NameEntry &name);
    void addRow(Row &&row);
    void askAboutLinks();
    void keepReaddirsInFlight();
    std::uint32_t request(Kind kind, quint64 row = 0);
    void stopReading();
    void pause();
    void leave();
    void releaseReadyRows();
    void releaseAllRows();
    bool fail(SftpWireFault fault);
    Outcome finish(bool channelKept);

    SftpChannel &m_channel;
    LIBSSH2_SESSION *m_session;
    const QByteArray m_directory;
    const ListingStream &m_stream;
    RemoteListing &m_listing;
    BatchSender m_batches;

    std::string m_handle;
    std::string m_outgoing;  // requests to send before the next wait
    std::unordered_map<std::uint32_t, Request> m_inFlight;
    int m_readdirsInFlight = 0;
    int m_readdirWindow = kFirstReaddirs;
    int m_statsInFlight = 0;
    bool m_moreToRead = true;  // false after the end of the folder, the limit, an error, leaving, a pause
    bool m_wantNames = true;   // false after the limit, an error, leaving
    bool m_pausing = false;    // paused before the folder ended: the READDIRs in flight still count
    bool m_left = false;
    qsizetype m_accepted = 0;  // rows taken, released or waiting
    std::deque<Row> m_rows;    // rows held back behind a link's row
    quint64 m_firstRow = 0;    // the number of m_rows.front()
    std::deque<Link> m_links;  // links to ask about
};

PipelinedRead::Outcome PipelinedRead::run()
{
    if (m_handle.empty()) {
        const Outcome opened = openFolder();
        if (!m_listing.opened)
            return opened;
    } else {
        m_listing.opened = true;
    }
    keepReaddirsInFlight();
    while (!m_left && waitingForAnswers()) {
        if (!exchange())
            return finish(false);
        if (m_moreToRead && m_stream.shouldLeave && m_stream.shouldLeave())
            leave();
        else if (m_moreToRead && m_stream.shouldPause && m_stream.shouldPause())
            pause();
    }
    return finish(true);
}

PipelinedRead::Outcome PipelinedRead::openFolder()
{
    const std::uint32_t id = m_channel.nextRequestId();
    sftpwire::Reply reply;
    if (!m_channel.send(sftpwire::encodeOpendir(id, std::string_view(m_directory.constData(), m_directory.size())))
        || !m_channel.receive(reply)) {
        const bool garbled = m_channel.fault() != SftpWireFault::None && m_channel.fault() != SftpWireFault::ChannelEnded;
        m_listing.openError = garbled ? LIBSSH2_FX_BAD_MESSAGE : LIBSSH2_FX_CONNECTION_LOST;
        return garbled ? Outcome::ChannelBroken : Outcome::ChannelBrokenBeforeOpening;
    }
    if (reply.id != id || (reply.type != sftpwire::PacketType::Handle && reply.type != sftpwire::PacketType::Status)) {
        m_listing.openError = LIBSSH2_FX_BAD_MESSAGE;
        return Outcome::ChannelBroken;
    }
    if (reply.type == sftpwire::PacketType::Status) {
        // A STATUS that says OK opens nothing either: there is no handle to read.
        m_listing.openError = reply.status == sftpwire::kStatusOk ? LIBSSH2_FX_BAD_MESSAGE : reply.status;
        return Outcome::ChannelKept;
    }
    m_handle = std::string(reply.handle);
    m_listing.opened = true;
    qCDebug(lcBrowse) << "Listing remote files in:" << m_listing.path;
    return Outcome::ChannelKept;
}

bool PipelinedRead::waitingForAnswers() const
{
    // After the end of the folder, READDIRs still in flight may carry names of a server that
    // answers out of order; after the limit or an error their names are not wanted.
    return m_moreToRead || m_statsInFlight > 0 || !m_links.empty() || (m_wantNames && m_readdirsInFlight > 0);
}

bool PipelinedRead::exchange()
{
    if (!m_outgoing.empty()) {
        if (!m_channel.send(m_outgoing))
            return fail(SftpWireFault::None);
        m_outgoing.clear();
    }
    sftpwire::Reply reply;
    if (!m_channel.receive(reply))
        return fail(m_channel.fault());
    if (!answer(reply))
        return false;
    askAboutLinks();
    keepReaddirsInFlight();
    return true;
}

bool PipelinedRead::answer(const sftpwire::Reply &reply)
{
    const auto found = m_inFlight.find(reply.id);
    if (found == m_inFlight.end())
        return fail(SftpWireFault::UnknownRequest);
    const Request answered = found->second;
    m_inFlight.erase(found);
    if (answered.kind == Kind::Readdir)
        return answerReaddir(reply);
    return answerStat(reply, answered.row);
}

bool PipelinedRead::answerReaddir(const sftpwire::Reply &reply)
{
    --m_readdirsInFlight;
    if (reply.type == sftpwire::PacketType::Name) {
        if (m_wantNames)
            takeNames(reply.names);
        m_readdirWindow = std::min(m_readdirWindow + 1, kMostReaddirs);
        return true;
    }
    if (reply.type != sftpwire::PacketType::Status)
        return fail(SftpWireFault::UnexpectedReply);
    // Once the folder has ended, the READDIRs behind it end too (or find the handle closed).
    if (!m_moreToRead && !m_pausing)
        return true;
    if (reply.status == sftpwire::kStatusEof) {
        m_moreToRead = false;
        m_pausing = false;  // the folder ended while pausing: nothing is left to read on
        return true;
    }
    m_listing.incompleteError = listingStoppedPartWayText(listingErrorStatusText(), LIBSSH2_ERROR_SFTP_PROTOCOL,
                                                          reply.status);
    stopReading();
    return true;
}

bool PipelinedRead::answerStat(const sftpwire::Reply &reply, quint64 row)
{
    --m_statsInFlight;
    if (reply.type != sftpwire::PacketType::Attrs && reply.type != sftpwire::PacketType::Status)
        return fail(SftpWireFault::UnexpectedReply);
    if (row < m_firstRow || row - m_firstRow >= quint64(m_rows.size()))
        return true;  // its row was given up with the listing
    Row &waiting = m_rows[std::size_t(row - m_firstRow)];
    // A link is shown as what it leads to; a dangling one (a STATUS) stays a plain row.
    waiting.entry.isDirectory = reply.type == sftpwire::PacketType::Attrs
                                && hasFileType(libssh2Attributes(reply.attributes), LIBSSH2_SFTP_S_IFDIR);
    waiting.awaitingTarget = false;
    releaseReadyRows();
    return true;
}

void PipelinedRead::takeNames(const std::vector<sftpwire::NameEntry> &names)
{
    for (const sftpwire::NameEntry &name : names) {
        if (!takeName(name))
            return;
    }
}

bool PipelinedRead::takeName(const sftpwire::NameEntry &name)
{
    if (m_stream.shouldLeave && m_stream.shouldLeave()) {
        leave();
        return false;
    }
    if (name.name.empty()) {
        qCDebug(lcBrowse) << "Skipped an entry with an empty name in" << remoteString(m_directory);
        return true;
    }
    if (m_accepted >= m_stream.limit) {
        m_listing.limitReached = true;
        stopReading();
        return false;
    }
    const QByteArray bytes(name.name.data(), qsizetype(name.name.size()));
    Row row{listedEntry(m_directory, bytes, libssh2Attributes(name.attributes)), false};
    ++m_accepted;
    if (row.entry.isLink) {
        row.awaitingTarget = true;
        m_links.push_back({m_firstRow + quint64(m_rows.size()), childPath(m_directory, bytes)});
    }
    addRow(std::move(row));
    return true;
}

void PipelinedRead::addRow(Row &&row)
{
    if (!row.awaitingTarget && m_rows.empty()) {
        m_batches.add(std::move(row.entry), m_listing);
        ++m_firstRow;
        return;
    }
    m_rows.push_back(std::move(row));
}

void PipelinedRead::askAboutLinks()
{
    while (m_statsInFlight < kMostStatsInFlight && !m_links.empty()) {
        const Link &link = m_links.front();
        const std::uint32_t id = request(Kind::Stat, link.row);
        m_outgoing += sftpwire::encodeStat(id, std::string_view(link.path.constData(), link.path.size()));
        ++m_statsInFlight;
        m_links.pop_front();
    }
}

void PipelinedRead::keepReaddirsInFlight()
{
    while (m_moreToRead && m_readdirsInFlight < m_readdirWindow && m_links.size() < kMostWaitingLinks) {
        m_outgoing += sftpwire::encodeReaddir(request(Kind::Readdir), m_handle);
        ++m_readdirsInFlight;
    }
}

std::uint32_t PipelinedRead::request(Kind kind, quint64 row)
{
    const std::uint32_t id = m_channel.nextRequestId();
    m_inFlight[id] = Request{kind, row};
    return id;
}

// The limit or an error: no further names; the rows so far still wait for their links.
void PipelinedRead::stopReading()
{
    m_moreToRead = false;
    m_wantNames = false;
    m_pausing = false;
}

// No further READDIR; the names of those in flight are still taken, so that the folder's
// handle stands right after the last row handed on.
void PipelinedRead::pause()
{
    m_moreToRead = false;
    m_pausing = true;
}

// The listing was left: nothing more is wanted, not even the rows held back.
void PipelinedRead::leave()
{
    stopReading();
    m_left = true;
    m_listing.left = true;
    m_links.clear();
    m_firstRow += quint64(m_rows.size());
    m_rows.clear();
}

void PipelinedRead::releaseReadyRows()
{
    while (!m_rows.empty() && !m_rows.front().awaitingTarget) {
        m_batches.add(std::move(m_rows.front().entry), m_listing);
        m_rows.pop_front();
        ++m_firstRow;
    }
}

// After a failure, rows whose link was not resolved are shown as plain rows, like a link
// that leads nowhere.
void PipelinedRead::releaseAllRows()
{
    for (Row &row : m_rows)
        row.awaitingTarget = false;
    releaseReadyRows();
}

bool PipelinedRead::fail(SftpWireFault fault)
{
    if (fault == SftpWireFault::None) {
        m_listing.incompleteError = listingStoppedPartWayText(lastSessionError(m_session), m_channel.libssh2Error(),
                                                              LIBSSH2_FX_CONNECTION_LOST);
    } else if (fault == SftpWireFault::ChannelEnded) {
        m_listing.incompleteError = listingStoppedPartWayText(sftpWireFaultText(fault), LIBSSH2_ERROR_CHANNEL_CLOSED,
                                                              LIBSSH2_FX_CONNECTION_LOST);
    } else {
        m_listing.incompleteError = listingStoppedPartWayText(sftpWireFaultText(fault), LIBSSH2_ERROR_SFTP_PROTOCOL,
                                                              LIBSSH2_FX_BAD_MESSAGE);
    }
    qCDebug(lcBrowse) << "The listing channel failed:" << m_listing.incompleteError;
    return false;
}

PipelinedRead::Outcome PipelinedRead::finish(bool channelKept)
{
    if (channelKept)
        releaseReadyRows();
    else
        releaseAllRows();
    m_batches.flush();
    if (!channelKept)
        return Outcome::ChannelBroken;
    if (m_pausing) {
        m_listing.paused = true;
        return Outcome::ChannelKept;  // nothing is in flight: every READDIR was answered
    }
    // CLOSE goes out without waiting for its answer; the channel drops it, and the answers to
    // whatever else is still in flight, when they come.
    for (const auto &inFlight : m_inFlight)
        m_channel.ignoreAnswerTo(inFlight.first);
    const std::uint32_t closeId = m_channel.nextRequestId();
    m_channel.ignoreAnswerTo(closeId);
    m_outgoing += sftpwire::encodeClose(closeId, m_handle);
    return m_channel.send(m_outgoing) ? Outcome::ChannelKept : Outcome::ChannelBroken;
}

} // namespace

RemoteListing PipelinedLister::list(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &path,
                                    const ListingStream &stream)
{
    endPaused();
    const bool reused = m_channel.isOpen();
    if (!ensureChannel(session))
        return listThroughLibssh2(session, sftp, path, stream);
    RemoteListing listing;
    listing.path = path;
    const QByteArray directory = remoteBytes(path);
    PipelinedRead read(m_channel, session, directory, stream, listing);
    PipelinedRead::Outcome outcome = read.run();
    // A kept channel may have been closed by the server meanwhile (an idle channel's timeout,
    // for one): nothing was read yet, so a fresh channel tries again once.
    if (outcome == PipelinedRead::Outcome::ChannelBrokenBeforeOpening && reused && !sessionIsBroken(session)) {
        m_channel.close();
        if (!ensureChannel(session))
            return listThroughLibssh2(session, sftp, path, stream);
        listing = RemoteListing();
        listing.path = path;
        PipelinedRead again(m_channel, session, directory, stream, listing);
        outcome = again.run();
        keepIfPaused(listing, again.handle());
        return finishOnChannel(listing, outcome == PipelinedRead::Outcome::ChannelKept);
    }
    keepIfPaused(listing, read.handle());
    return finishOnChannel(listing, outcome == PipelinedRead::Outcome::ChannelKept);
}

RemoteListing PipelinedLister::goOn(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const ListingStream &stream)
{
    RemoteListing listing;
    if (!m_paused) {
        listing.left = true;  // nothing to go on with
        return listing;
    }
    Paused paused = std::move(*m_paused);
    m_paused.reset();
    listing.path = paused.path;
    listing.entryCount = paused.entryCount;
    listing.opened = true;
    if (paused.handle) {
        readRemoteFolder(sftp, session, paused.handle.get(), stream, listing);
        if (listing.paused)
            m_paused = Paused{listing.path, listing.entryCount, {}, std::move(paused.handle)};
        return listing;
    }
    PipelinedRead read(m_channel, session, remoteBytes(listing.path), stream, listing, paused.channelHandle);
    const PipelinedRead::Outcome outcome = read.run();
    keepIfPaused(listing, read.handle());
    return finishOnChannel(listing, outcome == PipelinedRead::Outcome::ChannelKept);
}

void PipelinedLister::endPaused()
{
    if (!m_paused)
        return;
    if (!m_paused->channelHandle.empty() && m_channel.isOpen()) {
        // As at the end of a listing: CLOSE goes out, its answer is dropped when it comes.
        const std::uint32_t closeId = m_channel.nextRequestId();
        m_channel.ignoreAnswerTo(closeId);
        if (!m_channel.send(sftpwire::encodeClose(closeId, m_paused->channelHandle)))
            m_channel.close();
    }
    m_paused.reset();  // a handle through libssh2 closes as it goes
}

// Through libssh2 on the session's own SFTP channel; a paused listing keeps its handle.
RemoteListing PipelinedLister::listThroughLibssh2(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &path,
                                                  const ListingStream &stream)
{
    RemoteListing listing;
    listing.path = path;
    SftpHandlePtr handle = openRemoteFolder(sftp, session, listing);
    if (!handle)
        return listing;
    readRemoteFolder(sftp, session, handle.get(), stream, listing);
    if (listing.paused)
        m_paused = Paused{path, listing.entryCount, {}, std::move(handle)};
    return listing;
}

void PipelinedLister::keepIfPaused(const RemoteListing &listing, const std::string &handle)
{
    if (listing.paused)
        m_paused = Paused{listing.path, listing.entryCount, handle, {}};
}

// A channel that broke is closed; a listing on it can no longer go on.
RemoteListing PipelinedLister::finishOnChannel(RemoteListing &listing, bool channelKept)
{
    if (!channelKept) {
        m_channel.close();
        m_paused.reset();
        listing.paused = false;
    }
    return listing;
}

void PipelinedLister::close()
{
    m_paused.reset();
    m_channel.close();
    m_channelRefused = false;
}

bool PipelinedLister::ensureChannel(LIBSSH2_SESSION *session)
{
    if (m_channel.isOpen())
        return true;
    if (m_channelRefused)
        return false;
    if (m_channel.open(session))
        return true;
    // Where the session itself broke, the fallback fails at once and the session is given up.
    m_channelRefused = !sessionIsBroken(session);
    return false;
}

} // namespace tarnwick

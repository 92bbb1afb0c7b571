#include "sftp/remotefind.h"

#include "base/remotenames.h"
#include "ssh/remotecommand.h"

namespace tarnwick {

namespace {

// What one step of the command reads at most, so the other requests wait no longer than that.
constexpr qsizetype kMostBytesPerStep = 1024 * 1024;
constexpr qsizetype kMostErrorLineBytes = 4096;
// The script's first record comes at once where a shell runs it.
constexpr qint64 kHeaderWaitMs = 10000;

} // namespace

RemoteFind::RemoteFind(FindRequest request, Lister lister, std::function<bool()> cancelled)
    : m_request(std::move(request)),
      m_lister(std::move(lister)),
      m_cancelled(std::move(cancelled)),
      m_output(m_request.folder),
      m_names(findNameMatcher(m_request))
{
    m_result.request = m_request;
}

RemoteFind::~RemoteFind() = default;

RemoteFind::Next RemoteFind::step(LIBSSH2_SESSION *session, QList<RemoteEntry> *rows)
{
    switch (m_phase) {
    case Phase::Start:
        return start(session);
    case Phase::Command:
        return readCommand(session, rows);
    case Phase::Walk:
        return walkOneFolder(rows);
    case Phase::Done:
        break;
    }
    return Next::Done;
}

void RemoteFind::cancel(LIBSSH2_SESSION *session)
{
    if (m_phase == Phase::Done)
        return;
    stopCommand(session);
    m_result.cancelled = true;
    m_phase = Phase::Done;
}

void RemoteFind::endWithSession(LIBSSH2_SESSION *session)
{
    if (m_phase == Phase::Done)
        return;
    stopCommand(session);
    m_result.sessionEnded = true;
    m_phase = Phase::Done;
}

RemoteFind::Next RemoteFind::finish()
{
    m_phase = Phase::Done;
    return Next::Done;
}

// --- The command -------------------------------------------------------------------------

RemoteFind::Next RemoteFind::start(LIBSSH2_SESSION *session)
{
    if (!session) {
        m_result.problem = FindResult::Problem::NoSession;
        return finish();
    }
    StartedCommand started = startRemoteCommand(session, remoteBytes(findCommand(m_request)), StandardError::Keep);
    if (started.start != StartedCommand::Start::Started) {
        if (sessionIsBroken(session)) {
            m_result.connectionLost = true;
            return finish();
        }
        // No command at all, or no channel for one (MaxSessions): the SFTP channel still serves.
        return fallBackToWalk(FindResult::Fallback::NoCommands);
    }
    m_channel = std::move(started.channel);
    m_sinceStart.start();
    m_phase = Phase::Command;
    return Next::Now;
}

RemoteFind::Next RemoteFind::readCommand(LIBSSH2_SESSION *session, QList<RemoteEntry> *rows)
{
    bool ended = false;
    int failure = 0;
    qsizetype taken = 0;
    {
        NonBlockingSession nonBlocking(session);
        char buffer[65536];
        while (taken < kMostBytesPerStep) {
            const ssize_t count = libssh2_channel_read_ex(m_channel.get(), 0, buffer, sizeof buffer);
            if (count > 0) {
                m_output.add(buffer, count);
                taken += count;
                if (m_output.header() == FindOutput::Header::NotOurs)
                    break;
                continue;
            }
            if (count == 0)
                ended = true;
            else if (count != LIBSSH2_ERROR_EAGAIN)
                failure = int(count);
            break;
        }
        readErrors();
    }
    if (failure != 0) {
        m_result.connectionLost = breaksConnection(failure) || sessionIsBroken(session);
        if (!m_result.connectionLost)
            m_result.lastErrorLine = lastSessionError(session);
        m_channel.reset();
        return finish();
    }
    switch (m_output.header()) {
    case FindOutput::Header::Pending:
        // A server that runs something else in the command's place (a forced sftp-server) may say
        // nothing at all; it ends when the channel closes.
        if (ended || m_sinceStart.elapsed() > kHeaderWaitMs)
            return commandEnded(session);
        return taken > 0 ? Next::Now : Next::Soon;
    case FindOutput::Header::Started:
        break;
    case FindOutput::Header::NotOurs:
    case FindOutput::Header::NoFind:
    case FindOutput::Header::NoPrintf:
        return commandEnded(session);
    }
    takeResults(rows);
    if (m_result.moreThanShown) {
        stopCommand(session);
        return finish();
    }
    if (ended)
        return commandEnded(session);
    return taken > 0 ? Next::Now : Next::Soon;
}

// Up to the request's limit; a result past it means there are more, and the search stops.
void RemoteFind::takeResults(QList<RemoteEntry> *rows)
{
    const qsizetype room = m_request.mostResults - m_result.found;
    QList<RemoteEntry> results = m_output.take(room);
    m_result.found += results.size();
    rows->append(std::move(results));
    if (m_output.pendingCount() > 0)
        m_result.moreThanShown = true;
}

RemoteFind::Next RemoteFind::commandEnded(LIBSSH2_SESSION *session)
{
    const FindOutput::Header header = m_output.header();
    // The rest of standard error (waiting now: the output has ended), then the close. The exit
    // status says little (grep's 1 for a batch without the text); standard error says what went wrong.
    if (header == FindOutput::Header::Started)
        readErrors();
    libssh2_channel_close(m_channel.get());
    libssh2_channel_wait_closed(m_channel.get());
    m_channel.reset();
    if (sessionIsBroken(session)) {
        m_result.connectionLost = true;
        return finish();
    }
    switch (header) {
    case FindOutput::Header::Started:
        if (!m_errorLine.isEmpty()) {
            m_result.lastErrorLine = QString::fromUtf8(m_errorLine);
            ++m_result.unreadable;
        }
        return finish();
    case FindOutput::Header::NoFind:
    case FindOutput::Header::NoPrintf:
        return fallBackToWalk(FindResult::Fallback::NoGnuFind);
    case FindOutput::Header::Pending:
    case FindOutput::Header::NotOurs:
        break;
    }
    return fallBackToWalk(FindResult::Fallback::NoCommands);
}

// Standard error, a line at a time: each line is one thing find or grep could not read. Takes what
// has come in non-blocking mode; in blocking mode it reads to the end.
void RemoteFind::readErrors()
{
    char buffer[16384];
    for (;;) {
        const ssize_t count = libssh2_channel_read_ex(m_channel.get(), SSH_EXTENDED_DATA_STDERR, buffer, sizeof buffer);
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] != '\n') {
                if (m_errorLine.size() < kMostErrorLineBytes)
                    m_errorLine.append(buffer[i]);
                continue;
            }
            if (!m_errorLine.isEmpty()) {
                m_result.lastErrorLine = QString::fromUtf8(m_errorLine);
                ++m_result.unreadable;
            }
            m_errorLine.clear();
        }
    }
}

// Kills the command's processes first, so that one that writes nothing (a long grep) ends too;
// then the channel closes, which would only stop one that writes.
void RemoteFind::stopCommand(LIBSSH2_SESSION *session)
{
    if (!m_channel)
        return;
    if (m_output.header() == FindOutput::Header::Started && !sessionIsBroken(session)) {
        StartedCommand kill = startRemoteCommand(session, remoteBytes(killFindCommand(m_output.pid())),
                                                 StandardError::Drop);
        if (kill.channel) {
            libssh2_channel_send_eof(kill.channel.get());
            libssh2_channel_wait_eof(kill.channel.get());
            libssh2_channel_close(kill.channel.get());
            libssh2_channel_wait_closed(kill.channel.get());
        }
    }
    libssh2_channel_close(m_channel.get());
    libssh2_channel_wait_closed(m_channel.get());
    m_channel.reset();
}

// --- The walk over SFTP ------------------------------------------------------------------

RemoteFind::Next RemoteFind::fallBackToWalk(FindResult::Fallback reason)
{
    m_result.fallback = reason;
    // Looking inside files would mean reading every one of them over SFTP.
    if (!m_request.containing.isEmpty()) {
        m_result.problem = FindResult::Problem::TextNeedsCommands;
        return finish();
    }
    m_result.way = FindResult::Way::SftpWalk;
    m_result.unreadable = 0;
    m_result.lastErrorLine.clear();
    m_folders.push_back(findStartFolder(m_request.folder));
    m_phase = Phase::Walk;
    return Next::Now;
}

RemoteFind::Next RemoteFind::walkOneFolder(QList<RemoteEntry> *rows)
{
    if (m_folders.empty())
        return finish();
    const QString folder = m_folders.back();
    m_folders.pop_back();
    const bool startFolder = !std::exchange(m_walkBegun, true);
    ListingStream stream;
    stream.shouldLeave = [this] { return m_cancelled && m_cancelled(); };
    const RemoteListing listing = m_lister(folder, stream);
    if (listing.connectionLost) {
        m_result.connectionLost = true;
        return finish();
    }
    if (!listing.opened && startFolder) {
        m_result.problem = FindResult::Problem::FolderUnreadable;
        return finish();
    }
    if (!listing.opened || !listing.incompleteError.isEmpty()) {
        ++m_result.unreadable;
        m_result.lastErrorLine = folder;
    }
    const qsizetype folderBytes = remoteBytes(folder).size();
    const QString below = findStartFolder(m_request.folder) + u'/';
    for (const RemoteEntry &entry : listing.entries) {
        // The listing shows names as the user reads them; the path holds the server's bytes.
        const QByteArray name = remoteBytes(entry.path).mid(folderBytes + 1);
        // A name that would lead elsewhere (a hostile server's "a/b" or "..") is never joined.
        if (name == "." || name == ".." || !isSafeRemoteName(name))
            continue;
        // The root's entries come as "//name".
        const QString path = entry.path.startsWith(QLatin1String("//")) ? entry.path.mid(1) : entry.path;
        if (matchesFindName(m_names, remoteString(name))) {
            if (m_result.found == m_request.mostResults) {
                m_result.moreThanShown = true;
                return finish();
            }
            RemoteEntry found = entry;
            found.path = path;
            found.name = path.startsWith(below) ? path.mid(below.size()) : path;
            rows->append(std::move(found));
            ++m_result.found;
        }
        // Links are not followed, as find does not follow them.
        if (entry.isDirectory && !entry.isLink)
            m_folders.push_back(path);
    }
    return Next::Now;
}

} // namespace tarnwick

#include "sftp/remotearchive.h"

#include "ssh/remotecommand.h"
#include "sftp/remotedirectory.h"
#include "base/remotenames.h"
#include "ssh/sshhandles.h"

#include <QByteArray>

namespace tarnwick {

namespace {

// Reads one stream until the server ends it; false when the connection failed first.
// Only the standard error keeper sees the bytes.
bool drainStream(LIBSSH2_CHANNEL *channel, int streamId, LastLineKeeper *keeper)
{
    char buffer[16384];
    for (;;) {
        const ssize_t count = libssh2_channel_read_ex(channel, streamId, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0)
            return false;
        if (keeper)
            keeper->add(buffer, count);
    }
}

// The command's fate is unknown; its exit status would read as success, so report a failure.
ArchiveResult lostConnection(LIBSSH2_SESSION *session)
{
    ArchiveResult result;
    result.stage = ArchiveResult::Stage::CommandFailed;
    result.exitStatus = -1;
    result.lastErrorLine = lastSessionError(session);
    stopWaitingOnBrokenConnection(session, libssh2_session_last_errno(session));
    return result;
}

ArchiveResult commandOutcome(LIBSSH2_SESSION *session, LIBSSH2_CHANNEL *channel,
                             LastLineKeeper &errors)
{
    ArchiveResult result;
    result.lastErrorLine = errors.lastLine();
    result.exitStatus = libssh2_channel_get_exit_status(channel);
    result.exitSignal = remoteExitSignal(session, channel);
    if (result.exitStatus == 0 && result.exitSignal.isEmpty())
        return result;
    result.stage = ArchiveResult::Stage::CommandFailed;
    // A killed command reports no exit status; -1 keeps it from reading as success.
    if (!result.exitSignal.isEmpty())
        result.exitStatus = -1;
    return result;
}

} // namespace

void LastLineKeeper::add(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] == '\n')
            finishLine();
        else if (m_current.size() < maxLineLength)
            m_current.append(data[i]);
    }
}

QString LastLineKeeper::lastLine()
{
    finishLine();
    return QString::fromUtf8(m_last);
}

void LastLineKeeper::finishLine()
{
    const QByteArray line = m_current.trimmed();
    if (!line.isEmpty())
        m_last = line;
    m_current.clear();
}

QString zipCommand(const QString &remoteDir, const QString &archivePath)
{
    return QStringLiteral("zip -r ") + shellQuote(archivePath) + QLatin1Char(' ') + shellQuote(remoteDir);
}

ArchiveResult makeFreshArchive(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const ArchiveRequest &request)
{
    if (!sftp || !session) {
        ArchiveResult result;
        result.request = request;
        result.stage = ArchiveResult::Stage::NoSession;
        return result;
    }
    const QString canonical = remoteRealPath(sftp, request.remoteDir);
    const QByteArray archive = remoteBytes(request.archivePath);
    // Nothing there yet is the usual case; a real failure shows when zip writes the archive.
    libssh2_sftp_unlink_ex(sftp, archive.constData(), unsigned(archive.size()));
    ArchiveResult result = runArchiveCommand(session, canonical.isEmpty() ? request.remoteDir : canonical,
                                             request.archivePath);
    result.request = request;
    return result;
}

ArchiveResult runArchiveCommand(LIBSSH2_SESSION *session, const QString &remoteDir, const QString &archivePath)
{
    ArchiveResult result;
    if (!session) {
        result.stage = ArchiveResult::Stage::NoSession;
        return result;
    }
    StartedCommand zip = startRemoteCommand(session, remoteBytes(zipCommand(remoteDir, archivePath)),
                                            StandardError::Keep);
    if (zip.start != StartedCommand::Start::Started) {
        result.stage = zip.start == StartedCommand::Start::NoChannel ? ArchiveResult::Stage::ChannelFailed
                                                                     : ArchiveResult::Stage::ExecFailed;
        return result;
    }
    const ChannelPtr channel = std::move(zip.channel);
    // Standard output first, then standard error: while a blocking read waits for one stream,
    // libssh2 still takes in the other's packets and widens the window, so neither can stall.
    LastLineKeeper errors;
    if (!drainStream(channel.get(), 0, nullptr)
        || !drainStream(channel.get(), SSH_EXTENDED_DATA_STDERR, &errors)) {
        return lostConnection(session);
    }
    libssh2_channel_wait_eof(channel.get());
    libssh2_channel_close(channel.get());
    libssh2_channel_wait_closed(channel.get());
    return commandOutcome(session, channel.get(), errors);
}

} // namespace tarnwick

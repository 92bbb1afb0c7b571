#include "sync/remotedigests.h"

#include "base/remotenames.h"
#include "base/shellquote.h"
#include "ssh/remotecommand.h"
#include "ssh/sshhandles.h"

namespace tarnwick {

namespace {

// A batch's standard input and output stay well inside the channel's window (2 MiB), so the
// names can all be written before the digests are read, without either side waiting on the other.
constexpr qsizetype kMostBatchBytes = 512 * 1024;
constexpr qsizetype kRecordOverhead = 67;  // 64 hex digits, two spaces, the NUL

bool writeAll(LIBSSH2_CHANNEL *channel, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = libssh2_channel_write(channel, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n < 0)
            return false;
        sent += n;
    }
    return true;
}

bool readAll(LIBSSH2_CHANNEL *channel, QByteArray *output)
{
    char buffer[32768];
    for (;;) {
        const ssize_t n = libssh2_channel_read(channel, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0 && libssh2_channel_eof(channel))
            return true;
        output->append(buffer, n);
    }
}

} // namespace

QByteArray digestBatchCommand(const QString &root)
{
    // A missing tool prints nothing and exits 127; a sha256sum without -z fails at once.
    return remoteBytes(QStringLiteral("cd -- %1 && exec xargs -0 sha256sum -z --").arg(shellQuote(root)));
}

QList<DigestCommand> digestCommandsFor(const QString &root, const QStringList &paths, qsizetype maxBytes)
{
    const QByteArray start = remoteBytes(QStringLiteral("cd -- %1 && exec sha256sum -z --").arg(shellQuote(root)));
    QList<DigestCommand> commands;
    for (const QString &path : paths) {
        const QByteArray word = ' ' + remoteBytes(shellQuote(path));
        if (commands.isEmpty() || commands.last().command.size() + word.size() > maxBytes)
            commands.append({start, {}});
        commands.last().command += word;
        commands.last().paths.append(path);
    }
    return commands;
}

QHash<QString, QByteArray> parseDigestBatchOutput(const QByteArray &output)
{
    QHash<QString, QByteArray> digests;
    for (const QByteArray &record : output.split('\0')) {
        if (record.size() < 67 || record.at(64) != ' ' || record.at(65) != ' ')
            continue;
        const QByteArray digest = QByteArray::fromHex(record.left(64));
        if (digest.size() == 32)
            digests.insert(remoteString(record.mid(66)), digest);
    }
    return digests;
}

RemoteDigests remoteSha256Batch(LIBSSH2_SESSION *session, const QString &root, const QStringList &paths)
{
    RemoteDigests result;
    qsizetype next = 0;
    while (next < paths.size()) {
        QByteArray input;
        while (next < paths.size() && (input.isEmpty() || input.size() + kRecordOverhead * 2 < kMostBatchBytes)) {
            input += remoteBytes(paths.at(next++));
            input += '\0';
        }
        StartedCommand started = startRemoteCommand(session, digestBatchCommand(root), StandardError::Drop);
        if (started.start != StartedCommand::Start::Started) {
            result.connectionBroken = sessionIsBroken(session);
            result.serverHasTool = false;
            return result;
        }
        QByteArray output;
        const bool ok = writeAll(started.channel.get(), input) && libssh2_channel_send_eof(started.channel.get()) == 0
                        && readAll(started.channel.get(), &output);
        libssh2_channel_close(started.channel.get());
        libssh2_channel_wait_closed(started.channel.get());
        const int status = libssh2_channel_get_exit_status(started.channel.get());
        if (!ok) {
            result.connectionBroken = sessionIsBroken(session);
            return result;
        }
        const QHash<QString, QByteArray> batch = parseDigestBatchOutput(output);
        // 127: no xargs or sha256sum; another failure with no record at all: no -z.
        if (status == 127 || (batch.isEmpty() && status != 0)) {
            result.serverHasTool = false;
            return result;
        }
        result.digests.insert(batch);
    }
    return result;
}

} // namespace tarnwick

/*
 * Starts commands on exec channels of an SSH session and finds out which signal ended one.
 * startRemoteCommand() hands its caller the open channel, or a Start value that says at which step
 * it failed, and remoteExitSignal() is asked about that channel later.
 */
#include "ssh/remotecommand.h"

namespace tarnwick {

StartedCommand startRemoteCommand(LIBSSH2_SESSION *session, const QByteArray &command, StandardError errors)
{
    StartedCommand started;
    started.channel.reset(libssh2_channel_open_ex(session, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                                  LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
    if (!started.channel)
        return started;
    // Set before the exec request, so no standard error can be queued before libssh2 knows to drop
    // it.
    if (errors == StandardError::Drop)
        libssh2_channel_handle_extended_data2(started.channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    if (libssh2_channel_process_startup(started.channel.get(), "exec", 4, command.constData(),
                                        static_cast<unsigned int>(command.size())) != 0) {
        libssh2_channel_close(started.channel.get());
        started.channel.reset();
        started.start = StartedCommand::Start::ExecRefused;
        return started;
    }
    started.start = StartedCommand::Start::Started;
    return started;
}

QString remoteExitSignal(LIBSSH2_SESSION *session, LIBSSH2_CHANNEL *channel)
{
    char *name = nullptr;
    size_t nameLength = 0;
    libssh2_channel_get_exit_signal(channel, &name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (!name)
        return QString();
    const QString text = QString::fromUtf8(name, qsizetype(nameLength));
    // The name was allocated by libssh2 through the session's allocator, so it goes back through
    // libssh2_free().
    libssh2_free(session, name);
    return text;
}

} // namespace tarnwick

/*
 * Turns failures and finished operations of connecting, listing, archiving and transferring into
 * the icon, title and text of a message. The functions only build values: they show nothing and
 * keep no state, so the caller decides when and where a message appears. A connect failure should
 * pass connectFailureIsShown() first, because two kinds of it have no text. Texts with several
 * inserted values fill them in one arg() call, which keeps a percent sign inside a host name or
 * path from being taken for a placeholder.
 */
#include "usermessages.h"

#include "remotearchive.h"

namespace tarnwick {

namespace {

UserMessage warning(const QString &title, const QString &text)
{
    return {UserMessage::Icon::Warning, title, text};
}

UserMessage critical(const QString &title, const QString &text)
{
    return {UserMessage::Icon::Critical, title, text};
}

UserMessage hostKeyChanged(const ConnectFailure &failure)
{
    return critical(QStringLiteral("Host Key Changed"),
                    QStringLiteral("WARNING: the host key of '%1' has changed!\n"
                                   "Someone could be intercepting the connection (a man-in-the-middle attack), "
                                   "or the server's key was replaced.\n"
                                   "New key fingerprint: %2\n"
                                   "The key on record is in %3.\n"
                                   "The connection was refused. Remove the old entry from that file only if you "
                                   "know that the key was changed on purpose.")
                        .arg(failure.host, failure.fingerprint, failure.knownHostsPath));
}

UserMessage hostKeyRevoked(const ConnectFailure &failure)
{
    // The arguments go by number, not by place in the text: the path (%3) appears before the
    // fingerprint (%2), so the order here must follow the numbers.
    return critical(QStringLiteral("Host Key Revoked"),
                    QStringLiteral("The host key presented by '%1' is marked as revoked in %3.\n"
                                   "Fingerprint: %2\n"
                                   "The connection was refused.")
                        .arg(failure.host, failure.fingerprint, failure.knownHostsPath));
}

} // namespace

bool connectFailureIsShown(const ConnectFailure &failure)
{
    // These are the two errors for which connectFailureMessage returns an empty message. A further
    // silent error has to be added in both places.
    return failure.error != ConnectError::HostKeyDeclined && failure.error != ConnectError::Aborted;
}

UserMessage connectFailureMessage(const ConnectFailure &failure)
{
    const QString code = QString::number(failure.code);
    // There is no default branch, so a compiler that checks switches over enums can point out an
    // error added without a message.
    switch (failure.error) {
    case ConnectError::TcpConnect:
        return warning(QStringLiteral("Connection Failed"), QStringLiteral("Unable to connect to SSH server."));
    case ConnectError::LibraryInit:
        return critical(QStringLiteral("Error"), QStringLiteral("Failed to initialize libssh2."));
    case ConnectError::SessionInit:
        return critical(QStringLiteral("Error"), QStringLiteral("Failed to initialize SSH session."));
    case ConnectError::InvalidSocket:
        return critical(QStringLiteral("Socket Error"), QStringLiteral("Invalid socket descriptor."));
    case ConnectError::Handshake:
        return critical(QStringLiteral("SSH Handshake Error"), QStringLiteral("Unable to perform handshake."));
    // Kept apart from Handshake because only this text names the time limit: with timeoutSeconds
    // at 30 it reads "within 30 seconds".
    case ConnectError::HandshakeTimeout:
        return critical(QStringLiteral("SSH Handshake Error"),
                        QStringLiteral("Unable to perform handshake.\nThe server did not answer within %1 seconds.")
                            .arg(failure.timeoutSeconds));
    case ConnectError::HostKeyRetrieval:
        return warning(QStringLiteral("Host Key Retrieval Failed"), QStringLiteral("Unable to retrieve host key."));
    case ConnectError::KnownHostsInit:
        return critical(QStringLiteral("Error"), QStringLiteral("Failed to initialize known hosts."));
    // The two host key refusals have their own builders, as they need the host, the fingerprint
    // and the known hosts path from the failure.
    case ConnectError::HostKeyMismatch:
        return hostKeyChanged(failure);
    case ConnectError::HostKeyRevoked:
        return hostKeyRevoked(failure);
    case ConnectError::UnsupportedKeyType:
        return warning(QStringLiteral("Error"), QStringLiteral("Unsupported host key type."));
    case ConnectError::KnownHostsAdd:
        return warning(QStringLiteral("Error"),
                       QStringLiteral("Failed to add host key to known_hosts. Error code: ") + code);
    case ConnectError::Authentication:
        return warning(QStringLiteral("Authentication Failed"), QStringLiteral("Invalid username or password."));
    case ConnectError::SftpInit:
        return warning(QStringLiteral("SFTP Initialization Failed"), QStringLiteral("Error code: ") + code);
    case ConnectError::HostKeyDeclined:
    case ConnectError::Aborted:
        break;
    }
    // Reached for a declined host key or an aborted attempt: a default-made message, not meant to
    // be shown.
    return {};
}

UserMessage invalidPortMessage(const QString &portText)
{
    // The port is quoted as it was typed, so that input which is no number at all, such as "22a",
    // can be shown too.
    return warning(QStringLiteral("Invalid Port"),
                   QStringLiteral("The port \"%1\" is not valid. Enter a whole number from 1 to 65535.")
                       .arg(portText));
}

UserMessage hostKeyQuestion(const QString &host, const QString &fingerprint)
{
    // The fingerprint line is built first and then inserted as %2 together with the host, so
    // neither value is searched for placeholders again.
    return {UserMessage::Icon::Warning, QStringLiteral("New Host Key"),
            QStringLiteral("The authenticity of host '%1' cannot be established.\n%2\n"
                           "Do you want to continue connecting?")
                .arg(host, QStringLiteral("Fingerprint: %1").arg(fingerprint))};
}

UserMessage knownHostsWriteFailedMessage(int code)
{
    return warning(QStringLiteral("Error"),
                   QStringLiteral("Failed to write to known_hosts file. Error code: ") + QString::number(code));
}

UserMessage noSftpSessionMessage()
{
    return warning(QStringLiteral("Error"), QStringLiteral("SFTP session not initialized."));
}

UserMessage remoteDirectoryOpenFailedMessage(const QString &path, unsigned long sftpStatus)
{
    // The path is joined on with + and not through arg(), so a folder name containing %1 appears
    // unchanged.
    return warning(QStringLiteral("Error"), QStringLiteral("Unable to open remote directory: ") + path
                                                + QStringLiteral("\nError code: ") + QString::number(sftpStatus));
}

UserMessage remoteListingIncompleteMessage(const QString &path, const QString &error)
{
    // Both values go into one arg() call. With two chained calls, a path such as /data/%2 would
    // have its own %2 replaced by the error text.
    return warning(QStringLiteral("Error"),
                   QStringLiteral("The listing of %1 is incomplete: reading it failed part-way.\n%2").arg(path, error));
}

UserMessage archiveFailedMessage(const ArchiveResult &result)
{
    switch (result.stage) {
    case ArchiveResult::Stage::NoSession:
        return noSftpSessionMessage();
    case ArchiveResult::Stage::ChannelFailed:
        return warning(QStringLiteral("Error"), QStringLiteral("Failed to open SSH channel."));
    case ArchiveResult::Stage::ExecFailed:
        return warning(QStringLiteral("Error"), QStringLiteral("Failed to execute zip command on the server."));
    // The braces give `text` a scope of its own; without them the later case label would jump past
    // its initialization, which C++ does not allow.
    case ArchiveResult::Stage::CommandFailed: {
        QString text = QStringLiteral("The archive could not be made on the server: zip ended with exit status %1.")
                           .arg(result.exitStatus);
        // The command's last error line goes on a line of its own. When there is none, the text
        // ends after the exit status, without an empty line.
        if (!result.lastErrorLine.isEmpty())
            text += QStringLiteral("\n") + result.lastErrorLine;
        return warning(QStringLiteral("Error"), text);
    }
    case ArchiveResult::Stage::Ok:
        break;
    }
    // Only a successful archive gets here, and its message is empty, so callers should check the
    // stage before showing it.
    return {};
}

UserMessage uploadCompletedMessage()
{
    return {UserMessage::Icon::Information, QStringLiteral("Upload"), QStringLiteral("File uploaded successfully!")};
}

UserMessage downloadCompletedMessage()
{
    return {UserMessage::Icon::Information, QStringLiteral("Download"),
            QStringLiteral("File downloaded successfully!")};
}

UserMessage transferFailedMessage(const QString &error)
{
    // The error becomes the whole text with nothing added, so the caller must pass a complete
    // sentence ready for the user.
    return warning(QStringLiteral("Error"), error);
}

} // namespace tarnwick

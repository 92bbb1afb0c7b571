#pragma once

#include <QMetaType>
#include <QString>

namespace tarnwick {

struct ArchiveResult;

// A message box's content: what the window shows for an error or an outcome.
struct UserMessage {
    enum class Icon { Information, Warning, Critical };
    Icon icon = Icon::Warning;
    QString title;
    QString text;
};

// Why a connection attempt ended.
enum class ConnectError {
    TcpConnect,          // nothing libssh2 was started
    LibraryInit,
    SessionInit,
    InvalidSocket,
    Handshake,
    HandshakeTimeout,
    HostKeyRetrieval,
    KnownHostsInit,
    HostKeyMismatch,
    HostKeyRevoked,
    HostKeyDeclined,     // the user said No: the question was the message
    UnsupportedKeyType,
    KnownHostsAdd,
    Authentication,
    SftpInit,
    Aborted,             // the window is closing
};

struct ConnectFailure {
    ConnectError error = ConnectError::TcpConnect;
    int code = 0;             // libssh2 or system code where one applies
    QString host;
    QString fingerprint;      // for the host-key endings
    QString knownHostsPath;   // for the host-key endings
    int timeoutSeconds = 0;   // for HandshakeTimeout
};

// Every text the user sees for a failure is built here, from values, in one place.
UserMessage connectFailureMessage(const ConnectFailure &failure);
// False for endings that show nothing (declined, window closing).
bool connectFailureIsShown(const ConnectFailure &failure);
UserMessage invalidPortMessage(const QString &portText);
UserMessage hostKeyQuestion(const QString &host, const QString &fingerprint);
UserMessage knownHostsWriteFailedMessage(int code);
UserMessage noSftpSessionMessage();
UserMessage remoteDirectoryOpenFailedMessage(const QString &path, unsigned long sftpStatus);
UserMessage remoteListingIncompleteMessage(const QString &path, const QString &error);
UserMessage archiveFailedMessage(const ArchiveResult &result);
UserMessage uploadCompletedMessage();
UserMessage downloadCompletedMessage();
UserMessage transferFailedMessage(const QString &error);

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::ConnectFailure)

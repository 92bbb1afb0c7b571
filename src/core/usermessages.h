#pragma once

#include "connectiontypes.h"

#include <QString>

namespace tarnwick {

// A message box's content: what the window shows for an error or an outcome.
struct UserMessage {
    enum class Icon { Information, Warning, Critical };
    Icon icon = Icon::Warning;
    QString title;
    QString text;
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
// The box for a listing that could not be opened: the connection's loss, or the server's status.
UserMessage remoteListingFailedMessage(const RemoteListing &listing);
UserMessage remoteListingIncompleteMessage(const QString &path, const QString &error);
UserMessage remoteListingLimitMessage(const QString &path, qsizetype shownEntries);
// The status line while a listing is read.
QString listingProgressText(const QString &path, qsizetype entriesSoFar);
UserMessage archiveFailedMessage(const ArchiveResult &result);
UserMessage uploadCompletedMessage();
UserMessage downloadCompletedMessage();
UserMessage transferFailedMessage(const QString &error);
// The end-of-transfer box: the completion text, or the failure in a warning.
UserMessage transferFinishedMessage(const TransferOutcome &outcome);

// The whole text of a failed transfer, e.g. "Unable to open remote file: /x. Error: …".
QString transferErrorText(const TransferOutcome &outcome);
// What follows "Error: " in a transfer's text: the server's or the local file's reason.
QString transferFailureDetail(const TransferOutcome &outcome);
// libssh2's words, with the SFTP status in words where the server gave one:
// "… (SFTP status 2: no such file)".
QString remoteErrorText(const RemoteError &error);
// The status line when the connection broke.
QString connectionLostStatus(const ConnectionLoss &loss);
// The status line while a file of unknown size arrives.
QString unknownSizeProgressText(const TransferRequest &request, qint64 bytesSoFar);
// Said by every request made after the connection was lost.
QString connectionLostText();
// "no such file" for SFTP status 2, and so on.
QString sftpStatusName(unsigned long status);

} // namespace tarnwick

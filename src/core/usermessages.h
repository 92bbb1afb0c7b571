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
// The words of a sign-in question's dialog: a title, a text above the fields and one label each.
struct PromptTexts {
    QString title;
    QString text;
    QStringList labels;
};
PromptTexts promptTexts(const PromptRequest &question);
// The text of an askpass dialog for a jump host's ssh: ssh's own prompt.
PromptTexts askpassTexts(const QString &sshPrompt);
UserMessage invalidPortMessage(const QString &portText);
UserMessage hostKeyQuestion(const QString &host, const QString &fingerprint);
UserMessage knownHostsWriteFailedMessage(int code);
UserMessage noSftpSessionMessage();
UserMessage remoteDirectoryOpenFailedMessage(const QString &path, unsigned long sftpStatus);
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
// "no such file" for SFTP status 2, and so on.
QString sftpStatusName(unsigned long status);

} // namespace tarnwick

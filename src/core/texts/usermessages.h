#pragma once

#include "base/connectiontypes.h"
#include "base/sftpwirefault.h"
#include "local/localfileops.h"
#include "local/localfolderreader.h"
#include "local/localpartfile.h"
#include "logins/loginstore.h"
#include "logins/site.h"

#include <QDateTime>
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
// One entry of the "Tried:" list: "agent key alice@laptop", "key file <path> (no passphrase)",
// "keyboard-interactive", "password"; and a list of them, joined by ", ".
QString signInAttemptText(const SignInAttempt &attempt);
QString signInAttemptsText(const QList<SignInAttempt> &attempts);
// Why a proxy's child did not start: "cannot run <program>: <reason>", and so on.
QString proxyStartErrorText(const ProxyStartError &error);
// Why `ssh -G` gave no settings: "<program> -G failed: <what ssh said>", and so on.
QString sshConfigErrorText(const SshConfigError &error);
// "signal TERM": how a command on the server ended that a signal killed.
QString exitSignalText(const QString &signalName);
// Why a download's part file could not be opened or committed.
QString partFileErrorText(const LocalPartFile &part);
// The text of an askpass dialog for a jump host's ssh: ssh's own prompt.
PromptTexts askpassTexts(const QString &sshPrompt);
UserMessage invalidPortMessage(const QString &portText);
UserMessage hostKeyQuestion(const QString &host, const QString &fingerprint);
UserMessage knownHostsWriteFailedMessage(int code);
// Open Terminal Here found no terminal emulator: where it looked (TerminalSearch::lookedFor).
UserMessage noTerminalFoundMessage(const QStringList &lookedFor);
UserMessage terminalNotStartedMessage(const QString &program);
// Find on the server: the results window's title, its fields' hints, the line while it searches
// and the words of how a search ended (what was found, how, what could not be read).
QString findWindowTitle(const QString &folder);
QString findNamePlaceholderText();
QString findTextPlaceholderText();
QString findProgressText(qsizetype found);
QString findEndedText(const FindResult &result);
// The results window after a new sign-in: the rows of the earlier session are gone.
QString findSessionChangedText();
// The status line once a changed host key replaced the old one: the file, its lines, the copy kept.
QString hostKeyReplacedText(const QString &host, const KnownHostsRepair &repair);
// Why the old key was not replaced; the file is as it was in every case.
UserMessage hostKeyRepairFailedMessage(const KnownHostsRepair &repair);
UserMessage noSftpSessionMessage();
UserMessage remoteDirectoryOpenFailedMessage(const QString &path, unsigned long sftpStatus);
UserMessage remoteListingIncompleteMessage(const QString &path, const QString &error);
UserMessage remoteListingLimitMessage(const QString &path, qsizetype shownEntries);
// Why a listing stopped part-way, from libssh2's session message (empty when it left none), its
// error code and the SFTP status: the second line of remoteListingIncompleteMessage.
QString listingStoppedPartWayText(const QString &detail, int libssh2Error, unsigned long sftpStatus);
// The detail of listingStoppedPartWayText for a reply that broke the SFTP protocol, and for a
// READDIR the server refused part-way (its status follows in the text).
QString sftpWireFaultText(SftpWireFault fault);
QString listingErrorStatusText();
// The status line while a listing is read.
QString listingProgressText(const QString &path, qsizetype entriesSoFar);
// A listing stopped at its memory budget, in the bar that offers to go on: "Listing paused:
// 9,586,000 entries read, 1.0 GiB in memory."
QString listingPausedText(qsizetype entriesRead, qint64 bytesHeld);
// The status line while a long list is put in order.
QString orderingRowsText(qsizetype rows);
// How many of a list's rows a filter lets through: "1 of 150,002".
QString shownOfTotalText(qsizetype shown, qsizetype total);
// A list's path line while a filter hides rows: the folder and shownOfTotalText().
QString pathWithShownCountText(const QString &path, qsizetype shown, qsizetype total);
// The filter field's hint.
QString filterFieldPlaceholderText();
UserMessage archiveFailedMessage(const ArchiveResult &result);
UserMessage uploadCompletedMessage();
UserMessage downloadCompletedMessage();
UserMessage transferFailedMessage(const QString &error);
// The end-of-transfer box: the completion text, or the failure in a warning.
UserMessage transferFinishedMessage(const TransferOutcome &outcome);

// "<hostname> port <port>": where the user's OpenSSH configuration sends a typed host.
QString resolvedAddressText(const QString &hostname, quint16 port);

// "user@host:port", the server as the window names it ("[::1]" for an IPv6 address).
QString serverName(const QString &user, const QString &host, quint16 port);
// The session broke while something was under way; interrupted says what did not happen.
UserMessage connectionLostMessage(const QString &server, const QString &interrupted);
QString interruptedListingText(const QString &path);
QString interruptedArchiveText(const ArchiveRequest &request);
QString interruptedTransferText(const TransferRequest &request);
// Asked when Connect is pressed while a session is open.
UserMessage replaceConnectionQuestion(const QString &current, const QString &next);
// The window's title with and without a session.
QString windowTitleFor(const QString &server);
// Offered at start when windows were open at the last quit: one server each.
UserMessage reopenSessionQuestion(const QStringList &servers);
QString reopenSessionButtonText();
QString startAfreshButtonText();
QString reopenAlwaysText();
// For the status line of a reopened window whose password was not saved.
QString passwordNeededText(const QString &server);
// For the status line: synchronized browsing found no folder at the same relative path.
QString syncFolderMissingText(const QString &path);

// For the status line: a path typed into the local path line that is no folder.
QString noSuchLocalFolderText(const QString &path);
// A local folder that could not be read, at all or to its end.
UserMessage localListingFailedMessage(const LocalListing &listing);
// For the status line after the session broke.
QString connectionLostStatus(const QString &server);

// For the status line: a ticked "Save Password?" whose password did not reach the store.
QString passwordNotSavedText(CredentialStoreFailure why, const QString &detail);

// The whole text of a failed transfer, e.g. "Unable to open remote file: /x. Error: …".
QString transferErrorText(const TransferOutcome &outcome);
// "The downloaded file does not match the server's: its SHA-256 differs. Nothing was saved."
QString contentMismatchText(const TransferOutcome &outcome);
// What follows "Error: " in a transfer's text: the server's or the local file's reason.
QString transferFailureDetail(const TransferOutcome &outcome);
// libssh2's words, with the SFTP status in words where the server gave one:
// "… (SFTP status 2: no such file)".
QString remoteErrorText(const RemoteError &error);
// What differs between a file that arrived and its source (a Different proof), for the two
// sentences below: "its SHA-256 differs", "the 64 KiB at byte 86610000 differ".
QString contentDifferenceText(const ContentProof &proof);
// "The downloaded file does not match the server's: <difference>. Nothing was saved."
QString downloadMismatchText(const ContentProof &proof);
// "The uploaded file does not match the local one: <difference>. Nothing was saved."
QString uploadMismatchText(const ContentProof &proof);
// The status line while a file of unknown size arrives.
QString unknownSizeProgressText(const TransferRequest &request, qint64 bytesSoFar);
// Said by every request made after the connection was lost.
QString connectionLostText();
// "no such file" for SFTP status 2, and so on.
QString sftpStatusName(unsigned long status);

// The words of the question asked before a file is replaced: both files with size and date.
struct OverwriteTexts {
    QString title;
    QString text;         // what exists and what is asked
    QString destination;  // "Existing: <path>, <size>, modified <date>"
    QString source;       // "New: <path>, <size>, modified <date>"
};
OverwriteTexts overwriteQuestionTexts(const OverwriteQuestion &question);

// The status line while a job runs: "Uploading 3 of 10 files: name".
QString jobProgressText(const TransferJobProgress &progress);
// The end-of-job box: what arrived where, what was skipped, what failed and why.
UserMessage jobSummaryMessage(const TransferJobResult &result);
// One line of the summary for something the job could not do.
QString jobProblemText(const TransferJobProblem &problem);
// The most problems the summary lists before "and N more".
constexpr int kJobProblemsListed = 20;
QString interruptedJobText(const TransferJobResult &result);
// For the status line: a drop or a job that needs a connection while there is none.
QString notConnectedText();

// --- Clicks, menus and choosers in the window ---

// Asked before a clicked remote file is downloaded into the Downloads folder.
UserMessage downloadFileQuestion(const QString &remotePath);
// A clicked remote file whose name no file in the Downloads folder can take, e.g.
// "\"nul\x00byte\" cannot be saved in /home/u/Downloads under that name: a file's name cannot
// hold a NUL byte. Nothing was downloaded."
UserMessage downloadNameRefusedMessage(const QString &folder, const QString &name, LocalNameProblem problem);
// The name (escaped as the lists show it), the folder and why, as above, without the last sentence.
QString unusableLocalNameText(const QString &folder, const QString &name, LocalNameProblem problem);
// Asked before a clicked local file is uploaded into ~/Downloads on the server.
UserMessage uploadFileQuestion(const QString &localPath);
// "Upload to…": the dialog that asks for the remote folder.
UserMessage uploadToQuestion();
// The title of the folder chooser for a remote folder's zip archive.
QString zipFolderChooserTitle();
// The title of the file chooser of "Download File".
QString saveFileChooserTitle();
// The title of the folder chooser of "Download to…".
QString downloadToChooserTitle();
// The title of the file chooser that names an arrived zip archive.
QString saveZipChooserTitle();
// A list's path line before its first listing.
QString pathNotListedYetText();
// The remote list's path line without a session.
QString remotePathNotConnectedText();

// --- File operations in the lists ---

// The labels of the lists' file actions.
struct FileActionLabels {
    QString newFolder;
    QString rename;
    QString remove;
    QString refresh;
    QString copyPath;
};
FileActionLabels fileActionLabels();
// The name dialogs: title and the text above the field.
UserMessage newFolderNameQuestion();
UserMessage renameQuestion(const QString &name);
// A typed name that is empty, "." or "..", or holds "/".
UserMessage invalidNameMessage(const QString &name);
bool isUsableName(const QString &name);
// Asked before a rename replaces the file at path.
UserMessage replaceOnRenameQuestion(const QString &path);
// Asked before a delete: what will go, from a count of the paths (files includes links;
// folders includes the paths that are folders).
UserMessage deleteQuestion(const QStringList &paths, qint64 files, qint64 folders);
// A remote file operation that did not succeed, with the server's reason.
UserMessage fileOperationFailedMessage(const RemoteFileResult &result);
// The same for the local disk.
UserMessage localFileOperationFailedMessage(const LocalFileResult &result);
QString interruptedFileOperationText(const RemoteFileRequest &request);
// For the status line while a remote count or delete runs; empty for the quick operations.
QString fileOperationProgressText(const RemoteFileRequest &request);
// For the status line as a count or delete begins, local or remote, before its first progress.
QString walkStartedText(bool deleting, const QStringList &paths);
// For the status line while a count or delete runs, local or remote: how far it has come.
QString walkProgressText(bool deleting, qint64 files, qint64 folders, const QString &currentPath);
// A delete of the paths that was cancelled after removing so much; the rest is still there.
UserMessage deleteCancelledMessage(const QStringList &paths, qint64 files, qint64 folders);

// The titles of the lists' columns: name, size, modified, permissions.
QStringList entryColumnTitles();

// The transfers panel's table: the words of its columns and states.
QStringList transferColumnTitles();
// A job's name: its one source, or the first and how many more.
QString transferJobName(const QString &firstSource, qsizetype sources);
QString transferDirectionText(bool upload);
QString dataSizeText(qint64 bytes);
QString transferFilesProgressText(qint64 filesDone, qint64 filesTotal);
QString transferPercentText(qint64 bytesDone, qint64 bytesTotal);
QString transferSpeedText(double bytesPerSecond);
QString transferTimeLeftText(qint64 seconds);
QString transferQueuedText();
// A running or finished transfer shows its detail (a reconnect, "Skipped"), else the plain word.
QString transferRunningText(const QString &detail);
QString transferDoneText(const QString &detail);
QString transferFailedText(const QString &detail);
QString transferCancelledText();
// The details a transfer in the queue carries: why it stopped, or which reconnect try runs.
QString reconnectTryText(int tryNumber, int tries);
// A transfer whose stream is an SFTP channel of the window's signed-in session.
QString overSignedInConnectionText();
// A transfer paused with the window's session: it goes on after the next Connect.
QString waitingForSignInText();
// The parallel-transfers setting when the server granted fewer channels than asked for.
QString grantedChannelsText(int channels);
QString transferSkippedText();
QString transferConnectionLostText();
QString transferSignInFailedText();
QString transferHostKeyChangedText();

// --- Sites and bookmarks ---
// A row of the host box's offers: "name — user@host:port", or "name — ~/.ssh/config".
QString siteOfferText(const QString &offered, const Site &site);
// A row of the sites dialog: the name, and a note on a config host that it cannot be edited.
QString siteListText(const Site &site);
// Why the sites dialog keeps a site from being saved; empty when it may be.
QString siteProblemText(const Site &site, const QList<Site> &others);
// For the status line after Ctrl+D.
QString bookmarkAddedText(const QString &folder);
QString bookmarkKnownText(const QString &folder);
// The bookmarks drop-down with none in it.
QString noBookmarksText();

// Editing a remote file in place: the state of one edit, and the questions it asks.
// "Editing — last uploaded 12:03" (just "Editing" before the first upload).
QString editingStateText(const QDateTime &lastUploaded);
// The edited file as its row names it: "plan.txt", or once its saves go beside it
// "plan.txt → plan (my edit).txt".
QString editedFileText(const QString &openedName, const QString &savedAsName);
QString editUploadFailedText(const QString &reason);
QString editUploadingText();
QString editOpenFailedText(const QString &fileName, const QString &reason);
// At start: copies of edited files this window did not make (a crashed one's) are kept.
QString editCopiesKeptText(int folders, const QString &root);
// The titles of the transfers panel's list of edited files.
QStringList editColumnTitles();
QString editWaitingForSignInText();
QString editCouldNotStartText(const QString &fileName);
QString editNoApplicationsText(const QString &mimeType);
// The server's file changed since it was opened or last uploaded.
UserMessage editConflictQuestion(const QString &fileName, const QString &besideName);
// Closing the window while saves of edited files are not yet on the server.
UserMessage unsentEditsQuestion(int files);
// Closing the window while saves of edited files are being checked or uploaded: it waits.
QString closingOnceEditsAreUpText();

} // namespace tarnwick

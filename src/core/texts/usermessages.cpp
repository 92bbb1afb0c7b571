/*
 * Builds the window's wording out of result and failure values: message boxes with icon, title and
 * text, status lines, questions and column titles. The functions keep no state between calls; a
 * switch or a chain of tests picks the text, and details are added where the value holds them.
 * Longer messages are put together from smaller texts: connectFailureMessage() hands the involved
 * causes to builders of their own, and jobSummaryMessage() reaches transferErrorText() through
 * jobProblemText() for files that failed. Several functions return an empty message or string for
 * a value that needs no words.
 */
#include "texts/usermessages.h"

#include "base/remotenames.h"
#include "texts/entrypresentation.h"

#include <QLocale>

#include <cstring>

#include <algorithm>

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

// The server's own file for a key type, where `ssh-keygen -lf` shows its fingerprint.
QString serverPublicKeyFile(const QString &keyType)
{
    // ed25519 is the starting value, so a key type that none of the tests knows also leads to the
    // ed25519 file. The ecdsa test looks at the prefix only, because the curve follows it, as in
    // "ecdsa-sha2-nistp256"; the other types are compared whole.
    QString name = QStringLiteral("ed25519");
    if (keyType.startsWith(QLatin1String("ecdsa-")))
        name = QStringLiteral("ecdsa");
    else if (keyType == QLatin1String("ssh-rsa"))
        name = QStringLiteral("rsa");
    else if (keyType == QLatin1String("ssh-dss"))
        name = QStringLiteral("dsa");
    return QStringLiteral("/etc/ssh/ssh_host_%1_key.pub").arg(name);
}

QString lineNumbersText(const QList<int> &lines)
{
    QStringList numbers;
    for (const int line : lines)
        numbers.append(QString::number(line));
    return (lines.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) + numbers.join(QStringLiteral(", "));
}

// Gives one of two messages. When the record cannot be replaced from here, it shows the new
// fingerprint and the file, and leaves the edit to the user. Otherwise it lists each old key with
// its line, so that old and new can be compared, and ends with the way to check the new key on the
// server itself.
UserMessage hostKeyChanged(const ConnectFailure &failure)
{
    QString text = QStringLiteral("WARNING: the host key of '%1' has changed!\n"
                                  "Someone could be intercepting the connection (a man-in-the-middle attack), "
                                  "or the server's key was replaced.\n"
                                  "The connection was refused.\n")
                       .arg(failure.host);
    const HostKeyChange &change = failure.hostKeyChange;
    if (!change.canReplace()) {
        text += QStringLiteral("New key fingerprint: %1\n"
                               "The key on record is in %2.\n"
                               "Remove the old entry from that file only if you know that the key was changed on "
                               "purpose.")
                    .arg(failure.fingerprint, failure.knownHostsPath);
        return critical(QStringLiteral("Host Key Changed"), text);
    }
    text += QLatin1Char('\n');
    for (const HostKeyChange::OldKey &old : change.oldKeys)
        text += QStringLiteral("Old key: %1, line %2 of %3\n").arg(old.fingerprint).arg(old.line).arg(failure.knownHostsPath);
    text += QStringLiteral("New key: %1\n\n").arg(failure.fingerprint);
    // The path follows the type of the changed key: for "ssh-rsa" the user is sent to
    // /etc/ssh/ssh_host_rsa_key.pub. A file of another type would show a fingerprint that cannot
    // match the one printed above.
    text += QStringLiteral("Check the new key before you trust it: ask the server's administrator for its fingerprint, "
                           "or run \"ssh-keygen -lf %1\" on the server. Replace the old key only when the fingerprint "
                           "shown there is the new key's above.")
                .arg(serverPublicKeyFile(change.keyType));
    return critical(QStringLiteral("Host Key Changed"), text);
}

UserMessage hostKeyRevoked(const ConnectFailure &failure)
{
    // The placeholders are numbered by argument and not by their place in the text: %3, the known
    // hosts file, is printed before %2, the fingerprint. Reordering the arguments without
    // renumbering would swap the two.
    return critical(QStringLiteral("Host Key Revoked"),
                    QStringLiteral("The host key presented by '%1' is marked as revoked in %3.\n"
                                   "Fingerprint: %2\n"
                                   "The connection was refused.")
                        .arg(failure.host, failure.fingerprint, failure.knownHostsPath));
}

// Says what the server accepts and what was tried; the plain password case keeps its short text.
UserMessage authenticationFailed(const ConnectFailure &failure)
{
    const QString title = QStringLiteral("Authentication Failed");
    // Exactly one attempt, made with a password, counts as the plain case; two password attempts
    // already lead to the long text.
    const bool passwordOnly = failure.triedMethods.size() == 1
                              && failure.triedMethods.first().method == SignInAttempt::Method::Password;
    // The short text is kept for the case where nothing else could explain the refusal. A refused
    // RSA key, an unusable key and a server that hung up each have a paragraph below, which this
    // return would hide.
    if (passwordOnly && failure.refusedRsaKeys.isEmpty() && failure.unusableKeys.isEmpty() && !failure.serverHungUp)
        return warning(title, QStringLiteral("Invalid username or password."));
    // Either list can be empty and then gets words of its own, so that no sentence stops after its
    // colon. With "publickey" accepted and one agent key tried, the lines read "The server
    // accepts: publickey." and "Tried: agent key work."
    QString text = QStringLiteral("No sign-in method was accepted.\nThe server accepts: %1.\nTried: %2.")
                       .arg(failure.acceptedMethods.isEmpty() ? QStringLiteral("nothing it named")
                                                              : failure.acceptedMethods.join(QStringLiteral(", ")),
                            failure.triedMethods.isEmpty() ? QStringLiteral("nothing that the server accepts")
                                                           : signInAttemptsText(failure.triedMethods));
    if (failure.serverHungUp)
        text += QStringLiteral("\nThe server ended the connection after the last of these (too many attempts).");
    if (!failure.refusedRsaKeys.isEmpty())
        text += QStringLiteral("\nThe server refused the RSA key (%1). RSA keys need a newer libssh2; use an ed25519 "
                               "key or the password.")
                    .arg(signInAttemptsText(failure.refusedRsaKeys));
    // Each of these keys gets a line of its own because the key type is printed with it. The
    // refused RSA keys above share one line, since the same advice goes for them.
    for (const SignInAttempt &key : failure.unusableKeys)
        text += QStringLiteral("\nNot used: %1, a security key (%2): Tarnwick signs with those only through "
                               "ssh-agent; add it there with ssh-add.")
                    .arg(signInAttemptText(key), key.keyType);
    return warning(title, text);
}

// Adds a line only when a resolved address is on record; otherwise the text passes through
// unchanged. The line lets a user who typed an alias see which address the OpenSSH configuration
// made of it, and so which machine did not answer.
QString withResolvedAddress(const QString &text, const ConnectFailure &failure)
{
    if (failure.resolvedAddress.isEmpty())
        return text;
    return text + QStringLiteral("\n%1 leads to %2 (your OpenSSH configuration).").arg(failure.host, failure.resolvedAddress);
}

UserMessage proxyFailed(const ConnectFailure &failure)
{
    QString text = QStringLiteral("The connection through \"%1\" ended: it exited with status %2.")
                       .arg(failure.proxyCommand)
                       .arg(failure.proxyExitStatus);
    // A proxy that could not be started has had no chance to print anything, so the start error
    // takes precedence over proxyLastError. If neither gives text, the message ends at the exit
    // status.
    const QString lastWords = failure.proxyStartError.step != ProxyStartError::Step::None
                                  ? proxyStartErrorText(failure.proxyStartError)
                                  : failure.proxyLastError;
    if (!lastWords.isEmpty())
        text += QStringLiteral("\n") + lastWords;
    return critical(QStringLiteral("Proxy Failed"), text);
}

} // namespace

// Names one attempt as a short phrase without a full stop, so that signInAttemptsText() can join
// several: "agent key work, key file /keys/a (no passphrase), password". An agent key with an
// empty name gets "(no comment)", or the phrase would break off after "agent key".
QString signInAttemptText(const SignInAttempt &attempt)
{
    switch (attempt.method) {
    case SignInAttempt::Method::AgentKey:
        return QStringLiteral("agent key %1").arg(attempt.key.isEmpty() ? QStringLiteral("(no comment)") : attempt.key);
    case SignInAttempt::Method::KeyFile:
        return QStringLiteral("key file %1").arg(attempt.key)
               + (attempt.passphraseNotGiven ? QStringLiteral(" (no passphrase)") : QString());
    case SignInAttempt::Method::KeyboardInteractive:
        return QStringLiteral("keyboard-interactive");
    case SignInAttempt::Method::Password:
        return QStringLiteral("password");
    }
    return {};
}

QString signInAttemptsText(const QList<SignInAttempt> &attempts)
{
    QStringList texts;
    for (const SignInAttempt &attempt : attempts)
        texts.append(signInAttemptText(attempt));
    return texts.join(QStringLiteral(", "));
}

// Words the step that failed and the system's reason for it, without a full stop. None gives an
// empty string; proxyFailed() tests for None beforehand and then uses the proxy's own last words
// instead.
QString proxyStartErrorText(const ProxyStartError &error)
{
    // strerror() may hand out a buffer that a later call overwrites, so its text is copied into a
    // QString at once. The text is in the locale's encoding, hence fromLocal8Bit().
    const QString reason = QString::fromLocal8Bit(std::strerror(error.errorNumber));
    switch (error.step) {
    case ProxyStartError::Step::None:
        break;
    case ProxyStartError::Step::SocketPair:
        return QStringLiteral("cannot make a socket pair: %1").arg(reason);
    case ProxyStartError::Step::Pipe:
        return QStringLiteral("cannot make a pipe: %1").arg(reason);
    case ProxyStartError::Step::Spawn:
        return QStringLiteral("cannot run %1: %2").arg(error.program, reason);
    }
    return {};
}

// Gives a phrase without a full stop, fit to follow other words. error.detail is printed for a
// program that did not start and for one that failed; a late answer and a refused host name have
// fixed wording, and None gives an empty string.
QString sshConfigErrorText(const SshConfigError &error)
{
    switch (error.kind) {
    case SshConfigError::Kind::None:
        break;
    case SshConfigError::Kind::UnusableHost:
        return QStringLiteral("not a host name ssh accepts");
    case SshConfigError::Kind::NotStarted:
        return QStringLiteral("cannot run %1: %2").arg(error.program, error.detail);
    case SshConfigError::Kind::NoAnswer:
        return QStringLiteral("%1 -G gave no answer in time").arg(error.program);
    case SshConfigError::Kind::Failed:
        return QStringLiteral("%1 -G failed: %2").arg(error.program, error.detail);
    }
    return {};
}

QString exitSignalText(const QString &signalName)
{
    return QStringLiteral("signal ") + signalName;
}

QString partFileErrorText(const LocalPartFile &part)
{
    // A part file that another transfer holds is not a system failure, so inUse() is asked first
    // and the system's own error text is used only when it says no.
    return part.inUse() ? QStringLiteral("another transfer is writing this file") : part.systemError();
}

// A question for a passphrase is worded here, with the key's path and a single field. For other
// questions the server's own name and instruction come first, and the default words fill in only
// where one of them is empty.
PromptTexts promptTexts(const PromptRequest &question)
{
    if (question.kind == PromptRequest::Kind::Passphrase) {
        QString text = QStringLiteral("Enter the passphrase for the key %1.").arg(question.keyPath);
        // The first question, with attempt 1, has no prefix; the second begins with "Wrong
        // passphrase (try 2 of 3)." The 3 is fixed text and does not come from the question, so it
        // has to agree with the number of tries the asking code allows.
        if (question.attempt > 1)
            text = QStringLiteral("Wrong passphrase (try %1 of 3). ").arg(question.attempt) + text;
        return {QStringLiteral("Key Passphrase"), text, {QStringLiteral("Passphrase:")}};
    }
    PromptTexts texts;
    texts.title = question.name.isEmpty() ? QStringLiteral("Sign-in Question") : question.name;
    texts.text = question.instruction.isEmpty() ? QStringLiteral("The server asks:") : question.instruction;
    // One label is added for each field, in the same order and even when nothing is left after
    // trimming, so that a label's position still tells which field it belongs to.
    for (const PromptRequest::Field &field : question.fields)
        texts.labels.append(field.text.trimmed());
    return texts;
}

// ssh hands over its question as one string, so that string becomes the text. The list of labels
// still gets one entry, without words, because promptTexts() also gives one label for each field
// to be filled in.
PromptTexts askpassTexts(const QString &sshPrompt)
{
    return {QStringLiteral("OpenSSH"), sshPrompt.trimmed(), {QString()}};
}

// The two errors excluded here are those for which connectFailureMessage() returns an empty
// message. The two functions have to change together: a silent error added only there would bring
// up an empty box, and one added only here would hide its text.
bool connectFailureIsShown(const ConnectFailure &failure)
{
    return failure.error != ConnectError::HostKeyDeclined && failure.error != ConnectError::Aborted;
}

// Maps the error to icon, title and text, and leaves the causes that need several facts to the
// builders above. Only the fields that belong to the error are read: code, for example, counts for
// the known_hosts and SFTP failures, and timeoutSeconds for the two handshake limits.
UserMessage connectFailureMessage(const ConnectFailure &failure)
{
    const QString code = QString::number(failure.code);
    switch (failure.error) {
    case ConnectError::TcpConnect:
        return warning(QStringLiteral("Connection Failed"),
                       withResolvedAddress(QStringLiteral("Unable to connect to SSH server."), failure));
    case ConnectError::LibraryInit:
        return critical(QStringLiteral("Error"), QStringLiteral("Failed to initialize libssh2."));
    case ConnectError::SessionInit:
        return critical(QStringLiteral("Error"), QStringLiteral("Failed to initialize SSH session."));
    case ConnectError::InvalidSocket:
        return critical(QStringLiteral("Socket Error"), QStringLiteral("Invalid socket descriptor."));
    case ConnectError::Handshake:
        return critical(QStringLiteral("SSH Handshake Error"),
                        withResolvedAddress(QStringLiteral("Unable to perform handshake."), failure));
    // Two different limits: here the server did not answer at all in time, while HandshakeDeadline
    // below is for a handshake that was not completed in time. Both print timeoutSeconds, so the
    // field must hold the limit that was hit.
    case ConnectError::HandshakeTimeout:
        return critical(QStringLiteral("SSH Handshake Error"),
                        QStringLiteral("Unable to perform handshake.\nThe server did not answer within %1 seconds.")
                            .arg(failure.timeoutSeconds));
    case ConnectError::HandshakeDeadline:
        return critical(QStringLiteral("SSH Handshake Error"),
                        QStringLiteral("Unable to perform handshake.\nThe server did not complete the SSH handshake "
                                       "within %1 seconds; the connection was cut.")
                            .arg(failure.timeoutSeconds));
    case ConnectError::HostKeyRetrieval:
        return warning(QStringLiteral("Host Key Retrieval Failed"), QStringLiteral("Unable to retrieve host key."));
    case ConnectError::KnownHostsInit:
        return critical(QStringLiteral("Error"), QStringLiteral("Failed to initialize known hosts."));
    case ConnectError::HostKeyMismatch:
        return hostKeyChanged(failure);
    case ConnectError::HostKeyRevoked:
        return hostKeyRevoked(failure);
    case ConnectError::UnsupportedKeyType:
        return warning(QStringLiteral("Error"), QStringLiteral("Unsupported host key type."));
    case ConnectError::NoUsableAlgorithm:
        // %1, the kind of algorithm, stands twice in the text, and one argument fills both places.
        // The four arguments go in with a single arg() call, so a percent sign in a host or in a
        // configured name is not taken for a placeholder.
        return warning(QStringLiteral("Connection Failed"),
                       QStringLiteral("Your OpenSSH configuration sets %1 %2 for %3, and Tarnwick's SSH library has "
                                      "none of these. Add one it has (%4) or leave %1 to ssh's defaults.")
                           .arg(failure.algorithmKind, failure.wantedAlgorithms.join(QLatin1Char(',')), failure.host,
                                failure.usableAlgorithms.join(QStringLiteral(", "))));
    case ConnectError::KnownHostsAdd:
        return warning(QStringLiteral("Error"),
                       QStringLiteral("Failed to add host key to known_hosts. Error code: ") + code);
    case ConnectError::Authentication:
        return authenticationFailed(failure);
    case ConnectError::ProxyFailed:
        return proxyFailed(failure);
    case ConnectError::SftpInit:
        return warning(QStringLiteral("SFTP Initialization Failed"), QStringLiteral("Error code: ") + code);
    case ConnectError::HostKeyDeclined:
    case ConnectError::Aborted:
        break;
    }
    return {};
}

// Takes the port as typed and not as a number, because the input may be something that is no
// number at all, such as "22a".
UserMessage invalidPortMessage(const QString &portText)
{
    return warning(QStringLiteral("Invalid Port"),
                   QStringLiteral("The port \"%1\" is not valid. Enter a whole number from 1 to 65535.")
                       .arg(portText));
}

UserMessage hostKeyQuestion(const QString &host, const QString &fingerprint)
{
    return {UserMessage::Icon::Warning, QStringLiteral("New Host Key"),
            QStringLiteral("The authenticity of host '%1' cannot be established.\n%2\n"
                           "Do you want to continue connecting?")
                .arg(host, QStringLiteral("Fingerprint: %1").arg(fingerprint))};
}

QString hostKeyReplacedText(const QString &host, const KnownHostsRepair &repair)
{
    QList<int> lines = repair.removedLines + repair.narrowedLines;
    std::sort(lines.begin(), lines.end());
    return QStringLiteral("The old key of '%1' was replaced in %2 (%3); the file as it was is kept as %4.")
        .arg(host, repair.path, lineNumbersText(lines), repair.backupPath);
}

// Explains why the old key is still on record. Replaced is the success and gives an empty message.
// The system's reason is printed for the read, backup and write failures only; the other outcomes
// are decisions and not system errors, so repair.error has no part in their text.
UserMessage hostKeyRepairFailedMessage(const KnownHostsRepair &repair)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(repair.error));
    QString text;
    switch (repair.outcome) {
    case KnownHostsRepair::Outcome::Replaced:
        return {};
    case KnownHostsRepair::Outcome::NothingToReplace:
        text = QStringLiteral("No line of %1 names this host with a key of this type any more. Connect again to "
                              "see what the file holds now.")
                   .arg(repair.path);
        break;
    case KnownHostsRepair::Outcome::NewKeyRevoked:
        text = QStringLiteral("The new key is marked as revoked in %1, so it is not recorded.").arg(repair.path);
        break;
    case KnownHostsRepair::Outcome::ReadFailed:
        text = QStringLiteral("%1 could not be read: %2.").arg(repair.path, reason);
        break;
    case KnownHostsRepair::Outcome::BackupFailed:
        // The file that could not be written here is the backup, so backupPath comes first and the
        // known hosts file is named second, as the one left unchanged. In WriteFailed below, it is
        // the known hosts file itself that could not be written.
        text = QStringLiteral("%1 could not be written: %2.\n%3 is as it was.").arg(repair.backupPath, reason, repair.path);
        break;
    case KnownHostsRepair::Outcome::WriteFailed:
        text = QStringLiteral("%1 could not be written: %2.\nIt is as it was.").arg(repair.path, reason);
        break;
    case KnownHostsRepair::Outcome::ChangedMeanwhile:
        text = QStringLiteral("%1 changed while the new key was being written. It is as it was; try again.")
                   .arg(repair.path);
        break;
    }
    return warning(QStringLiteral("Old Key Not Replaced"), text);
}

UserMessage noTerminalFoundMessage(const QStringList &lookedFor)
{
    QStringList named;
    for (const QString &place : lookedFor) {
        // This entry is the name of a settings file and would mean little in a list of programs,
        // so it is shown with an explanation. The other entries are printed as they came.
        if (place == QLatin1String("xdg-terminals.list"))
            named.append(QStringLiteral("the desktop's default terminal (xdg-terminals.list)"));
        else
            named.append(place);
    }
    return warning(QStringLiteral("No Terminal"),
                   QStringLiteral("No terminal emulator was found. Looked for: %1.").arg(named.join(QStringLiteral(", "))));
}

UserMessage terminalNotStartedMessage(const QString &program)
{
    return warning(QStringLiteral("No Terminal"), QStringLiteral("The terminal emulator %1 could not be started.").arg(program));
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
    // The member call arg() binds before +, so it works on the last literal only. The path is
    // joined in untouched, and a "%1" in a folder's name cannot swallow the status number.
    return warning(QStringLiteral("Error"), QStringLiteral("Unable to open remote directory: ") + path
                                                + QStringLiteral("\nError code: %1 (%2)")
                                                      .arg(sftpStatus)
                                                      .arg(sftpStatusName(sftpStatus)));
}

UserMessage remoteListingIncompleteMessage(const QString &path, const QString &error)
{
    return warning(QStringLiteral("Error"),
                   QStringLiteral("The listing of %1 is incomplete: reading it failed part-way.\n%2").arg(path, error));
}

UserMessage remoteListingLimitMessage(const QString &path, qsizetype shownEntries)
{
    return warning(QStringLiteral("Listing Stopped"),
                   QStringLiteral("%1 holds more entries than can be shown. The listing stopped after %2 entries; "
                                  "those are shown.")
                       .arg(path)
                       .arg(shownEntries));
}

// Prints the libssh2 error and the SFTP status side by side, as either may be the one that
// explains the stop. The status is followed by its name from sftpStatusName(), so a status of 4
// reads "SFTP status 4: failure".
QString listingStoppedPartWayText(const QString &detail, int libssh2Error, unsigned long sftpStatus)
{
    // Some failures (a name too long for the buffer, for one) leave no session message.
    return QStringLiteral("Reading the folder stopped part-way: %1 (libssh2 error %2, SFTP status %3: %4)")
        .arg(detail.isEmpty() ? QStringLiteral("no further detail") : detail)
        .arg(libssh2Error)
        .arg(sftpStatus)
        .arg(sftpStatusName(sftpStatus));
}

// Gives a clause that begins with "the server" and has no full stop, so it can follow other words;
// None gives an empty string. The limits of 256 KiB and 256 bytes are plain text here, so the code
// that checks the replies and this wording have to be changed together.
QString sftpWireFaultText(SftpWireFault fault)
{
    switch (fault) {
    case SftpWireFault::None:
        break;
    case SftpWireFault::Truncated:
        return QStringLiteral("the server sent a reply that ends in the middle of a field");
    case SftpWireFault::EmptyPacket:
        return QStringLiteral("the server sent an empty packet");
    case SftpWireFault::PacketTooLong:
        return QStringLiteral("the server sent a packet longer than 256 KiB");
    case SftpWireFault::CountTooLarge:
        return QStringLiteral("the server announced more entries than its reply holds");
    case SftpWireFault::HandleTooLong:
        return QStringLiteral("the server sent a handle longer than 256 bytes");
    case SftpWireFault::UnexpectedReply:
        return QStringLiteral("the server sent a reply of the wrong kind");
    case SftpWireFault::UnknownRequest:
        return QStringLiteral("the server answered a request that was not asked or already answered");
    case SftpWireFault::UnsupportedVersion:
        return QStringLiteral("the server does not speak SFTP version 3");
    case SftpWireFault::ChannelEnded:
        return QStringLiteral("the server closed the SFTP channel");
    }
    return QString();
}

QString listingErrorStatusText()
{
    return QStringLiteral("the server refused to read further");
}

QString listingProgressText(const QString &path, qsizetype entriesSoFar)
{
    return QStringLiteral("Reading %1: %2 entries so far (Escape stops)").arg(path).arg(entriesSoFar);
}

QString orderingRowsText(qsizetype rows)
{
    return QStringLiteral("Putting %1 rows in order…").arg(rows);
}

// The stages before CommandFailed have fixed texts, because the command has not run and there is
// no exit status or output to show. CommandFailed adds both. Ok is not a failure and gives an
// empty message.
UserMessage archiveFailedMessage(const ArchiveResult &result)
{
    switch (result.stage) {
    case ArchiveResult::Stage::NoSession:
        return noSftpSessionMessage();
    case ArchiveResult::Stage::ChannelFailed:
        return warning(QStringLiteral("Error"), QStringLiteral("Failed to open SSH channel."));
    case ArchiveResult::Stage::ExecFailed:
        return warning(QStringLiteral("Error"), QStringLiteral("Failed to execute zip command on the server."));
    case ArchiveResult::Stage::CommandFailed: {
        QString text = QStringLiteral("The archive could not be made on the server: zip ended with exit status %1.")
                           .arg(result.exitStatus);
        // The last line of error output explains more than a signal does, so the signal is used
        // only when there is no such line: a zip ended by KILL without a word gives "signal KILL".
        // If both are empty, the message stops at the exit status.
        const QString lastWords =
            result.lastErrorLine.isEmpty() && !result.exitSignal.isEmpty() ? exitSignalText(result.exitSignal)
                                                                           : result.lastErrorLine;
        if (!lastWords.isEmpty())
            text += QStringLiteral("\n") + lastWords;
        return warning(QStringLiteral("Error"), text);
    }
    case ArchiveResult::Stage::Ok:
        break;
    }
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
    return warning(QStringLiteral("Error"), error);
}

// A success depends on the direction alone, while a failure is put into words by
// transferErrorText() from the details in the outcome.
UserMessage transferFinishedMessage(const TransferOutcome &outcome)
{
    if (!outcome.succeeded())
        return transferFailedMessage(transferErrorText(outcome));
    return outcome.request.isUpload() ? uploadCompletedMessage() : downloadCompletedMessage();
}

QString resolvedAddressText(const QString &hostname, quint16 port)
{
    return QStringLiteral("%1 port %2").arg(hostname).arg(port);
}

QString serverName(const QString &user, const QString &host, quint16 port)
{
    // An IPv6 address holds colons itself, so it goes into brackets to keep it apart from the
    // port, as in "user@[::1]:22". A host without a colon stays bare, as in "user@files:22".
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1@%2:%3").arg(user, shownHost).arg(port);
}

// interrupted is a full sentence about the work that was cut off, in the form that
// interruptedListingText() and its neighbours return. It gets a line of its own between the loss
// and the advice to connect again.
UserMessage connectionLostMessage(const QString &server, const QString &interrupted)
{
    return warning(QStringLiteral("Connection lost"),
                   QStringLiteral("Connection lost to %1.\n%2\nPress Connect to connect again.").arg(server, interrupted));
}

QString interruptedListingText(const QString &path)
{
    return QStringLiteral("The folder %1 could not be listed.").arg(path);
}

QString interruptedArchiveText(const ArchiveRequest &request)
{
    return QStringLiteral("The archive of %1 was not made.").arg(request.remoteDir);
}

// Names the file at the end it comes from: the local path for an upload, the remote path for a
// download.
QString interruptedTransferText(const TransferRequest &request)
{
    return request.isUpload() ? QStringLiteral("The upload of %1 did not finish.").arg(request.localPath)
                              : QStringLiteral("The download of %1 did not finish.").arg(request.remotePath);
}

UserMessage replaceConnectionQuestion(const QString &current, const QString &next)
{
    return {UserMessage::Icon::Warning, QStringLiteral("Replace the connection?"),
            QStringLiteral("You are connected to %1.\nEnd that session and connect to %2?\n"
                           "Transfers still running or queued are stopped.")
                .arg(current, next)};
}

QString windowTitleFor(const QString &server)
{
    // An empty server name stands for a window without a connection and gives the bare program
    // name, as "Connected to" would have nothing to follow it.
    if (server.isEmpty())
        return QStringLiteral("Tarnwick");
    return QStringLiteral("Connected to %1 \u2014 Tarnwick").arg(server);
}

UserMessage reopenSessionQuestion(const QStringList &servers)
{
    // The windows are counted from the list of servers, so a server that was open in two windows
    // has to be in the list twice for the number to be right.
    const QString windows = servers.size() == 1 ? QStringLiteral("one window was open")
                                                : QStringLiteral("%1 windows were open").arg(servers.size());
    return {UserMessage::Icon::Information, QStringLiteral("Tarnwick"),
            QStringLiteral("When Tarnwick last quit, %1:\n%2").arg(windows, servers.join(QLatin1Char('\n')))};
}

QString reopenSessionButtonText()
{
    return QStringLiteral("Reopen last session");
}

QString startAfreshButtonText()
{
    return QStringLiteral("Not Now");
}

QString reopenAlwaysText()
{
    return QStringLiteral("Always reopen the last session");
}

QString passwordNeededText(const QString &server)
{
    return QStringLiteral("Type the password for %1 and press Connect.").arg(server);
}

QString syncFolderMissingText(const QString &path)
{
    return QStringLiteral("Synchronized browsing: %1 does not exist.").arg(path);
}

QString noSuchLocalFolderText(const QString &path)
{
    return QStringLiteral("No such folder: %1").arg(path);
}

// opened separates two failures: a folder that could not be opened at all, and one that was opened
// but failed while being read. The second wording is the same as in
// remoteListingIncompleteMessage(), so that both lists report it alike; a change of one should
// reach the other.
UserMessage localListingFailedMessage(const LocalListing &listing)
{
    if (!listing.opened)
        return warning(QStringLiteral("Error"),
                       QStringLiteral("Unable to open local folder: %1\n%2").arg(listing.folder, listing.error));
    return warning(QStringLiteral("Error"), QStringLiteral("The listing of %1 is incomplete: reading it failed part-way.\n%2")
                                                .arg(listing.folder, listing.error));
}

QString connectionLostStatus(const QString &server)
{
    return QStringLiteral("Connection lost to %1.").arg(server);
}

// The first two causes have a full explanation of their own and ignore detail. Other leaves the
// switch and prints detail after the colon, so the caller has to supply it in that case.
QString passwordNotSavedText(CredentialStoreFailure why, const QString &detail)
{
    switch (why) {
    case CredentialStoreFailure::NoStore:
        return QStringLiteral("Password not saved: no credential store (such as GNOME Keyring) is running.");
    case CredentialStoreFailure::AccessDenied:
        return QStringLiteral("Password not saved: the credential store refused access.");
    case CredentialStoreFailure::Other:
        break;
    }
    return QStringLiteral("Password not saved: %1").arg(detail);
}

QString sftpStatusName(unsigned long status)
{
    // The status number itself is the index, so the names must stay in the protocol's order and a
    // new one can only go at the end. Status 3 gives "permission denied"; 22 is the first number
    // past the table and gives "unknown status". The argument is unsigned, so the upper bound is
    // the only test needed.
    static const char *const names[] = {
        "ok", "end of file", "no such file", "permission denied", "failure", "bad message",
        "no connection", "connection lost", "operation unsupported", "invalid handle",
        "no such path", "file already exists", "write protected", "no media",
        "no space on file system", "quota exceeded", "unknown principal", "lock conflict",
        "folder not empty", "not a folder", "invalid file name", "link loop",
    };
    if (status < sizeof(names) / sizeof(names[0]))
        return QString::fromLatin1(names[status]);
    return QStringLiteral("unknown status");
}

QString remoteErrorText(const RemoteError &error)
{
    // Without an SFTP status the number in the field means nothing, so the message stands alone.
    // With status 3 the text ends in "(SFTP status 3: permission denied)".
    if (!error.hasSftpStatus)
        return error.message;
    return error.message
           + QStringLiteral(" (SFTP status %1: %2)").arg(error.sftpStatus).arg(sftpStatusName(error.sftpStatus));
}

QString unknownSizeProgressText(const TransferRequest &request, qint64 bytesSoFar)
{
    const QString &path = request.isUpload() ? request.localPath : request.remotePath;
    // For a path without a slash lastIndexOf() gives -1, and adding 1 makes mid() start at 0, so
    // the whole path is taken as the name.
    return QStringLiteral("%1: %2 bytes so far (the server did not say how large the file is)")
        .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))
        .arg(bytesSoFar);
}

QString connectionLostText()
{
    return QStringLiteral("The connection to the server was lost. Press Connect to connect again.");
}

// Gives the part that follows "Error:" in a transfer message. A failed local read or write is
// explained by localError, a folder in the file's place by fixed words, and the rest by what the
// server answered. transferErrorText() calls it before it looks at the failure, so it has to cope
// with any value, None included.
QString transferFailureDetail(const TransferOutcome &outcome)
{
    using Failure = TransferOutcome::Failure;
    switch (outcome.failure) {
    case Failure::RemoteIsFolder:
        return QStringLiteral("the destination is a folder");
    case Failure::LocalRead:
    case Failure::LocalWrite:
        return outcome.localError;
    default:
        return remoteErrorText(outcome.remote);
    }
}

QString contentMismatchText(const TransferOutcome &outcome)
{
    // A proof that found different bytes tells the user more than the counts do, so it is used
    // when there is one. What remains is a mismatch in length: with 900 of 1000 bytes on the
    // server, the text says "the server holds 900 of the 1000 bytes sent".
    if (outcome.proof.result == ContentProof::Result::Different)
        return outcome.request.isUpload() ? uploadMismatchText(outcome.proof) : downloadMismatchText(outcome.proof);
    // The server kept another number of bytes than were sent.
    return QStringLiteral("The uploaded file does not match the local one: the server holds %1 of the %2 bytes "
                          "sent. Nothing was saved.")
        .arg(outcome.bytesReceived)
        .arg(outcome.bytesAnnounced);
}

namespace {

// "104,857,600": the digits of a large count grouped, whatever the desktop's language.
QString groupedNumber(qint64 number)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(number);
}

QString byteCount(qint64 bytes)
{
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(groupedNumber(bytes));
}

// A file split into ranges fails in one of them: the text names the file's size and the range
// only as the place where it ended.
QString shortReadText(const TransferOutcome &outcome)
{
    const TransferStep &step = outcome.step;
    QString detail;
    // Without a range, the bytes received and announced both describe the whole file. With one,
    // bytesReceived covers the range alone, so the text names the range's start as well: 10 bytes
    // from offset 1048576 read "the range from byte 1,048,576 ended after 10 bytes". If the file's
    // size is not known, the range's own length is the measure.
    if (!step.isRange())
        detail = QStringLiteral("the file ended after %1 of the %2 bytes the server announced")
                     .arg(outcome.bytesReceived)
                     .arg(outcome.bytesAnnounced);
    else if (outcome.bytesAnnounced > 0)
        detail = QStringLiteral("the server announced %1 for the file, but the range from byte %2 ended after %3")
                     .arg(byteCount(outcome.bytesAnnounced), groupedNumber(step.rangeOffset),
                          byteCount(outcome.bytesReceived));
    else
        detail = QStringLiteral("the range from byte %1 ended after %2 of its %3")
                     .arg(groupedNumber(step.rangeOffset), groupedNumber(outcome.bytesReceived),
                          byteCount(step.rangeLength));
    return QStringLiteral("Error reading from remote file: %1. Error: %2. Nothing was saved.").arg(outcome.path, detail);
}

} // namespace

// The count is exact and the memory rounded: 120000 entries and 15728640 bytes read "Listing
// paused: 120,000 entries read, 15 MiB in memory."
QString listingPausedText(qsizetype entriesRead, qint64 bytesHeld)
{
    return QStringLiteral("Listing paused: %1 entries read, %2 in memory.")
        .arg(groupedNumber(entriesRead), humanSize(bytesHeld));
}

QString shownOfTotalText(qsizetype shown, qsizetype total)
{
    return QStringLiteral("%1 of %2").arg(groupedNumber(shown), groupedNumber(total));
}

QString pathWithShownCountText(const QString &path, qsizetype shown, qsizetype total)
{
    // For 12 rows shown out of 3400, the folder "/srv" gives "/srv  (12 of 3,400)". Path and
    // counts go in with one arg() call, so a percent sign in the path stays as it is.
    return QStringLiteral("%1  (%2)").arg(path, shownOfTotalText(shown, total));
}

QString filterFieldPlaceholderText()
{
    return QStringLiteral("Show names containing… (Escape clears)");
}

// Puts a finished transfer's failure into words, for a single file and, through jobProblemText(),
// for a file within a job. The failure decides which fields count: outcome.path is the file
// concerned, and the detail is added where a local or remote error explains more. None gives an
// empty string, and Cancelled a plain statement.
QString transferErrorText(const TransferOutcome &outcome)
{
    using Failure = TransferOutcome::Failure;
    // Built ahead of the switch because several cases end with it. The cases that do not append it
    // just leave it unused.
    const QString error = QStringLiteral(". Error: ") + transferFailureDetail(outcome);
    switch (outcome.failure) {
    case Failure::None:
        return QString();
    case Failure::Cancelled:
        return QStringLiteral("Transfer cancelled.");
    case Failure::InvalidHandles:
        return QStringLiteral("Invalid SFTP session or LIBSSH2 session instance.");
    case Failure::LocalOpenForReading:
        return QStringLiteral("Unable to open local file: ") + outcome.path;
    case Failure::LocalOpenForWriting:
        return QStringLiteral("Unable to open local file for writing: ") + outcome.path;
    case Failure::LocalRead:
        return QStringLiteral("Error reading local file: ") + outcome.path + error;
    case Failure::LocalWrite:
        return QStringLiteral("Error writing to local file: ") + outcome.path + error;
    // To the user, a folder in the file's place is a file that could not be opened, so both cases
    // share the text. transferFailureDetail() tells them apart in the words after "Error:".
    case Failure::RemoteIsFolder:
    case Failure::RemoteOpen:
        return QStringLiteral("Unable to open remote file: ") + outcome.path + error;
    case Failure::RemoteAttributes:
        return QStringLiteral("Failed to retrieve file attributes for: ") + outcome.path + error;
    // The read and write texts do not name the file themselves. In a job's list jobProblemText()
    // notices that the path is missing and puts it in front.
    case Failure::RemoteRead:
        return QStringLiteral("Error reading from remote file") + error;
    case Failure::RemoteWrite:
        return QStringLiteral("Error writing to remote file") + error;
    case Failure::RemoteReplace:
        return QStringLiteral("Unable to replace remote file: ") + outcome.path + error;
    case Failure::RemoteShortRead:
        return shortReadText(outcome);
    case Failure::NotAnArchive:
        return QStringLiteral("The server did not produce a zip archive: %1 does not begin like one. "
                              "Nothing was saved.")
            .arg(outcome.path);
    case Failure::NotConnected:
        return connectionLostText();
    case Failure::Skipped:
        return QStringLiteral("Skipped: %1 exists and was kept.").arg(outcome.path);
    case Failure::ResumeRefused:
        return QStringLiteral("Cannot resume %1: it does not end with the same bytes as the file being sent. "
                              "Nothing was changed.")
            .arg(outcome.path);
    case Failure::ContentMismatch:
        return contentMismatchText(outcome);
    case Failure::PartRecordLost:
        return QStringLiteral("The record of which bytes the part file of %1 holds went missing while it was "
                              "written. Nothing was saved.")
            .arg(outcome.path);
    case Failure::UnusableLocalName: {
        // Splits the path into folder and name. "/srv/a" gives "/srv" and "a", "/a" gives "/" and
        // "a", and a bare "a" gives an empty folder, for which unusableLocalNameText() leaves out
        // the place.
        const qsizetype slash = outcome.path.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : outcome.path.left(slash);
        return unusableLocalNameText(folder, outcome.path.mid(slash + 1), outcome.nameProblem)
               + QStringLiteral(". Nothing was saved.");
    }
    }
    return QString();
}

// --- Content proofs ------------------------------------------------------------------------

QString contentDifferenceText(const ContentProof &proof)
{
    // Only a proof that found a difference has something to describe. For other results the string
    // is empty, so downloadMismatchText() and uploadMismatchText(), which put it after a colon,
    // are meant for a proof marked Different.
    if (proof.result != ContentProof::Result::Different)
        return QString();
    // A digest tells that the contents differ but not where, so only the algorithm is named. The
    // other way of comparing knows the window and its offset, and both are printed below.
    if (proof.method == ContentProof::Method::Digest)
        return QStringLiteral("its %1 differs").arg(proof.algorithm);
    const qint64 length = proof.differingLength;
    // A window of whole KiB is shown in KiB: 65536 gives "64 KiB". 1500 stays "1500 bytes",
    // because the division would lose the remainder, and so does a length under 1024.
    const QString window = length >= 1024 && length % 1024 == 0 ? QStringLiteral("%1 KiB").arg(length / 1024)
                                                                : QStringLiteral("%1 bytes").arg(length);
    return QStringLiteral("the %1 at byte %2 differ").arg(window).arg(proof.differsAt);
}

QString downloadMismatchText(const ContentProof &proof)
{
    return QStringLiteral("The downloaded file does not match the server's: %1. Nothing was saved.")
        .arg(contentDifferenceText(proof));
}

QString uploadMismatchText(const ContentProof &proof)
{
    return QStringLiteral("The uploaded file does not match the local one: %1. Nothing was saved.")
        .arg(contentDifferenceText(proof));
}

// --- Jobs and the overwrite question ----------------------------------------------------

namespace {

QString fileCount(qint64 count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

QString lastPathComponent(const QString &path)
{
    // Takes what follows the last slash. A path that ends in a slash gives an empty name, so a
    // folder has to come without one.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "12 KiB (12345 bytes), modified 2024-05-01 14:03", leaving out what is unknown.
QString factsText(const FileFacts &facts)
{
    QStringList parts;
    // A negative value means unknown and gives "size unknown" or, below, "date unknown". 0 is a
    // real size, which is why the test is >= 0.
    parts << (facts.size >= 0 ? QStringLiteral("%1 (%2)").arg(humanSize(facts.size), exactSize(facts.size))
                              : QStringLiteral("size unknown"));
    parts << (facts.modified >= 0 ? QStringLiteral("modified %1").arg(modifiedText(facts.modified))
                                  : QStringLiteral("date unknown"));
    return parts.join(QStringLiteral(", "));
}

// The reason beside a folder problem: the local error where there is one, else the server's.
QString folderErrorText(const TransferJobProblem &problem)
{
    return problem.localError.isEmpty() ? remoteErrorText(problem.remote) : problem.localError;
}

QString jobProblemsText(const TransferJobResult &result)
{
    QStringList lines;
    // Only the first kJobProblemsListed problems are written out, which bounds the height of the
    // message box; the rest are given as a number.
    const qsizetype listed = std::min<qsizetype>(result.problems.size(), kJobProblemsListed);
    for (qsizetype i = 0; i < listed; ++i)
        lines << jobProblemText(result.problems.at(i));
    // Adds the problems that were kept but not listed to those that were only counted. With 12
    // kept, 10 of them listed and 5 not kept, this is 12 - 10 + 5, and the last line reads "and 7
    // more."
    const qint64 more = result.problems.size() - listed + result.problemsNotKept;
    if (more > 0)
        lines << QStringLiteral("and %1 more.").arg(more);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Words two different questions. If a part file was found, question.destination describes that
// part file and the choice is about going on or starting over. Otherwise it describes the file
// that is already there. Both kinds show path, size and date of the two ends in the same form, so
// that the user can compare them.
OverwriteTexts overwriteQuestionTexts(const OverwriteQuestion &question)
{
    OverwriteTexts texts;
    if (question.partFileFound) {
        texts.title = QStringLiteral("Unfinished Transfer");
        // The name comes from the source, because the destination here is the part file. When
        // resuming is not offered, the question must leave out going on as a choice and ask only
        // about starting over.
        texts.text = question.resumeOffered
                         ? QStringLiteral("An earlier transfer of %1 did not finish. Go on from the part it left, "
                                          "or start over?").arg(lastPathComponent(question.source.path))
                         : QStringLiteral("An earlier transfer of %1 did not finish, and the part it left cannot be "
                                          "gone on from safely. Start over?").arg(lastPathComponent(question.source.path));
        texts.destination = QStringLiteral("Part file: %1\n%2").arg(question.destination.path, factsText(question.destination));
        texts.source = QStringLiteral("Source: %1\n%2").arg(question.source.path, factsText(question.source));
        return texts;
    }
    texts.title = QStringLiteral("File Exists");
    texts.text = QStringLiteral("%1 already exists %2. What should happen to it?")
                     .arg(lastPathComponent(question.destination.path),
                          question.upload ? QStringLiteral("on the server") : QStringLiteral("here"));
    texts.destination = QStringLiteral("Existing: %1\n%2").arg(question.destination.path, factsText(question.destination));
    texts.source = QStringLiteral("New: %1\n%2").arg(question.source.path, factsText(question.source));
    return texts;
}

QString jobProgressText(const TransferJobProgress &progress)
{
    const QString verb = progress.request.isUpload() ? QStringLiteral("Uploading") : QStringLiteral("Downloading");
    QString text = QStringLiteral("%1 %2 of %3 files").arg(verb).arg(progress.filesDone).arg(progress.filesTotal);
    // Without a current path the text ends at the count. Otherwise the bare file name follows, as
    // in "Uploading 2 of 5 files: notes.txt"; leaving out the folders keeps the line short.
    if (!progress.currentPath.isEmpty())
        text += QStringLiteral(": ") + lastPathComponent(progress.currentPath);
    return text;
}

QString jobProblemText(const TransferJobProblem &problem)
{
    using Kind = TransferJobProblem::Kind;
    // A problem from a transfer may have its path only in the outcome, so that one is used when
    // the problem's own path is empty.
    const QString &path = problem.path.isEmpty() ? problem.outcome.path : problem.path;
    switch (problem.kind) {
    case Kind::UnsafeName:
        return QStringLiteral("%1: the server gave a name that cannot be used as a file name here; skipped").arg(path);
    case Kind::LinkNotFollowed:
        return QStringLiteral("%1: a symbolic link; links are not copied").arg(path);
    case Kind::NotAFile:
        return QStringLiteral("%1: not a regular file (a device, socket or pipe); skipped").arg(path);
    case Kind::ReadFolder:
        return QStringLiteral("%1: the folder could not be read: %2").arg(path, folderErrorText(problem));
    case Kind::MakeFolder:
        return QStringLiteral("%1: the folder could not be created: %2").arg(path, folderErrorText(problem));
    case Kind::Transfer: {
        const QString error = transferErrorText(problem.outcome);
        // transferErrorText() names the path in some texts and not in others, and this test keeps
        // it from standing twice. "Unable to open local file: /a/b" stays as it is, while
        // "Transfer cancelled." becomes "/a/b: Transfer cancelled." An empty path counts as
        // contained, so the error then stands without a stray colon.
        return error.contains(path) ? error : QStringLiteral("%1: %2").arg(path, error);
    }
    }
    return path;
}

namespace {

QString jobDirectionWord(const TransferJobResult &result)
{
    return result.request.isUpload() ? QStringLiteral("upload") : QStringLiteral("download");
}

// Why the job ended early, if it did.
QString jobEndingText(const TransferJobResult &result)
{
    // The lost connection is tested first: when both flags are set, the loss is given as the
    // reason and not the cancelling.
    if (result.connectionLost)
        return QStringLiteral("The connection was lost: the %1 stopped.").arg(jobDirectionWord(result));
    if (result.cancelled)
        return QStringLiteral("The %1 was cancelled.").arg(jobDirectionWord(result));
    return QString();
}

// "3 of 5 files arrived in /srv/share, with 2 folders made."
QString jobArrivalText(const TransferJobResult &result)
{
    const QString where = displayPath(result.request.destinationFolder);
    // The job met nothing only if no file, folder, skipped file or problem was counted; any one of
    // them shows that there was something to copy. A job that was cancelled or cut off may have
    // stopped before it found its files, so it gets the form "0 of 0 files arrived in ..." instead
    // of the claim that there were none.
    const bool nothingMet = result.filesTotal == 0 && result.foldersMade == 0 && result.filesSkipped == 0
                            && result.problems.isEmpty() && result.problemsNotKept == 0;
    if (nothingMet && !result.cancelled && !result.connectionLost)
        return QStringLiteral("There were no files to copy to %1.").arg(where);
    QString text = QStringLiteral("%1 of %2 arrived in %3").arg(result.filesDone).arg(fileCount(result.filesTotal), where);
    if (result.foldersMade > 0)
        text += result.foldersMade == 1 ? QStringLiteral(", with 1 folder made")
                                        : QStringLiteral(", with %1 folders made").arg(result.foldersMade);
    return text + QLatin1Char('.');
}

} // namespace

// Sets up to four paragraphs in a fixed order: why the job ended early, what arrived, what was
// skipped, and what was not copied and why. Only the second is there in each case. The icon
// follows result.succeeded(), so the job's own judgement decides between information and warning,
// not the number of paragraphs.
UserMessage jobSummaryMessage(const TransferJobResult &result)
{
    QStringList paragraphs;
    const QString ending = jobEndingText(result);
    if (!ending.isEmpty())
        paragraphs << ending;
    paragraphs << jobArrivalText(result);
    if (result.filesSkipped > 0)
        paragraphs << QStringLiteral("%1 skipped: the existing %2 kept.")
                          .arg(fileCount(result.filesSkipped),
                               result.filesSkipped == 1 ? QStringLiteral("one was") : QStringLiteral("ones were"));
    if (!result.problems.isEmpty() || result.problemsNotKept > 0)
        paragraphs << QStringLiteral("Not copied:\n") + jobProblemsText(result);
    const QString title = result.request.isUpload() ? QStringLiteral("Upload") : QStringLiteral("Download");
    const auto icon = result.succeeded() ? UserMessage::Icon::Information : UserMessage::Icon::Warning;
    return {icon, title, paragraphs.join(QStringLiteral("\n\n"))};
}

// Says in one sentence how far the job got, without the list of problems that jobSummaryMessage()
// gives. The form is the one that connectionLostMessage() takes as its middle line.
QString interruptedJobText(const TransferJobResult &result)
{
    return QStringLiteral("The %1 into %2 did not finish: %3 of %4 arrived.")
        .arg(jobDirectionWord(result), displayPath(result.request.destinationFolder))
        .arg(result.filesDone)
        .arg(fileCount(result.filesTotal));
}

QString notConnectedText()
{
    return QStringLiteral("Not connected: press Connect first.");
}

// --- Clicks, menus and choosers in the window -----------------------------------------------

UserMessage downloadFileQuestion(const QString &remotePath)
{
    return {UserMessage::Icon::Information, QStringLiteral("Download"),
            QStringLiteral("Download file: ") + remotePath + QStringLiteral("?")};
}

// Says why a name cannot be used for a local file. The text has no full stop, because the callers
// add their own ending: ". Nothing was saved." or ". Nothing was downloaded." None gives an empty
// string, so a caller should have a real problem in hand.
QString unusableLocalNameText(const QString &folder, const QString &name, LocalNameProblem problem)
{
    // The bytes are needed twice: for the name as displayed, and for its length, since the limit
    // on a file name counts bytes and not characters. A name of 200 accented letters can take 400
    // bytes in UTF-8.
    const QByteArray bytes = remoteBytes(name);
    QString why;
    switch (problem) {
    case LocalNameProblem::None:
        return QString();
    case LocalNameProblem::Empty:
        why = QStringLiteral("a file needs a name");
        break;
    case LocalNameProblem::Dots:
        why = QStringLiteral("\".\" and \"..\" are the names of folders");
        break;
    case LocalNameProblem::Slash:
        why = QStringLiteral("a file's name cannot hold \"/\"");
        break;
    case LocalNameProblem::Nul:
        why = QStringLiteral("a file's name cannot hold a NUL byte");
        break;
    case LocalNameProblem::TooLong:
        why = QStringLiteral("it is %1 bytes long, more than a file's name may have there").arg(bytes.size());
        break;
    }
    // The word "in" belongs to place, so that a missing folder leaves nothing stray behind:
    // "cannot be saved in /srv under that name" becomes "cannot be saved under that name".
    const QString place = folder.isEmpty() ? QString() : QStringLiteral(" in ") + folder;
    return QStringLiteral("\"%1\" cannot be saved%2 under that name: %3").arg(remoteDisplayName(bytes), place, why);
}

UserMessage downloadNameRefusedMessage(const QString &folder, const QString &name, LocalNameProblem problem)
{
    return warning(QStringLiteral("Download"),
                   unusableLocalNameText(folder, name, problem) + QStringLiteral(". Nothing was downloaded."));
}

UserMessage uploadFileQuestion(const QString &localPath)
{
    // The folder is fixed text and not an argument, so it has to agree with the place where the
    // caller puts the upload.
    return {UserMessage::Icon::Information, QStringLiteral("Upload"),
            QStringLiteral("Upload file: ") + localPath + QStringLiteral(" to ~/Downloads on the remote server?")};
}

UserMessage uploadToQuestion()
{
    return {UserMessage::Icon::Information, QStringLiteral("Upload to"), QStringLiteral("Remote folder:")};
}

QString zipFolderChooserTitle()
{
    return QStringLiteral("Select local directory to save zip");
}

QString saveFileChooserTitle()
{
    return QStringLiteral("Save file as");
}

QString downloadToChooserTitle()
{
    return QStringLiteral("Download to");
}

QString saveZipChooserTitle()
{
    return QStringLiteral("Save Zip As");
}

QString pathNotListedYetText()
{
    return QStringLiteral("Not listed yet");
}

QString remotePathNotConnectedText()
{
    return QStringLiteral("Not connected");
}

// --- File operations in the lists -----------------------------------------------------------

namespace {

// "1 file", "2 files".
QString counted(qint64 count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

QString filesAndFolders(qint64 files, qint64 folders)
{
    // Both counts are printed even when one is zero: 3 and 0 give "3 files and 0 folders". Zero
    // takes the plural, like 2.
    return QStringLiteral("%1 and %2").arg(counted(files, "file", "files"), counted(folders, "folder", "folders"));
}

// The names of several paths, one a line, the first few only.
QString listedNames(const QStringList &paths)
{
    // Ten paths give eight lines and then "… and 2 more", so a question about thousands of entries
    // keeps a height that fits the screen.
    constexpr int kNamesShown = 8;
    QStringList lines;
    for (const QString &path : paths.mid(0, kNamesShown))
        lines.append(QStringLiteral("  ") + path);
    if (paths.size() > kNamesShown)
        lines.append(QStringLiteral("  … and %1 more").arg(paths.size() - kNamesShown));
    return lines.join(QLatin1Char('\n'));
}

QString remoteFileOperationAttempt(const RemoteFileRequest &request, const QString &failedPath)
{
    using Kind = RemoteFileRequest::Kind;
    // value(0) gives an empty string for an empty list, where first() would not be allowed. Making
    // and renaming concern the requested path itself; counting and deleting go through a folder,
    // so their texts name failedPath, the entry where the walk stopped.
    const QString path = request.paths.value(0);
    switch (request.kind) {
    case Kind::MakeFolder:
        return QStringLiteral("Could not create the folder %1.").arg(path);
    case Kind::Rename:
        return QStringLiteral("Could not rename %1 to %2.").arg(path, request.newPath);
    case Kind::Count:
        return QStringLiteral("Could not find out what is in %1.").arg(failedPath);
    case Kind::Delete:
        break;
    }
    return QStringLiteral("Could not delete %1.").arg(failedPath);
}

QString remoteFileOperationReason(const RemoteFileResult &result)
{
    using Problem = RemoteFileResult::Problem;
    // Several of these texts say "It" and mean the path named by remoteFileOperationAttempt() in
    // the line before, so the two lines belong together. None and Server have no wording of their
    // own and leave the switch for the server's answer at the end.
    switch (result.problem) {
    case Problem::None:
    case Problem::Server:
        break;
    case Problem::AlreadyExists:
        return QStringLiteral("Something of that name is there already.");
    case Problem::FolderNotReplaced:
        return QStringLiteral("%1 is a folder, and a folder is never replaced.").arg(result.failedPath);
    case Problem::UnsafeName:
        return QStringLiteral("It holds an entry whose name cannot be part of a path: \"%1\".").arg(result.unsafeName);
    case Problem::TooManyEntries:
        // This number and the depth below come from the constants themselves, so the wording
        // follows when a limit is changed.
        return QStringLiteral("It holds more than %1 entries.").arg(kMostEntriesWalked);
    case Problem::TooDeep:
        return QStringLiteral("It lies more than %1 folders deep.").arg(kDeepestFolderWalked);
    case Problem::Cancelled:
        return QStringLiteral("It was stopped.");
    }
    return QStringLiteral("The server said: %1").arg(remoteErrorText(result.error));
}

} // namespace

FileActionLabels fileActionLabels()
{
    // The labels fill FileActionLabels by position, so their order here has to match the order of
    // its members.
    return {QStringLiteral("New Folder"), QStringLiteral("Rename"), QStringLiteral("Delete"),
            QStringLiteral("Refresh"), QStringLiteral("Copy Path")};
}

UserMessage newFolderNameQuestion()
{
    return {UserMessage::Icon::Information, QStringLiteral("New Folder"), QStringLiteral("Name of the new folder:")};
}

UserMessage renameQuestion(const QString &name)
{
    return {UserMessage::Icon::Information, QStringLiteral("Rename"), QStringLiteral("New name for %1:").arg(name)};
}

// Refuses what cannot be a single path component: an empty name, the two dot names, and a name
// with a slash or a NUL. A slash would turn the name into a path to another folder. Names that
// merely begin with dots, such as ".profile" or "...", pass.
bool isUsableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

UserMessage invalidNameMessage(const QString &name)
{
    return warning(QStringLiteral("Invalid Name"),
                   QStringLiteral("\"%1\" cannot be a name: a name is not empty, \".\" or \"..\", "
                                  "and holds no \"/\".")
                       .arg(name));
}

UserMessage replaceOnRenameQuestion(const QString &path)
{
    return {UserMessage::Icon::Warning, QStringLiteral("Replace?"),
            QStringLiteral("%1 already exists.\nReplace it?").arg(path)};
}

// Picks the wording by what was counted beforehand. paths are the chosen entries, while files and
// folders count what would go in all, the chosen ones included. One file, one empty folder and one
// filled folder each have a text of their own. Several entries are listed by name, with totals as
// soon as a folder is among them.
UserMessage deleteQuestion(const QStringList &paths, qint64 files, qint64 folders)
{
    const QString title = QStringLiteral("Delete");
    if (paths.size() == 1 && folders == 0)
        return {UserMessage::Icon::Warning, title, QStringLiteral("Delete file %1?").arg(paths.first())};
    // A single folder counts itself among the folders; what is in it is the rest.
    if (paths.size() == 1 && files == 0 && folders == 1)
        return {UserMessage::Icon::Warning, title, QStringLiteral("Delete the empty folder %1?").arg(paths.first())};
    // The chosen folder is itself one of folders, so 1 is taken off below. A folder with 3 files
    // and 2 subfolders comes in as 3 files and 3 folders, and the text asks about "3 files and 2
    // folders".
    if (paths.size() == 1)
        return {UserMessage::Icon::Warning, title,
                QStringLiteral("Delete %1 and everything in it: %2?")
                    .arg(paths.first(), filesAndFolders(files, folders - 1))};
    // With no folder among them nothing lies beneath the chosen entries, so the number of paths is
    // already the whole count and no totals are needed.
    if (folders == 0)
        return {UserMessage::Icon::Warning, title,
                QStringLiteral("Delete these %1 files?\n%2").arg(paths.size()).arg(listedNames(paths))};
    return {UserMessage::Icon::Warning, title,
            QStringLiteral("Delete these %1 items and everything in them: %2 in all?\n%3")
                .arg(paths.size())
                .arg(filesAndFolders(files, folders), listedNames(paths))};
}

UserMessage fileOperationFailedMessage(const RemoteFileResult &result)
{
    QString text = remoteFileOperationAttempt(result.request, result.failedPath) + QLatin1Char('\n')
                   + remoteFileOperationReason(result);
    // A delete that fails part-way has removed entries that do not come back, so the message tells
    // how many. For a count the same fields would say only what was seen, which is why the kind is
    // tested too.
    if (result.request.kind == RemoteFileRequest::Kind::Delete && (result.files > 0 || result.folders > 0))
        text += QStringLiteral("\n%1 were deleted before that.").arg(filesAndFolders(result.files, result.folders));
    return warning(QStringLiteral("Error"), text);
}

// Does for local files what fileOperationFailedMessage() does for the server's: a line with what
// was tried, a line with the reason, and for a delete the number of entries already gone.
UserMessage localFileOperationFailedMessage(const LocalFileResult &result)
{
    using Problem = LocalFileResult::Problem;
    QString attempt;
    switch (result.operation) {
    case LocalFileOperation::MakeFolder:
        attempt = QStringLiteral("Could not create the folder %1.");
        break;
    case LocalFileOperation::Rename:
        attempt = QStringLiteral("Could not rename %1.");
        break;
    case LocalFileOperation::Count:
        attempt = QStringLiteral("Could not find out what is in %1.");
        break;
    case LocalFileOperation::Delete:
        attempt = QStringLiteral("Could not delete %1.");
        break;
    }
    // attempt still holds its %1 here, and the path goes in once for the four operations. This
    // happens before the reason is appended, so a percent sign in the system's error text is left
    // alone.
    QString text = attempt.arg(result.failedPath) + QLatin1Char('\n');
    switch (result.problem) {
    case Problem::DestinationExists:
        text += QStringLiteral("Something of that name is there already.");
        break;
    case Problem::FolderNotReplaced:
        text += QStringLiteral("It is a folder, and a folder is never replaced.");
        break;
    case Problem::Cancelled:
        text += QStringLiteral("It was stopped.");
        break;
    case Problem::None:
    case Problem::System:
        text += result.error;
        break;
    }
    if (result.operation == LocalFileOperation::Delete && (result.files > 0 || result.folders > 0))
        text += QStringLiteral("\n%1 were deleted before that.").arg(filesAndFolders(result.files, result.folders));
    return warning(QStringLiteral("Error"), text);
}

// Names the entry when there is only one and otherwise gives a number, as in "Deleting 3 items…",
// because a status line has no room for a list.
QString walkStartedText(bool deleting, const QStringList &paths)
{
    const QString path = paths.size() == 1 ? paths.first() : QStringLiteral("%1 items").arg(paths.size());
    return deleting ? QStringLiteral("Deleting %1…").arg(path) : QStringLiteral("Counting what is in %1…").arg(path);
}

// Only counting and deleting can go through many entries and get a text. Making a folder and
// renaming give an empty string, which means that there is no progress to show.
QString fileOperationProgressText(const RemoteFileRequest &request)
{
    switch (request.kind) {
    case RemoteFileRequest::Kind::Count:
        return walkStartedText(false, request.paths);
    case RemoteFileRequest::Kind::Delete:
        return walkStartedText(true, request.paths);
    case RemoteFileRequest::Kind::MakeFolder:
    case RemoteFileRequest::Kind::Rename:
        break;
    }
    return QString();
}

QString walkProgressText(bool deleting, qint64 files, qint64 folders, const QString &currentPath)
{
    const QString done = filesAndFolders(files, folders);
    return deleting ? QStringLiteral("Deleting… %1 deleted so far: %2").arg(done, currentPath)
                    : QStringLiteral("Counting… %1 so far: %2").arg(done, currentPath);
}

// paths are what the user asked to delete, while files and folders are what was gone when it
// stopped. Both are told, because a stopped delete is not undone.
UserMessage deleteCancelledMessage(const QStringList &paths, qint64 files, qint64 folders)
{
    const QString what = paths.size() == 1 ? paths.first() : QStringLiteral("%1 items").arg(paths.size());
    return {UserMessage::Icon::Information, QStringLiteral("Delete Stopped"),
            QStringLiteral("The delete of %1 was stopped. %2 were deleted before that; the rest is still there.")
                .arg(what, filesAndFolders(files, folders))};
}

// Says what a lost connection left undone. Counting only reads, so the text gives what matters to
// someone who was about to delete: nothing is gone. A delete that was cut off names the first path
// only, even when several were asked for.
QString interruptedFileOperationText(const RemoteFileRequest &request)
{
    using Kind = RemoteFileRequest::Kind;
    const QString path = request.paths.value(0);
    switch (request.kind) {
    case Kind::MakeFolder:
        return QStringLiteral("The folder %1 was not created.").arg(path);
    case Kind::Rename:
        return QStringLiteral("%1 was not renamed.").arg(path);
    case Kind::Count:
        return QStringLiteral("Nothing was deleted.");
    case Kind::Delete:
        break;
    }
    return QStringLiteral("The delete of %1 did not finish.").arg(path);
}

QStringList entryColumnTitles()
{
    // A title belongs to a column by its position, so the order here has to match the order in
    // which the list fills its columns.
    return {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QStringLiteral("Permissions")};
}

QStringList transferColumnTitles()
{
    return {QStringLiteral("Name"), QStringLiteral("Direction"), QStringLiteral("Size"), QStringLiteral("Progress"),
            QStringLiteral("Speed"), QStringLiteral("Time Left"), QStringLiteral("State")};
}

QString transferJobName(const QString &firstSource, qsizetype sources)
{
    // Four sources give "a.txt and 3 more". The number is made a string so that both values go in
    // with one arg() call; with two calls, a "%2" inside a file name would be taken for the second
    // placeholder.
    return sources == 1 ? firstSource
                        : QStringLiteral("%1 and %2 more").arg(firstSource, QString::number(sources - 1));
}

QString transferDirectionText(bool upload)
{
    return upload ? QStringLiteral("Upload") : QStringLiteral("Download");
}

QString dataSizeText(qint64 bytes)
{
    // Follows the program's default locale and prints two decimals, unlike humanSize() with its
    // fixed form: 1572864 bytes are "1.50 MiB" here under an English locale and "1.5 MiB" there.
    return QLocale().formattedDataSize(bytes);
}

QString transferFilesProgressText(qint64 filesDone, qint64 filesTotal)
{
    return QStringLiteral("%1 of %2 files").arg(filesDone).arg(filesTotal);
}

QString transferPercentText(qint64 bytesDone, qint64 bytesTotal)
{
    // The whole-number division rounds down, so 999 of 1000 bytes read "99 %", and "100 %" appears
    // only once the total is reached. bytesTotal is the divisor and has to be above 0, so a
    // transfer of unknown size needs another text.
    return QStringLiteral("%1 %").arg(bytesDone * 100 / bytesTotal);
}

QString transferSpeedText(double bytesPerSecond)
{
    // The cast drops the fraction of a byte, since dataSizeText() takes whole bytes.
    return QStringLiteral("%1/s").arg(dataSizeText(qint64(bytesPerSecond)));
}

QString transferTimeLeftText(qint64 seconds)
{
    const QLatin1Char zero('0');
    // Hours appear from 3600 seconds on, and only the parts after the first are padded: 3725 gives
    // "1:02:05", 65 gives "1:05" and 9 gives "0:09". The minutes need the remainder by 60 only in
    // the form with hours, because below that limit they stay under 60 anyway.
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, zero)
                                 .arg(seconds % 60, 2, 10, zero)
                           : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
}

QString transferQueuedText()
{
    return QStringLiteral("Queued");
}

QString transferRunningText(const QString &detail)
{
    // A detail takes the place of the plain word and does not follow it; transferDoneText() does
    // the same. transferFailedText() differs and keeps "Failed:" in front, so that a reason cannot
    // be read as progress.
    return detail.isEmpty() ? QStringLiteral("Running") : detail;
}

QString transferDoneText(const QString &detail)
{
    return detail.isEmpty() ? QStringLiteral("Done") : detail;
}

QString transferFailedText(const QString &detail)
{
    return QStringLiteral("Failed: %1").arg(detail);
}

QString transferCancelledText()
{
    return QStringLiteral("Cancelled");
}

QString overSignedInConnectionText()
{
    return QStringLiteral("over the signed-in connection");
}

QString waitingForSignInText()
{
    return QStringLiteral("Connection lost: paused until the next Connect");
}

QString grantedChannelsText(int channels)
{
    return channels == 1 ? QStringLiteral("The server granted 1 channel")
                         : QStringLiteral("The server granted %1 channels").arg(channels);
}

QString reconnectTryText(int tryNumber, int tries)
{
    return QStringLiteral("Reconnecting (try %1 of %2)…").arg(tryNumber).arg(tries);
}

QString transferSkippedText()
{
    return QStringLiteral("Skipped");
}

QString transferConnectionLostText()
{
    return QStringLiteral("The connection was lost");
}

QString transferSignInFailedText()
{
    return QStringLiteral("Could not sign in");
}

QString transferHostKeyChangedText()
{
    return QStringLiteral("The server's host key changed");
}

// --- Searching the server ---

QString findWindowTitle(const QString &folder)
{
    // The folder goes through displayPath(), so the title shows it in the form that the lists use,
    // whatever form the request holds.
    return QStringLiteral("Find on the Server — %1").arg(displayPath(folder));
}

QString findNamePlaceholderText()
{
    return QStringLiteral("a name, with * and ? (any case)");
}

QString findTextPlaceholderText()
{
    return QStringLiteral("optional: files containing this text");
}

QString findProgressText(qsizetype found)
{
    return QStringLiteral("Searching… %1 found").arg(groupedNumber(found));
}

namespace {

QString foundText(qsizetype found)
{
    return found == 1 ? QStringLiteral("1 found") : QStringLiteral("%1 found").arg(groupedNumber(found));
}

} // namespace

QString findSessionChangedText()
{
    return QStringLiteral("A new session began: search again to see what it holds.");
}

// The early returns are for searches that had nothing to count. Otherwise the text grows by lines:
// how the search ended and how much it found, then why folders were walked over SFTP, then what
// could not be read. The last two are added only when they apply.
QString findEndedText(const FindResult &result)
{
    QStringList lines;
    switch (result.problem) {
    case FindResult::Problem::None:
        break;
    case FindResult::Problem::NoSession:
        return notConnectedText();
    case FindResult::Problem::TextNeedsCommands:
        return QStringLiteral("This server runs no commands, so files cannot be searched for a text over SFTP. "
                              "Leave \"containing\" empty to search by name.");
    case FindResult::Problem::FolderUnreadable:
        return QStringLiteral("%1 could not be read.").arg(displayPath(result.request.folder));
    }
    // Only the first ending that applies is told. When both flags are set, the lost connection is
    // a more exact reason than the end of the session, so it has to be tested before it. The plain
    // count at the end is for a search that ran to its end and showed what it found.
    if (result.connectionLost)
        lines << QStringLiteral("The connection was lost: %1 so far.").arg(foundText(result.found));
    else if (result.sessionEnded)
        lines << QStringLiteral("The search ended with the session: %1.").arg(foundText(result.found));
    else if (result.cancelled)
        lines << QStringLiteral("Cancelled: %1.").arg(foundText(result.found));
    else if (result.moreThanShown)
        lines << QStringLiteral("More than %1 found: the first %1 are shown. Narrow the search to see the rest.")
                     .arg(groupedNumber(result.found));
    else
        lines << foundText(result.found) + QLatin1Char('.');
    if (result.fallback == FindResult::Fallback::NoCommands)
        lines << QStringLiteral("The server runs no commands: its folders were walked over SFTP.");
    else if (result.fallback == FindResult::Fallback::NoGnuFind)
        lines << QStringLiteral("The server's find is not GNU find: its folders were walked over SFTP.");
    // lastErrorLine has two meanings. After a walk over SFTP it holds the path of a folder, so it
    // goes through displayPath(). After a command it is a line that find or grep wrote, which is
    // printed as it is, and the number of failures is then not shown.
    if (result.unreadable > 0 && result.way == FindResult::Way::SftpWalk)
        lines << QStringLiteral("%1 could not be read (the last: %2).")
                     .arg(result.unreadable == 1 ? QStringLiteral("1 folder")
                                                 : QStringLiteral("%1 folders").arg(groupedNumber(result.unreadable)),
                          displayPath(result.lastErrorLine));
    else if (result.unreadable > 0)
        lines << QStringLiteral("The server's find or grep could not read everything; it said last: %1")
                     .arg(result.lastErrorLine);
    return lines.join(QLatin1Char('\n'));
}

// --- Sites and bookmarks ---

QString siteOfferText(const QString &offered, const Site &site)
{
    // An entry from the SSH configuration is labelled with its origin alone, and this return comes
    // before the site's user, host and port are looked at.
    if (site.fromSshConfig)
        return QStringLiteral("%1 — ~/.ssh/config").arg(offered);
    // The user may be empty, and serverName() would then start with a bare "@", so host and port
    // are joined here instead.
    const QString server = site.user.isEmpty() ? QStringLiteral("%1:%2").arg(site.host).arg(site.port)
                                               : serverName(site.user, site.host, site.port);
    // If the offered text is the site's own name, the server is added to it, as in "work —
    // user@files:22". Otherwise something else about the site was offered, and the name tells
    // which site it belongs to.
    return offered == site.name ? QStringLiteral("%1 — %2").arg(site.name, server)
                                : QStringLiteral("%1 — %2").arg(offered, site.name);
}

QString siteListText(const Site &site)
{
    return site.fromSshConfig ? QStringLiteral("%1 (~/.ssh/config, read-only)").arg(site.name) : site.name;
}

// Returns the first reason why the site cannot be kept as it is, or an empty string when there is
// none. others must not contain the site being edited, or its unchanged name would collide with
// itself. A name or host of blanks counts as missing; names are compared exactly, case included.
QString siteProblemText(const Site &site, const QList<Site> &others)
{
    if (site.name.trimmed().isEmpty())
        return QStringLiteral("A site needs a name.");
    if (site.host.trimmed().isEmpty())
        return QStringLiteral("A site needs a host.");
    for (const Site &other : others) {
        if (other.name == site.name)
            return QStringLiteral("There is a site called %1 already.").arg(site.name);
    }
    return {};
}

QString bookmarkAddedText(const QString &folder)
{
    return QStringLiteral("Bookmarked %1 (Ctrl+B)").arg(folder);
}

QString bookmarkKnownText(const QString &folder)
{
    return QStringLiteral("%1 is bookmarked already").arg(folder);
}

QString noBookmarksText()
{
    return QStringLiteral("No bookmarks: Ctrl+D adds the folder shown");
}

QString editingStateText(const QDateTime &lastUploaded)
{
    // An invalid time stands for a file that has not been uploaded yet. Otherwise the time of day
    // is shown in the locale's short form, without the date and just as lastUploaded holds it,
    // with no change of time zone.
    if (!lastUploaded.isValid())
        return QStringLiteral("Editing");
    const QString time = QLocale().toString(lastUploaded.time(), QLocale::ShortFormat);
    return QStringLiteral("Editing \u2014 last uploaded %1").arg(time);
}

QString editedFileText(const QString &openedName, const QString &savedAsName)
{
    // An empty savedAsName means that the file still goes by the name it was opened under. With
    // both names the arrow shows where later saves end up, as in "notes.txt → notes-2.txt".
    return savedAsName.isEmpty() ? openedName : QStringLiteral("%1 \u2192 %2").arg(openedName, savedAsName);
}

QString editOpenFailedText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("%1 could not be opened for editing: %2").arg(fileName, reason);
}

QString editCopiesKeptText(int folders, const QString &root)
{
    // The number of folders is printed as the number of edited files, so the text is right only
    // while each folder holds the copy of one file.
    return folders == 1 ? QStringLiteral("The copy of an edited file from an earlier run is kept in %1.").arg(root)
                        : QStringLiteral("Copies of %1 edited files from earlier runs are kept in %2.").arg(folders).arg(root);
}

QString editUploadingText()
{
    return QStringLiteral("Editing \u2014 uploading");
}

QStringList editColumnTitles()
{
    return {QStringLiteral("Edited File"), QStringLiteral("State")};
}

QString editUploadFailedText(const QString &reason)
{
    return QStringLiteral("Upload failed: %1").arg(reason);
}

QString editWaitingForSignInText()
{
    return QStringLiteral("Saved here; uploaded after the next sign-in");
}

QString editCouldNotStartText(const QString &fileName)
{
    return QStringLiteral("No application could be started for %1.").arg(fileName);
}

QString editNoApplicationsText(const QString &mimeType)
{
    return QStringLiteral("No application is registered for %1 files.").arg(mimeType);
}

// Offers three ways out of a conflict and shows besideName beforehand, so the user knows what the
// second copy will be called. It therefore has to be the name that is really used if the user
// picks that way.
UserMessage editConflictQuestion(const QString &fileName, const QString &besideName)
{
    return {UserMessage::Icon::Warning, QStringLiteral("File changed on the server"),
            QStringLiteral("%1 was changed on the server since you opened it.\n"
                           "Overwrite the server's version, save yours beside it as \u201c%2\u201d, "
                           "or keep editing?")
                .arg(fileName, besideName)};
}

QString closingOnceEditsAreUpText()
{
    return QStringLiteral("The window closes once the last saves of edited files are on the server.");
}

// Asks before a close that would leave saves behind on this machine. files is the number of edited
// files with such a save, not the number of saves, and is expected to be at least 1.
UserMessage unsentEditsQuestion(int files)
{
    return {UserMessage::Icon::Warning, QStringLiteral("Edits not yet uploaded"),
            files == 1 ? QStringLiteral("A save of an edited file is not on the server yet.\nClose anyway?")
                       : QStringLiteral("Saves of %1 edited files are not on the server yet.\nClose anyway?").arg(files)};
}

} // namespace tarnwick


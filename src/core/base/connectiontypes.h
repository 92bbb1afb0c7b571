#pragma once

// The words the window, the texts and the connection worker share: requests, results,
// entries and errors, in plain Qt types. Nothing here needs a libssh2 header.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace tarnwick {

// What the window asks for when the user presses Connect: the boxes as typed. The worker
// resolves the host through the user's OpenSSH configuration (ssh -G) before it connects.
struct ConnectRequest {
    QString host;
    quint16 port = 22;
    QString user;        // empty: the config's user
    QString password;
    QString knownHostsPath;  // empty: the config's UserKnownHostsFile list
    QString identityFile;    // a site's key file, tried before the config's; empty: none
};

// Where a sign-in went, as OpenSSH's configuration resolved the typed host (its HostName, Port
// and User): what the window's title names.
struct SignedInServer {
    QString user;
    QString host;
    quint16 port = 0;  // 0: not known (a channel of another connection's session)
    // What the handshake agreed on (libssh2's names; the MAC of an AEAD cipher is libssh2's too).
    QString kex;
    QString hostKey;
    QString cipher;
    QString mac;
};

// A question the connection needs a person to answer while it signs in.
struct PromptRequest {
    enum class Kind { Passphrase, KeyboardInteractive };
    struct Field {
        QString text;   // the server's prompt, e.g. "Password: "
        bool echo = false;
    };
    Kind kind = Kind::Passphrase;
    QString keyPath;        // Passphrase: the key file
    int attempt = 1;        // Passphrase: 1, 2 or 3
    QString name;           // KeyboardInteractive: the server's name and instruction
    QString instruction;
    QList<Field> fields;    // KeyboardInteractive: one per answer wanted
};

// What the person answered; the answers are secrets and are wiped by whoever holds them last.
struct PromptAnswer {
    bool cancelled = true;
    QStringList answers;
};

// Why a connection attempt ended.
enum class ConnectError {
    TcpConnect,          // nothing libssh2 was started
    LibraryInit,
    SessionInit,
    InvalidSocket,
    Handshake,
    HandshakeTimeout,
    HandshakeDeadline,   // the server kept the handshake going past the whole time limit
    HostKeyRetrieval,
    KnownHostsInit,
    HostKeyMismatch,
    HostKeyRevoked,
    HostKeyDeclined,     // the user said No: the question was the message
    UnsupportedKeyType,
    NoUsableAlgorithm,   // the user's OpenSSH configuration names only algorithms the library lacks
    KnownHostsAdd,
    Authentication,
    ProxyFailed,         // the jump host's ssh or the proxy command ended
    SftpInit,
    Aborted,             // the window is closing
};

// One way of signing in that was offered, as the "Tried:" list of a failed sign-in names it.
struct SignInAttempt {
    enum class Method { AgentKey, KeyFile, KeyboardInteractive, Password };
    Method method = Method::Password;
    QString key;                      // AgentKey: the agent's comment (may be empty); KeyFile: the path
    bool passphraseNotGiven = false;  // KeyFile: skipped, the passphrase was cancelled or never right
    QString keyType = {};             // the key's type where it matters ("sk-ssh-ed25519@openssh.com")
    bool operator==(const SignInAttempt &other) const
    {
        return method == other.method && key == other.key && passphraseNotGiven == other.passphraseNotGiven
               && keyType == other.keyType;
    }
};

// Why the child of a jump host's ssh or a proxy command could not be started.
struct ProxyStartError {
    enum class Step { None, SocketPair, Pipe, Spawn };
    Step step = Step::None;
    int errorNumber = 0;  // errno of the failed call
    QString program;      // Spawn: the program that could not run
};

// Why `ssh -G` gave no settings for a typed host (then the typed values stand).
struct SshConfigError {
    enum class Kind { None, UnusableHost, NotStarted, NoAnswer, Failed };
    Kind kind = Kind::None;
    QString program;  // the ssh program run
    QString detail;   // NotStarted: QProcess's reason; Failed: what ssh wrote to standard error
};

// A host key that no longer matches the one on record, with what replacing the old one needs:
// never offered for a revoked key, or when no line of the file names the host with this type.
struct HostKeyChange {
    struct OldKey {
        int line = 0;          // 1-based, in the file that held it (ConnectFailure::knownHostsPath)
        QString fingerprint;   // "SHA256:… (ED25519)"
    };
    QString recordedName;      // the name known_hosts records the host under: "[host]:port", an alias
    QString keyType;           // the known_hosts key type: "ssh-ed25519", "ssh-rsa", …
    QByteArray newKey;         // the key blob the server presented (a public key)
    QList<OldKey> oldKeys;     // the lines naming the host with a key of that type
    bool canReplace() const { return !oldKeys.isEmpty() && !keyType.isEmpty() && !newKey.isEmpty(); }
};

// How replacing a changed host key in its known_hosts file went.
struct KnownHostsRepair {
    enum class Outcome {
        Replaced,
        NothingToReplace,   // no line names the host with a key of that type (any more)
        NewKeyRevoked,      // the new key is listed under @revoked: it is never recorded
        ReadFailed,
        BackupFailed,       // "<file>.old" could not be written; the file is as it was
        WriteFailed,        // the new file could not be written or put in place; as it was
        ChangedMeanwhile,   // the file changed while the new one was written; as it was
    };
    Outcome outcome = Outcome::Replaced;
    int error = 0;             // errno for ReadFailed, BackupFailed, WriteFailed
    QString path;              // the file changed: the target when known_hosts is a link
    QString backupPath;        // "<path>.old"
    QList<int> removedLines;
    QList<int> narrowedLines;
};

struct ConnectFailure {
    ConnectError error = ConnectError::TcpConnect;
    int code = 0;             // libssh2 or system code where one applies
    QString host;
    QString fingerprint;      // for the host-key endings
    QString knownHostsPath;   // for the host-key endings
    HostKeyChange hostKeyChange;  // for HostKeyMismatch
    int timeoutSeconds = 0;   // for HandshakeTimeout
    QString resolvedAddress;  // "host port N" when ssh's config led elsewhere than typed
    // For Authentication: what the server accepts and what was tried, without secrets.
    QStringList acceptedMethods;
    QList<SignInAttempt> triedMethods;
    QList<SignInAttempt> refusedRsaKeys;  // RSA keys refused where libssh2 signs them with SHA-1 only (1.10)
    // Key files of a type the library can use only through the agent (security keys): not sent.
    QList<SignInAttempt> unusableKeys;
    bool serverHungUp = false;   // the server ended the connection during sign-in (MaxAuthTries)
    // For NoUsableAlgorithm: the configuration's keyword ("MACs") and the names it asks for.
    QString algorithmKind;
    QStringList wantedAlgorithms;
    QStringList usableAlgorithms;  // what the library has of that kind
    // For ProxyFailed: how the child ended and the last line it wrote to standard error.
    QString proxyCommand;
    int proxyExitStatus = 0;
    QString proxyLastError;
    ProxyStartError proxyStartError;  // set when the child could not be started at all
};

// One row of a listing, remote or local.
struct RemoteEntry {
    QString name;
    QString path;
    bool isDirectory = false;
    bool isLink = false;      // a symbolic link (isDirectory tells what it leads to)
    qint64 size = -1;         // bytes; -1 when unknown
    qint64 modified = -1;     // seconds since the epoch; -1 when unknown
    quint32 permissions = 0;  // POSIX mode bits, file type included; 0 when unknown
};

// What reading one remote directory gave. A listing read for the window hands its rows on in
// batches (RemoteRows) while it reads, and this summary comes last with `entries` empty.
struct RemoteListing {
    quint64 id = 0;               // the request's number, carried by its batches of rows too
    QString path;                 // the directory asked for
    bool opened = false;          // false: the directory could not be opened
    unsigned long openError = 0;  // SFTP status when !opened
    bool connectionLost = false;  // the session broke under this listing (or before it)
    QList<RemoteEntry> entries;   // in the server's order, "." and ".." included
    qsizetype entryCount = 0;     // rows read, whether kept here or handed on in batches (every
                                  // turn of a listing that paused and went on)
    QString incompleteError;      // non-empty when a read failed part-way: the rows so far are kept
    bool limitReached = false;    // stopped at the most rows a listing may hold
    bool left = false;            // the user left the listing before it ended
    // Stopped at the window's request before the folder ended (its memory budget): every row
    // read was handed on and the folder stays open, so the listing may go on from there.
    bool paused = false;
};

// A batch of rows of a listing that is still being read.
struct RemoteRows {
    quint64 listingId = 0;
    QString path;
    QList<RemoteEntry> entries;
};

// A remote directory to zip on the server, and where the user wants the archive.
struct ArchiveRequest {
    QString remoteDir;
    QString archivePath;   // on the server
    QString localFolder;   // proposed to the user when the archive is saved
};

// How running the archive command on the server went.
struct ArchiveResult {
    enum class Stage { Ok, ChannelFailed, ExecFailed, CommandFailed, NoSession };
    ArchiveRequest request;
    Stage stage = Stage::Ok;
    int exitStatus = 0;      // for CommandFailed
    QString lastErrorLine;   // last non-empty line the command wrote to standard error
    QString exitSignal;      // for CommandFailed: the signal's name ("TERM") when one ended it
    bool connectionLost = false;  // the session broke under this command (or before it)
};

// What to do with a file whose destination already exists.
enum class OverwriteChoice {
    Replace,
    ReplaceIfNewer,  // replace when the source was modified later than the destination
    Skip,
    KeepBoth,        // the new file gets a free name: "name (1).ext", "name (2).ext"...
    Resume,          // continue a destination that holds the source's first bytes
};

// One range of a file that moves in ranges: its bytes [offset, offset + length), of which the
// first `done` are in the part file.
struct PartRange {
    qint64 offset = 0;
    qint64 length = 0;
    qint64 done = 0;
    qint64 resumedFrom = 0;  // where the last run went on after a break (0: none)
};

// One file to move, as requested; every transfer result carries it.
struct TransferRequest {
    enum class Direction { Upload, Download };
    quint64 id = 0;
    Direction direction = Direction::Download;
    QString localPath;
    QString remotePath;
    bool createRemoteFolder = false;  // uploads: make the destination's folder when it is missing
    bool expectZipArchive = false;    // downloads: keep the file only if it begins like a zip archive
    bool askBeforeReplacing = false;  // an existing destination: ask (OverwriteQuestion) first
    // What to do with an existing destination once it was asked about (or for a job).
    OverwriteChoice onExisting = OverwriteChoice::Replace;
    // Go on from the hidden part file an interrupted run of this transfer left, when its last
    // bytes still match the source; a part file is kept when the connection is lost.
    bool resumePart = false;

    bool isUpload() const { return direction == Direction::Upload; }
};

// What the server or libssh2 said about a failed remote step.
struct RemoteError {
    int code = 0;                   // libssh2 error code
    QString message;                // libssh2's own words
    bool hasSftpStatus = false;     // true when the server answered with an SFTP status
    unsigned long sftpStatus = 0;
};

// What the server says of one file now (SshWorker::readFileState), so that an edit can tell
// whether someone changed it since it was opened.
struct RemoteFileState {
    quint64 id = 0;
    QString path;
    bool found = false;          // a regular file is there
    qint64 size = -1;
    qint64 modified = -1;        // seconds since the epoch
    QByteArray sha256;           // the server's digest; empty where it runs no sha256sum
    bool connectionLost = false;
};

// How a command run for a caller (RemoteConnection::runCommand) ended, with its standard output.
struct RemoteCommandResult {
    quint64 id = 0;
    bool started = false;        // the server ran it (a channel was granted and exec accepted)
    bool exited = false;
    int exitStatus = -1;
    QByteArray output;
    bool outputCut = false;      // more came than the caller's limit; the command was ended
    bool connectionLost = false;
};

// The most results one search on the server shows.
constexpr qsizetype kMostFindResults = 100000;

// A search on the server (SshWorker::find): names under a folder that match a pattern, and
// optionally only files that hold a text.
struct FindRequest {
    quint64 id = 0;
    QString folder;        // where the search starts (remoteString form); not a result itself
    QString namePattern;   // a glob as find's -name takes it: * ? [...]; empty: every name
    QString containing;    // files holding this text (fixed, not a pattern); empty: names only
    bool matchCase = false;  // both the pattern and the text; off: any case
    qsizetype mostResults = kMostFindResults;
};

// Results of a search still under way, in the order they came.
struct FindRows {
    quint64 id = 0;
    QList<RemoteEntry> entries;  // path, size, time and type; name is the path below the folder
};

// How a search ended; its results came before as FindRows.
struct FindResult {
    // How the server was searched: its own find over an exec channel, or a walk of the tree over
    // SFTP where the server runs no commands (or no GNU find).
    enum class Way { Command, SftpWalk };
    // Why a walk over SFTP was used instead of the command.
    enum class Fallback { None, NoCommands, NoGnuFind };
    enum class Problem {
        None,
        NoSession,
        TextNeedsCommands,  // a text was asked for, and the server runs no commands to look inside files
        FolderUnreadable,   // the folder searched could not be read at all
    };
    FindRequest request;
    Way way = Way::Command;
    Fallback fallback = Fallback::None;
    Problem problem = Problem::None;
    qsizetype found = 0;           // results sent (at most request.mostResults)
    bool moreThanShown = false;    // the search stopped at request.mostResults with more to come
    bool cancelled = false;
    bool sessionEnded = false;     // a new Connect or the window's closing ended the session under it
    bool connectionLost = false;
    // What the search could not read: lines find or grep wrote to standard error (the last one
    // kept), or for the walk the folders it could not list (the last one's path kept).
    qsizetype unreadable = 0;
    QString lastErrorLine;
};

// How a file that arrived compared with its source (proveSameContent in contentproof.h).
struct ContentProof {
    enum class Result { Same, Different, Unreadable, Cancelled };
    // Digest: the whole file's digest, worked out by the server and here. Samples: windows of
    // the file read from both sides, when the server gave no digest.
    enum class Method { Digest, Samples };
    Result result = Result::Same;
    Method method = Method::Samples;
    QString algorithm;           // "SHA-256", "SHA-1" or "MD5" when method == Digest
    qint64 differsAt = -1;       // Samples: where the first window that differs starts
    qint64 differingLength = 0;  // Samples: that window's bytes (64 KiB, less in a small file)
    RemoteError remote;          // Unreadable: what the server or libssh2 said
    QString localError;          // Unreadable: the local file's error
};

// One step of a transfer. A whole file moves in one step; a large file moves in ranges over
// several connections into one shared part file, with a record of how far each range arrived
// beside it: Begin removes what an earlier run left and writes the record of `rangesAtOnce`
// ranges of a file of `fileSize` bytes; Range moves range `rangeIndex` ([rangeOffset,
// rangeOffset + rangeLength)) on from where the record says it ended; Commit proves the finished
// part file and puts it in place as Whole does at its end; Discard removes the part file and its
// record.
struct TransferStep {
    enum class Kind { Whole, Begin, Range, Commit, Discard };
    Kind kind = Kind::Whole;
    qint64 fileSize = -1;
    int rangeIndex = -1;
    qint64 rangeOffset = 0;
    qint64 rangeLength = 0;
    int rangesAtOnce = 1;  // Begin: the ranges the file is cut into; Range: those moving together
    // Commit: every range proved its own bytes as it moved (TransferOutcome::rangeProven), so
    // the whole file needs no proof of its own.
    bool rangesProven = false;

    bool isRange() const { return kind == Kind::Range; }

    // Range `index`, [offset, offset + length), of a file of `fileSize` bytes whose
    // `rangesAtOnce` ranges move together.
    static TransferStep ofRange(qint64 fileSize, int rangesAtOnce, int index, qint64 offset, qint64 length)
    {
        TransferStep step;
        step.kind = Kind::Range;
        step.fileSize = fileSize;
        step.rangesAtOnce = rangesAtOnce;
        step.rangeIndex = index;
        step.rangeOffset = offset;
        step.rangeLength = length;
        return step;
    }
};

// Why a name cannot be a local file's name as it stands: a file system keeps no NUL and no "/"
// in a name, "." and ".." name folders there, and each has a longest name. A server may list any
// of these; cut or joined, such a name would lead to another file.
enum class LocalNameProblem { None, Empty, Dots, Slash, Nul, TooLong };

// How a transfer ended: nothing but values, turned into words in one place.
struct TransferOutcome {
    enum class Failure {
        None,
        Cancelled,
        InvalidHandles,
        LocalOpenForReading,
        LocalOpenForWriting,
        LocalRead,
        LocalWrite,
        RemoteIsFolder,
        RemoteOpen,
        RemoteAttributes,
        RemoteRead,
        RemoteWrite,
        RemoteReplace,
        RemoteShortRead,   // the file ended before the size the server announced
        NotAnArchive,      // a zip archive was expected and something else arrived
        NotConnected,      // the connection was lost before the transfer could start
        Skipped,           // the destination exists and the person chose to keep it
        ResumeRefused,     // the destination does not begin with the source's bytes
        ContentMismatch,   // the file that arrived does not hold the source's bytes
        PartRecordLost,    // the record of a split file's part file went missing while it moved
        UnusableLocalName, // no local file can take the name the download was to have (nameProblem)
    };
    TransferRequest request;
    TransferStep step;     // the step of the request that ended so
    Failure failure = Failure::None;
    QString path;          // the file the failure is about
    RemoteError remote;    // for the remote failures
    QString localError;    // the local file's error text, for the local read and write failures
    LocalNameProblem nameProblem = LocalNameProblem::None;  // for UnusableLocalName
    // For RemoteShortRead: the bytes that came (of its range, for a range) and the file's size
    // as the server announced it (0: it announced none).
    qint64 bytesReceived = 0;
    qint64 bytesAnnounced = 0;
    // For ContentMismatch: how the file that arrived differed from its source (none: the server
    // holds bytesReceived of the bytesAnnounced sent).
    ContentProof proof;
    bool connectionLost = false;  // the session broke under this transfer (or before it)
    bool rangeProven = false;     // Range: its bytes matched the server's digest of the range

    bool succeeded() const { return failure == Failure::None; }
};

// A transfer once asked about its existing destination: the request to run (its destination
// and choice settled), or how it ended without running (skipped, cancelled).
struct TransferPlan {
    TransferRequest request;
    bool runs = true;
    TransferOutcome ended;
    qint64 sourceSize = -1;  // -1: unknown
    // Going on from a split file's part: its ranges as its record has them.
    QList<PartRange> resumeRanges;
    // How long one request on the server took while it was prepared; -1: none was timed.
    qint64 roundTripNs = -1;
};

// One side of an overwrite question.
struct FileFacts {
    QString path;
    qint64 size = -1;      // bytes; -1 when unknown
    qint64 modified = -1;  // seconds since the epoch; -1 when unknown
};

// A transfer's destination exists: the connection waits for the person's choice.
struct OverwriteQuestion {
    bool upload = false;
    FileFacts source;
    FileFacts destination;
    bool resumeOffered = false;  // the destination is shorter than the source
    bool partOfJob = false;      // more files may follow: offer "Apply to all"
    // The destination is the part file an unfinished run of this transfer left: go on from it
    // (Resume) or start over (Replace).
    bool partFileFound = false;
};

struct OverwriteAnswer {
    bool cancelled = true;  // no choice: the transfer (or the whole job) stops
    OverwriteChoice choice = OverwriteChoice::Skip;
    bool applyToAll = false;
};

// Files and folders moved into one folder on the other side; folders are walked and recreated.
struct TransferJobRequest {
    quint64 id = 0;
    TransferRequest::Direction direction = TransferRequest::Direction::Download;
    QStringList sources;        // local paths for an upload, remote paths for a download
    // Downloads: each source's name as its list showed it, when known. A server may list a name
    // holding "/", which the last part of its path would cut short; such a name is refused.
    QStringList sourceNames;
    QString destinationFolder;  // remote for an upload, local for a download
    bool followRemoteFileLinks = false;  // downloads: a remote link to a file is copied as the file
    // Run again after a lost connection: a destination with the source's size and date is what
    // the first run copied, and counts as done without a question.
    bool goOnAfterLoss = false;

    bool isUpload() const { return direction == TransferRequest::Direction::Upload; }
};

// How far a job has come; sent at most every 50 ms.
struct TransferJobProgress {
    TransferJobRequest request;
    qint64 filesDone = 0;
    qint64 filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    QString currentPath;
};

// Something a job could not do; the rest of the job went on.
struct TransferJobProblem {
    enum class Kind {
        UnsafeName,     // a remote name holding "/" or NUL, or "." or ".." where a file was
        LinkNotFollowed,
        NotAFile,       // a device, socket or pipe
        ReadFolder,     // a folder could not be listed
        MakeFolder,     // a folder could not be created
        Transfer,       // see `outcome`
    };
    Kind kind = Kind::Transfer;
    QString path;
    RemoteError remote;     // for the remote folder failures
    QString localError;     // for the local folder failures
    TransferOutcome outcome;
};

// How a job ended: one summary for all of its files.
struct TransferJobResult {
    TransferJobRequest request;
    qint64 filesDone = 0;
    qint64 filesSkipped = 0;     // the person chose Skip
    qint64 filesTotal = 0;
    qint64 foldersMade = 0;
    qint64 bytesDone = 0;
    qint64 filesMovedByHelpers = 0;  // of filesDone, those other connections moved over their own channels
    QList<TransferJobProblem> problems;  // the first kMaxJobProblemsKept
    qint64 problemsNotKept = 0;
    bool cancelled = false;
    bool connectionLost = false;

    bool succeeded() const { return problems.isEmpty() && problemsNotKept == 0 && !cancelled && !connectionLost; }
};

constexpr int kMaxJobProblemsKept = 200;

// The most entries a folder may hold for Count and Delete, which keep a folder's names while
// they go through what is in it, and the deepest they go: a server that makes up folders
// without end cannot keep them going.
constexpr qsizetype kMostEntriesWalked = 1000000;
constexpr int kDeepestFolderWalked = 1000;

// An operation on remote files, run on the connection's thread.
struct RemoteFileRequest {
    enum class Kind {
        MakeFolder,  // paths[0]
        Rename,      // paths[0] becomes newPath; an existing newPath is replaced only when told
        Delete,      // every path, folders with all they hold
        Count,       // the files and folders under every path, for the question before Delete
    };
    quint64 id = 0;
    Kind kind = Kind::MakeFolder;
    QStringList paths;
    QString newPath;
    bool replaceExisting = false;  // Rename
};

struct RemoteFileResult {
    // Why an operation stopped, besides the server's refusals.
    enum class Problem {
        None,
        Server,             // the server refused a step: see `error`
        AlreadyExists,      // MakeFolder: something exists at the path
        FolderNotReplaced,  // Rename: newPath is a folder, and a folder is never replaced
        UnsafeName,         // Count, Delete: a name in failedPath holds "/" or NUL, or is empty
        TooManyEntries,     // Count, Delete: failedPath holds more entries than a walk keeps
        TooDeep,            // Count, Delete: failedPath lies deeper than a walk goes
        Cancelled,          // Count, Delete: stopped between two entries; files and folders say how far it got
    };
    RemoteFileRequest request;
    bool succeeded = false;
    Problem problem = Problem::None;
    QString failedPath;          // the path the failure is about
    QString unsafeName;          // for UnsafeName: the name as the user sees it
    RemoteError error;
    bool destinationExists = false;  // Rename: nothing was done, newPath is taken
    qint64 files = 0;            // Count and Delete: files (and links) counted or removed
    qint64 folders = 0;          // Count and Delete: folders counted or removed
    bool connectionLost = false;
};

// How far a remote count or delete has come, sent at most every 50 ms (the first after its
// first entry).
struct RemoteFileProgress {
    RemoteFileRequest request;
    qint64 files = 0;     // files (and links) counted or removed so far
    qint64 folders = 0;   // folders counted or removed so far
    QString currentPath;  // the last entry counted or removed
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::OverwriteQuestion)
Q_DECLARE_METATYPE(tarnwick::TransferJobRequest)
Q_DECLARE_METATYPE(tarnwick::TransferJobProgress)
Q_DECLARE_METATYPE(tarnwick::TransferJobResult)
Q_DECLARE_METATYPE(tarnwick::RemoteFileResult)
Q_DECLARE_METATYPE(tarnwick::RemoteFileProgress)
Q_DECLARE_METATYPE(tarnwick::ConnectRequest)
Q_DECLARE_METATYPE(tarnwick::SignedInServer)
Q_DECLARE_METATYPE(tarnwick::ConnectFailure)
Q_DECLARE_METATYPE(tarnwick::PromptRequest)
Q_DECLARE_METATYPE(tarnwick::RemoteListing)
Q_DECLARE_METATYPE(tarnwick::RemoteRows)
Q_DECLARE_METATYPE(tarnwick::ArchiveResult)
Q_DECLARE_METATYPE(tarnwick::TransferRequest)
Q_DECLARE_METATYPE(tarnwick::TransferOutcome)
Q_DECLARE_METATYPE(tarnwick::TransferPlan)
Q_DECLARE_METATYPE(tarnwick::ContentProof)
Q_DECLARE_METATYPE(tarnwick::RemoteFileState)
Q_DECLARE_METATYPE(tarnwick::FindRows)
Q_DECLARE_METATYPE(tarnwick::FindResult)
Q_DECLARE_METATYPE(tarnwick::RemoteCommandResult)

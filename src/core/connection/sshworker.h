#pragma once

#include <QObject>
#include <QString>

class QTimer;
// libssh2's handle types, by their struct names: the app sees this header without libssh2's.
struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;

#include "base/connectiontypes.h"
#include "ssh/opensshconfig.h"
#include "transfer/sharedjobfiles.h"
#include "ssh/promptwaiter.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarnwick {

class BatchedTransferJob;
class ListingOperation;
class Operation;
class OperationDriver;
class SftpSession;
struct ListingStream;

// Owns one SSH connection and does all of its libssh2 work on the thread it lives on.
// RemoteConnection posts its requests as typed calls, served one after the other in order;
// every result is a signal that carries the request it answers. A worker may instead borrow an
// SFTP channel of another worker's session (borrowFrom): it then lives on that worker's thread
// and moves files only, while the lender's browsing requests are served between its steps.
class SshWorker : public QObject
{
    Q_OBJECT
public:
    explicit SshWorker(QObject *parent = nullptr);
    ~SshWorker() override;

    // Limits, in milliseconds, for the TCP connection and for every blocking libssh2 call.
    void setTimeouts(int connectMs, int sessionMs);
    // The most rows one listing reads (kMostListingEntries unless told).
    void setListingLimit(qsizetype entries) { m_listingLimit = entries; }
    // How often an idle session is probed, so that a server gone away is noticed without a
    // request; whole seconds, at least one.
    void setKeepaliveInterval(int seconds);

    // Safe from any thread: cancels the running transfer, if any, and every transfer step
    // posted before the call that has not started yet; never a file operation.
    void cancelRunningTransfer();
    // Safe from any thread: a transfer step (transfer, prepareTransfer, runJob, helpWithJob)
    // is on its way to this worker's thread; counted so that a cancel reaches it there.
    void noteTransferStepPosted() { ++m_transferStepsPosted; }
    // Safe from any thread: the file operation numbered `id` and every one before it, running
    // or waiting, stop at their next entry (Problem::Cancelled); never a transfer.
    void cancelFileOperationsUpTo(quint64 id);
    // Safe from any thread: the running operation stops at its next step and every later
    // request returns at once.
    void stopAll();
    // Safe from any thread: shuts the socket down, so a call blocked on the network fails now.
    void cutConnection();
    // Safe from any thread: the listing numbered `id` stops at its next entry (its rows so far
    // stay the window's); no other request is touched.
    void leaveListing(quint64 id);
    // Safe from any thread: the window has shown one batch of rows, so another may follow.
    void rowsShown();
    // Safe from any thread: the listing numbered `id`, if it is still being read, stops reading
    // ahead, hands on what it read and ends its turn with a summary that says `paused`; its
    // folder stays open for continueListing. No effect on a listing that ended.
    void pauseListing(quint64 id);

    // Requests, run on the worker's thread.
    void openConnection(const tarnwick::ConnectRequest &request);
    void answerHostKey(bool trusted);
    // Safe from any thread: the answer to the last promptQuestion (passphrase, server prompts).
    void answerPrompt(const tarnwick::PromptAnswer &answer);
    // After the failure was shown: releases what the failed attempt still holds.
    void releaseFailedAttempt();
    void listDirectory(quint64 id, const QString &path);
    // Reads on the paused listing `id` from where it stopped: more directoryRows, then its
    // summary (counting every row since it began), paused again or not. One that is no longer
    // paused (left, replaced by another listing, its session gone) ends at once as `left`.
    void continueListing(quint64 id);
    // Ends the paused listing `id`, if it is: its folder is closed; the rows read stay the window's.
    void endPausedListing(quint64 id);
    void archiveDirectory(const tarnwick::ArchiveRequest &request);
    void transfer(const tarnwick::TransferRequest &request, const tarnwick::TransferStep &step = {});
    // Asks about an existing destination when the request says so and finds the source's size;
    // transferPrepared answers.
    void prepareTransfer(const tarnwick::TransferRequest &request);
    // Moves files and folders as one job: one progress, one summary.
    void runJob(const tarnwick::TransferJobRequest &request);
    // Moves small files of another connection's job until none is left; jobHelpFinished answers.
    void helpWithJob(const std::shared_ptr<tarnwick::SharedJobFiles::HelperPass> &pass);
    // Safe from any thread: the answer to the last overwriteQuestion.
    void answerOverwrite(const tarnwick::OverwriteAnswer &answer);
    void fileOperation(const tarnwick::RemoteFileRequest &request);
    // One file's size, date and, where the server runs sha256sum, digest; fileStateRead answers.
    void readFileState(quint64 id, const QString &path);
    // A caller's command on an exec channel of its own; commandFinished answers.
    void runCommand(quint64 id, const QByteArray &command, qsizetype outputLimit);
    // Searches the server (RemoteFind) in turns of the connection's thread, so that its other
    // requests run between them; results come as findRows, the end as findFinished. A new search
    // ends the one before.
    void find(const tarnwick::FindRequest &request);
    // Safe from any thread: the search numbered `id`, and every one before it, ends at its next
    // turn, its processes on the server killed.
    void cancelFindsUpTo(quint64 id);
    // Ends the session in order (SFTP, disconnect, free), then stops the thread's event loop.
    void closeAndQuit();

    // Borrowing, run on the lender's thread: an SFTP channel of the lender's session (or, when
    // the server grants none and nobody else does, the lender's own) instead of a connection
    // of its own; connected or connectFailed (SftpInit: refused) answers.
    void borrowFrom(SshWorker *lender);
    // Gives the channel back; the worker may be deleted afterwards, on this thread.
    void returnChannel();
    // Lending, safe from any thread: a request that may run between the steps of a borrower's
    // transfer (a listing, a file operation, an archive), and the count of the others posted,
    // which must run in their order first.
    void queueBetweenSteps(std::function<void()> call);
    void noteOrdinaryCallPosted() { ++m_ordinaryCallsPending; }
    // Run on the worker's thread as a posted request starts.
    void noteOrdinaryCallStarted();
    // Runs the oldest request queued between steps, if any (one per posted event).
    void serveOneBetweenStep();

signals:
    void hostKeyQuestion(const QString &host, const QString &fingerprint);
    // The sign-in waits, on the connection thread, until answerPrompt() or stopAll().
    void promptQuestion(const tarnwick::PromptRequest &question);
    void knownHostsWriteFailed(int code);
    void connectFailed(const tarnwick::ConnectFailure &failure);
    void connected(const QString &homeDirectory, const tarnwick::SignedInServer &server = {});
    void directoryRows(const tarnwick::RemoteRows &rows);
    void directoryListed(const tarnwick::RemoteListing &listing);
    void archiveFinished(const tarnwick::ArchiveResult &result);
    void transferProgress(const tarnwick::TransferRequest &request, qint64 done, qint64 total);
    void transferFinished(const tarnwick::TransferOutcome &outcome);
    void transferPrepared(const tarnwick::TransferPlan &plan);
    // A destination exists: the transfer waits, on the connection thread, for answerOverwrite().
    void overwriteQuestion(const tarnwick::OverwriteQuestion &question);
    void jobProgress(const tarnwick::TransferJobProgress &progress);
    void jobFinished(const tarnwick::TransferJobResult &result);
    // The running job's small files are planned: other connections may help move them.
    void jobHelpWanted(const std::shared_ptr<tarnwick::SharedJobFiles> &files);
    // False when the session broke under the help (connectionLost follows).
    void jobHelpFinished(bool connectionKept);
    void fileOperationProgress(const tarnwick::RemoteFileProgress &progress);
    void fileOperationFinished(const tarnwick::RemoteFileResult &result);
    void fileStateRead(const tarnwick::RemoteFileState &state);
    void commandFinished(const tarnwick::RemoteCommandResult &result);
    void findRows(const tarnwick::FindRows &rows);
    void findFinished(const tarnwick::FindResult &result);
    // The session broke (server gone, network down, a call timed out) and has been closed.
    // Follows the result whose request met the break; later requests report the loss too.
    void connectionLost();

private:
    struct Session;  // the socket and the libssh2 handles, in creation order

    void resolveTarget();
    bool startSession();
    bool chooseOfferedAlgorithms(bool knownHostsLoaded);
    bool openTransport();
    bool proxyEnded();
    void logSupportedMethods();
    void checkHostKey();
    void trustHostKey();
    void authenticate();
    void fail(ConnectError error, int code = 0, const ConnectFailure &details = {});
    void closeSession(const char *reason);
    void forgetPassword();
    std::optional<QStringList> askPerson(const PromptRequest &question);
    OverwriteAnswer askAboutOverwrite(const OverwriteQuestion &question);
    bool startCancellableWork();
    void endCancellableWork();
    bool startFileOperation(quint64 id);
    void endFileOperation();
    void runFileOperationBlocking(const RemoteFileRequest &request);
    void cancelFileOperationsStarted(quint64 upTo);
    bool waitForRoomForRows(quint64 listingId);
    ListingStream listingStream(quint64 id, const QString &path);
    // A listing as an operation on the session's SFTP session (so it runs beside the others),
    // or, where the server grants no channel for one, read blocking on the session's own.
    bool listsAsOperation() const;
    // True when the session stands but its SFTP session for operations was refused: from now on
    // the session's requests go through its own SFTP channel, blocking.
    bool noteSftpRefused();
    void startListing(quint64 id, const QString &path, std::string openHandle, qsizetype entriesSoFar, bool retried);
    void listingEnded(ListingOperation &done, quint64 id, bool reusedSftp, bool retried);
    void listBlocking(quint64 id, const QString &path);
    void stopListing(quint64 id);
    void pauseRunningListing(quint64 id);
    void closePausedFolder();
    void finishListingTurn(RemoteListing &listing, quint64 id);
    // Between a borrower's steps: the listings, file operations and archives started there run
    // to their end.
    void driveBrowsingToItsEnd();
    // A blocking request may open a channel: an operation's open under way ends first.
    void settleChannelOpening();
    void findTurn();
    void postFindTurn(int delayMs);
    void endFindWithSession(bool stopOnServer);
    bool noteLostSession();
    void startKeepalive();
    void probeIdleSession();
    void reportLostSession();
    _LIBSSH2_SESSION *sessionHandle() const;
    _LIBSSH2_SFTP *sftpHandle() const;
    int socketDescriptor() const;
    // The operations of the session, stepped by its driver on this thread once signed in, and
    // the SFTP session of our own they share.
    void startDriving();
    Operation *startOperation(std::unique_ptr<Operation> operation, std::function<void(Operation &)> finished);
    SftpSession &sftpSession();
    void onOperationsStalled();
    // A borrower's step: the lender's browsing requests run at its progress reports, and the
    // lender's session is closed only once no step is under way.
    void beginBorrowedStep();
    void endBorrowedStep();
    void serveBetweenSteps();
    void dropLentChannel();
    void closeSessionWhenNoStepRuns();
    // A borrower's job moves in bounded batches, each one event of the lender's thread, so
    // that whatever was posted meanwhile (browsing requests, a new Connect) runs in between.
    void startBorrowedJob(const TransferJobRequest &request);
    void finishJob(TransferJobResult result);
    void runBorrowedJobBatch();
    bool runOneBorrowedJobBatch();

    int m_connectTimeoutMs = 5000;
    int m_sessionTimeoutMs = 30000;
    qsizetype m_listingLimit;
    std::atomic<bool> m_aborting{false};

    // The attempt in progress, kept between the host-key question and its answer.
    ConnectRequest m_request;
    // Where the typed host leads under the user's OpenSSH configuration.
    struct Target {
        OpenSshHostConfig config;   // hostname and port as connected to
        QString user;
        QString knownHostsName;
        QStringList knownHostsPaths;
    };
    Target m_target;
    QString m_knownHostsPathShown;  // the known_hosts file a host-key box names
    PromptWaiter m_prompts;
    OverwriteWaiter m_overwriteAnswers;
    bool m_awaitingHostKeyAnswer = false;
    const char *m_failureReason = nullptr;  // disconnect description once the failure was shown

    std::unique_ptr<Session> m_session;
    OperationDriver *m_driver = nullptr;  // a child, so it moves to the worker's thread with it
    bool m_sessionLost = false;      // since the last connection attempt
    bool m_lossToReport = false;     // connectionLost() is still to follow the current result
    int m_keepaliveSeconds = 15;
    QTimer *m_keepalive = nullptr;   // made on the worker's thread at the first connection

    // The file operations running as operations, by their number, each with the flag that
    // stops it (set from any thread, under m_cancelMutex).
    struct RunningFileOperation {
        Operation *operation = nullptr;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    std::unordered_map<quint64, RunningFileOperation> m_fileOperations;
    int m_archivesRunning = 0;  // archives running as operations
    // The listings running as operations, by their number.
    std::unordered_map<quint64, ListingOperation *> m_listings;
    // A listing read blocking (no channel for one) sees its leave and its pause through these.
    std::atomic<quint64> m_leaveBlockingListing{0};
    std::atomic<quint64> m_pauseListing{0};  // the listing asked to pause; 0: none
    quint64 m_pausedListing = 0;             // the listing whose folder is kept open; 0: none
    QString m_pausedListingPath;
    // A paused listing's folder, open on the SFTP session of the operations (empty: it is held
    // by the blocking lister), and the rows its earlier turns read.
    std::string m_pausedHandle;
    qsizetype m_pausedEntryCount = 0;
    std::atomic<quint64> m_cancelFindsUpTo{0};
    std::atomic<int> m_rowBatchesInFlight{0};

    // Borrowing: the lender, and whether its own SFTP channel is used for want of another.
    SshWorker *m_lender = nullptr;
    bool m_sharesLenderSftp = false;
    // Lending: the borrowers (all on this thread), the steps under way and a close put off.
    QList<SshWorker *> m_borrowers;
    int m_borrowedStepsRunning = 0;
    bool m_closePutOff = false;
    std::mutex m_betweenMutex;
    std::deque<std::function<void()>> m_betweenSteps;
    std::atomic<int> m_ordinaryCallsPending{0};
    std::unique_ptr<BatchedTransferJob> m_borrowedJob;  // between two of its batches

    std::mutex m_cancelMutex;
    bool m_transferRunning = false;
    std::atomic<bool> m_cancelRunning{false};
    // Steps start in the order they were posted: the ones posted before a cancel, counted
    // here, start cancelled however long they waited behind other work on the thread.
    std::atomic<quint64> m_transferStepsPosted{0};
    quint64 m_transferStepsStarted = 0;    // under m_cancelMutex
    quint64 m_cancelTransferStepsUpTo = 0;  // under m_cancelMutex
    // A file operation's cancel is its own, so that it and a transfer never stop each other.
    quint64 m_runningFileOperation = 0;  // under m_cancelMutex; 0 when none runs
    quint64 m_cancelFileOperationsUpTo = 0;
    std::atomic<bool> m_cancelFileOperation{false};
};

} // namespace tarnwick

Q_DECLARE_METATYPE(std::shared_ptr<tarnwick::SharedJobFiles>)
Q_DECLARE_METATYPE(std::shared_ptr<tarnwick::SharedJobFiles::HelperPass>)

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include "base/connectiontypes.h"
#include "transfer/sharedjobfiles.h"

#include <functional>
#include <memory>

namespace tarnwick {

class SshWorker;

// The window's handle on one SSH connection, and the app's only face of it. It lives on the GUI
// thread and runs an SshWorker on a thread of its own. Requests are typed calls posted to that
// thread; their results come back as this object's signals, delivered queued, so the window
// never waits on the network. It adds only what it owns: the connection state. Made with a lender, it is a stream over an
// SFTP channel of the lender's session instead: no thread or socket of its own, its worker
// runs on the lender's thread, and connectToServer() borrows the channel.
class RemoteConnection : public QObject
{
    Q_OBJECT
public:
    explicit RemoteConnection(QObject *parent = nullptr);
    explicit RemoteConnection(RemoteConnection *lender, QObject *parent = nullptr);
    // Cancels what runs, ends the session and stops the thread, within a second or two.
    ~RemoteConnection() override;

    // The worker behind it, for the core's transfer queue and for tests; the app connects to
    // this object's signals instead.
    const SshWorker *worker() const { return m_worker; }

    void setTimeouts(int connectMs, int sessionMs);
    void setListingLimit(qsizetype entries);
    void setKeepaliveInterval(int seconds);

    void connectToServer(const ConnectRequest &request);
    void answerHostKey(bool trusted);
    // The answer to the worker's promptQuestion; handed over at once, as the worker is waiting.
    void answerPrompt(const PromptAnswer &answer);
    // After the failure was shown: releases what the failed attempt still holds.
    void releaseFailedAttempt();
    // Leaves the listing still being read, if any, and asks for this one; returns its number,
    // which its rows and its result carry.
    quint64 listDirectory(const QString &path);
    // Stops the listing being read; its rows so far stay.
    void leaveListing();
    // The window has shown a batch of rows (directoryRows), so the next may come.
    void rowsShown();
    // Asks the listing `id` to pause: it hands on what it read and its summary says `paused`
    // (none of this when it ended first). Its folder stays open until continueListing (more
    // rows and another summary, with the same number), endPausedListing or the next listing.
    void pauseListing(quint64 id);
    void continueListing(quint64 id);
    void endPausedListing(quint64 id);
    void archiveDirectory(const ArchiveRequest &request);
    // Queues a transfer, or one step of it, as the request describes (its id is set here).
    TransferRequest transfer(TransferRequest request, const TransferStep &step = {});
    // Settles an existing destination and finds the size before a transfer; transferPrepared answers.
    void prepareTransfer(const TransferRequest &request);
    // Queues a job as the request describes (its id is kept).
    void runJob(const TransferJobRequest &request);
    // Lends the connection to another connection's job until its small files are moved.
    void helpWithJob(const std::shared_ptr<SharedJobFiles::HelperPass> &pass);
    // The answer to the worker's overwriteQuestion; handed over at once, as the worker is waiting.
    void answerOverwrite(const OverwriteAnswer &answer);
    // Queues an operation on remote files (its id is set here); fileOperationFinished answers.
    RemoteFileRequest fileOperation(RemoteFileRequest request);
    // Asks for one file's state (fileStateRead answers with this number).
    quint64 readFileState(const QString &path);
    // Runs one command (the server's bytes, quoted by the caller) on a channel of its own, its
    // output kept up to outputLimit bytes; commandFinished answers with this number.
    quint64 runCommand(const QByteArray &command, qsizetype outputLimit);
    // Starts a search on the server (its id is set here); findRows and findFinished answer. A
    // new search ends the one before.
    FindRequest find(FindRequest request);
    // Ends the search with this id (and any before it) at once. Safe from any thread.
    void cancelFind(quint64 id);
    // Cancels the running transfer, if any; a file operation goes on.
    void cancelRunningTransfer();
    // Stops the file operation with this id (fileOperation's answer) and every one asked for
    // before it, running or still waiting: a count or delete ends between two entries with
    // Problem::Cancelled and says how far it got (fileOperationProgress tells on the way). A
    // transfer goes on. Safe from any thread.
    void cancelFileOperation(quint64 id);

    bool isBorrowed() const { return m_borrowed; }
    bool isConnecting() const { return m_connecting; }
    bool isConnected() const { return m_connected; }
    QString homeDirectory() const { return m_home; }

signals:
    // The worker's results, each as it came (SshWorker's signals of the same names say more).
    void hostKeyQuestion(const QString &host, const QString &fingerprint);
    void promptQuestion(const tarnwick::PromptRequest &question);
    void knownHostsWriteFailed(int code);
    void connectFailed(const tarnwick::ConnectFailure &failure);
    void connected(const QString &homeDirectory, const tarnwick::SignedInServer &server);
    void directoryRows(const tarnwick::RemoteRows &rows);
    void directoryListed(const tarnwick::RemoteListing &listing);
    void archiveFinished(const tarnwick::ArchiveResult &result);
    void fileOperationProgress(const tarnwick::RemoteFileProgress &progress);
    void fileOperationFinished(const tarnwick::RemoteFileResult &result);
    void fileStateRead(const tarnwick::RemoteFileState &state);
    void commandFinished(const tarnwick::RemoteCommandResult &result);
    void findRows(const tarnwick::FindRows &rows);
    void findFinished(const tarnwick::FindResult &result);
    void connectionLost();

private:
    // Runs a call on the worker's thread, after every request posted before it.
    void post(std::function<void()> call);
    // The same for a browsing request, which may also run between a borrower's steps.
    void postBetweenSteps(std::function<void()> call);
    void trackState();
    void passResultsOn();

    QThread m_thread;
    SshWorker *m_worker;  // lives on m_thread (the lender's when borrowed); deleted after it ended
    bool m_borrowed = false;
    QPointer<RemoteConnection> m_lender;
    bool m_connecting = false;
    bool m_connected = false;
    QString m_home;
    quint64 m_lastTransferId = 0;
    quint64 m_lastListingId = 0;
    quint64 m_lastFileOperationId = 0;
    quint64 m_lastFileStateId = 0;
    quint64 m_lastCommandId = 0;
    quint64 m_lastFindId = 0;
};

} // namespace tarnwick

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include "base/connectiontypes.h"
#include "connection/sshworker.h"

namespace tarnwick {

// The window's handle on one SSH connection. It lives on the GUI thread and runs an SshWorker
// on a thread of its own. Requests are typed calls posted to that thread; results are the
// worker's signals (see worker()), delivered queued, so the window never waits on the network.
// It adds only what it owns: the connection state. Made with a lender, it is a stream over an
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

    // Where the results come from: connect to its signals.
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

private:
    // Runs a call on the worker's thread, after every request posted before it.
    template <typename Call>
    void post(Call call)
    {
        m_worker->noteOrdinaryCallPosted();
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, call = std::move(call)] { worker->noteOrdinaryCallStarted(); call(); },
            Qt::QueuedConnection);
    }
    // The same for a browsing request, which may also run between a borrower's steps.
    template <typename Call>
    void postBetweenSteps(Call call)
    {
        m_worker->queueBetweenSteps(std::move(call));
        QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->serveOneBetweenStep(); },
                                  Qt::QueuedConnection);
    }
    void trackState();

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
    quint64 m_lastFindId = 0;
};

} // namespace tarnwick

#pragma once

#include <QObject>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

#include "base/connectiontypes.h"
#include "queue/folderjobtask.h"
#include "queue/queueitem.h"
#include "queue/queuelogin.h"
#include "queue/queuetask.h"
#include "queue/splitfiletask.h"
#include "queue/streampool.h"
#include "queue/transfertablemodel.h"
#include "queue/wholefiletask.h"

#include <deque>
#include <memory>
#include <vector>

namespace tarnwick {

class RemoteConnection;
struct SchedulerInput;
struct SchedulerStart;

// The transfers asked for, run a few at a time over connections of their own, so the
// connection the window browses with never waits behind one. The queue signs its connections
// in with what the window's sign-in used, held here in memory only until forgetLogin(); a
// connection lost under a transfer is signed in again (three tries, growing pauses) and the
// transfer goes on from its part file. It wires its parts: the login it keeps, the pool of
// streams, the scheduler that says what runs where, the tasks of each kind of item (a whole
// file, a split file, a folder job) and the table the transfers panel shows (model()); it routes
// each stream's signals to the task of what the stream runs, and serves the tasks as their host.
class TransferQueue : public QObject, public TransferQueueTypes, private StreamEvents, private TaskHost
{
    Q_OBJECT
public:
    explicit TransferQueue(QObject *parent = nullptr);
    ~TransferQueue() override;

    // What the queue's connections are made with. setLogin() keeps the request (its password
    // too) until forgetLogin(); passphrases typed for local keys and a host key trusted at the
    // window's sign-in are used again by the queue's own sign-ins, never asked again. Answers to
    // the server's prompts are never sent again.
    void setTimeouts(int connectMs, int sessionMs);
    void setLogin(const ConnectRequest &login);
    void rememberPromptAnswer(const PromptRequest &question, const PromptAnswer &answer);
    void trustHostKey(const QString &fingerprint);
    // The window's connection. When the window's sign-in took answers only the person can give
    // again (a one-time code), the queue's streams are SFTP channels of its session instead of
    // connections of their own; a stream lost with that session waits for the window's next
    // sign-in, then goes on.
    void lendSessionOf(RemoteConnection *window);
    // Streams over the window's session: the most the server granted, 0 while none was refused.
    bool borrowsSession() const { return m_pool.borrows(); }
    int grantedChannels() const { return m_grantedChannels; }
    // Cancels everything, closes the queue's connections and wipes what setLogin() kept.
    void forgetLogin();
    // The window's session ended: forgetLogin() once the transfers still to do are done.
    void forgetLoginWhenIdle();

    // How many transfers run at once (1 to kMostStreams).
    void setStreamCount(int count);
    int streamCount() const { return m_streamCount; }
    // On (the default), a large file is split only where the link holds one stream, and its
    // ranges are added one by one while the rate rises; off, every large file moves in as many
    // ranges as there are streams, all at once.
    void setRangeRamp(bool on) { m_rampsRanges = on; }
    bool rampsRanges() const override { return m_rampsRanges; }
    // How long the pause before reconnect try n (1-based) is; grows with n.
    void setReconnectPause(int firstMs);

    quint64 enqueue(TransferRequest request);
    quint64 enqueue(TransferJobRequest request);
    void cancel(quint64 id);
    void cancelAll();
    void cancelDirection(TransferRequest::Direction direction);
    void retryFailed();
    void clearFinished();
    // The answer to the last overwriteQuestion; the next question, if any, follows.
    void answerOverwrite(const OverwriteAnswer &answer);

    const Item *item(quint64 id) const;
    QList<Item> items() const { return m_items; }
    Totals totals(TransferRequest::Direction direction) const;
    // Connections signed in now (for tests and the panel).
    int connectedStreams() const;
    // The table of the items, for the transfers panel.
    TransferTableModel *model() const { return m_model; }

signals:
    void transferStarted(const tarnwick::TransferRequest &request);
    void transferProgress(const tarnwick::TransferRequest &request, qint64 done, qint64 total);
    void transferFinished(const tarnwick::TransferOutcome &outcome);
    void jobStarted(const tarnwick::TransferJobRequest &request);
    void jobProgress(const tarnwick::TransferJobProgress &progress);
    void jobFinished(const tarnwick::TransferJobResult &result);
    void overwriteQuestion(const tarnwick::OverwriteQuestion &question);
    // The server refused a channel of the window's session: grantedChannels() says how many it gave.
    void grantedChannelsChanged(int channels);
    // A direction's running totals changed (at most every kRefreshMs while bytes move).
    void totalsChanged(tarnwick::TransferRequest::Direction direction);
    // A reconnect met a host key that differs from the known one: every transfer was stopped.
    void hostKeyChanged(const tarnwick::ConnectFailure &failure);
    // The queue's first sign-in failed; the transfers that waited for it failed too.
    void signInFailed(const tarnwick::ConnectFailure &failure);

private:
    using Stream = QueueStream;

    // The queue and its scheduling.
    quint64 add(Item item);
    void markBarsFresh(TransferRequest::Direction direction);
    void schedule() override;
    SchedulerInput schedulerInput() const;
    bool runStart(const SchedulerStart &start);
    Item *itemById(quint64 id);
    int rowOf(quint64 id) const;
    void finishItem(Item &item, State state, const QString &detail = QString()) override;
    void closeIfSurplus(Stream *stream) override;

    // Signing in and losing connections.
    void onConnected(Stream *stream, const QString &home) override;
    void onConnectFailed(Stream *stream, const ConnectFailure &failure) override;
    void onHostKeyQuestion(Stream *stream, const QString &host, const QString &fingerprint) override;
    void onPromptQuestion(Stream *stream, const PromptRequest &question) override;
    void onOverwriteQuestion(Stream *stream, const OverwriteQuestion &question) override;
    void onStreamLost(Stream *stream) override;
    void onStreamRemoved(Stream *stream) override;
    void reconnectLater(Stream *stream);
    void giveUp(Stream *stream);
    void stopForChangedHostKey(const ConnectFailure &failure);
    void failWaitingItems(const ConnectFailure &failure);
    void failWithoutConnection(Item &item, bool lost);

    // The streams' transfer signals, each routed to the task of what the stream runs.
    void startItem(Stream *stream, Item &item);
    void onTransferProgress(Stream *stream, const TransferRequest &request, qint64 done, qint64 total) override;
    void onTransferFinished(Stream *stream, const TransferOutcome &outcome) override;
    void onTransferPrepared(Stream *stream, const TransferPlan &plan) override;
    void onJobProgress(Stream *stream, const TransferJobProgress &progress) override;
    void onJobFinished(Stream *stream, const TransferJobResult &result) override;
    void onJobHelpWanted(Stream *stream, const std::shared_ptr<SharedJobFiles> &files) override;
    void onJobHelpFinished(Stream *stream, bool connectionKept) override;

    // What the tasks reach of the queue (the rest of TaskHost is above).
    void markTotalsChanged(TransferRequest::Direction direction) override;
    qint64 nowMs() const override;
    int streamsAllowed() const override;
    void onWindowSignedIn();
    void onBorrowRefused(Stream *stream);
    Stream *idleStream() const override;
    bool cancelBusyStreamsOf(quint64 itemId) override;
    void removeStream(Stream *stream) override;
    void emitTransferProgress(const TransferRequest &request, qint64 done, qint64 total) override;
    void emitTransferFinished(const TransferOutcome &outcome) override;
    void emitJobStarted(const TransferJobRequest &request) override;
    void emitJobProgress(const TransferJobProgress &progress) override;
    void emitJobFinished(const TransferJobResult &result) override;

    // The table and the totals, refreshed together.
    void rowChanged(quint64 id) override;
    void flushChanges();

    QList<Item> m_items;
    TransferTableModel *m_model;
    QueueLogin m_login;
    StreamPool m_pool;
    quint64 m_lastId = 0;
    int m_streamCount = kDefaultStreams;
    bool m_rampsRanges = true;
    bool m_forgetWhenIdle = false;
    int m_grantedChannels = 0;

    struct PendingQuestion {
        Stream *stream;
        OverwriteQuestion question;
    };
    std::deque<PendingQuestion> m_questions;

    // Rows and totals changed since the last refresh; sent together so that thousands of
    // rows and fast progress cost the window little.
    QTimer m_scheduleSoon;  // transfers queued in one go are started together
    QTimer m_refresh;
    QList<quint64> m_changedRows;
    bool m_totalsChanged[2] = {false, false};
    QElapsedTimer m_clock;

    // One task per kind of item, each serving every item of its kind; a split file that ends
    // up moving whole goes on as a whole file.
    WholeFileTask m_wholeFiles{*this};
    SplitFileTask m_splitFiles{*this, m_wholeFiles};
    FolderJobTask m_jobs{*this};
};

} // namespace tarnwick

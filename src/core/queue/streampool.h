#pragma once

#include <QObject>
#include <QTimer>

#include "base/connectiontypes.h"
#include "transfer/sharedjobfiles.h"

#include <memory>
#include <vector>

namespace tarnwick {

class QueueLogin;
class RemoteConnection;

// One of the queue's connections and the task it runs.
struct QueueStream {
    enum class State { SigningIn, Idle, Busy, Paused };
    // What it runs: a job, a file (first prepared when it may be split), one range of a split
    // file, a step of one (clear, commit, discard), or another stream's job's small files.
    enum class Task { None, Job, Prepare, Whole, Range, Step, HelpJob };
    std::unique_ptr<RemoteConnection> connection;
    State state = State::SigningIn;
    Task task = Task::None;
    int segment = -1;        // Task::Range: which range
    bool interrupted = false; // lost its connection under a task: signing in again
    quint64 itemId = 0;      // the item running, or interrupted while it reconnects
    int reconnectTry = 0;    // the try it signs in for now; 0: not reconnecting
    quint64 serial = 0;      // of the current connection; signals of an older one are ignored
    bool everConnected = false;
    bool borrowed = false;       // an SFTP channel of the window's session, not a connection
    bool waitsForWindow = false; // borrowed and lost: signs in again once the window has
    bool closeWhenIdle = false;
    QTimer pause;

    QueueStream();
    ~QueueStream();
    // Back to nothing to do, its connection kept.
    void makeIdle();
};

// What the streams' connections report, each with the stream it came from.
class StreamEvents
{
public:
    virtual ~StreamEvents() = default;
    virtual void onConnected(QueueStream *stream, const QString &home) = 0;
    virtual void onConnectFailed(QueueStream *stream, const ConnectFailure &failure) = 0;
    virtual void onHostKeyQuestion(QueueStream *stream, const QString &host, const QString &fingerprint) = 0;
    virtual void onPromptQuestion(QueueStream *stream, const PromptRequest &question) = 0;
    virtual void onOverwriteQuestion(QueueStream *stream, const OverwriteQuestion &question) = 0;
    virtual void onTransferProgress(QueueStream *stream, const TransferRequest &request, qint64 done, qint64 total) = 0;
    virtual void onTransferFinished(QueueStream *stream, const TransferOutcome &outcome) = 0;
    virtual void onTransferPrepared(QueueStream *stream, const TransferPlan &plan) = 0;
    virtual void onJobProgress(QueueStream *stream, const TransferJobProgress &progress) = 0;
    virtual void onJobFinished(QueueStream *stream, const TransferJobResult &result) = 0;
    virtual void onJobHelpWanted(QueueStream *stream, const std::shared_ptr<SharedJobFiles> &files) = 0;
    virtual void onJobHelpFinished(QueueStream *stream, bool connectionKept) = 0;
    virtual void onStreamLost(QueueStream *stream) = 0;
    // The stream is about to go: whatever the receiver holds of it is let go.
    virtual void onStreamRemoved(QueueStream *stream) = 0;
};

// The queue's connections: opening and signing them in with the queue's login, the pauses
// before a reconnect, and closing them. Each connection's signals reach the events with its
// stream only while that connection is the stream's current one.
class StreamPool : public QObject
{
    Q_OBJECT
public:
    StreamPool(const QueueLogin &login, StreamEvents &events, QObject *parent = nullptr);
    ~StreamPool() override;

    void setTimeouts(int connectMs, int sessionMs);
    // How long the pause before reconnect try n (1-based) is; grows with n.
    void setReconnectPause(int firstMs) { m_firstReconnectPauseMs = firstMs; }

    const std::vector<std::unique_ptr<QueueStream>> &streams() const { return m_streams; }
    int size() const { return int(m_streams.size()); }
    // The first stream with nothing to do that is to stay open.
    QueueStream *idle() const;
    // Streams signing in for no transfer in particular.
    int signingInForNobody() const;
    int connectedCount() const;
    bool anyEverConnected() const;
    // Another stream than lost signs in again for the item.
    bool anotherReconnectsFor(quint64 itemId, const QueueStream *lost) const;

    // The window's connection, whose session lends channels when a new connection would need
    // the person (the login says so); nullptr: none.
    void setLender(RemoteConnection *lender) { m_lender = lender; }
    bool lenderConnected() const;
    // Whether the streams opened now borrow channels of the window's session.
    bool borrows() const;
    int borrowedCount() const;

    // A new stream, signing in.
    QueueStream *openAndSignIn();
    // Signs in again now (a borrowed stream, once the window has signed in).
    void signInAgain(QueueStream *stream) { signIn(stream); }
    // Signs in again after the pause of the stream's reconnect try.
    void signInAfterPause(QueueStream *stream);
    void remove(QueueStream *stream);
    // Leaves count streams: idle ones above it close now, busy ones once they are done.
    void closeSurplus(int count);
    // Helpers included: a job's stream ends only once the streams helping it have let go, so
    // every one is told to stop before the first is closed.
    void stopEvery();
    // Ends every connection; their signals no longer reach the events.
    void closeAll();

private:
    void signIn(QueueStream *stream);
    void wireStream(QueueStream *stream);
    QueueStream *streamFor(quint64 serial) const;

    const QueueLogin &m_login;
    RemoteConnection *m_lender = nullptr;
    StreamEvents &m_events;
    std::vector<std::unique_ptr<QueueStream>> m_streams;
    quint64 m_lastSerial = 0;
    int m_connectTimeoutMs = 5000;
    int m_sessionTimeoutMs = 30000;
    int m_firstReconnectPauseMs = 1000;
};

} // namespace tarnwick

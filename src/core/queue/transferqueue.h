#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

#include "base/connectiontypes.h"
#include "transfer/sharedjobfiles.h"

#include <deque>
#include <memory>
#include <vector>

namespace tarnwick {

class RemoteConnection;

// The transfers asked for, run a few at a time over connections of their own, so the
// connection the window browses with never waits behind one. The queue signs its connections
// in with what the window's sign-in used, held here in memory only until forgetLogin(); a
// connection lost under a transfer is signed in again (three tries, growing pauses) and the
// transfer goes on from its part file. It is also the table the transfers panel shows.
class TransferQueue : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class State { Queued, Running, Reconnecting, Done, Failed, Cancelled };
    enum Column { NameColumn, DirectionColumn, SizeColumn, ProgressColumn, SpeedColumn, TimeLeftColumn,
                  StateColumn, ColumnCount };

    static constexpr int kDefaultStreams = 2;
    static constexpr int kMostStreams = 8;
    static constexpr int kReconnectTries = 3;
    // A file larger than this moves in ranges over all the streams at once.
    static constexpr qint64 kSegmentThreshold = 64 * 1024 * 1024;

    // One range of a file split over the streams.
    struct Segment {
        enum class State { Queued, Running, Done };
        qint64 offset = 0;
        qint64 length = 0;
        qint64 done = 0;     // of its current run, counted from the range's start
        // The most of it that ever arrived: a range moved again after a lost connection
        // counts from 0 once more, but the bytes it moved before are still there.
        qint64 reached = 0;
        State state = State::Queued;
    };
    // Where a file item is: moving whole, or one of the steps of a file split into ranges.
    enum class Phase { Whole, Preparing, Clearing, Ranges, Committing, Discarding };

    // One transfer in the list: a file, or a job of files and folders.
    struct Item {
        quint64 id = 0;
        bool isJob = false;
        TransferRequest file;
        TransferJobRequest job;
        State state = State::Queued;
        qint64 bytesDone = 0;
        qint64 bytesTotal = -1;  // -1: not known yet
        qint64 filesDone = 0;
        qint64 filesTotal = 0;
        double bytesPerSecond = 0;
        QString detail;          // why it failed, or which reconnect try runs
        bool resumePart = false; // go on from the part file an interrupted run left
        bool inBars = true;      // counts in its direction's running totals
        Phase phase = Phase::Whole;
        QList<Segment> segments; // the ranges of a split file
        bool stopping = false;   // cancelled or failed: its running steps are being stopped
        TransferOutcome stopReason;
        std::shared_ptr<SharedJobFiles> help;  // a job's small files, open to idle streams
        qint64 sampleBytes = 0;  // for the speed: bytes and time of the last sample
        qint64 sampleMs = 0;
        // The reconnect tries are the transfer's, not its connections': a sign-in that
        // succeeds gives it no new ones, only bytes past the furthest it ever got do.
        int reconnectTries = 0;
        qint64 furthest = 0;

        TransferRequest::Direction direction() const { return isJob ? job.direction : file.direction; }
        bool isActive() const { return state == State::Queued || state == State::Running
                                       || state == State::Reconnecting; }
    };

    // A direction's running totals, for its progress bar.
    struct Totals {
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
        int active = 0;        // queued, running or reconnecting
        bool sizeUnknown = false;
    };

    explicit TransferQueue(QObject *parent = nullptr);
    ~TransferQueue() override;

    // What the queue's connections are made with. setLogin() keeps the request (its password
    // too) until forgetLogin(); prompt answers and a host key trusted at the window's sign-in
    // are replayed to the queue's own sign-ins, never asked again.
    void setTimeouts(int connectMs, int sessionMs);
    void setLogin(const ConnectRequest &login);
    void rememberPromptAnswer(const PromptAnswer &answer);
    void trustHostKey(const QString &fingerprint);
    // Cancels everything, closes the queue's connections and wipes what setLogin() kept.
    void forgetLogin();
    // The window's session ended: forgetLogin() once the transfers still to do are done.
    void forgetLoginWhenIdle();

    // How many transfers run at once (1 to kMostStreams).
    void setStreamCount(int count);
    int streamCount() const { return m_streamCount; }
    // How long the pause before reconnect try n (1-based) is; grows with n.
    void setReconnectPause(int firstMs) { m_firstReconnectPauseMs = firstMs; }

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

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void transferStarted(const tarnwick::TransferRequest &request);
    void transferProgress(const tarnwick::TransferRequest &request, qint64 done, qint64 total);
    void transferFinished(const tarnwick::TransferOutcome &outcome);
    void jobStarted(const tarnwick::TransferJobRequest &request);
    void jobProgress(const tarnwick::TransferJobProgress &progress);
    void jobFinished(const tarnwick::TransferJobResult &result);
    void overwriteQuestion(const tarnwick::OverwriteQuestion &question);
    // A direction's running totals changed (at most every kRefreshMs while bytes move).
    void totalsChanged(tarnwick::TransferRequest::Direction direction);
    // A reconnect met a host key that differs from the known one: every transfer was stopped.
    void hostKeyChanged(const tarnwick::ConnectFailure &failure);
    // The queue's first sign-in failed; the transfers that waited for it failed too.
    void signInFailed(const tarnwick::ConnectFailure &failure);

private:
    struct Stream;
    enum class Reconnect { No, Yes };

    quint64 add(Item item);
    void schedule();
    Stream *idleStream() const;
    int streamsSigningIn() const;
    int queuedCount() const;
    Stream *openStream();
    void signIn(Stream *stream);
    void wireStream(Stream *stream);
    void startOn(Stream *stream, Item &item);
    Stream *streamFor(quint64 serial) const;
    void onConnected(Stream *stream, const QString &home);
    void onConnectFailed(Stream *stream, const ConnectFailure &failure);
    void onHostKeyQuestion(Stream *stream, const QString &host, const QString &fingerprint);
    void onPromptQuestion(Stream *stream, const PromptRequest &question);
    void onOverwriteQuestion(Stream *stream, const OverwriteQuestion &question);
    void onTransferProgress(Stream *stream, const TransferRequest &request, qint64 done, qint64 total);
    void onTransferFinished(Stream *stream, TransferOutcome outcome);
    void onTransferPrepared(Stream *stream, const TransferPlan &plan);
    void goOnWithRanges(Item &item, const QList<PartRange> &ranges);
    void finishWhole(Stream *stream, Item &item, TransferOutcome outcome);
    bool splits(const Item &item) const;
    void runStep(Stream *stream, Item &item, TransferStep::Kind kind);
    void startRange(Stream *stream, Item &item, int segment);
    void onStepFinished(Stream *stream, Item &item, const TransferOutcome &outcome);
    void onRangeFinished(Stream *stream, Item &item, const TransferOutcome &outcome);
    void stopItem(Item &item, const TransferOutcome &reason);
    void requeueWhole(Item &item);
    void finishStopped(Item &item);
    bool scheduleRanges();
    int queuedRanges() const;
    void makeIdle(Stream *stream);
    void onJobProgress(Stream *stream, TransferJobProgress progress);
    void onJobFinished(Stream *stream, TransferJobResult result);
    void onJobHelpWanted(Stream *stream, const std::shared_ptr<SharedJobFiles> &files);
    bool lendToAJob(Stream *stream);
    bool aJobWantsHelp() const;
    void onJobHelpFinished(Stream *stream, bool connectionKept);
    void onStreamLost(Stream *stream);
    bool anotherReconnectsFor(const Item &item, const Stream *lost) const;
    void reconnectLater(Stream *stream);
    void giveUp(Stream *stream);
    void stopForChangedHostKey(const ConnectFailure &failure);
    void failWaitingItems(const ConnectFailure &failure);
    void finishItem(Item &item, State state, const QString &detail = QString());
    void failWithoutConnection(Item &item, bool lost);
    void removeStream(Stream *stream);
    void stopEveryStream();
    void closeSurplusStreams();
    void dropQuestionsOf(Stream *stream);
    Item *itemById(quint64 id);
    int rowOf(quint64 id) const;
    void rowChanged(quint64 id);
    void noteBytes(Item &item, qint64 done);
    void flushChanges();
    void markBarsFresh(TransferRequest::Direction direction);

    QList<Item> m_items;
    std::vector<std::unique_ptr<Stream>> m_streams;
    quint64 m_lastId = 0;
    quint64 m_lastSerial = 0;
    int m_streamCount = kDefaultStreams;
    int m_connectTimeoutMs = 5000;
    int m_sessionTimeoutMs = 30000;
    int m_firstReconnectPauseMs = 1000;

    bool m_hasLogin = false;
    bool m_forgetWhenIdle = false;
    bool m_recordingPrompts = false;  // the answers of the sign-in setLogin() began
    ConnectRequest m_login;
    QList<PromptAnswer> m_promptAnswers;
    QString m_trustedFingerprint;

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
};

} // namespace tarnwick

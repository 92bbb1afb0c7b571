#include "queue/transferqueue.h"

#include "base/logging.h"
#include "base/memorypolicy.h"
#include "transfer/partjournal.h"
#include "connection/remoteconnection.h"
#include "texts/usermessages.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kRefreshMs = 200;
constexpr int kSpeedSampleMs = 500;

int directionIndex(TransferRequest::Direction direction)
{
    return direction == TransferRequest::Direction::Upload ? 0 : 1;
}

} // namespace

// One of the queue's connections and the transfer it runs.
struct TransferQueue::Stream {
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
    int promptsAnswered = 0;
    quint64 serial = 0;      // of the current connection; signals of an older one are ignored
    bool everConnected = false;
    bool closeWhenIdle = false;
    QTimer pause;
};

TransferQueue::TransferQueue(QObject *parent) : QAbstractTableModel(parent)
{
    m_clock.start();
    m_refresh.setInterval(kRefreshMs);
    m_refresh.setSingleShot(true);
    connect(&m_refresh, &QTimer::timeout, this, &TransferQueue::flushChanges);
    m_scheduleSoon.setSingleShot(true);
    m_scheduleSoon.setInterval(0);
    connect(&m_scheduleSoon, &QTimer::timeout, this, &TransferQueue::schedule);
}

TransferQueue::~TransferQueue()
{
    forgetLogin();
}

// --- Sign-in --------------------------------------------------------------------------------

void TransferQueue::setTimeouts(int connectMs, int sessionMs)
{
    m_connectTimeoutMs = connectMs;
    m_sessionTimeoutMs = sessionMs;
}

// Signing in again to the same account (after the window's connection was lost, say) keeps the
// transfers and the login they run with; another account ends them.
void TransferQueue::setLogin(const ConnectRequest &login)
{
    if (m_hasLogin && login.host == m_login.host && login.port == m_login.port && login.user == m_login.user) {
        m_forgetWhenIdle = false;
        m_recordingPrompts = false;
        return;
    }
    forgetLogin();
    m_login = login;
    m_hasLogin = true;
    m_recordingPrompts = true;
}

void TransferQueue::rememberPromptAnswer(const PromptAnswer &answer)
{
    if (m_hasLogin && m_recordingPrompts)
        m_promptAnswers.append(answer);
}

void TransferQueue::trustHostKey(const QString &fingerprint)
{
    m_trustedFingerprint = fingerprint;
}

void TransferQueue::forgetLogin()
{
    cancelAll();
    m_questions.clear();
    stopEveryStream();
    m_streams.clear();
    giveFreedMemoryBack();
    for (Item &item : m_items)
        if (item.isActive())
            finishItem(item, State::Cancelled);
    m_forgetWhenIdle = false;
    m_login.password.fill(QLatin1Char('\0'));
    m_login = {};
    for (PromptAnswer &answer : m_promptAnswers)
        for (QString &text : answer.answers)
            text.fill(QLatin1Char('\0'));
    m_promptAnswers.clear();
    m_trustedFingerprint.clear();
    m_hasLogin = false;
}

void TransferQueue::forgetLoginWhenIdle()
{
    if (std::none_of(m_items.cbegin(), m_items.cend(), [](const Item &item) { return item.isActive(); }))
        forgetLogin();
    else
        m_forgetWhenIdle = true;
}

void TransferQueue::setStreamCount(int count)
{
    m_streamCount = std::clamp(count, 1, kMostStreams);
    closeSurplusStreams();
    schedule();
}

// --- Items ------------------------------------------------------------------------------------

quint64 TransferQueue::enqueue(TransferRequest request)
{
    Item item;
    item.file = request;
    return add(item);
}

quint64 TransferQueue::enqueue(TransferJobRequest request)
{
    Item item;
    item.isJob = true;
    item.job = request;
    return add(item);
}

quint64 TransferQueue::add(Item item)
{
    item.id = ++m_lastId;
    item.file.id = item.id;
    item.job.id = item.id;
    markBarsFresh(item.direction());
    beginInsertRows({}, int(m_items.size()), int(m_items.size()));
    m_items.append(item);
    endInsertRows();
    m_totalsChanged[directionIndex(item.direction())] = true;
    if (!m_refresh.isActive())
        m_refresh.start();  // thousands queued at once update the bars once
    if (!m_hasLogin)
        failWithoutConnection(m_items.last(), false);
    // Thousands may be queued in one go: they start together, once the caller is done.
    if (!m_scheduleSoon.isActive())
        m_scheduleSoon.start();
    return item.id;
}

// A direction that had nothing left to do starts its totals afresh.
void TransferQueue::markBarsFresh(TransferRequest::Direction direction)
{
    // Stops at the first active item, which is near the front while many are queued at once.
    if (std::any_of(m_items.cbegin(), m_items.cend(),
                    [direction](const Item &item) { return item.isActive() && item.direction() == direction; }))
        return;
    for (Item &item : m_items)
        if (item.direction() == direction)
            item.inBars = false;
}

void TransferQueue::cancel(quint64 id)
{
    Item *item = itemById(id);
    if (!item || !item->isActive() || item->stopping)
        return;
    bool running = false;
    for (const auto &stream : m_streams) {
        if (stream->itemId != id)
            continue;
        if (stream->state == Stream::State::Busy) {
            stream->connection->cancelRunningTransfer();  // its finished signal ends the item
            running = true;
        } else {
            stream->itemId = 0;  // reconnecting for it: the reconnect goes on for later items
        }
    }
    if (item->isJob || item->state == State::Queued || item->state == State::Reconnecting) {
        if (!running)
            finishItem(*item, State::Cancelled);
        return;
    }
    TransferOutcome reason;
    reason.request = item->file;
    reason.failure = TransferOutcome::Failure::Cancelled;
    item->stopping = true;
    item->stopReason = reason;
    if (!running)
        finishStopped(*item);
}

void TransferQueue::cancelAll()
{
    const QList<Item> snapshot = m_items;
    for (const Item &item : snapshot)
        cancel(item.id);
}

void TransferQueue::cancelDirection(TransferRequest::Direction direction)
{
    const QList<Item> snapshot = m_items;
    for (const Item &item : snapshot)
        if (item.direction() == direction)
            cancel(item.id);
}

void TransferQueue::retryFailed()
{
    for (Item &item : m_items) {
        if (item.state != State::Failed)
            continue;
        markBarsFresh(item.direction());
        item.state = State::Queued;
        item.detail.clear();
        item.inBars = true;
        item.phase = Phase::Whole;
        item.segments.clear();
        item.stopping = false;
        // A part file kept after a lost connection is where it goes on, once its bytes match.
        item.resumePart = !item.isJob;
        item.bytesDone = 0;
        item.filesDone = 0;
        item.bytesPerSecond = 0;
        item.reconnectTries = 0;
        item.furthest = 0;
        rowChanged(item.id);
        m_totalsChanged[directionIndex(item.direction())] = true;
    }
    schedule();
}

void TransferQueue::clearFinished()
{
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        if (m_items[row].isActive())
            continue;
        beginRemoveRows({}, row, row);
        m_items.removeAt(row);
        endRemoveRows();
    }
    m_changedRows.clear();
}

const TransferQueue::Item *TransferQueue::item(quint64 id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_items[row];
}

TransferQueue::Item *TransferQueue::itemById(quint64 id)
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_items[row];
}

// Ids grow with the row, so a binary search finds one among thousands.
int TransferQueue::rowOf(quint64 id) const
{
    const auto found = std::lower_bound(m_items.cbegin(), m_items.cend(), id,
                                        [](const Item &item, quint64 wanted) { return item.id < wanted; });
    return found != m_items.cend() && found->id == id ? int(found - m_items.cbegin()) : -1;
}

TransferQueue::Totals TransferQueue::totals(TransferRequest::Direction direction) const
{
    Totals totals;
    for (const Item &item : m_items) {
        if (item.direction() != direction || !item.inBars)
            continue;
        if (item.isActive())
            ++totals.active;
        if (item.bytesTotal < 0 && item.isActive())
            totals.sizeUnknown = true;
        totals.bytesDone += item.bytesDone;
        totals.bytesTotal += std::max<qint64>(item.bytesTotal, item.bytesDone);
    }
    return totals;
}

int TransferQueue::connectedStreams() const
{
    return int(std::count_if(m_streams.cbegin(), m_streams.cend(), [](const auto &stream) {
        return stream->state == Stream::State::Idle || stream->state == Stream::State::Busy;
    }));
}

// --- Running --------------------------------------------------------------------------------

void TransferQueue::schedule()
{
    if (!m_hasLogin)
        return;
    const bool streamsLeft = scheduleRanges();
    for (Item &item : m_items) {
        if (!streamsLeft)
            break;
        if (item.state != State::Queued)
            continue;
        Stream *stream = idleStream();
        if (!stream)
            break;
        startOn(stream, item);
    }
    while (Stream *stream = idleStream()) {
        if (!lendToAJob(stream))
            break;
    }
    if (int(m_streams.size()) >= m_streamCount)
        return;  // every stream is there: nothing to count (thousands may be queued at once)
    const int wanted = aJobWantsHelp() ? m_streamCount : queuedCount() + queuedRanges();
    const int waiting = wanted - streamsSigningIn();
    for (int i = 0; i < waiting && int(m_streams.size()) < m_streamCount; ++i)
        signIn(openStream());
}

TransferQueue::Stream *TransferQueue::idleStream() const
{
    for (const auto &stream : m_streams)
        if (stream->state == Stream::State::Idle && !stream->closeWhenIdle)
            return stream.get();
    return nullptr;
}

int TransferQueue::streamsSigningIn() const
{
    return int(std::count_if(m_streams.cbegin(), m_streams.cend(), [](const auto &stream) {
        return stream->state == Stream::State::SigningIn && stream->itemId == 0;
    }));
}

int TransferQueue::queuedCount() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(),
                             [](const Item &item) { return item.state == State::Queued; }));
}

TransferQueue::Stream *TransferQueue::openStream()
{
    m_streams.push_back(std::make_unique<Stream>());
    Stream *stream = m_streams.back().get();
    stream->pause.setSingleShot(true);
    connect(&stream->pause, &QTimer::timeout, this, [this, stream] { signIn(stream); });
    return stream;
}

void TransferQueue::signIn(Stream *stream)
{
    stream->state = Stream::State::SigningIn;
    stream->promptsAnswered = 0;
    stream->serial = ++m_lastSerial;
    stream->connection = std::make_unique<RemoteConnection>();
    stream->connection->setTimeouts(m_connectTimeoutMs, m_sessionTimeoutMs);
    wireStream(stream);
    stream->connection->connectToServer(m_login);
}

// Each handler finds the stream by the connection's serial, so a signal of a connection that
// was closed or replaced meanwhile finds none and is dropped.
void TransferQueue::wireStream(Stream *stream)
{
    const SshWorker *worker = stream->connection->worker();
    const quint64 serial = stream->serial;
    const auto on = [this, serial](auto handler) {
        return [this, serial, handler](auto &&...args) {
            if (Stream *current = streamFor(serial))
                (this->*handler)(current, args...);
        };
    };
    connect(worker, &SshWorker::connected, this, on(&TransferQueue::onConnected));
    connect(worker, &SshWorker::connectFailed, this, on(&TransferQueue::onConnectFailed));
    connect(worker, &SshWorker::hostKeyQuestion, this, on(&TransferQueue::onHostKeyQuestion));
    connect(worker, &SshWorker::promptQuestion, this, on(&TransferQueue::onPromptQuestion));
    connect(worker, &SshWorker::overwriteQuestion, this, on(&TransferQueue::onOverwriteQuestion));
    connect(worker, &SshWorker::transferProgress, this, on(&TransferQueue::onTransferProgress));
    connect(worker, &SshWorker::transferFinished, this, on(&TransferQueue::onTransferFinished));
    connect(worker, &SshWorker::transferPrepared, this, on(&TransferQueue::onTransferPrepared));
    connect(worker, &SshWorker::jobProgress, this, on(&TransferQueue::onJobProgress));
    connect(worker, &SshWorker::jobFinished, this, on(&TransferQueue::onJobFinished));
    connect(worker, &SshWorker::jobHelpWanted, this, on(&TransferQueue::onJobHelpWanted));
    connect(worker, &SshWorker::jobHelpFinished, this, on(&TransferQueue::onJobHelpFinished));
    connect(worker, &SshWorker::connectionLost, this, on(&TransferQueue::onStreamLost));
}

TransferQueue::Stream *TransferQueue::streamFor(quint64 serial) const
{
    for (const auto &stream : m_streams)
        if (stream->serial == serial)
            return stream.get();
    return nullptr;
}

void TransferQueue::startOn(Stream *stream, Item &item)
{
    stream->state = Stream::State::Busy;
    stream->itemId = item.id;
    item.state = State::Running;
    item.detail.clear();
    item.sampleBytes = item.bytesDone;
    item.sampleMs = m_clock.elapsed();
    rowChanged(item.id);
    m_totalsChanged[directionIndex(item.direction())] = true;
    flushChanges();  // a transfer that starts can be cancelled at once
    if (item.isJob) {
        stream->task = Stream::Task::Job;
        stream->connection->runJob(item.job);
        emit jobStarted(item.job);
        return;
    }
    emit transferStarted(item.file);
    if (splits(item)) {
        stream->task = Stream::Task::Prepare;
        item.phase = Phase::Preparing;
        TransferRequest request = item.file;
        request.resumePart = item.resumePart;
        stream->connection->prepareTransfer(request);
        return;
    }
    stream->task = Stream::Task::Whole;
    TransferRequest request = item.file;
    request.resumePart = item.resumePart;
    stream->connection->transfer(request);
}

void TransferQueue::onConnected(Stream *stream, const QString &)
{
    stream->everConnected = true;
    stream->reconnectTry = 0;
    stream->interrupted = false;
    stream->state = Stream::State::Idle;
    stream->task = Stream::Task::None;
    if (Item *item = itemById(stream->itemId); item && item->state == State::Reconnecting) {
        // The interrupted transfer goes first, on from where its part file ends; a job keeps
        // what it copied.
        item->resumePart = !item->isJob;
        item->job.goOnAfterLoss = item->isJob;
        startOn(stream, *item);
        return;
    } else if (item && item->state == State::Running) {
        item->detail.clear();  // its other ranges went on meanwhile
        rowChanged(item->id);
    }
    stream->itemId = 0;
    if (stream->closeWhenIdle) {
        removeStream(stream);
        return;
    }
    schedule();
}

void TransferQueue::onConnectFailed(Stream *stream, const ConnectFailure &failure)
{
    stream->connection->releaseFailedAttempt();
    if (failure.error == ConnectError::HostKeyMismatch || failure.error == ConnectError::HostKeyRevoked) {
        stopForChangedHostKey(failure);
        return;
    }
    if (stream->reconnectTry > 0) {
        reconnectLater(stream);
        return;
    }
    qCDebug(lcSsh) << "A transfer connection could not sign in";
    removeStream(stream);
    if (std::none_of(m_streams.cbegin(), m_streams.cend(), [](const auto &s) { return s->everConnected; }))
        failWaitingItems(failure);
}

// A key the window's sign-in did not trust is not trusted here either.
void TransferQueue::onHostKeyQuestion(Stream *stream, const QString &, const QString &fingerprint)
{
    stream->connection->answerHostKey(!m_trustedFingerprint.isEmpty() && fingerprint == m_trustedFingerprint);
}

void TransferQueue::onPromptQuestion(Stream *stream, const PromptRequest &)
{
    const int next = stream->promptsAnswered++;
    stream->connection->answerPrompt(next < m_promptAnswers.size() ? m_promptAnswers[next] : PromptAnswer{});
}

void TransferQueue::onOverwriteQuestion(Stream *stream, const OverwriteQuestion &question)
{
    m_questions.push_back({stream, question});
    if (m_questions.size() == 1)
        emit overwriteQuestion(question);
}

void TransferQueue::answerOverwrite(const OverwriteAnswer &answer)
{
    if (m_questions.empty())
        return;
    m_questions.front().stream->connection->answerOverwrite(answer);
    m_questions.pop_front();
    if (!m_questions.empty())
        emit overwriteQuestion(m_questions.front().question);
}

// The stream is gone: its question, if shown, is answered by nobody; the next one is shown.
void TransferQueue::dropQuestionsOf(Stream *stream)
{
    const bool shownWasOurs = !m_questions.empty() && m_questions.front().stream == stream;
    m_questions.erase(std::remove_if(m_questions.begin(), m_questions.end(),
                                     [stream](const PendingQuestion &q) { return q.stream == stream; }),
                      m_questions.end());
    if (shownWasOurs && !m_questions.empty())
        emit overwriteQuestion(m_questions.front().question);
}

void TransferQueue::onTransferProgress(Stream *stream, const TransferRequest &, qint64 done, qint64 total)
{
    Item *item = itemById(stream->itemId);
    if (!item)
        return;
    if (stream->task == Stream::Task::Range) {
        Segment &range = item->segments[stream->segment];
        range.done = done;
        range.reached = std::max(range.reached, done);
        // The file's progress: what arrived of every range, never less than a range had
        // before it was moved again.
        qint64 arrived = 0;
        for (const Segment &segment : item->segments)
            arrived += segment.reached;
        noteBytes(*item, arrived);
        emit transferProgress(item->file, arrived, item->bytesTotal);
        return;
    }
    if (stream->task != Stream::Task::Whole)
        return;
    item->bytesTotal = total > 0 || done == 0 ? total : -1;
    noteBytes(*item, done);
    emit transferProgress(item->file, done, total);
}

void TransferQueue::onJobProgress(Stream *stream, TransferJobProgress progress)
{
    Item *item = itemById(stream->itemId);
    if (!item)
        return;
    item->bytesTotal = progress.bytesTotal;
    item->filesDone = progress.filesDone;
    item->filesTotal = progress.filesTotal;
    noteBytes(*item, progress.bytesDone);
    progress.request = item->job;
    emit jobProgress(progress);
}

void TransferQueue::noteBytes(Item &item, qint64 done)
{
    item.bytesDone = done;
    if (done > item.furthest) {
        item.furthest = done;
        item.reconnectTries = 0;  // it got further: a lost connection has all its tries again
    }
    const qint64 now = m_clock.elapsed();
    if (now - item.sampleMs >= kSpeedSampleMs) {
        const double recent = double(done - item.sampleBytes) * 1000.0 / double(now - item.sampleMs);
        item.bytesPerSecond = item.bytesPerSecond > 0 ? 0.5 * item.bytesPerSecond + 0.5 * recent : recent;
        item.sampleBytes = done;
        item.sampleMs = now;
    }
    rowChanged(item.id);
    m_totalsChanged[directionIndex(item.direction())] = true;
}

void TransferQueue::onTransferFinished(Stream *stream, TransferOutcome outcome)
{
    Item *item = itemById(stream->itemId);
    if (!item) {
        makeIdle(stream);
        schedule();
        return;
    }
    if (stream->task == Stream::Task::Range || stream->task == Stream::Task::Step) {
        onStepFinished(stream, *item, outcome);
        return;
    }
    finishWhole(stream, *item, outcome);
}

// A file moved whole (or not at all: skipped, cancelled at its question) ends here.
void TransferQueue::finishWhole(Stream *stream, Item &whole, TransferOutcome outcome)
{
    Item *item = &whole;
    outcome.request = item->file;
    if (outcome.connectionLost && item->state != State::Cancelled) {
        item->state = State::Reconnecting;
        item->phase = Phase::Whole;
        stream->interrupted = true;
        rowChanged(item->id);
        return;  // connectionLost follows
    }
    makeIdle(stream);
    item->resumePart = false;
    item->phase = Phase::Whole;
    if (outcome.succeeded())
        finishItem(*item, State::Done);
    else if (outcome.failure == TransferOutcome::Failure::Skipped)
        finishItem(*item, State::Done, tr("Skipped"));
    else if (outcome.failure == TransferOutcome::Failure::Cancelled)
        finishItem(*item, State::Cancelled);
    else
        finishItem(*item, State::Failed, transferErrorText(outcome));
    emit transferFinished(outcome);
    if (stream->closeWhenIdle)
        removeStream(stream);
    schedule();
}

void TransferQueue::onJobFinished(Stream *stream, TransferJobResult result)
{
    Item *item = itemById(stream->itemId);
    if (!item)
        return;
    result.request = item->job;
    if (result.connectionLost && item->state != State::Cancelled) {
        item->state = State::Reconnecting;
        stream->interrupted = true;
        rowChanged(item->id);
        return;
    }
    makeIdle(stream);
    if (result.cancelled)
        finishItem(*item, State::Cancelled);
    else if (result.succeeded())
        finishItem(*item, State::Done);
    else
        finishItem(*item, State::Failed, jobSummaryMessage(result).title);
    emit jobFinished(result);
    if (stream->closeWhenIdle)
        removeStream(stream);
    schedule();
}

// --- A job's small files over several streams ----------------------------------------------

// Small files cost round trips, not bandwidth: a stream with nothing else to do moves some of
// a running job's files over its own channels.
void TransferQueue::onJobHelpWanted(Stream *stream, const std::shared_ptr<SharedJobFiles> &files)
{
    Item *item = itemById(stream->itemId);
    if (!item || !item->isActive())
        return;
    item->help = files;
    schedule();
}

bool TransferQueue::lendToAJob(Stream *stream)
{
    for (Item &item : m_items) {
        if (!item.help)
            continue;
        std::shared_ptr<SharedJobFiles::HelperPass> pass = item.help->join();
        if (!pass) {
            item.help.reset();  // the job moves its last files itself
            continue;
        }
        stream->state = Stream::State::Busy;
        stream->task = Stream::Task::HelpJob;
        stream->connection->helpWithJob(pass);
        return true;
    }
    return false;
}

bool TransferQueue::aJobWantsHelp() const
{
    return std::any_of(m_items.cbegin(), m_items.cend(),
                       [](const Item &item) { return item.help && item.help->takesHelp(); });
}

void TransferQueue::onJobHelpFinished(Stream *stream, bool connectionKept)
{
    if (!connectionKept || stream->closeWhenIdle)
        removeStream(stream);  // a lost one is made again when there is work for it
    else
        makeIdle(stream);
    schedule();
}

// --- Large files in ranges -----------------------------------------------------------------

// A file is first prepared (its question asked, its size found) when it may be large enough to
// be split, or when it goes on from the part file of a split run.
bool TransferQueue::splits(const Item &item) const
{
    return !item.isJob && m_streamCount > 1 && !item.file.expectZipArchive;
}

void TransferQueue::onTransferPrepared(Stream *stream, const TransferPlan &plan)
{
    Item *item = itemById(stream->itemId);
    if (!item || item->stopping || !plan.runs) {
        if (item)
            finishWhole(stream, *item, item->stopping ? item->stopReason : plan.ended);
        else
            makeIdle(stream);
        schedule();
        return;
    }
    item->file = plan.request;
    item->file.id = item->id;
    if (!plan.resumeRanges.isEmpty()) {
        goOnWithRanges(*item, plan.resumeRanges);
        makeIdle(stream);
        schedule();
        return;
    }
    if (plan.sourceSize <= kSegmentThreshold || plan.request.onExisting == OverwriteChoice::Resume
        || plan.request.resumePart) {
        item->phase = Phase::Whole;
        stream->task = Stream::Task::Whole;
        stream->connection->transfer(item->file);
        return;
    }
    // Equal ranges, one per stream; Begin clears what an earlier run left and writes the record.
    item->segments.clear();
    for (const PartRange &range : planRanges(plan.sourceSize, m_streamCount))
        item->segments.append(Segment{range.offset, range.length, 0, 0, Segment::State::Queued});
    item->bytesTotal = plan.sourceSize;
    item->phase = Phase::Clearing;
    runStep(stream, *item, TransferStep::Kind::Begin);
}

// The ranges of a split file's part go on from where its record says each one ended.
void TransferQueue::goOnWithRanges(Item &item, const QList<PartRange> &ranges)
{
    item.segments.clear();
    qint64 size = 0;
    qint64 held = 0;
    for (const PartRange &range : ranges) {
        const auto state = range.done == range.length ? Segment::State::Done : Segment::State::Queued;
        item.segments.append(Segment{range.offset, range.length, range.done, range.done, state});
        size += range.length;
        held += range.done;
    }
    qCDebug(lcTransfer) << "Going on with" << ranges.size() << "ranges of" << size << "bytes;" << held << "are there";
    item.bytesTotal = size;
    item.bytesDone = held;
    item.phase = Phase::Ranges;
    rowChanged(item.id);
}

void TransferQueue::runStep(Stream *stream, Item &item, TransferStep::Kind kind)
{
    stream->state = Stream::State::Busy;
    stream->task = Stream::Task::Step;
    stream->itemId = item.id;
    TransferStep step;
    step.kind = kind;
    step.fileSize = item.bytesTotal;
    step.rangesAtOnce = int(item.segments.size());
    stream->connection->transfer(item.file, step);
}

void TransferQueue::startRange(Stream *stream, Item &item, int segment)
{
    Segment &range = item.segments[segment];
    range.state = Segment::State::Running;
    stream->state = Stream::State::Busy;
    stream->task = Stream::Task::Range;
    stream->segment = segment;
    stream->itemId = item.id;
    const TransferStep step = TransferStep::ofRange(item.bytesTotal, int(item.segments.size()), segment,
                                                    range.offset, range.length);
    stream->connection->transfer(item.file, step);
}

// Gives idle streams the ranges still to move, and the commit once all are there; false when
// no idle stream is left.
bool TransferQueue::scheduleRanges()
{
    for (Item &item : m_items) {
        if (item.state != State::Running || item.phase != Phase::Ranges || item.stopping)
            continue;
        bool allDone = true;
        bool anyRunning = false;
        for (int i = 0; i < item.segments.size(); ++i) {
            const Segment::State state = item.segments[i].state;
            allDone = allDone && state == Segment::State::Done;
            anyRunning = anyRunning || state == Segment::State::Running;
            if (state != Segment::State::Queued)
                continue;
            Stream *stream = idleStream();
            if (!stream)
                return false;
            startRange(stream, item, i);
            anyRunning = true;
            allDone = false;
        }
        if (allDone && !anyRunning) {
            Stream *stream = idleStream();
            if (!stream)
                return false;
            item.phase = Phase::Committing;
            runStep(stream, item, TransferStep::Kind::Commit);
        }
    }
    return idleStream() != nullptr;
}

int TransferQueue::queuedRanges() const
{
    int queued = 0;
    for (const Item &item : m_items) {
        if (item.state == State::Running && item.phase == Phase::Ranges && !item.stopping)
            queued += int(std::count_if(item.segments.cbegin(), item.segments.cend(), [](const Segment &segment) {
                return segment.state == Segment::State::Queued;
            }));
    }
    return queued;
}

void TransferQueue::onStepFinished(Stream *stream, Item &item, const TransferOutcome &outcome)
{
    if (stream->task == Stream::Task::Range) {
        onRangeFinished(stream, item, outcome);
        return;
    }
    const Phase phase = item.phase;
    if (outcome.connectionLost) {
        stream->interrupted = true;  // connectionLost follows and signs in again
        stream->state = Stream::State::Paused;
        if (phase == Phase::Committing)
            item.phase = Phase::Ranges;  // every range is there: the commit is tried again
        else if (phase == Phase::Clearing)
            requeueWhole(item);
        else
            finishStopped(item);
        return;
    }
    makeIdle(stream);
    if (phase == Phase::Discarding) {
        finishStopped(item);
    } else if (phase == Phase::Clearing) {
        if (item.stopping)
            finishStopped(item);
        else
            item.phase = Phase::Ranges;
    } else if (phase == Phase::Committing) {
        finishWhole(stream, item, outcome);
        return;
    }
    schedule();
}

// Nothing of a split file was written yet: it is prepared again from the start.
void TransferQueue::requeueWhole(Item &item)
{
    item.segments.clear();
    item.phase = Phase::Whole;
    item.state = State::Queued;
}

void TransferQueue::onRangeFinished(Stream *stream, Item &item, const TransferOutcome &outcome)
{
    Segment &range = item.segments[stream->segment];
    if (outcome.connectionLost) {
        range.state = Segment::State::Queued;  // goes on from where its record says it ended
        stream->interrupted = true;
        stream->state = Stream::State::Paused;
        stream->segment = -1;
        return;
    }
    makeIdle(stream);
    range.state = outcome.succeeded() ? Segment::State::Done : Segment::State::Queued;
    if (!outcome.succeeded() && !item.stopping) {
        stopItem(item, outcome);  // its request names the range, for the text
    } else if (item.stopping) {
        stopItem(item, item.stopReason);
    }
    schedule();
}

// A failed or cancelled split file: its running ranges are cancelled, then the part file goes.
void TransferQueue::stopItem(Item &item, const TransferOutcome &reason)
{
    if (!item.stopping) {
        item.stopping = true;
        item.stopReason = reason;
    }
    bool running = false;
    for (const auto &stream : m_streams) {
        if (stream->itemId == item.id && stream->state == Stream::State::Busy) {
            stream->connection->cancelRunningTransfer();
            running = true;
        }
    }
    if (running || item.phase == Phase::Discarding)
        return;
    // A split file cut off by a lost connection keeps its part file and record for a later run.
    Stream *stream = idleStream();
    if (!stream || item.phase == Phase::Preparing || item.phase == Phase::Whole || item.stopReason.connectionLost) {
        finishStopped(item);
        return;
    }
    item.phase = Phase::Discarding;
    runStep(stream, item, TransferStep::Kind::Discard);
}

void TransferQueue::finishStopped(Item &item)
{
    if (!item.isActive())
        return;
    // The reason carries the item's request; a failed range's names the range as well.
    const TransferOutcome outcome = item.stopReason;
    item.phase = Phase::Whole;
    item.segments.clear();
    item.stopping = false;
    if (outcome.failure == TransferOutcome::Failure::Cancelled)
        finishItem(item, State::Cancelled);
    else
        finishItem(item, State::Failed, transferErrorText(outcome));
    emit transferFinished(outcome);
}

void TransferQueue::makeIdle(Stream *stream)
{
    stream->state = Stream::State::Idle;
    stream->task = Stream::Task::None;
    stream->segment = -1;
    stream->itemId = 0;
}

// --- Losing and regaining a connection --------------------------------------------------------

void TransferQueue::onStreamLost(Stream *stream)
{
    if (!stream->interrupted) {
        // Nothing was running: a connection is made again when there is work for it.
        removeStream(stream);
        schedule();
        return;
    }
    // A server that signs in and falls silent again must not keep a transfer going for ever:
    // the tries its transfer used since it last got further are used up. Streams of a split
    // file lost while another of its streams signs in again share that one's try.
    const Item *item = itemById(stream->itemId);
    const int tried = item ? item->reconnectTries : 0;
    stream->reconnectTry = item && anotherReconnectsFor(*item, stream) ? std::max(0, tried - 1) : tried;
    reconnectLater(stream);
}

bool TransferQueue::anotherReconnectsFor(const Item &item, const Stream *lost) const
{
    return std::any_of(m_streams.cbegin(), m_streams.cend(), [&](const auto &stream) {
        return stream.get() != lost && stream->itemId == item.id && stream->reconnectTry > 0;
    });
}

// Waits 1, 2, then 4 pauses before the tries; after the last one the transfer failed. Streams
// of one split file lost together share their try.
void TransferQueue::reconnectLater(Stream *stream)
{
    if (stream->reconnectTry >= kReconnectTries) {
        giveUp(stream);
        return;
    }
    ++stream->reconnectTry;
    stream->state = Stream::State::Paused;
    if (Item *item = itemById(stream->itemId)) {
        item->reconnectTries = std::max(item->reconnectTries, stream->reconnectTry);
        item->detail = tr("Reconnecting (try %1 of %2)…").arg(stream->reconnectTry).arg(kReconnectTries);
        rowChanged(item->id);
        flushChanges();  // each try shows, however short its pause
    }
    stream->pause.start(m_firstReconnectPauseMs << (stream->reconnectTry - 1));
}

void TransferQueue::giveUp(Stream *stream)
{
    const quint64 id = stream->itemId;
    removeStream(stream);
    Item *item = itemById(id);
    if (item && item->isActive() && item->phase != Phase::Whole) {
        TransferOutcome lost;
        lost.request = item->file;
        lost.failure = TransferOutcome::Failure::NotConnected;
        lost.connectionLost = true;
        stopItem(*item, lost);
    } else if (item && item->isActive()) {
        failWithoutConnection(*item, true);
    }
    schedule();
}

// The transfer ends as the window knows a missing or lost connection to end: a box that says so.
void TransferQueue::failWithoutConnection(Item &item, bool lost)
{
    finishItem(item, State::Failed, lost ? tr("The connection was lost") : connectionLostText());
    if (item.isJob) {
        TransferJobResult result;
        result.request = item.job;
        result.connectionLost = true;
        result.filesDone = item.filesDone;  // what its runs got done, for the box
        result.filesTotal = item.filesTotal;
        result.bytesDone = item.bytesDone;
        emit jobFinished(result);
        return;
    }
    TransferOutcome outcome;
    outcome.request = item.file;
    outcome.failure = TransferOutcome::Failure::NotConnected;
    outcome.connectionLost = lost;
    emit transferFinished(outcome);
}

void TransferQueue::stopForChangedHostKey(const ConnectFailure &failure)
{
    qCDebug(lcSsh) << "The host key changed while transfers waited: every transfer stops";
    m_questions.clear();
    stopEveryStream();
    std::vector<std::unique_ptr<Stream>> streams;
    streams.swap(m_streams);
    streams.clear();  // ends every connection; their signals no longer reach us
    giveFreedMemoryBack();
    for (Item &item : m_items)
        if (item.isActive())
            finishItem(item, State::Failed, tr("The server's host key changed"));
    emit hostKeyChanged(failure);
}

void TransferQueue::failWaitingItems(const ConnectFailure &failure)
{
    for (Item &item : m_items)
        if (item.state == State::Queued)
            finishItem(item, State::Failed, tr("Could not sign in"));
    emit signInFailed(failure);
}

void TransferQueue::finishItem(Item &item, State state, const QString &detail)
{
    item.state = state;
    item.detail = detail;
    item.bytesPerSecond = 0;
    item.help.reset();
    rowChanged(item.id);
    m_totalsChanged[directionIndex(item.direction())] = true;
    flushChanges();
    if (m_forgetWhenIdle)
        QTimer::singleShot(0, this, [this] { if (m_forgetWhenIdle) forgetLoginWhenIdle(); });
}

// Helpers included: a job's stream ends only once the streams helping it have let go, so every
// one is told to stop before the first is closed.
void TransferQueue::stopEveryStream()
{
    for (const auto &stream : m_streams)
        if (stream->connection)
            stream->connection->cancelRunningTransfer();
}

void TransferQueue::removeStream(Stream *stream)
{
    dropQuestionsOf(stream);
    const auto found = std::find_if(m_streams.begin(), m_streams.end(),
                                    [stream](const auto &s) { return s.get() == stream; });
    if (found == m_streams.end())
        return;
    // Signals already queued for it still name it: let the connection go after they ran.
    std::unique_ptr<Stream> leaving = std::move(*found);
    m_streams.erase(found);
    leaving->pause.stop();
    if (leaving->connection)
        disconnect(leaving->connection->worker(), nullptr, this, nullptr);
    leaving.reset();
    giveFreedMemoryBack();
}

void TransferQueue::closeSurplusStreams()
{
    int surplus = int(m_streams.size()) - m_streamCount;
    for (auto it = m_streams.rbegin(); it != m_streams.rend() && surplus > 0; ++it, --surplus)
        (*it)->closeWhenIdle = true;
    const auto idleSurplus = [](const auto &s) { return s->closeWhenIdle && s->state == Stream::State::Idle; };
    while (true) {
        const auto found = std::find_if(m_streams.begin(), m_streams.end(), idleSurplus);
        if (found == m_streams.end())
            break;
        removeStream(found->get());
    }
}

// --- The table ------------------------------------------------------------------------------

void TransferQueue::rowChanged(quint64 id)
{
    if (m_changedRows.isEmpty() || m_changedRows.last() != id)
        m_changedRows.append(id);
    if (!m_refresh.isActive())
        m_refresh.start();
}

void TransferQueue::flushChanges()
{
    m_refresh.stop();
    QList<quint64> changed;
    changed.swap(m_changedRows);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (quint64 id : changed) {
        const int row = rowOf(id);
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
    for (const auto direction : {TransferRequest::Direction::Upload, TransferRequest::Direction::Download}) {
        bool &flag = m_totalsChanged[directionIndex(direction)];
        if (flag) {
            flag = false;
            emit totalsChanged(direction);
        }
    }
}

} // namespace tarnwick

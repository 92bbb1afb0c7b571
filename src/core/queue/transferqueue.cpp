#include "queue/transferqueue.h"

#include "base/logging.h"
#include "base/memorypolicy.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "queue/queuescheduler.h"
#include "queue/transfertablemodel.h"
#include "texts/usermessages.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kRefreshMs = 200;
// OpenSSH allows ten session channels per connection (MaxSessions): the window's listing, an
// archive's command and a content proof's command keep theirs.
constexpr int kMostBorrowedStreams = 7;

int directionIndex(TransferRequest::Direction direction)
{
    return direction == TransferRequest::Direction::Upload ? 0 : 1;
}

SchedulerItem::Range schedulerRange(TransferQueueTypes::Segment::State state)
{
    switch (state) {
    case TransferQueueTypes::Segment::State::Queued:
        return SchedulerItem::Range::Queued;
    case TransferQueueTypes::Segment::State::Running:
        return SchedulerItem::Range::Running;
    case TransferQueueTypes::Segment::State::Done:
        break;
    }
    return SchedulerItem::Range::Done;
}

} // namespace

TransferQueue::TransferQueue(QObject *parent)
    : QObject(parent), m_model(new TransferTableModel(m_items, this)), m_pool(m_login, *this, this)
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
    m_pool.setTimeouts(connectMs, sessionMs);
}

void TransferQueue::setReconnectPause(int firstMs)
{
    m_pool.setReconnectPause(firstMs);
}

// Signing in again to the same account (after the window's connection was lost, say) keeps the
// transfers and the login they run with; another account ends them.
void TransferQueue::setLogin(const ConnectRequest &login)
{
    if (m_login.isSameAccount(login)) {
        m_forgetWhenIdle = false;
        m_login.stopRecording();
        return;
    }
    forgetLogin();
    m_login.set(login);
}

void TransferQueue::lendSessionOf(RemoteConnection *window)
{
    m_pool.setLender(window);
    connect(window->worker(), &SshWorker::connected, this, &TransferQueue::onWindowSignedIn);
}

void TransferQueue::onWindowSignedIn()
{
    if (!m_login.isSet())
        return;
    for (const auto &stream : m_pool.streams()) {
        if (stream->waitsForWindow) {
            stream->waitsForWindow = false;
            m_pool.signInAgain(stream.get());
        }
    }
    schedule();
}

int TransferQueue::streamsAllowed() const
{
    if (!m_pool.borrows())
        return m_streamCount;
    const int most = m_grantedChannels > 0 ? std::min(m_grantedChannels, kMostBorrowedStreams) : kMostBorrowedStreams;
    return std::min(m_streamCount, most);
}

void TransferQueue::rememberPromptAnswer(const PromptRequest &question, const PromptAnswer &answer)
{
    m_login.recordAnswer(question, answer);
}

void TransferQueue::trustHostKey(const QString &fingerprint)
{
    m_login.trust(fingerprint);
}

void TransferQueue::forgetLogin()
{
    cancelAll();
    m_questions.clear();
    m_pool.stopEvery();
    m_pool.closeAll();
    for (Item &item : m_items)
        if (item.isActive())
            finishItem(item, State::Cancelled);
    m_forgetWhenIdle = false;
    m_grantedChannels = 0;
    m_login.forget();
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
    m_pool.closeSurplus(m_streamCount);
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
    m_model->beginAppend();
    m_items.append(item);
    m_model->endAppend();
    m_totalsChanged[directionIndex(item.direction())] = true;
    if (!m_refresh.isActive())
        m_refresh.start();  // thousands queued at once update the bars once
    if (!m_login.isSet())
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
    // An item waiting for its connection again has nothing running, even on a stream still
    // busy until its loss is reported: no finished signal of it is to come.
    const bool waiting = item->state == State::Reconnecting;
    bool running = false;
    for (const auto &stream : m_pool.streams()) {
        if (stream->itemId != id)
            continue;
        if (stream->state == Stream::State::Busy && !waiting) {
            stream->connection->cancelRunningTransfer();  // its finished signal ends the item
            running = true;
        } else {
            stream->itemId = 0;  // reconnecting for it: the reconnect goes on for later items
        }
    }
    if (item->isJob && running) {
        item->stopping = true;  // a lost connection it reports now ends it all the same
        return;
    }
    if (item->isJob || item->state == State::Queued || waiting) {
        const bool started = item->state != State::Queued;
        finishItem(*item, State::Cancelled);
        if (item->isJob && started)
            m_jobs.reportCancelled(*item);
        return;
    }
    TransferOutcome reason;
    reason.request = item->file;
    reason.failure = TransferOutcome::Failure::Cancelled;
    item->stopping = true;
    item->stopReason = reason;
    if (!running)
        m_splitFiles.finishStopped(*item);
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
        m_model->beginRemove(row);
        m_items.removeAt(row);
        m_model->endRemove();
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
    return m_pool.connectedCount();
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

// --- Scheduling -------------------------------------------------------------------------------

// Starts what the scheduler says until it has nothing more to start, then opens the streams it
// asks for. A start that no longer fits (a signal handler changed the queue meanwhile) sends
// it back to the scheduler.
void TransferQueue::schedule()
{
    while (m_login.isSet()) {
        const SchedulerPlan plan = planQueue(schedulerInput());
        if (plan.starts.isEmpty()) {
            for (int i = 0; i < plan.streamsToOpen; ++i)
                m_pool.openAndSignIn();
            return;
        }
        for (const SchedulerStart &start : plan.starts)
            if (!runStart(start))
                break;
    }
}

SchedulerInput TransferQueue::schedulerInput() const
{
    SchedulerInput input;
    input.streamCount = streamsAllowed();
    for (const auto &stream : m_pool.streams()) {
        SchedulerStream view;
        view.idle = stream->state == Stream::State::Idle && !stream->closeWhenIdle;
        view.signingInForNobody = stream->state == Stream::State::SigningIn && stream->itemId == 0;
        input.streams.append(view);
    }
    input.items.reserve(m_items.size());
    for (const Item &item : m_items) {
        if (!item.isActive())
            continue;
        SchedulerItem view;
        view.id = item.id;
        view.queued = item.state == State::Queued;
        view.inRanges = item.state == State::Running && item.phase == Phase::Ranges && !item.stopping;
        if (view.inRanges) {
            for (const Segment &segment : item.segments)
                view.ranges.append(schedulerRange(segment.state));
            if (item.ramp)
                view.rangesAtOnce = item.ramp->rangesAtOnce();
        }
        view.hasHelp = bool(item.help);
        view.wantsHelp = item.help && item.help->takesHelp();
        input.items.append(view);
    }
    return input;
}

// False when the start no longer fits the queue.
bool TransferQueue::runStart(const SchedulerStart &start)
{
    if (start.stream < 0 || start.stream >= m_pool.size())
        return false;
    Stream *stream = m_pool.streams()[start.stream].get();
    Item *item = itemById(start.itemId);
    if (!item || stream->state != Stream::State::Idle || stream->closeWhenIdle)
        return false;
    const bool inRanges = item->state == State::Running && item->phase == Phase::Ranges && !item->stopping;
    switch (start.what) {
    case SchedulerStart::What::Item:
        if (item->state != State::Queued)
            return false;
        startItem(stream, *item);
        return true;
    case SchedulerStart::What::Range:
        if (!inRanges || start.range >= item->segments.size()
            || item->segments[start.range].state != Segment::State::Queued)
            return false;
        m_splitFiles.startRange(stream, *item, start.range);
        return true;
    case SchedulerStart::What::Commit:
        if (!inRanges)
            return false;
        m_splitFiles.commit(stream, *item);
        return true;
    case SchedulerStart::What::HelpJob:
        return m_jobs.lendTo(stream, *item);
    }
    return false;
}

void TransferQueue::closeIfSurplus(Stream *stream)
{
    if (stream->closeWhenIdle)
        m_pool.remove(stream);
}

// --- Signing in, losing and regaining a connection ---------------------------------------------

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
        startItem(stream, *item);
        return;
    } else if (item && item->state == State::Running) {
        // its other ranges went on meanwhile
        item->detail = stream->borrowed ? overSignedInConnectionText() : QString();
        rowChanged(item->id);
    }
    stream->itemId = 0;
    if (stream->closeWhenIdle) {
        m_pool.remove(stream);
        return;
    }
    schedule();
}

void TransferQueue::onConnectFailed(Stream *stream, const ConnectFailure &failure)
{
    if (stream->borrowed) {
        onBorrowRefused(stream);
        return;
    }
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
    m_pool.remove(stream);
    if (!m_pool.anyEverConnected())
        failWaitingItems(failure);
}

// The window's session has no channel for the stream: the server refused one (the streams
// open now are what it grants), or the session is gone (the stream waits for the next sign-in).
void TransferQueue::onBorrowRefused(Stream *stream)
{
    if (!m_pool.lenderConnected()) {
        if (stream->itemId != 0) {
            stream->reconnectTry = 0;
            reconnectLater(stream);
        } else {
            m_pool.remove(stream);
        }
        return;
    }
    const int granted = m_pool.connectedCount();
    qCDebug(lcSsh) << "The server granted" << granted << "channels for transfers";
    if (stream->reconnectTry > 0) {
        reconnectLater(stream);
        return;
    }
    m_pool.remove(stream);
    if (granted > 0 && granted != m_grantedChannels) {
        m_grantedChannels = granted;
        emit grantedChannelsChanged(granted);
    }
    schedule();
}

void TransferQueue::onHostKeyQuestion(Stream *stream, const QString &, const QString &fingerprint)
{
    stream->connection->answerHostKey(m_login.trusts(fingerprint));
}

void TransferQueue::onPromptQuestion(Stream *stream, const PromptRequest &question)
{
    stream->connection->answerPrompt(m_login.answerFor(question));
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
void TransferQueue::onStreamRemoved(Stream *stream)
{
    const bool shownWasOurs = !m_questions.empty() && m_questions.front().stream == stream;
    m_questions.erase(std::remove_if(m_questions.begin(), m_questions.end(),
                                     [stream](const PendingQuestion &q) { return q.stream == stream; }),
                      m_questions.end());
    if (shownWasOurs && !m_questions.empty())
        emit overwriteQuestion(m_questions.front().question);
}

void TransferQueue::onStreamLost(Stream *stream)
{
    if (!stream->interrupted) {
        // Nothing was running: a connection is made again when there is work for it.
        m_pool.remove(stream);
        schedule();
        return;
    }
    // A server that signs in and falls silent again must not keep a transfer going for ever:
    // the tries its transfer used since it last got further are used up. Streams of a split
    // file lost while another of its streams signs in again share that one's try.
    const Item *item = itemById(stream->itemId);
    const int tried = item ? item->reconnectTries : 0;
    stream->reconnectTry = item && m_pool.anotherReconnectsFor(item->id, stream) ? std::max(0, tried - 1) : tried;
    reconnectLater(stream);
}

// Waits 1, 2, then 4 pauses before the tries; after the last one the transfer failed. Streams
// of one split file lost together share their try.
void TransferQueue::reconnectLater(Stream *stream)
{
    if (stream->borrowed && !m_pool.lenderConnected()) {
        // Nothing to try until the person has signed the window in again.
        stream->state = Stream::State::Paused;
        stream->waitsForWindow = true;
        if (Item *item = itemById(stream->itemId)) {
            item->detail = waitingForSignInText();
            rowChanged(item->id);
            flushChanges();
        }
        return;
    }
    if (stream->reconnectTry >= kReconnectTries) {
        giveUp(stream);
        return;
    }
    ++stream->reconnectTry;
    stream->state = Stream::State::Paused;
    if (Item *item = itemById(stream->itemId)) {
        item->reconnectTries = std::max(item->reconnectTries, stream->reconnectTry);
        item->detail = reconnectTryText(stream->reconnectTry, kReconnectTries);
        rowChanged(item->id);
        flushChanges();  // each try shows, however short its pause
    }
    m_pool.signInAfterPause(stream);
}

void TransferQueue::giveUp(Stream *stream)
{
    const quint64 id = stream->itemId;
    m_pool.remove(stream);
    Item *item = itemById(id);
    if (item && item->isActive() && item->phase != Phase::Whole) {
        TransferOutcome lost;
        lost.request = item->file;
        lost.failure = TransferOutcome::Failure::NotConnected;
        lost.connectionLost = true;
        m_splitFiles.stop(*item, lost);
    } else if (item && item->isActive()) {
        failWithoutConnection(*item, true);
    }
    schedule();
}

// The transfer ends as the window knows a missing or lost connection to end: a box that says so.
void TransferQueue::failWithoutConnection(Item &item, bool lost)
{
    finishItem(item, State::Failed, lost ? transferConnectionLostText() : connectionLostText());
    if (item.isJob)
        m_jobs.reportNoConnection(item);
    else
        m_wholeFiles.reportNoConnection(item, lost);
}

void TransferQueue::stopForChangedHostKey(const ConnectFailure &failure)
{
    qCDebug(lcSsh) << "The host key changed while transfers waited: every transfer stops";
    m_questions.clear();
    m_pool.stopEvery();
    m_pool.closeAll();
    for (Item &item : m_items)
        if (item.isActive())
            finishItem(item, State::Failed, transferHostKeyChangedText());
    emit hostKeyChanged(failure);
}

void TransferQueue::failWaitingItems(const ConnectFailure &failure)
{
    for (Item &item : m_items)
        if (item.state == State::Queued)
            finishItem(item, State::Failed, transferSignInFailedText());
    emit signInFailed(failure);
}

// --- Routing the streams' transfer signals to the tasks ------------------------------------------

// What every item does when it starts; then its task takes over. A file says it started, then
// is prepared first when it may be split.
void TransferQueue::startItem(Stream *stream, Item &item)
{
    stream->state = Stream::State::Busy;
    stream->itemId = item.id;
    item.state = State::Running;
    item.detail = stream->borrowed ? overSignedInConnectionText() : QString();
    item.sampleBytes = item.bytesDone;
    item.sampleMs = m_clock.elapsed();
    rowChanged(item.id);
    m_totalsChanged[directionIndex(item.direction())] = true;
    flushChanges();  // a transfer that starts can be cancelled at once
    if (item.isJob) {
        m_jobs.start(stream, item);
        return;
    }
    emit transferStarted(item.file);
    if (m_splitFiles.splits(item))
        m_splitFiles.prepare(stream, item);
    else
        m_wholeFiles.start(stream, item);
}

void TransferQueue::onTransferProgress(Stream *stream, const TransferRequest &, qint64 done, qint64 total)
{
    Item *item = itemById(stream->itemId);
    if (!item)
        return;
    if (stream->task == Stream::Task::Range)
        m_splitFiles.onRangeProgress(stream, *item, done);
    else if (stream->task == Stream::Task::Whole)
        m_wholeFiles.onProgress(*item, done, total);
}

void TransferQueue::onTransferFinished(Stream *stream, const TransferOutcome &outcome)
{
    Item *item = itemById(stream->itemId);
    if (!item) {
        stream->makeIdle();
        schedule();
        return;
    }
    if (stream->task == Stream::Task::Range || stream->task == Stream::Task::Step)
        m_splitFiles.onStepFinished(stream, *item, outcome);
    else
        m_wholeFiles.finish(stream, *item, outcome);
}

void TransferQueue::onTransferPrepared(Stream *stream, const TransferPlan &plan)
{
    Item *item = itemById(stream->itemId);
    if (!item) {
        stream->makeIdle();
        schedule();
        return;
    }
    m_splitFiles.onPrepared(stream, *item, plan);
}

void TransferQueue::onJobProgress(Stream *stream, const TransferJobProgress &progress)
{
    if (Item *item = itemById(stream->itemId))
        m_jobs.onProgress(*item, progress);
}

void TransferQueue::onJobFinished(Stream *stream, const TransferJobResult &result)
{
    if (Item *item = itemById(stream->itemId))
        m_jobs.onFinished(stream, *item, result);
}

void TransferQueue::onJobHelpWanted(Stream *stream, const std::shared_ptr<SharedJobFiles> &files)
{
    Item *item = itemById(stream->itemId);
    if (!item || !item->isActive())
        return;
    m_jobs.onHelpWanted(*item, files);
}

void TransferQueue::onJobHelpFinished(Stream *stream, bool connectionKept)
{
    m_jobs.onHelpFinished(stream, connectionKept);
}

// --- What the tasks reach of the queue ------------------------------------------------------

void TransferQueue::markTotalsChanged(TransferRequest::Direction direction)
{
    m_totalsChanged[directionIndex(direction)] = true;
}

qint64 TransferQueue::nowMs() const
{
    return m_clock.elapsed();
}

TransferQueue::Stream *TransferQueue::idleStream() const
{
    return m_pool.idle();
}

bool TransferQueue::cancelBusyStreamsOf(quint64 itemId)
{
    bool running = false;
    for (const auto &stream : m_pool.streams()) {
        if (stream->itemId == itemId && stream->state == Stream::State::Busy) {
            stream->connection->cancelRunningTransfer();
            running = true;
        }
    }
    return running;
}

void TransferQueue::removeStream(Stream *stream)
{
    m_pool.remove(stream);
}

void TransferQueue::emitTransferProgress(const TransferRequest &request, qint64 done, qint64 total)
{
    emit transferProgress(request, done, total);
}

void TransferQueue::emitTransferFinished(const TransferOutcome &outcome)
{
    emit transferFinished(outcome);
}

void TransferQueue::emitJobStarted(const TransferJobRequest &request)
{
    emit jobStarted(request);
}

void TransferQueue::emitJobProgress(const TransferJobProgress &progress)
{
    emit jobProgress(progress);
}

void TransferQueue::emitJobFinished(const TransferJobResult &result)
{
    emit jobFinished(result);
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
            m_model->rowChanged(row);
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

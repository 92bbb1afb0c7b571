/*
 * Owns the queue's streams and takes each from signing in, through pauses and reconnects, to its
 * removal. Every sign-in gives the stream a new connection and a new serial, and the worker's
 * signals are passed to the events only while a stream in the list still carries that serial.
 * Idle, busy and borrowed streams are found by scanning the list, so the state and item id that
 * the queue writes into a stream decide what these queries answer.
 */
#include "queue/streampool.h"

#include "base/memorypolicy.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "queue/queuelogin.h"

#include <algorithm>

namespace tarnwick {

// Defined here, where RemoteConnection is a complete type: the unique_ptr member needs that to
// destroy it, and the header only declares the class.
QueueStream::QueueStream() = default;
QueueStream::~QueueStream() = default;

// The serial stays, so the connection's signals still arrive, and so does closeWhenIdle: a stream
// marked as surplus turns idle but idle() passes over it.
void QueueStream::makeIdle()
{
    state = State::Idle;
    task = Task::None;
    segment = -1;
    // Zero stands for no item, which signingInForNobody() relies on.
    itemId = 0;
}

StreamPool::StreamPool(const QueueLogin &login, StreamEvents &events, QObject *parent)
    : QObject(parent), m_login(login), m_events(events)
{
}

StreamPool::~StreamPool()
{
    closeAll();
}

// Read at each sign-in, so a connection that is already open keeps the timeouts it began with.
void StreamPool::setTimeouts(int connectMs, int sessionMs)
{
    m_connectTimeoutMs = connectMs;
    m_sessionTimeoutMs = sessionMs;
}

QueueStream *StreamPool::idle() const
{
    for (const auto &stream : m_streams)
        if (stream->state == QueueStream::State::Idle && !stream->closeWhenIdle)
            return stream.get();
    return nullptr;
}

int StreamPool::signingInForNobody() const
{
    return int(std::count_if(m_streams.cbegin(), m_streams.cend(), [](const auto &stream) {
        return stream->state == QueueStream::State::SigningIn && stream->itemId == 0;
    }));
}

int StreamPool::connectedCount() const
{
    return int(std::count_if(m_streams.cbegin(), m_streams.cend(), [](const auto &stream) {
        return stream->state == QueueStream::State::Idle || stream->state == QueueStream::State::Busy;
    }));
}

bool StreamPool::anyEverConnected() const
{
    return std::any_of(m_streams.cbegin(), m_streams.cend(), [](const auto &s) { return s->everConnected; });
}

// The lost stream is left out because its own try count may already be above zero.
bool StreamPool::anotherReconnectsFor(quint64 itemId, const QueueStream *lost) const
{
    return std::any_of(m_streams.cbegin(), m_streams.cend(), [&](const auto &stream) {
        return stream.get() != lost && stream->itemId == itemId && stream->reconnectTry > 0;
    });
}

bool StreamPool::lenderConnected() const
{
    return m_lender && m_lender->isConnected();
}

bool StreamPool::borrows() const
{
    return m_lender && m_login.needsPerson();
}

int StreamPool::borrowedCount() const
{
    return int(std::count_if(m_streams.cbegin(), m_streams.cend(), [](const auto &s) { return s->borrowed; }));
}

QueueStream *StreamPool::openAndSignIn()
{
    // Held by pointer, so the stream's address stays valid for the timer's lambda and for callers
    // when the vector grows.
    m_streams.push_back(std::make_unique<QueueStream>());
    QueueStream *stream = m_streams.back().get();
    stream->pause.setSingleShot(true);
    connect(&stream->pause, &QTimer::timeout, this, [this, stream] { signIn(stream); });
    signIn(stream);
    return stream;
}

void StreamPool::signInAfterPause(QueueStream *stream)
{
    stream->state = QueueStream::State::Paused;
    // The pause doubles with each try: from 1000 ms, tries 1, 2 and 3 wait 1000, 2000 and 4000 ms.
    // The try must be at least 1, as a shift by a negative count is undefined.
    stream->pause.start(m_firstReconnectPauseMs << (stream->reconnectTry - 1));
}

void StreamPool::signIn(QueueStream *stream)
{
    stream->state = QueueStream::State::SigningIn;
    // Taken before wireStream(), which copies it into the handlers; from here on, signals of the
    // previous connection match no stream.
    stream->serial = ++m_lastSerial;
    // Decided anew at each sign-in, so a stream may change between a borrowed channel and a
    // connection of its own when it reconnects.
    stream->borrowed = borrows();
    stream->connection = stream->borrowed ? std::make_unique<RemoteConnection>(m_lender)
                                          : std::make_unique<RemoteConnection>();
    stream->connection->setTimeouts(m_connectTimeoutMs, m_sessionTimeoutMs);
    // Wired before connecting, so that no early signal is missed.
    wireStream(stream);
    stream->connection->connectToServer(m_login.request());
}

// Each handler finds the stream by the connection's serial, so a signal of a connection that
// was closed or replaced meanwhile finds none and is dropped.
void StreamPool::wireStream(QueueStream *stream)
{
    const SshWorker *worker = stream->connection->worker();
    const quint64 serial = stream->serial;
    // Wraps a member of StreamEvents into a slot that looks the stream up when the signal arrives.
    // It captures the serial, not the pointer, which could dangle by then.
    const auto on = [this, serial](auto handler) {
        return [this, serial, handler](auto &&...args) {
            if (QueueStream *current = streamFor(serial))
                (m_events.*handler)(current, args...);
        };
    };
    connect(worker, &SshWorker::connected, this, [handle = on(&StreamEvents::onConnected)](const QString &home) { handle(home); });
    connect(worker, &SshWorker::connectFailed, this, on(&StreamEvents::onConnectFailed));
    connect(worker, &SshWorker::hostKeyQuestion, this, on(&StreamEvents::onHostKeyQuestion));
    connect(worker, &SshWorker::promptQuestion, this, on(&StreamEvents::onPromptQuestion));
    connect(worker, &SshWorker::overwriteQuestion, this, on(&StreamEvents::onOverwriteQuestion));
    connect(worker, &SshWorker::transferProgress, this, on(&StreamEvents::onTransferProgress));
    connect(worker, &SshWorker::transferFinished, this, on(&StreamEvents::onTransferFinished));
    connect(worker, &SshWorker::transferPrepared, this, on(&StreamEvents::onTransferPrepared));
    connect(worker, &SshWorker::jobProgress, this, on(&StreamEvents::onJobProgress));
    connect(worker, &SshWorker::jobFinished, this, on(&StreamEvents::onJobFinished));
    connect(worker, &SshWorker::jobHelpWanted, this, on(&StreamEvents::onJobHelpWanted));
    connect(worker, &SshWorker::jobHelpFinished, this, on(&StreamEvents::onJobHelpFinished));
    connect(worker, &SshWorker::connectionLost, this, on(&StreamEvents::onStreamLost));
}

QueueStream *StreamPool::streamFor(quint64 serial) const
{
    for (const auto &stream : m_streams)
        if (stream->serial == serial)
            return stream.get();
    return nullptr;
}

void StreamPool::remove(QueueStream *stream)
{
    // Told first, while the stream is still whole and in the list, so the receiver can read it as
    // it lets go.
    m_events.onStreamRemoved(stream);
    const auto found = std::find_if(m_streams.begin(), m_streams.end(),
                                    [stream](const auto &s) { return s.get() == stream; });
    if (found == m_streams.end())
        return;
    // Signals already queued for it still name it: let the connection go after they ran.
    std::unique_ptr<QueueStream> leaving = std::move(*found);
    // Once it is out of the list, streamFor() no longer finds its serial, even if a signal comes
    // while it is being destroyed.
    m_streams.erase(found);
    leaving->pause.stop();
    if (leaving->connection)
        disconnect(leaving->connection->worker(), nullptr, this, nullptr);
    // Destroyed before the memory is given back, so that what it held counts as freed.
    leaving.reset();
    giveFreedMemoryBack();
}

// With five streams and a count of 3, the last two are marked. An idle one goes at once; a busy
// one stays until this runs again after it turned idle. A count at or above the size marks none.
void StreamPool::closeSurplus(int count)
{
    int surplus = int(m_streams.size()) - count;
    for (auto it = m_streams.rbegin(); it != m_streams.rend() && surplus > 0; ++it, --surplus)
        (*it)->closeWhenIdle = true;
    const auto idleSurplus = [](const auto &s) { return s->closeWhenIdle && s->state == QueueStream::State::Idle; };
    // Searched from the start after each removal, since remove() erases from the vector and
    // invalidates its iterators.
    while (true) {
        const auto found = std::find_if(m_streams.begin(), m_streams.end(), idleSurplus);
        if (found == m_streams.end())
            break;
        remove(found->get());
    }
}

void StreamPool::stopEvery()
{
    for (const auto &stream : m_streams)
        if (stream->connection)
            stream->connection->cancelRunningTransfer();
}

void StreamPool::closeAll()
{
    // The list is emptied before the streams are destroyed, so a signal sent meanwhile finds no
    // stream. Unlike remove(), this does not call onStreamRemoved().
    std::vector<std::unique_ptr<QueueStream>> streams;
    streams.swap(m_streams);
    streams.clear();
    giveFreedMemoryBack();
}

} // namespace tarnwick

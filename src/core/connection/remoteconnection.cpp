/*
 * Gives the caller's thread an asynchronous front to an SshWorker that lives on another thread.
 * Requests go to the worker as queued calls, through post() or postBetweenSteps(), and results
 * come back as signals that this object passes on. Cancels, prompt and overwrite answers and
 * listing pauses are instead called straight on the worker from the caller's thread. A connection
 * either owns its thread or borrows a lender's, and the destructor treats the two differently.
 * Request ids are counted here, so a caller has its id before a result can reach it.
 */
#include "connection/remoteconnection.h"

#include "connection/sshworker.h"

namespace tarnwick {

namespace {

// How long the destructor waits for the worker to end the session before it cuts the connection.
constexpr unsigned long kOrderlyShutdownMs = 1500;

void registerMetaTypes()
{
    // The signals cross threads by queued connection, which copies their arguments and so needs
    // the types known to Qt's meta-type system. Registering a type again does nothing, so both
    // constructors may call this.
    qRegisterMetaType<ConnectRequest>();
    qRegisterMetaType<SignedInServer>();
    qRegisterMetaType<ConnectFailure>();
    qRegisterMetaType<PromptRequest>();
    qRegisterMetaType<RemoteListing>();
    qRegisterMetaType<RemoteRows>();
    qRegisterMetaType<ArchiveResult>();
    qRegisterMetaType<TransferRequest>();
    qRegisterMetaType<TransferOutcome>();
    qRegisterMetaType<TransferPlan>();
    qRegisterMetaType<OverwriteQuestion>();
    qRegisterMetaType<TransferJobRequest>();
    qRegisterMetaType<TransferJobProgress>();
    qRegisterMetaType<TransferJobResult>();
    qRegisterMetaType<RemoteFileResult>();
    qRegisterMetaType<RemoteFileProgress>();
    qRegisterMetaType<RemoteFileState>();
    qRegisterMetaType<FindRows>();
    qRegisterMetaType<FindResult>();
    qRegisterMetaType<RemoteCommandResult>();
}

} // namespace

RemoteConnection::RemoteConnection(QObject *parent) : QObject(parent), m_worker(new SshWorker)
{
    registerMetaTypes();
    m_thread.setObjectName(QStringLiteral("ssh-connection"));
    // An object with a parent cannot be moved to another thread, so the worker has none and the
    // destructor has to delete it.
    m_worker->moveToThread(&m_thread);
    trackState();
    passResultsOn();
    // Started last, once all the signals are connected.
    m_thread.start();
}

// The lender must not be null. This object's own m_thread is never started here: the borrowed
// worker runs on the lender's thread, so the two workers take turns there and never step at the
// same time.
RemoteConnection::RemoteConnection(RemoteConnection *lender, QObject *parent)
    : QObject(parent), m_worker(new SshWorker), m_borrowed(true), m_lender(lender)
{
    registerMetaTypes();
    m_worker->moveToThread(&lender->m_thread);
    trackState();
    passResultsOn();
}

RemoteConnection::~RemoteConnection()
{
    if (m_borrowed) {
        // The worker gives its channel back and goes on the lender's thread, where its handles
        // live; a lender already gone took the channel with its session.
        m_worker->stopAll();
        // The deletion is queued behind the calls already posted to the worker, so those still
        // find it alive. When the thread has stopped no event loop would run it, and the worker is
        // deleted here instead.
        if (m_lender && m_lender->m_thread.isRunning())
            QMetaObject::invokeMethod(m_worker, [worker = m_worker] { delete worker; }, Qt::QueuedConnection);
        else
            delete m_worker;
        return;
    }
    // Cancel first so a running transfer returns at its next step, then let the worker end the
    // session in order; if the server does not answer in time, cut the socket to free it.
    m_worker->stopAll();
    // closeAndQuit() is posted like any other call, so it runs only after the calls queued before
    // it; stopAll() above is called directly to shorten that wait.
    post([worker = m_worker] { worker->closeAndQuit(); });
    if (!m_thread.wait(kOrderlyShutdownMs)) {
        // Called from this thread, because a worker held up in a network call would not get to a
        // posted one.
        m_worker->cutConnection();
        m_thread.quit();
        // This wait has no limit: neither the worker nor the QThread may be destroyed while the
        // thread still runs.
        m_thread.wait();
    }
    delete m_worker;
}

// Connected before anyone else can connect, so the state is up to date in every other slot.
void RemoteConnection::trackState()
{
    // With `this` as the context the lambdas run on this object's thread, so the flags are written
    // there and need no lock.
    connect(m_worker, &SshWorker::connectFailed, this, [this] {
        m_connecting = false;
        m_connected = false;
    });
    connect(m_worker, &SshWorker::connected, this, [this](const QString &home) {
        m_connecting = false;
        m_connected = true;
        m_home = home;
    });
    connect(m_worker, &SshWorker::connectionLost, this, [this] { m_connected = false; });
}

// After trackState, so the state is up to date when a result reaches anyone.
void RemoteConnection::passResultsOn()
{
    // These are signal-to-signal connections, so the results are emitted again on this object's
    // thread.
    connect(m_worker, &SshWorker::hostKeyQuestion, this, &RemoteConnection::hostKeyQuestion);
    connect(m_worker, &SshWorker::promptQuestion, this, &RemoteConnection::promptQuestion);
    connect(m_worker, &SshWorker::knownHostsWriteFailed, this, &RemoteConnection::knownHostsWriteFailed);
    connect(m_worker, &SshWorker::connectFailed, this, &RemoteConnection::connectFailed);
    connect(m_worker, &SshWorker::connected, this, &RemoteConnection::connected);
    connect(m_worker, &SshWorker::directoryRows, this, &RemoteConnection::directoryRows);
    connect(m_worker, &SshWorker::directoryListed, this, &RemoteConnection::directoryListed);
    connect(m_worker, &SshWorker::archiveFinished, this, &RemoteConnection::archiveFinished);
    connect(m_worker, &SshWorker::fileOperationProgress, this, &RemoteConnection::fileOperationProgress);
    connect(m_worker, &SshWorker::fileOperationFinished, this, &RemoteConnection::fileOperationFinished);
    connect(m_worker, &SshWorker::fileStateRead, this, &RemoteConnection::fileStateRead);
    connect(m_worker, &SshWorker::commandFinished, this, &RemoteConnection::commandFinished);
    connect(m_worker, &SshWorker::findRows, this, &RemoteConnection::findRows);
    connect(m_worker, &SshWorker::findFinished, this, &RemoteConnection::findFinished);
    connect(m_worker, &SshWorker::connectionLost, this, &RemoteConnection::connectionLost);
}

// The worker hears of each call twice: at once on the caller's thread, and on its own thread just
// before the call runs. The first note comes before the call is queued, so a start is never noted
// ahead of its posting. The lambdas capture the worker and not `this`, since a borrowed connection
// may be gone by the time the lender's thread gets to them.
void RemoteConnection::post(std::function<void()> call)
{
    m_worker->noteOrdinaryCallPosted();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, call = std::move(call)] { worker->noteOrdinaryCallStarted(); call(); },
        Qt::QueuedConnection);
}

// The call waits in the worker's own queue, and the event posted after it only asks for one call
// to be served, without naming which. Queueing first means the event cannot arrive ahead of its
// call. Nothing here fixes an order between these calls and those sent through post().
void RemoteConnection::postBetweenSteps(std::function<void()> call)
{
    m_worker->queueBetweenSteps(std::move(call));
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->serveOneBetweenStep(); }, Qt::QueuedConnection);
}

// Takes effect in its turn among the posted calls, so a limit meant for a connection attempt has
// to be set before connectToServer().
void RemoteConnection::setTimeouts(int connectMs, int sessionMs)
{
    post([worker = m_worker, connectMs, sessionMs] { worker->setTimeouts(connectMs, sessionMs); });
}

void RemoteConnection::setListingLimit(qsizetype entries)
{
    post([worker = m_worker, entries] { worker->setListingLimit(entries); });
}

void RemoteConnection::setKeepaliveInterval(int seconds)
{
    post([worker = m_worker, seconds] { worker->setKeepaliveInterval(seconds); });
}

void RemoteConnection::connectToServer(const ConnectRequest &request)
{
    // Set before the call is posted, so the caller sees the new state at once and not only when
    // the worker starts.
    m_connecting = true;
    m_connected = false;
    // A borrowed connection does not use the request: its worker borrows from the lender's worker,
    // on the thread they share.
    if (m_borrowed) {
        SshWorker *lender = m_lender ? m_lender->m_worker : nullptr;
        post([worker = m_worker, lender] {
            if (lender)
                worker->borrowFrom(lender);
        });
        return;
    }
    post([worker = m_worker, request] { worker->openConnection(request); });
}

void RemoteConnection::answerHostKey(bool trusted)
{
    post([worker = m_worker, trusted] { worker->answerHostKey(trusted); });
}

// Called directly, as a worker that waits for the answer inside a call would not reach a posted
// one. SshWorker::answerPrompt() therefore runs on the caller's thread.
void RemoteConnection::answerPrompt(const PromptAnswer &answer)
{
    m_worker->answerPrompt(answer);
}

quint64 RemoteConnection::readFileState(const QString &path)
{
    // The result comes back through a queued signal, so a caller on this object's thread has the
    // id before its slot runs.
    const quint64 id = ++m_lastFileStateId;
    post([worker = m_worker, id, path] { worker->readFileState(id, path); });
    return id;
}

// The bytes go on as given and nothing here quotes them, so words that may hold special characters
// need shellQuote() first.
quint64 RemoteConnection::runCommand(const QByteArray &command, qsizetype outputLimit)
{
    const quint64 id = ++m_lastCommandId;
    post([worker = m_worker, id, command, outputLimit] { worker->runCommand(id, command, outputLimit); });
    return id;
}

// The request is taken by value and returned with its id filled in, for the caller to match rows
// and results against.
FindRequest RemoteConnection::find(FindRequest request)
{
    request.id = ++m_lastFindId;
    postBetweenSteps([worker = m_worker, request] { worker->find(request); });
    return request;
}

// Called directly, so it does not wait for the worker's event loop. The worker gets one id as a
// bound, which relies on find() handing out rising ids.
void RemoteConnection::cancelFind(quint64 id)
{
    m_worker->cancelFindsUpTo(id);
}

void RemoteConnection::releaseFailedAttempt()
{
    post([worker = m_worker] { worker->releaseFailedAttempt(); });
}

quint64 RemoteConnection::listDirectory(const QString &path)
{
    // Must come before the new id is taken, because leaveListing() passes on m_lastListingId: with
    // 4 as the last id, 4 is left and the new listing is 5. The other way round the new listing
    // itself would be left.
    leaveListing();
    const quint64 id = ++m_lastListingId;
    postBetweenSteps([worker = m_worker, id, path] { worker->listDirectory(id, path); });
    return id;
}

void RemoteConnection::leaveListing()
{
    m_worker->leaveListing(m_lastListingId);
}

void RemoteConnection::rowsShown()
{
    m_worker->rowsShown();
}

// The pause goes straight to the worker, so it can reach a listing that is under way, while
// continuing or ending a paused one is queued for the worker's thread.
void RemoteConnection::pauseListing(quint64 id)
{
    m_worker->pauseListing(id);
}

void RemoteConnection::continueListing(quint64 id)
{
    postBetweenSteps([worker = m_worker, id] { worker->continueListing(id); });
}

void RemoteConnection::endPausedListing(quint64 id)
{
    postBetweenSteps([worker = m_worker, id] { worker->endPausedListing(id); });
}

void RemoteConnection::archiveDirectory(const ArchiveRequest &request)
{
    postBetweenSteps([worker = m_worker, request] { worker->archiveDirectory(request); });
}

TransferRequest RemoteConnection::transfer(TransferRequest request, const TransferStep &step)
{
    request.id = ++m_lastTransferId;
    // Noted on the caller's thread before the call is queued, so the worker can know that a
    // transfer step is coming while it is still busy with something else. The other calls that
    // begin transfer work do the same.
    m_worker->noteTransferStepPosted();
    post([worker = m_worker, request, step] { worker->transfer(request, step); });
    return request;
}

// Takes no new id: the request goes on with the one it already has.
void RemoteConnection::prepareTransfer(const TransferRequest &request)
{
    m_worker->noteTransferStepPosted();
    post([worker = m_worker, request] { worker->prepareTransfer(request); });
}

void RemoteConnection::runJob(const TransferJobRequest &request)
{
    m_worker->noteTransferStepPosted();
    post([worker = m_worker, request] { worker->runJob(request); });
}

void RemoteConnection::helpWithJob(const std::shared_ptr<SharedJobFiles::HelperPass> &pass)
{
    m_worker->noteTransferStepPosted();
    // The lambda holds its own shared pointer, so the pass lives at least until the call has run.
    post([worker = m_worker, pass] { worker->helpWithJob(pass); });
}

// Direct for the same reason as answerPrompt().
void RemoteConnection::answerOverwrite(const OverwriteAnswer &answer)
{
    m_worker->answerOverwrite(answer);
}

RemoteFileRequest RemoteConnection::fileOperation(RemoteFileRequest request)
{
    request.id = ++m_lastFileOperationId;
    postBetweenSteps([worker = m_worker, request] { worker->fileOperation(request); });
    return request;
}

// Takes no id, unlike the other cancels: it is meant for whatever transfer is running when the
// call arrives.
void RemoteConnection::cancelRunningTransfer()
{
    m_worker->cancelRunningTransfer();
}

void RemoteConnection::cancelFileOperation(quint64 id)
{
    m_worker->cancelFileOperationsUpTo(id);
}

} // namespace tarnwick

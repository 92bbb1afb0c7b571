/*
 * Relays requests and results between the owner's thread and an SshWorker running on a thread of
 * its own. Most requests are posted to the worker's event loop and wait there for their turn; its
 * signals travel back the same way. The connection flags, home directory and pending count are
 * touched only on the owner's side, so they need no lock.
 */
#include "remoteconnection.h"

#include <QMetaObject>

namespace tarnwick {

namespace {

// How long the destructor waits for the worker to close the session before it cuts the connection.
constexpr unsigned long kOrderlyShutdownMs = 1500;

// Queued calls and signals store copies of their arguments, so Qt must know these types before the
// first one is sent.
void registerMetaTypes()
{
    qRegisterMetaType<ConnectRequest>();
    qRegisterMetaType<ConnectFailure>();
    qRegisterMetaType<TransferInfo>();
    qRegisterMetaType<RemoteListing>();
    qRegisterMetaType<ArchiveResult>();
}

} // namespace

RemoteConnection::RemoteConnection(QObject *parent) : QObject(parent), m_worker(new SshWorker)
{
    registerMetaTypes();
    m_thread.setObjectName(QStringLiteral("ssh-connection"));
    // The worker has no parent because Qt refuses to move an object that has one. Its signals are
    // connected before the thread starts, so none can be missed.
    m_worker->moveToThread(&m_thread);
    forwardWorkerSignals();
    m_thread.start();
}

RemoteConnection::~RemoteConnection()
{
    // Cancel first so a running transfer returns at its next step, then let the worker end the
    // session in order; if the server does not answer in time, cut the socket to free it.
    m_worker->stopAll();
    QMetaObject::invokeMethod(m_worker, &SshWorker::closeAndQuit, Qt::QueuedConnection);
    if (!m_thread.wait(kOrderlyShutdownMs)) {
        m_worker->cutConnection();
        // The second wait has no time limit: deleting the worker while its thread still ran would
        // destroy an object in use.
        m_thread.quit();
        m_thread.wait();
    }
    delete m_worker;
}

void RemoteConnection::forwardWorkerSignals()
{
    connect(m_worker, &SshWorker::hostKeyQuestion, this, &RemoteConnection::hostKeyQuestion);
    connect(m_worker, &SshWorker::knownHostsWriteFailed, this, &RemoteConnection::knownHostsWriteFailed);
    // Passing this as context makes the lambda run on this object's thread. State is updated
    // before the signal is passed on, so a slot that calls isConnected() sees the new value.
    connect(m_worker, &SshWorker::connectFailed, this, [this](const ConnectFailure &failure) {
        m_connecting = false;
        m_connected = false;
        emit connectFailed(failure);
    });
    connect(m_worker, &SshWorker::connected, this, [this](const QString &home) {
        m_connecting = false;
        m_connected = true;
        m_home = home;
        emit connected(home);
    });
    connect(m_worker, &SshWorker::directoryListed, this, &RemoteConnection::directoryListed);
    connect(m_worker, &SshWorker::archiveFinished, this, &RemoteConnection::archiveFinished);
    connect(m_worker, &SshWorker::transferStarted, this, &RemoteConnection::transferStarted);
    connect(m_worker, &SshWorker::transferProgress, this, &RemoteConnection::transferProgress);
    connect(m_worker, &SshWorker::transferFinished, this,
            [this](const TransferInfo &info, bool succeeded, const QString &error) {
                // The count drops first, so a slot handling the last transfer reads
                // pendingTransfers() as 0. It stays right only if the worker reports each posted
                // transfer exactly once, cancelled ones included.
                --m_pendingTransfers;
                emit transferFinished(info, succeeded, error);
            });
}

void RemoteConnection::setTimeouts(int connectMs, int sessionMs)
{
    // The lambda holds the worker pointer and plain values, not this object. As the worker belongs
    // to another thread, Qt queues the call, and it takes its place among the other posted
    // requests.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, connectMs, sessionMs] {
        worker->setTimeouts(connectMs, sessionMs);
    });
}

void RemoteConnection::connectToServer(const ConnectRequest &request)
{
    // The flags change at once, so isConnecting() is true even before the worker has seen the
    // request.
    m_connecting = true;
    m_connected = false;
    QMetaObject::invokeMethod(m_worker, "openConnection", Qt::QueuedConnection,
                              Q_ARG(tarnwick::ConnectRequest, request));
}

void RemoteConnection::answerHostKey(bool trusted)
{
    QMetaObject::invokeMethod(m_worker, "answerHostKey", Qt::QueuedConnection, Q_ARG(bool, trusted));
}

void RemoteConnection::releaseFailedAttempt()
{
    QMetaObject::invokeMethod(m_worker, &SshWorker::releaseFailedAttempt, Qt::QueuedConnection);
}

void RemoteConnection::listDirectory(const QString &path)
{
    QMetaObject::invokeMethod(m_worker, "listDirectory", Qt::QueuedConnection, Q_ARG(QString, path));
}

void RemoteConnection::archiveDirectory(const QString &remoteDir, const QString &archivePath)
{
    QMetaObject::invokeMethod(m_worker, "archiveDirectory", Qt::QueuedConnection, Q_ARG(QString, remoteDir),
                              Q_ARG(QString, archivePath));
}

void RemoteConnection::makeRemoteDirectory(const QString &path)
{
    QMetaObject::invokeMethod(m_worker, "makeRemoteDirectory", Qt::QueuedConnection, Q_ARG(QString, path));
}

quint64 RemoteConnection::upload(const QString &localPath, const QString &remotePath)
{
    return queueTransfer(TransferInfo::Direction::Upload, localPath, remotePath);
}

quint64 RemoteConnection::download(const QString &remotePath, const QString &localPath)
{
    // queueTransfer() takes the local path first for both directions, so the arguments swap places
    // here.
    return queueTransfer(TransferInfo::Direction::Download, localPath, remotePath);
}

quint64 RemoteConnection::queueTransfer(TransferInfo::Direction direction, const QString &localPath,
                                        const QString &remotePath)
{
    TransferInfo info;
    // Incremented before use, so ids start at 1 and 0 never names a transfer. They are unique only
    // within this connection.
    info.id = ++m_lastTransferId;
    info.direction = direction;
    info.localPath = localPath;
    info.remotePath = remotePath;
    // Counted when posted, not when started, so waiting transfers are included.
    ++m_pendingTransfers;
    QMetaObject::invokeMethod(m_worker, "transfer", Qt::QueuedConnection, Q_ARG(tarnwick::TransferInfo, info));
    return info.id;
}

void RemoteConnection::cancelTransfer(quint64 id)
{
    // Called directly from the caller's thread; a posted call would wait in the worker's queue
    // behind the very transfer it should stop.
    m_worker->cancelTransfer(id);
}

} // namespace tarnwick

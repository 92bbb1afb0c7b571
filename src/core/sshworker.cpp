/*
 * Drives one SSH session with its SFTP channel and reports every outcome by signal.
 * openConnection() runs startSession(), checkHostKey() and authenticate() in that order; an
 * unknown host key stops the chain at hostKeyQuestion() until answerHostKey() resumes it. fail()
 * only reports, so the handles of a failed attempt stay until releaseFailedAttempt() or the next
 * openConnection() ends them. The libssh2 calls block, which is why stopAll(), cancelTransfer()
 * and cutConnection() work from outside through flags and a socket shutdown; m_cancelMutex ties
 * the cancel flag to the transfer that is running.
 */
#include "sshworker.h"

#include "filetransferworker.h"

#include <QDebug>
#include <QThread>

namespace tarnwick {

namespace {

QString methods(LIBSSH2_SESSION *session, int type)
{
    // libssh2 answers null while no method has been negotiated; that becomes an empty text.
    const char *list = libssh2_session_methods(session, type);
    return QString::fromUtf8(list ? list : "");
}

} // namespace

SshWorker::SshWorker(QObject *parent) : QObject(parent) {}

SshWorker::~SshWorker()
{
    closeSession("Normal Shutdown");
}

// The session limit is handed to libssh2 in startSession(), so a change made later takes effect at
// the next connect.
void SshWorker::setTimeouts(int connectMs, int sessionMs)
{
    m_connectTimeoutMs = connectMs;
    m_sessionTimeoutMs = sessionMs;
}

void SshWorker::cancelTransfer(quint64 id)
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    // m_runningTransfer is 0 between transfers, so id 0 must not match. A cancel for transfer 7
    // while 5 is running changes nothing.
    if (id != 0 && id == m_runningTransfer)
        m_cancelRunning = true;
}

void SshWorker::stopAll()
{
    // Under the lock, so a transfer starting on the connection thread cannot clear the
    // cancel flag between its own check of m_aborting and its reset of the flag.
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    m_aborting = true;
    m_cancelRunning = true;
}

void SshWorker::cutConnection()
{
    // Leaves the descriptor open: a blocked libssh2 call returns with an error, and closeSession()
    // closes the socket afterwards.
    m_tcp.shutdown();
}

// --- Connecting -------------------------------------------------------------------------

void SshWorker::openConnection(const ConnectRequest &request)
{
    // Each attempt starts clean: whatever an earlier attempt left open is ended first.
    closeSession("Normal Shutdown");
    // Kept because the host key question can interrupt the attempt, and the login after it still
    // needs user and password. Stored before the abort check so that fail() names this host.
    m_request = request;
    if (m_aborting) {
        fail(ConnectError::Aborted);
        return;
    }
    if (startSession(request))
        checkHostKey();
}

bool SshWorker::startSession(const ConnectRequest &request)
{
    if (m_tcp.connectTo(request.host, request.port, m_connectTimeoutMs, m_aborting)
        != TcpConnection::Result::Connected) {
        fail(m_aborting ? ConnectError::Aborted : ConnectError::TcpConnect);
        return false;
    }
    // Must be initialised before the session is created and outlive it; closeSession() releases
    // them in the reverse order.
    m_library.emplace();
    if (!m_library->ok()) {
        m_library.reset();
        fail(ConnectError::LibraryInit);
        return false;
    }
    m_session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!m_session) {
        fail(ConnectError::SessionInit);
        return false;
    }
    if (m_tcp.descriptor() <= 0) {
        fail(ConnectError::InvalidSocket);
        return false;
    }
    libssh2_session_set_blocking(m_session.get(), 1);
    // Set before the handshake, so that a server that accepts the connection and then stays silent
    // is given up too.
    libssh2_session_set_timeout(m_session.get(), m_sessionTimeoutMs);

    // Loaded before the handshake because the preferred host key algorithms are part of the key
    // exchange proposal. A server with several keys then presents a type already on record, if it
    // can, instead of one that would raise the question again.
    m_knownHosts.emplace(request.knownHostsPath);
    const bool knownHostsLoaded = m_knownHosts->load(m_session.get());
    if (knownHostsLoaded)
        preferHostKeyAlgorithms(m_session.get(), m_knownHosts->recordedAlgorithms(request.host, request.port));

    logSupportedMethods();
    const int rc = libssh2_session_handshake(m_session.get(), m_tcp.descriptor());
    if (rc != 0) {
        qDebug() << "Handshake error code: " << rc;
        qDebug() << "libssh2 error message: " << lastSessionError(m_session.get());
        // A timeout counts as one only when nobody asked to stop; during an abort it is reported
        // as a plain handshake failure.
        fail(rc == LIBSSH2_ERROR_TIMEOUT && !m_aborting ? ConnectError::HandshakeTimeout
                                                        : ConnectError::Handshake, rc);
        return false;
    }
    if (!presentedHostKey(m_session.get(), &m_hostKey)) {
        fail(ConnectError::HostKeyRetrieval);
        return false;
    }
    qDebug() << "Retrieved host key fingerprint: "
             << QStringLiteral("Fingerprint: %1").arg(fingerprintText(m_hostKey));
    // The load failure is reported only here, when m_hostKey is filled, so that the failure
    // carries the server's fingerprint.
    if (!knownHostsLoaded) {
        fail(ConnectError::KnownHostsInit);
        return false;
    }
    return true;
}

void SshWorker::logSupportedMethods()
{
    LIBSSH2_SESSION *session = m_session.get();
    qDebug() << "Supported KEX algorithms: " << methods(session, LIBSSH2_METHOD_KEX);
    qDebug() << "Supported HostKey algorithms: " << methods(session, LIBSSH2_METHOD_HOSTKEY);
    qDebug() << "Supported Crypt (CS): " << methods(session, LIBSSH2_METHOD_CRYPT_CS);
    qDebug() << "Supported Crypt (SC): " << methods(session, LIBSSH2_METHOD_CRYPT_SC);
}

void SshWorker::checkHostKey()
{
    qDebug() << "Host key type:" << m_hostKey.type << ", Key length:" << m_hostKey.blob.size();
    switch (m_knownHosts->check(m_request.host, m_request.port, m_hostKey)) {
    case HostKeyCheck::Match:
        // Nothing is left to record, so the list goes before the login. In the NotFound case it
        // stays, since trustHostKey() appends to it.
        m_knownHosts.reset();
        authenticate();
        return;
    case HostKeyCheck::Mismatch:
        qDebug() << "Host key mismatch for" << knownHostsName(m_request.host, m_request.port);
        // Ends the attempt before authenticate(), so the password is not sent to this server.
        fail(ConnectError::HostKeyMismatch);
        return;
    case HostKeyCheck::Revoked:
        qDebug() << "Revoked host key presented by" << knownHostsName(m_request.host, m_request.port);
        fail(ConnectError::HostKeyRevoked);
        return;
    case HostKeyCheck::NotFound:
        // Control returns to the caller here with the session still open; the flag lets exactly
        // one answer continue it.
        m_awaitingHostKeyAnswer = true;
        emit hostKeyQuestion(m_request.host, fingerprintText(m_hostKey));
        return;
    }
}

void SshWorker::answerHostKey(bool trusted)
{
    if (!m_awaitingHostKeyAnswer)
        return;
    m_awaitingHostKeyAnswer = false;
    if (m_aborting) {
        fail(ConnectError::Aborted);
        return;
    }
    if (!trusted) {
        // The question was the message: release at once.
        fail(ConnectError::HostKeyDeclined);
        // Has to follow fail(), which sets the m_failureReason sent to the server on closing.
        releaseFailedAttempt();
        return;
    }
    trustHostKey();
}

void SshWorker::trustHostKey()
{
    qDebug() << "Host key type:" << m_hostKey.type << ", Key length:" << m_hostKey.blob.size();
    // A mask of 0 means the type has no known_hosts form, so the attempt ends before the file is
    // touched.
    if (knownHostKeyTypeMask(m_hostKey.type) == 0) {
        qDebug() << "Unsupported host key type:" << m_hostKey.type;
        fail(ConnectError::UnsupportedKeyType);
        return;
    }
    const AppendResult result = m_knownHosts->append(m_session.get(), m_request.host, m_request.port, m_hostKey);
    m_knownHosts.reset();
    switch (result.stage) {
    case AppendResult::Stage::AddFailed:
        qDebug() << "libssh2_knownhost_add failed. Error code:" << result.code;
        fail(ConnectError::KnownHostsAdd, result.code);
        return;
    case AppendResult::Stage::WriteFailed:
        // The key counts as trusted for this attempt only; the attempt goes on.
        qDebug() << "Appending to known_hosts failed. Error code:" << result.code;
        emit knownHostsWriteFailed(result.code);
        break;
    case AppendResult::Stage::Ok:
        qDebug() << "Successfully added host key to known_hosts.";
        break;
    }
    authenticate();
}

void SshWorker::authenticate()
{
    const QByteArray user = m_request.user.toUtf8();
    QByteArray password = m_request.password.toUtf8();
    const int rc = libssh2_userauth_password_ex(m_session.get(), user.constData(), unsigned(user.size()),
                                                password.constData(), unsigned(password.size()), nullptr);
    // Both copies of the password are overwritten before the result is looked at, so success and
    // failure are covered alike.
    password.fill('\0');
    forgetPassword();
    if (rc != 0) {
        fail(ConnectError::Authentication, rc);
        return;
    }
    qDebug() << "User authentication succeeded.";
    m_sftp.reset(libssh2_sftp_init(m_session.get()));
    if (!m_sftp) {
        fail(ConnectError::SftpInit, libssh2_session_last_errno(m_session.get()));
        return;
    }
    qDebug() << "SFTP session initialized successfully.";
    // The start folder is wherever the server puts this account, as every SFTP client does.
    QString home = remoteRealPath(m_sftp.get(), QStringLiteral("."));
    // If the server gives no path, "." still works, as the server resolves it against its start
    // folder.
    emit connected(home.isEmpty() ? QStringLiteral(".") : home);
}

void SshWorker::forgetPassword()
{
    // Overwritten first, because clear() alone would give the memory back with the characters
    // still in it.
    m_request.password.fill(QLatin1Char('\0'));
    m_request.password.clear();
}

// Reports the failure and notes the reason for the later disconnect, without closing anything.
void SshWorker::fail(ConnectError error, int code)
{
    static const struct { ConnectError error; const char *reason; } reasons[] = {
        {ConnectError::HostKeyRetrieval, "Host key retrieval failure"},
        {ConnectError::KnownHostsInit, "Known hosts initialization failure"},
        {ConnectError::HostKeyMismatch, "Host key mismatch"},
        {ConnectError::HostKeyRevoked, "Host key revoked"},
        {ConnectError::HostKeyDeclined, "User declined host key"},
        {ConnectError::UnsupportedKeyType, "Unsupported host key type"},
        {ConnectError::KnownHostsAdd, "Failed to record host key"},
        {ConnectError::Authentication, "Authentication failure"},
        {ConnectError::SftpInit, "SFTP session failure"},
        {ConnectError::Aborted, "Normal Shutdown"},
    };
    // Errors not in the table, such as TcpConnect or Handshake, leave this null, and
    // closeSession() then sends no disconnect message.
    m_failureReason = nullptr;
    for (const auto &entry : reasons) {
        if (entry.error == error)
            m_failureReason = entry.reason;
    }
    forgetPassword();
    ConnectFailure failure;
    failure.error = error;
    failure.code = code;
    failure.host = m_request.host;
    failure.fingerprint = fingerprintText(m_hostKey);
    failure.knownHostsPath = m_request.knownHostsPath;
    // Whole seconds, rounded down: 15000 gives 15, 1500 gives 1.
    failure.timeoutSeconds = m_sessionTimeoutMs / 1000;
    emit connectFailed(failure);
}

void SshWorker::releaseFailedAttempt()
{
    if (m_sftp)
        return;  // a later attempt has succeeded since
    m_awaitingHostKeyAnswer = false;
    m_knownHosts.reset();
    closeSession(m_failureReason);
    m_failureReason = nullptr;
}

// The order matters: the known hosts list and the SFTP channel depend on the session, the
// disconnect message needs the open socket, and the session needs the library. Calling it again
// finds empty owners and does nothing.
void SshWorker::closeSession(const char *disconnectReason)
{
    m_knownHosts.reset();
    m_sftp.reset();
    if (m_session && disconnectReason)
        libssh2_session_disconnect_ex(m_session.get(), SSH_DISCONNECT_BY_APPLICATION, disconnectReason, "");
    m_session.reset();
    m_library.reset();
    m_tcp.close();
    m_hostKey = HostKey();
}

void SshWorker::closeAndQuit()
{
    closeSession("Normal Shutdown");
    // Quits only after closing, so the handles are released on the thread whose event loop is
    // ending.
    QThread::currentThread()->quit();
}

// --- Browsing ---------------------------------------------------------------------------

void SshWorker::listDirectory(const QString &path)
{
    if (m_aborting)
        return;
    RemoteListing listing;
    if (m_sftp)
        listing = listRemoteDirectory(m_sftp.get(), m_session.get(), path);
    else
        listing.openError = LIBSSH2_FX_NO_CONNECTION;
    emit directoryListed(path, listing);
}

void SshWorker::archiveDirectory(const QString &remoteDir, const QString &archivePath)
{
    if (m_aborting)
        return;
    emit archiveFinished(remoteDir, archivePath, runArchiveCommand(m_session.get(), remoteDir, archivePath));
}

void SshWorker::makeRemoteDirectory(const QString &path)
{
    if (m_aborting || !m_sftp)
        return;
    const QByteArray utf8 = path.toUtf8();
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    // Any existing entry ends the call here, even one that is not a folder.
    if (libssh2_sftp_stat_ex(m_sftp.get(), utf8.constData(), unsigned(utf8.size()), LIBSSH2_SFTP_STAT, &attributes) == 0)
        return;
    // A failure shows up in the transfer that needs the folder, with its own message.
    libssh2_sftp_mkdir_ex(m_sftp.get(), utf8.constData(), unsigned(utf8.size()), 0755);
}

// --- Transfers --------------------------------------------------------------------------

void SshWorker::transfer(const TransferInfo &info)
{
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        if (m_aborting)
            return;
        // Clears a cancel meant for the previous transfer, under the same lock that publishes the
        // new id, so a cancel for this one cannot be lost.
        m_cancelRunning = false;
        m_runningTransfer = info.id;
    }
    emit transferStarted(info);

    FileTransferWorker worker(m_sftp.get(), m_session.get());
    worker.setCancelFlag(&m_cancelRunning);
    // Stays false unless the worker reports completion. The worker lives on this thread, so its
    // signals run these lambdas before the upload or download call returns, while the captured
    // locals exist.
    bool succeeded = false;
    QString error;
    connect(&worker, &FileTransferWorker::progressUpdated, this,
            [&](qint64 done, qint64 total) { emit transferProgress(info, done, total); });
    connect(&worker, &FileTransferWorker::transferCompleted, this, [&] { succeeded = true; });
    connect(&worker, &FileTransferWorker::errorOccurred, this, [&](const QString &text) { error = text; });
    if (info.direction == TransferInfo::Direction::Upload) {
        worker.setUploadParams(info.localPath, info.remotePath);
        worker.uploadFile();
    } else {
        worker.setDownloadParams(info.remotePath, info.localPath);
        worker.downloadFile();
    }
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        // Cleared before the result is announced, so a late cancel finds no match. After an abort,
        // transferStarted() has no transferFinished() to follow it.
        m_runningTransfer = 0;
    }
    if (!m_aborting)
        emit transferFinished(info, succeeded, error);
}

} // namespace tarnwick

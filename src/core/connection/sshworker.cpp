#include "connection/sshworker.h"

#include "ssh/execoperation.h"

#include "ssh/connectionwatchdog.h"
#include "ssh/algorithms.h"
#include "ssh/channelopenturn.h"
#include "ssh/authentication.h"
#include "ssh/knownhosts.h"
#include "base/logging.h"
#include "ssh/proxychannel.h"
#include "connection/operationdriver.h"
#include "connection/filestateoperation.h"
#include "sftp/sftpsession.h"
#include "sftp/sftpsessionkeeper.h"
#include "sftp/listingoperation.h"
#include "sftp/remotefileoperation.h"
#include "sftp/archiveoperation.h"
#include "sftp/remotearchive.h"
#include "sftp/pipelinedlisting.h"
#include "sftp/remotedirectory.h"
#include "sftp/remotefileops.h"
#include "sftp/remotefind.h"
#include "transfer/parallelsftp.h"
#include "transfer/remotefilestate.h"
#include "base/remotenames.h"
#include "transfer/sftptransfer.h"
#include "ssh/sshhandles.h"
#include "ssh/tcpconnection.h"
#include "texts/usermessages.h"
#include "transfer/transferjob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <optional>

namespace tarnwick {

// Declared in creation order so that they are released in reverse.
struct SshWorker::Session {
    TcpConnection tcp;
    ProxyChannel proxy;  // instead of tcp for a jump host or a proxy command
    int descriptor() const { return proxy.isRunning() ? proxy.descriptor() : tcp.descriptor(); }
    std::optional<Libssh2Library> library;
    SessionPtr session;
    std::optional<KnownHostsFiles> knownHosts;  // made from session during the attempt
    SftpPtr sftp;
    SftpSession ownSftp;  // our own SFTP session, which the operations share
    bool ownSftpRefused = false;  // the server granted no channel for it
    PipelinedLister listings;  // a channel of its own for listings, opened at the first one
    std::unique_ptr<RemoteFind> find;  // the search under way, with its command's channel
    HostKey hostKey;
};

namespace {

// Batches of rows on their way to the window or waiting in its queue.
constexpr int kRowBatchesInFlight = 2;
// A count or delete reports how far it has come at most this often.
constexpr qint64 kFileOperationProgressIntervalMs = 50;
// A borrowed stream's folder job hands the lender's thread back after this much: files small
// enough go several to a batch, a large one alone (browsing requests run at its progress).
constexpr JobBatchLimit kBorrowedJobBatch{64, 8 * 1024 * 1024, 50};
// A search that had nothing new waits this long before it looks again.
constexpr int kFindPollMs = 15;
// A person may take a while over a passphrase or a one-time code, but not forever.
constexpr int kPromptWaitMs = 5 * 60 * 1000;
// A transfer waits for an overwrite answer as long as a person may sensibly take.
constexpr int kOverwriteWaitMs = 60 * 60 * 1000;

QString methods(LIBSSH2_SESSION *session, int type)
{
    const char *list = libssh2_session_methods(session, type);
    return QString::fromUtf8(list ? list : "");
}

} // namespace

SshWorker::SshWorker(QObject *parent)
    : QObject(parent), m_listingLimit(kMostListingEntries), m_session(std::make_unique<Session>()),
      m_driver(new OperationDriver(this))
{
    connect(m_driver, &OperationDriver::stalled, this, &SshWorker::onOperationsStalled);
}

SshWorker::~SshWorker()
{
    if (m_lender)
        returnChannel();
    closeSession("Normal Shutdown");
}

void SshWorker::setTimeouts(int connectMs, int sessionMs)
{
    m_connectTimeoutMs = connectMs;
    m_sessionTimeoutMs = sessionMs;
}

void SshWorker::setKeepaliveInterval(int seconds)
{
    m_keepaliveSeconds = qMax(1, seconds);
    if (m_keepalive)
        m_keepalive->setInterval(m_keepaliveSeconds * 1000);
}

void SshWorker::cancelRunningTransfer()
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    m_cancelTransferStepsUpTo = m_transferStepsPosted;
    if (m_transferRunning) {
        m_cancelRunning = true;
        m_overwriteAnswers.cancel();
    }
}

void SshWorker::cancelFileOperationsUpTo(quint64 id)
{
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_cancelFileOperationsUpTo = std::max(m_cancelFileOperationsUpTo, id);
        if (m_runningFileOperation != 0 && m_runningFileOperation <= id)
            m_cancelFileOperation = true;
        // A running one sees its own flag at its next entry, even while its progress is reported.
        for (const auto &[running, file] : m_fileOperations) {
            if (running <= id)
                *file.stop = true;
        }
    }
    QMetaObject::invokeMethod(this, [this, id] { cancelFileOperationsStarted(id); }, Qt::QueuedConnection);
}

// Each file operation running on the driver with a number up to `upTo` steps to its end.
void SshWorker::cancelFileOperationsStarted(quint64 upTo)
{
    for (const auto &[id, file] : m_fileOperations) {
        if (id <= upTo)
            m_driver->cancel(file.operation);
    }
}

void SshWorker::stopAll()
{
    // Under the lock, so a transfer starting on the connection thread cannot clear the
    // cancel flag between its own check of m_aborting and its reset of the flag.
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    m_aborting = true;
    for (SshWorker *borrower : std::as_const(m_borrowers))
        borrower->cancelRunningTransfer();
    m_cancelRunning = true;
    m_cancelFileOperation = true;
    m_prompts.cancel();
    m_overwriteAnswers.cancel();
}

void SshWorker::cutConnection()
{
    m_session->tcp.shutdown();
    m_session->proxy.shutdown();
}

// --- Connecting -------------------------------------------------------------------------

void SshWorker::openConnection(const ConnectRequest &request)
{
    // Each attempt starts clean: whatever an earlier attempt left open is ended first.
    closeSession("Normal Shutdown");
    m_sessionLost = false;
    m_lossToReport = false;
    m_request = request;
    if (m_aborting) {
        fail(ConnectError::Aborted);
        return;
    }
    resolveTarget();
    if (startSession())
        checkHostKey();
}

// ssh -G blocks for a moment, so it runs here rather than on the GUI thread.
void SshWorker::resolveTarget()
{
    const OpenSshHostConfig resolved = OpenSshConfig().resolve(m_request.host, m_request.user, m_request.port);
    if (!resolved.resolved)
        qCDebug(lcSsh) << "Going on with the typed host:" << sshConfigErrorText(resolved.error);
    Target target;
    target.config = resolved;
    target.config.port = effectivePort(m_request.port, resolved);
    if (target.config.hostname.isEmpty())
        target.config.hostname = m_request.host;
    target.user = effectiveUser(m_request.user, resolved);
    // A site's key file comes first, as `ssh -i` puts it before the config's IdentityFile lines.
    if (!m_request.identityFile.isEmpty()) {
        QString keyFile = m_request.identityFile;
        if (keyFile.startsWith(QLatin1String("~/")))
            keyFile = QDir::homePath() + keyFile.mid(1);
        target.config.identityFiles.removeAll(keyFile);
        target.config.identityFiles.prepend(keyFile);
    }
    target.knownHostsName = knownHostsNameFor(target.config);
    target.knownHostsPaths = m_request.knownHostsPath.isEmpty() ? resolved.userKnownHostsFiles
                                                                : QStringList{m_request.knownHostsPath};
    qCDebug(lcSsh) << "Connecting to" << target.config.hostname << "port" << target.config.port << "as"
                   << target.user << "; known_hosts name" << target.knownHostsName;
    m_target = target;
}

bool SshWorker::startSession()
{
    Session &s = *m_session;
    s.library.emplace();
    if (!s.library->ok()) {
        s.library.reset();
        fail(ConnectError::LibraryInit);
        return false;
    }
    s.session.reset(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!s.session) {
        fail(ConnectError::SessionInit);
        return false;
    }
    s.knownHosts.emplace(m_target.knownHostsPaths);
    m_knownHostsPathShown = s.knownHosts->firstPath();
    const bool knownHostsLoaded = s.knownHosts->load(s.session.get());
    // Before any connection: a configuration the library cannot follow sends nothing.
    if (!chooseOfferedAlgorithms(knownHostsLoaded))
        return false;
    if (!openTransport())
        return false;
    if (s.descriptor() <= 0) {
        fail(ConnectError::InvalidSocket);
        return false;
    }
    libssh2_session_set_blocking(s.session.get(), 1);
    libssh2_session_set_timeout(s.session.get(), m_sessionTimeoutMs);

    logSupportedMethods();
    int rc = 0;
    bool pastDeadline = false;
    {
        // libssh2 counts its own limit in whole seconds and gives up up to two seconds late; the
        // deadline comes after that, so a silent server still ends as one that did not answer.
        ConnectionWatchdog watchdog([this] { cutConnection(); }, m_sessionTimeoutMs + 2000);
        rc = libssh2_session_handshake(s.session.get(), s.descriptor());
        pastDeadline = watchdog.fired();
    }
    if (rc != 0) {
        qCDebug(lcSsh) << "Handshake error code: " << rc;
        qCDebug(lcSsh) << "libssh2 error message: " << lastSessionError(s.session.get());
        if (proxyEnded())
            return false;
        ConnectError error = ConnectError::Handshake;
        if (pastDeadline)
            error = ConnectError::HandshakeDeadline;
        else if (rc == LIBSSH2_ERROR_TIMEOUT && !m_aborting)
            error = ConnectError::HandshakeTimeout;
        fail(error, rc);
        return false;
    }
    if (!presentedHostKey(s.session.get(), &s.hostKey)) {
        fail(ConnectError::HostKeyRetrieval);
        return false;
    }
    qCDebug(lcSsh) << "Retrieved host key fingerprint: "
             << QStringLiteral("Fingerprint: %1").arg(fingerprintText(s.hostKey));
    if (!knownHostsLoaded) {
        fail(ConnectError::KnownHostsInit);
        return false;
    }
    return true;
}

// What the session offers: the configuration's lists where it sets them, else ours, the host
// keys on record first; nothing when the configuration names only what the library lacks.
bool SshWorker::chooseOfferedAlgorithms(bool knownHostsLoaded)
{
    Session &s = *m_session;
    const QStringList recorded = knownHostsLoaded ? s.knownHosts->recordedAlgorithms(m_target.knownHostsName)
                                                  : QStringList();
    const AlgorithmChoice choice = chooseAlgorithms(m_target.config, supportedAlgorithms(s.session.get()), recorded);
    if (!choice.ok()) {
        ConnectFailure details;
        details.algorithmKind = choice.kindWithoutMatch;
        details.wantedAlgorithms = choice.wanted;
        details.usableAlgorithms = choice.usable;
        fail(ConnectError::NoUsableAlgorithm, 0, details);
        return false;
    }
    if (!offerAlgorithms(s.session.get(), choice.offered))
        qCDebug(lcSsh) << "libssh2 refused an algorithm preference; it offers its own";
    return true;
}

// A TCP connection, or for ProxyJump and ProxyCommand the child that carries the stream.
bool SshWorker::openTransport()
{
    const OpenSshHostConfig &target = m_target.config;
    Session &s = *m_session;
    const QStringList proxy = proxyArguments(target, m_target.user, m_request.host);
    if (!proxy.isEmpty()) {
        if (s.proxy.start(proxy, QProcessEnvironment::systemEnvironment())) {
            // The jump host's ssh may be asking the user (askpass) before the target says a
            // word; the handshake's time limit starts once it has.
            constexpr int kProxyGreetingWaitMs = 5 * 60 * 1000;
            s.proxy.waitUntilReadable(kProxyGreetingWaitMs, m_aborting);
            if (m_aborting) {
                fail(ConnectError::Aborted);
                return false;
            }
            return true;
        }
        ConnectFailure details;
        details.proxyCommand = s.proxy.commandText();
        details.proxyExitStatus = 127;
        details.proxyStartError = s.proxy.startError();
        fail(ConnectError::ProxyFailed, 0, details);
        return false;
    }
    const int connectTimeoutMs = target.connectTimeout > 0 ? target.connectTimeout * 1000 : m_connectTimeoutMs;
    if (s.tcp.connectTo(target.hostname, target.port, connectTimeoutMs, m_aborting)
        != TcpConnection::Result::Connected) {
        fail(m_aborting ? ConnectError::Aborted : ConnectError::TcpConnect);
        return false;
    }
    return true;
}

// After the stream broke: when the proxy child has ended, its exit and last words are the news.
bool SshWorker::proxyEnded()
{
    constexpr int kExitWaitMs = 2000;
    Session &s = *m_session;
    int status = 0;
    if (!s.proxy.isRunning() || !s.proxy.waitForExit(kExitWaitMs, &status))
        return false;
    ConnectFailure details;
    details.proxyCommand = s.proxy.commandText();
    details.proxyExitStatus = status;
    details.proxyLastError = s.proxy.lastErrorLine();
    fail(m_aborting ? ConnectError::Aborted : ConnectError::ProxyFailed, 0, details);
    return true;
}

void SshWorker::logSupportedMethods()
{
    Session &s = *m_session;
    LIBSSH2_SESSION *session = s.session.get();
    qCDebug(lcSsh) << "Supported KEX algorithms: " << methods(session, LIBSSH2_METHOD_KEX);
    qCDebug(lcSsh) << "Supported HostKey algorithms: " << methods(session, LIBSSH2_METHOD_HOSTKEY);
    qCDebug(lcSsh) << "Supported Crypt (CS): " << methods(session, LIBSSH2_METHOD_CRYPT_CS);
    qCDebug(lcSsh) << "Supported Crypt (SC): " << methods(session, LIBSSH2_METHOD_CRYPT_SC);
}

void SshWorker::checkHostKey()
{
    Session &s = *m_session;
    qCDebug(lcSsh) << "Host key type:" << s.hostKey.type << ", Key length:" << s.hostKey.blob.size();
    const KnownHostsFiles::Check check = s.knownHosts->check(m_target.knownHostsName, s.hostKey);
    m_knownHostsPathShown = check.path;
    switch (check.result) {
    case HostKeyCheck::Match:
        s.knownHosts.reset();
        authenticate();
        return;
    case HostKeyCheck::Mismatch: {
        qCDebug(lcSsh) << "Host key mismatch for" << m_target.knownHostsName;
        ConnectFailure details;
        details.hostKeyChange = hostKeyChangeIn(check.path, m_target.knownHostsName, s.hostKey);
        fail(ConnectError::HostKeyMismatch, 0, details);
        return;
    }
    case HostKeyCheck::Revoked:
        qCDebug(lcSsh) << "Revoked host key presented by" << m_target.knownHostsName;
        fail(ConnectError::HostKeyRevoked);
        return;
    case HostKeyCheck::NotFound:
        m_awaitingHostKeyAnswer = true;
        emit hostKeyQuestion(m_request.host, fingerprintText(s.hostKey));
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
        releaseFailedAttempt();
        return;
    }
    trustHostKey();
}

void SshWorker::trustHostKey()
{
    Session &s = *m_session;
    qCDebug(lcSsh) << "Host key type:" << s.hostKey.type << ", Key length:" << s.hostKey.blob.size();
    if (knownHostKeyTypeMask(s.hostKey.type) == 0) {
        qCDebug(lcSsh) << "Unsupported host key type:" << s.hostKey.type;
        fail(ConnectError::UnsupportedKeyType);
        return;
    }
    const AppendResult result = s.knownHosts->append(s.session.get(), m_target.knownHostsName, s.hostKey);
    s.knownHosts.reset();
    switch (result.stage) {
    case AppendResult::Stage::AddFailed:
        qCDebug(lcSsh) << "libssh2_knownhost_add failed. Error code:" << result.code;
        fail(ConnectError::KnownHostsAdd, result.code);
        return;
    case AppendResult::Stage::WriteFailed:
        // The key counts as trusted for this attempt only; the attempt goes on.
        qCDebug(lcSsh) << "Appending to known_hosts failed. Error code:" << result.code;
        emit knownHostsWriteFailed(result.code);
        break;
    case AppendResult::Stage::Ok:
        qCDebug(lcSsh) << "Successfully added host key to known_hosts.";
        break;
    }
    authenticate();
}

void SshWorker::authenticate()
{
    Session &s = *m_session;
    SignInSettings settings = signInSettingsFor(m_target.config, m_target.user, m_request.password,
                                                QProcessEnvironment::systemEnvironment());
    forgetPassword();
    const SignInOutcome outcome = signIn(s.session.get(), settings,
                                         [this](const PromptRequest &question) { return askPerson(question); },
                                         m_aborting);
    wipe(settings.password);
    if (m_aborting) {
        fail(ConnectError::Aborted);
        return;
    }
    if (!outcome.succeeded) {
        if (outcome.connectionLost && proxyEnded())
            return;
        ConnectFailure details;
        details.acceptedMethods = outcome.acceptedMethods;
        details.triedMethods = outcome.triedMethods;
        details.refusedRsaKeys = outcome.refusedRsaKeys;
        details.unusableKeys = outcome.unusableKeys;
        details.serverHungUp = outcome.connectionLost;
        fail(ConnectError::Authentication, outcome.code, details);
        return;
    }
    qCDebug(lcSsh) << "User authentication succeeded.";
    s.sftp.reset(libssh2_sftp_init(s.session.get()));
    if (!s.sftp) {
        fail(ConnectError::SftpInit, libssh2_session_last_errno(s.session.get()));
        return;
    }
    qCDebug(lcSsh) << "SFTP session initialized successfully.";
    // The start folder is wherever the server puts this account, as every SFTP client does.
    QString home = remoteRealPath(s.sftp.get(), QStringLiteral("."));
    startKeepalive();
    startDriving();
    const NegotiatedAlgorithms agreed = negotiatedAlgorithms(s.session.get());
    emit connected(home.isEmpty() ? QStringLiteral(".") : home,
                   SignedInServer{m_target.user, m_target.config.hostname, m_target.config.port, agreed.kex,
                                  agreed.hostKey, agreed.cipher, agreed.mac});
}

std::optional<QStringList> SshWorker::askPerson(const PromptRequest &question)
{
    m_prompts.open();
    emit promptQuestion(question);
    PromptAnswer answer = m_prompts.wait(kPromptWaitMs, m_aborting);
    if (answer.cancelled) {
        wipe(answer.answers);
        return std::nullopt;
    }
    return std::move(answer.answers);
}

void SshWorker::answerPrompt(const PromptAnswer &answer)
{
    m_prompts.answer(answer);
}

void SshWorker::forgetPassword()
{
    m_request.password.fill(QLatin1Char('\0'));
    m_request.password.clear();
}

void SshWorker::fail(ConnectError error, int code, const ConnectFailure &details)
{
    Session &s = *m_session;
    static const struct { ConnectError error; const char *reason; } reasons[] = {
        {ConnectError::HostKeyRetrieval, "Host key retrieval failure"},
        {ConnectError::KnownHostsInit, "Known hosts initialization failure"},
        {ConnectError::HostKeyMismatch, "Host key mismatch"},
        {ConnectError::HostKeyRevoked, "Host key revoked"},
        {ConnectError::HostKeyDeclined, "User declined host key"},
        {ConnectError::UnsupportedKeyType, "Unsupported host key type"},
        {ConnectError::NoUsableAlgorithm, "No algorithm of the configuration's"},
        {ConnectError::KnownHostsAdd, "Failed to record host key"},
        {ConnectError::Authentication, "Authentication failure"},
        {ConnectError::SftpInit, "SFTP session failure"},
        {ConnectError::Aborted, "Normal Shutdown"},
    };
    m_failureReason = nullptr;
    for (const auto &entry : reasons) {
        if (entry.error == error)
            m_failureReason = entry.reason;
    }
    forgetPassword();
    ConnectFailure failure = details;
    failure.error = error;
    failure.code = code;
    failure.host = m_request.host;
    failure.fingerprint = fingerprintText(s.hostKey);
    failure.knownHostsPath = m_knownHostsPathShown;
    failure.timeoutSeconds = m_sessionTimeoutMs / 1000;
    const OpenSshHostConfig &target = m_target.config;
    if (target.hostname.compare(m_request.host, Qt::CaseInsensitive) != 0 || target.port != m_request.port)
        failure.resolvedAddress = resolvedAddressText(target.hostname, target.port);
    emit connectFailed(failure);
}

void SshWorker::releaseFailedAttempt()
{
    Session &s = *m_session;
    if (s.sftp)
        return;  // a later attempt has succeeded since
    m_awaitingHostKeyAnswer = false;
    s.knownHosts.reset();
    closeSession(m_failureReason);
    m_failureReason = nullptr;
}

void SshWorker::closeSession(const char *disconnectReason)
{
    Session &s = *m_session;
    // The borrowers' channels belong to this session: they go first.
    for (SshWorker *borrower : std::as_const(m_borrowers))
        borrower->dropLentChannel();
    m_closePutOff = false;
    s.knownHosts.reset();
    // Its operations end as lost, then their channels go, while the session is blocking again.
    m_driver->detach();
    s.ownSftp.close();
    s.ownSftpRefused = false;
    m_pausedHandle.clear();
    endFindWithSession(disconnectReason != nullptr);
    s.listings.close();
    s.sftp.reset();
    if (s.session && disconnectReason)
        libssh2_session_disconnect_ex(s.session.get(), SSH_DISCONNECT_BY_APPLICATION, disconnectReason, "");
    s.session.reset();
    s.library.reset();
    s.tcp.close();
    s.proxy.close();
    s.hostKey = HostKey();
}

void SshWorker::closeAndQuit()
{
    // Stopped here, on its own thread: the worker is deleted from another one.
    if (m_keepalive)
        m_keepalive->stop();
    closeSession("Normal Shutdown");
    QThread::currentThread()->quit();
}

// --- Browsing ---------------------------------------------------------------------------

// True when the session has broken: now, under the last call, or earlier. A newly broken
// session is closed at once (there is nobody left to say goodbye to) and reported after the
// current result.
bool SshWorker::noteLostSession()
{
    if (m_sessionLost)
        return true;
    if (m_lender) {
        // The lender closes its session, and with it this channel, which marks the loss here.
        if (!m_lender->noteLostSession())
            return false;
        m_sessionLost = true;
        m_lossToReport = true;
        return true;
    }
    Session &s = *m_session;
    if (!s.session || !sessionIsBroken(s.session.get()))
        return false;
    qCDebug(lcSsh) << "Connection lost:" << lastSessionError(s.session.get());
    m_sessionLost = true;
    m_lossToReport = true;
    cutConnection();
    closeSessionWhenNoStepRuns();
    return true;
}

// A browsing request served between a borrower's steps may meet the break: the borrower is
// still inside libssh2 calls on the session then, so it is closed once that step is over.
void SshWorker::closeSessionWhenNoStepRuns()
{
    if (m_borrowedStepsRunning > 0) {
        m_closePutOff = true;
        QMetaObject::invokeMethod(this, [this] { reportLostSession(); }, Qt::QueuedConnection);
        return;
    }
    closeSession(nullptr);
    QMetaObject::invokeMethod(this, [this] { reportLostSession(); }, Qt::QueuedConnection);
}

// The timer only fires while the thread is idle: a request under way shows a break itself.
void SshWorker::startKeepalive()
{
    // The user's ServerAliveInterval, where the OpenSSH configuration sets one.
    const int configured = m_target.config.serverAliveInterval;
    const int seconds = configured > 0 ? configured : m_keepaliveSeconds;
    // No reply is asked for: a server that is gone makes the send itself fail.
    libssh2_keepalive_config(m_session->session.get(), 0, unsigned(seconds));
    if (!m_keepalive) {
        m_keepalive = new QTimer(this);
        connect(m_keepalive, &QTimer::timeout, this, &SshWorker::probeIdleSession);
    }
    m_keepalive->start(seconds * 1000);
}

void SshWorker::probeIdleSession()
{
    Session &s = *m_session;
    if (!s.sftp || m_sessionLost || m_aborting) {
        m_keepalive->stop();
        return;
    }
    int secondsToNext = 0;
    if (libssh2_keepalive_send(s.session.get(), &secondsToNext) == 0)
        return;
    if (noteLostSession()) {
        m_keepalive->stop();
        reportLostSession();
    }
}

void SshWorker::reportLostSession()
{
    if (!m_lossToReport)
        return;
    m_lossToReport = false;
    emit connectionLost();
}


void SshWorker::leaveListing(quint64 id)
{
    m_leaveBlockingListing = std::max(m_leaveBlockingListing.load(), id);
    QMetaObject::invokeMethod(this, [this, id] { stopListing(id); }, Qt::QueuedConnection);
}

void SshWorker::stopListing(quint64 id)
{
    const auto running = m_listings.find(id);
    if (running != m_listings.end())
        m_driver->cancel(running->second);
}

void SshWorker::rowsShown()
{
    --m_rowBatchesInFlight;
    // A listing that waits for room parks: it reads on once told.
    QMetaObject::invokeMethod(this, [this] { if (!m_listings.empty()) m_driver->wake(); }, Qt::QueuedConnection);
}

// Rows are read faster than a window can show them; holding back until the window has shown
// all but one batch keeps memory bounded however many rows the server sends.
bool SshWorker::waitForRoomForRows(quint64 listingId)
{
    while (m_rowBatchesInFlight >= kRowBatchesInFlight) {
        if (m_aborting || listingId <= m_leaveBlockingListing)
            return false;
        QThread::msleep(2);
    }
    return true;
}

void SshWorker::pauseListing(quint64 id)
{
    m_pauseListing = id;
    QMetaObject::invokeMethod(this, [this, id] { pauseRunningListing(id); }, Qt::QueuedConnection);
}

void SshWorker::pauseRunningListing(quint64 id)
{
    const auto running = m_listings.find(id);
    if (running == m_listings.end())
        return;
    running->second->pause();
    m_driver->wake();
}

// How the worker's listings hand their rows to the window, paced by it. A listing read as an
// operation never waits here: it reads no further while the window has no room.
ListingStream SshWorker::listingStream(quint64 id, const QString &path)
{
    ListingStream stream;
    stream.limit = m_listingLimit;
    stream.hasRoom = [this] { return m_rowBatchesInFlight < kRowBatchesInFlight; };
    if (listsAsOperation()) {
        stream.shouldLeave = [this] { return m_aborting.load(); };
        stream.deliver = [this, id, path](QList<RemoteEntry> &&entries) {
            ++m_rowBatchesInFlight;
            emit directoryRows({id, path, std::move(entries)});
        };
        return stream;
    }
    stream.shouldLeave = [this, id] { return m_aborting || id <= m_leaveBlockingListing; };
    stream.shouldPause = [this, id] { return m_pauseListing == id; };
    stream.deliver = [this, id, path](QList<RemoteEntry> &&entries) {
        if (!waitForRoomForRows(id))
            return;
        ++m_rowBatchesInFlight;
        emit directoryRows({id, path, std::move(entries)});
    };
    return stream;
}

bool SshWorker::listsAsOperation() const
{
    return m_driver->isAttached() && !m_session->ownSftpRefused;
}

bool SshWorker::noteSftpRefused()
{
    Session &s = *m_session;
    if (s.ownSftpRefused)
        return true;
    const bool sessionFine = s.session && !m_sessionLost && !sessionIsBroken(s.session.get());
    if (!sessionFine || s.ownSftp.state() != SftpSession::State::Broken || !s.ownSftp.brokeWhileOpening())
        return false;
    qCDebug(lcBrowse) << "No channel for operations beside the session's own: requests go through it";
    s.ownSftpRefused = true;
    return true;
}

void SshWorker::listDirectory(quint64 id, const QString &path)
{
    if (m_aborting)
        return;
    // A borrower moves files only: its channel lies on the lender's session, and the listing's
    // channel belongs to the lender, so it refuses listings rather than read with no session.
    if (m_lender) {
        RemoteListing refused;
        refused.id = id;
        refused.path = path;
        refused.openError = LIBSSH2_FX_OP_UNSUPPORTED;
        emit directoryListed(refused);
        return;
    }
    if (!m_session->sftp) {
        RemoteListing listing;
        listing.path = path;
        listing.openError = LIBSSH2_FX_NO_CONNECTION;
        listing.connectionLost = true;
        finishListingTurn(listing, id);
        return;
    }
    // A listing still paused is closed by the new one.
    closePausedFolder();
    if (listsAsOperation())
        startListing(id, path, {}, 0, false);
    else
        listBlocking(id, path);
}

void SshWorker::startListing(quint64 id, const QString &path, std::string openHandle, qsizetype entriesSoFar,
                             bool retried)
{
    SftpSession &sftp = sftpSession();
    const bool reused = sftp.isReady();
    auto listing = std::make_unique<ListingOperation>(sessionHandle(), sftp, path, listingStream(id, path),
                                                      std::move(openHandle), entriesSoFar);
    ListingOperation *started = listing.get();
    m_listings[id] = started;
    if (!startOperation(std::move(listing), [this, id, reused, retried](Operation &done) {
            listingEnded(static_cast<ListingOperation &>(done), id, reused, retried);
        }))
        m_listings.erase(id);
}

void SshWorker::listingEnded(ListingOperation &done, quint64 id, bool reusedSftp, bool retried)
{
    m_listings.erase(id);
    Session &s = *m_session;
    RemoteListing &listing = done.result();
    const bool sessionFine = s.session && !m_sessionLost && !sessionIsBroken(s.session.get());
    if (done.endedBeforeOpening() && sessionFine && !listing.left) {
        // Nothing was read yet. A server that grants no further channel is listed through the
        // session's own SFTP channel from now on; a kept SFTP session the server has closed
        // meanwhile (an idle channel's timeout, for one) is opened again once. Not from inside
        // the driver's round: the blocking reader must not run with the session non-blocking.
        const bool refused = !reusedSftp && noteSftpRefused();
        if (refused || !retried) {
            const QString path = listing.path;
            QMetaObject::invokeMethod(this, [this, id, path, refused] {
                if (refused)
                    listBlocking(id, path);
                else
                    startListing(id, path, {}, 0, true);
            }, Qt::QueuedConnection);
            return;
        }
    }
    if (listing.paused) {
        m_pausedHandle = done.pausedHandle();
        m_pausedEntryCount = listing.entryCount;
    }
    finishListingTurn(listing, id);
}

void SshWorker::listBlocking(quint64 id, const QString &path)
{
    Session &s = *m_session;
    RemoteListing listing;
    if (s.sftp) {
        listing = s.listings.list(s.session.get(), s.sftp.get(), path, listingStream(id, path));
    } else {
        listing.path = path;
        listing.openError = LIBSSH2_FX_NO_CONNECTION;
        listing.connectionLost = true;
    }
    finishListingTurn(listing, id);
}

void SshWorker::continueListing(quint64 id)
{
    if (m_aborting)
        return;
    Session &s = *m_session;
    const bool paused = !m_pausedHandle.empty() ? s.ownSftp.isReady() : s.listings.isPaused();
    const bool goesOn = s.sftp && m_pausedListing == id && paused && id > m_leaveBlockingListing;
    if (!goesOn) {
        RemoteListing left;
        left.path = m_pausedListingPath;
        endPausedListing(id);
        left.id = id;
        left.opened = true;
        left.left = true;
        emit directoryListed(left);
        return;
    }
    m_pausedListing = 0;
    quint64 asked = id;
    m_pauseListing.compare_exchange_strong(asked, 0);
    if (!m_pausedHandle.empty()) {
        std::string handle = std::move(m_pausedHandle);
        m_pausedHandle.clear();
        startListing(id, m_pausedListingPath, std::move(handle), m_pausedEntryCount, true);
        return;
    }
    RemoteListing listing = s.listings.goOn(s.session.get(), s.sftp.get(), listingStream(id, m_pausedListingPath));
    finishListingTurn(listing, id);
}

void SshWorker::endPausedListing(quint64 id)
{
    if (m_pausedListing != id)
        return;
    closePausedFolder();
}

// The paused listing's folder is closed on the server; CLOSE's answer is not waited for.
void SshWorker::closePausedFolder()
{
    m_pausedListing = 0;
    Session &s = *m_session;
    if (!m_pausedHandle.empty() && s.ownSftp.isReady()) {
        const std::uint32_t closeId = s.ownSftp.nextId();
        s.ownSftp.send(closeId, sftpwire::encodeClose(closeId, m_pausedHandle), {});
        m_driver->wake();
    }
    m_pausedHandle.clear();
    s.listings.endPaused();
}

// The summary of one turn of a listing; a paused one keeps its folder open for the next turn.
void SshWorker::finishListingTurn(RemoteListing &listing, quint64 id)
{
    listing.id = id;
    if (listing.paused) {
        m_pausedListing = id;
        m_pausedListingPath = listing.path;
        quint64 asked = id;
        m_pauseListing.compare_exchange_strong(asked, 0);
    }
    if (!listing.opened || !listing.incompleteError.isEmpty())
        listing.connectionLost = listing.connectionLost || noteLostSession();
    emit directoryListed(listing);
    reportLostSession();
}

void SshWorker::archiveDirectory(const ArchiveRequest &request)
{
    if (m_aborting)
        return;
    if (listsAsOperation()) {
        ++m_archivesRunning;
        startOperation(std::make_unique<ArchiveOperation>(sessionHandle(), sftpSession(), request),
                       [this](Operation &done) {
                           --m_archivesRunning;
                           ArchiveResult result = static_cast<ArchiveOperation &>(done).result();
                           if (result.stage == ArchiveResult::Stage::NoSession && noteSftpRefused()) {
                               QMetaObject::invokeMethod(this, [this, request = result.request] { archiveDirectory(request); },
                                                         Qt::QueuedConnection);
                               return;
                           }
                           if (result.stage != ArchiveResult::Stage::Ok)
                               result.connectionLost = noteLostSession() || result.connectionLost;
                           emit archiveFinished(result);
                           reportLostSession();
                       });
        return;
    }
    ArchiveResult result = makeFreshArchive(sftpHandle(), sessionHandle(), request);
    if (result.stage != ArchiveResult::Stage::Ok)
        result.connectionLost = noteLostSession();
    emit archiveFinished(result);
    reportLostSession();
}

// --- Transfers --------------------------------------------------------------------------

bool SshWorker::startCancellableWork()
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    ++m_transferStepsStarted;
    if (m_aborting)
        return false;
    m_cancelRunning = m_transferStepsStarted <= m_cancelTransferStepsUpTo;
    m_transferRunning = true;
    return true;
}

void SshWorker::endCancellableWork()
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    m_transferRunning = false;
}

OverwriteAnswer SshWorker::askAboutOverwrite(const OverwriteQuestion &question)
{
    m_overwriteAnswers.open();
    // A cancel that came just before the question was opened woke nobody: it ends it here.
    if (m_cancelRunning)
        return m_overwriteAnswers.wait(0, m_cancelRunning);
    emit overwriteQuestion(question);
    return m_overwriteAnswers.wait(kOverwriteWaitMs, m_aborting);
}

void SshWorker::answerOverwrite(const OverwriteAnswer &answer)
{
    m_overwriteAnswers.answer(answer);
}

void SshWorker::transfer(const TransferRequest &request, const TransferStep &step)
{
    beginBorrowedStep();
    const auto stepEnded = qScopeGuard([this] { endBorrowedStep(); });
    if (!startCancellableWork())
        return;
    const auto progress = [this, &request](qint64 done, qint64 total) {
        emit transferProgress(request, done, total);
        if (m_lender)
            m_lender->serveBetweenSteps();
    };
    const auto ask = [this](const OverwriteQuestion &question) { return askAboutOverwrite(question); };
    TransferOutcome outcome;
    if (sftpHandle()) {
        outcome = runTransferAsking(sftpHandle(), sessionHandle(), request, step, progress, ask,
                                    &m_cancelRunning);
    } else {
        outcome.request = request;
        outcome.step = step;
        outcome.failure = TransferOutcome::Failure::NotConnected;
    }
    endCancellableWork();
    if (m_aborting)
        return;
    if (!outcome.succeeded() && outcome.failure != TransferOutcome::Failure::Cancelled
        && outcome.failure != TransferOutcome::Failure::Skipped)
        outcome.connectionLost = noteLostSession();
    emit transferFinished(outcome);
    reportLostSession();
}

void SshWorker::prepareTransfer(const TransferRequest &request)
{
    beginBorrowedStep();
    const auto stepEnded = qScopeGuard([this] { endBorrowedStep(); });
    if (!startCancellableWork())
        return;
    const auto ask = [this](const OverwriteQuestion &question) { return askAboutOverwrite(question); };
    TransferPlan plan;
    plan.request = request;
    if (sftpHandle()) {
        plan = planTransferAsking(sftpHandle(), request, ask);
    } else {
        plan.runs = false;
        plan.ended.request = request;
        plan.ended.failure = TransferOutcome::Failure::NotConnected;
    }
    endCancellableWork();
    if (m_aborting)
        return;
    if (!plan.runs && plan.ended.failure == TransferOutcome::Failure::NotConnected)
        plan.ended.connectionLost = noteLostSession();
    emit transferPrepared(plan);
    reportLostSession();
}

void SshWorker::runJob(const TransferJobRequest &request)
{
    if (m_lender) {
        // Its helpers would wait on this same thread behind the job: it moves alone, in batches.
        startBorrowedJob(request);
        return;
    }
    if (!startCancellableWork())
        return;
    TransferJobResult result;
    if (sftpHandle()) {
        JobConnection connection{sessionHandle(), sftpHandle(), socketDescriptor(), m_sessionTimeoutMs,
                                 kExtraSftpChannels};
        JobCallbacks callbacks;
        callbacks.progress = [this](const TransferJobProgress &progress) { emit jobProgress(progress); };
        callbacks.ask = [this](const OverwriteQuestion &question) { return askAboutOverwrite(question); };
        callbacks.cancel = &m_cancelRunning;
        callbacks.offerHelp = [this](const std::shared_ptr<SharedJobFiles> &files) { emit jobHelpWanted(files); };
        result = runTransferJob(connection, request, callbacks);
    } else {
        result.request = request;
        result.connectionLost = true;
    }
    finishJob(std::move(result));
}

// The end every job shares: a failure may be the session's loss, which is noted first.
void SshWorker::finishJob(TransferJobResult result)
{
    endCancellableWork();
    if (m_aborting)
        return;
    if (!result.succeeded())
        result.connectionLost = noteLostSession() || result.connectionLost;
    emit jobFinished(result);
    reportLostSession();
}

void SshWorker::startBorrowedJob(const TransferJobRequest &request)
{
    if (!startCancellableWork())
        return;
    JobCallbacks callbacks;
    // The lender's requests run at the reports that come while the session blocks: the walk
    // and a large file's transfer. The small files' batches come back to its queue instead.
    callbacks.progress = [this](const TransferJobProgress &progress) {
        emit jobProgress(progress);
        if (m_lender)
            m_lender->serveBetweenSteps();
    };
    callbacks.ask = [this](const OverwriteQuestion &question) { return askAboutOverwrite(question); };
    callbacks.cancel = &m_cancelRunning;
    m_borrowedJob = std::make_unique<BatchedTransferJob>(request, callbacks);
    runBorrowedJobBatch();
}

void SshWorker::runBorrowedJobBatch()
{
    if (!m_borrowedJob)
        return;
    if (!runOneBorrowedJobBatch()) {
        QMetaObject::invokeMethod(this, [this] { runBorrowedJobBatch(); }, Qt::QueuedConnection);
        return;
    }
    TransferJobResult result = m_borrowedJob->result();
    m_borrowedJob.reset();
    finishJob(std::move(result));
}

// True when the job is over. The lender's session may have closed since the last batch (a
// new Connect, a break noticed by a browsing request): the job then ends as lost.
bool SshWorker::runOneBorrowedJobBatch()
{
    beginBorrowedStep();
    const auto stepEnded = qScopeGuard([this] { endBorrowedStep(); });
    if (m_aborting)
        return true;
    if (!m_lender || m_sessionLost || !sftpHandle()) {
        m_borrowedJob->endWithLostConnection();
        return true;
    }
    const JobConnection connection{sessionHandle(), sftpHandle(), socketDescriptor(), m_sessionTimeoutMs, 0};
    return m_borrowedJob->runBatch(connection, kBorrowedJobBatch);
}

void SshWorker::helpWithJob(const std::shared_ptr<SharedJobFiles::HelperPass> &pass)
{
    beginBorrowedStep();
    const auto stepEnded = qScopeGuard([this] { endBorrowedStep(); });
    if (!startCancellableWork())
        return;
    bool connectionKept = false;
    if (sftpHandle()) {
        ParallelFileMover mover(sessionHandle(), sftpHandle(), socketDescriptor(),
                                m_sessionTimeoutMs, pass->files().isUpload(), m_lender ? 0 : kExtraSftpChannels);
        connectionKept = mover.run(pass->files().helperCallbacks(&m_cancelRunning));
    }
    endCancellableWork();
    if (m_aborting)
        return;
    if (!connectionKept)
        connectionKept = !noteLostSession();
    emit jobHelpFinished(connectionKept);
    reportLostSession();
}

// --- Operations ---------------------------------------------------------------------------

void SshWorker::startDriving()
{
    Session &s = *m_session;
    m_driver->attach(s.session.get(), s.descriptor(), m_sessionTimeoutMs);
}

Operation *SshWorker::startOperation(std::unique_ptr<Operation> operation, std::function<void(Operation &)> finished)
{
    OperationDriver *driver = m_lender ? m_lender->m_driver : m_driver;
    return driver->start(std::move(operation), std::move(finished));
}

// Opened at the first operation that needs it, so a session that never asks for one spends no
// channel of the server's on it.
SftpSession &SshWorker::sftpSession()
{
    SshWorker *owner = m_lender ? m_lender : this;
    Session &s = *owner->m_session;
    // One the server closed, or that broke on a reply, gives way to a fresh one while the
    // session itself stands.
    if (s.ownSftp.state() == SftpSession::State::Broken && s.session && !sessionIsBroken(s.session.get()))
        s.ownSftp.close();
    if (s.ownSftp.state() == SftpSession::State::Closed && owner->m_driver->isAttached()) {
        s.ownSftp.open(s.session.get());
        owner->m_driver->start(std::make_unique<SftpSessionKeeper>(s.ownSftp), {});
    }
    return s.ownSftp;
}

// Nothing moved on the network for the session limit while operations waited: the server is
// gone as surely as when a blocking call times out.
void SshWorker::onOperationsStalled()
{
    Session &s = *m_session;
    if (!s.session || m_sessionLost)
        return;
    qCDebug(lcSsh) << "Connection lost: nothing came for" << m_sessionTimeoutMs / 1000 << "seconds";
    m_sessionLost = true;
    m_lossToReport = true;
    cutConnection();
    closeSessionWhenNoStepRuns();
}

// --- Borrowing and lending a session -----------------------------------------------------

LIBSSH2_SESSION *SshWorker::sessionHandle() const
{
    return m_lender ? m_lender->m_session->session.get() : m_session->session.get();
}

LIBSSH2_SFTP *SshWorker::sftpHandle() const
{
    return m_sharesLenderSftp ? m_lender->m_session->sftp.get() : m_session->sftp.get();
}

int SshWorker::socketDescriptor() const
{
    return m_lender ? m_lender->m_session->descriptor() : m_session->descriptor();
}

void SshWorker::borrowFrom(SshWorker *lender)
{
    returnChannel();
    m_sessionLost = false;
    m_lossToReport = false;
    ConnectFailure refused;
    refused.error = ConnectError::SftpInit;
    if (m_aborting || !lender->m_session->sftp || lender->m_sessionLost) {
        emit connectFailed(refused);
        return;
    }
    m_lender = lender;
    m_sessionTimeoutMs = lender->m_sessionTimeoutMs;
    m_session->sftp.reset(libssh2_sftp_init(lender->m_session->session.get()));
    // One stream is always there: over the lender's own channel when the server grants no other.
    if (!m_session->sftp && (!lender->m_borrowers.isEmpty() || lender->noteLostSession())) {
        qCDebug(lcSsh) << "The server granted no further SFTP channel";
        m_lender = nullptr;
        refused.code = libssh2_session_last_errno(lender->m_session->session.get());
        emit connectFailed(refused);
        return;
    }
    m_sharesLenderSftp = !m_session->sftp;
    {
        std::lock_guard<std::mutex> lock(lender->m_cancelMutex);
        lender->m_borrowers.append(this);
    }
    qCDebug(lcSsh) << "Transfers over the signed-in session," << (m_sharesLenderSftp ? "on the lender's own channel" : "on a channel of its own");
    emit connected(QString());
}

void SshWorker::returnChannel()
{
    if (!m_lender)
        return;
    if (m_borrowedJob) {
        m_borrowedJob.reset();
        endCancellableWork();
    }
    m_session->sftp.reset();
    m_sharesLenderSftp = false;
    {
        std::lock_guard<std::mutex> lock(m_lender->m_cancelMutex);
        m_lender->m_borrowers.removeAll(this);
    }
    m_lender = nullptr;
}

// The lender's session is closing: this channel goes with it, and the loss is reported.
void SshWorker::dropLentChannel()
{
    m_session->sftp.reset();
    m_sharesLenderSftp = false;
    if (!m_sessionLost) {
        m_sessionLost = true;
        m_lossToReport = true;
        QMetaObject::invokeMethod(this, [this] { reportLostSession(); }, Qt::QueuedConnection);
    }
}

void SshWorker::beginBorrowedStep()
{
    if (m_lender)
        ++m_lender->m_borrowedStepsRunning;
}

void SshWorker::endBorrowedStep()
{
    SshWorker *lender = m_lender;
    if (!lender)
        return;
    if (--lender->m_borrowedStepsRunning == 0 && lender->m_closePutOff)
        lender->closeSession(nullptr);
}

void SshWorker::queueBetweenSteps(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(m_betweenMutex);
    m_betweenSteps.push_back(std::move(call));
}

void SshWorker::noteOrdinaryCallStarted()
{
    --m_ordinaryCallsPending;
    settleChannelOpening();
}

// libssh2 would hand a blocking call's new channel the one an operation is still opening (it
// keeps the open's state in the session), so that open is carried to its end first.
void SshWorker::settleChannelOpening()
{
    SshWorker *owner = m_lender ? m_lender : this;
    LIBSSH2_SESSION *session = owner->m_session->session.get();
    if (!session || !owner->m_driver->isAttached() || !channelopenturn::isTaken(session))
        return;
    owner->m_driver->runWhileBlocking([session] { return !channelopenturn::isTaken(session); });
}

void SshWorker::serveOneBetweenStep()
{
    settleChannelOpening();
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(m_betweenMutex);
        if (m_betweenSteps.empty())
            return;
        call = std::move(m_betweenSteps.front());
        m_betweenSteps.pop_front();
    }
    call();
}

// Called by a borrower at its progress reports, between two libssh2 calls of its transfer: the
// browsing requests waiting run now, so a listing never waits for a whole file. Only in
// blocking mode (the content proof's waits are not), and only while no other request posted
// before them is still to run, so they keep their order.
void SshWorker::serveBetweenSteps()
{
    LIBSSH2_SESSION *session = m_session->session.get();
    while (session && libssh2_session_get_blocking(session) && m_ordinaryCallsPending == 0) {
        {
            std::lock_guard<std::mutex> lock(m_betweenMutex);
            if (m_betweenSteps.empty())
                return;
        }
        serveOneBetweenStep();
        driveBrowsingToItsEnd();
        session = m_session->session.get();
    }
}

// The borrower's step holds the thread, so the driver's socket watch cannot step a listing or a
// file operation started here: they are stepped to their end now, as the blocking ones were.
void SshWorker::driveBrowsingToItsEnd()
{
    const auto idle = [this] { return m_listings.empty() && m_fileOperations.empty() && m_archivesRunning == 0; };
    if (idle())
        return;
    m_driver->runWhileBlocking([this, idle] { return idle() || m_aborting; });
}

// --- File operations --------------------------------------------------------------------

bool SshWorker::startFileOperation(quint64 id)
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    if (m_aborting)
        return false;
    m_runningFileOperation = id;
    m_cancelFileOperation = id <= m_cancelFileOperationsUpTo;
    return true;
}

void SshWorker::endFileOperation()
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    m_runningFileOperation = 0;
}

void SshWorker::fileOperation(const RemoteFileRequest &request)
{
    if (!listsAsOperation()) {
        runFileOperationBlocking(request);
        return;
    }
    bool cancelledEarly = false;
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        if (m_aborting)
            return;
        cancelledEarly = request.id <= m_cancelFileOperationsUpTo;
    }
    auto sinceReport = std::make_shared<QElapsedTimer>();
    auto visited = [this, request, sinceReport](qint64 files, qint64 folders, const QString &path) {
        if (sinceReport->isValid() && sinceReport->elapsed() < kFileOperationProgressIntervalMs)
            return;
        sinceReport->start();
        emit fileOperationProgress({request, files, folders, path});
    };
    auto stop = std::make_shared<std::atomic<bool>>(cancelledEarly);
    auto operation = std::make_unique<RemoteFileOperation>(sessionHandle(), sftpSession(), request, visited, stop);
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_fileOperations[request.id] = {operation.get(), stop};
    }
    const quint64 id = request.id;
    const auto forget = [this, id] {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_fileOperations.erase(id);
    };
    if (!startOperation(std::move(operation), [this, forget](Operation &done) {
            forget();
            if (m_aborting)
                return;
            RemoteFileResult result = static_cast<RemoteFileOperation &>(done).result();
            if (!result.succeeded && noteSftpRefused()) {
                QMetaObject::invokeMethod(this, [this, request = result.request] { runFileOperationBlocking(request); },
                                          Qt::QueuedConnection);
                return;
            }
            if (!result.succeeded)
                result.connectionLost = noteLostSession() || result.connectionLost;
            emit fileOperationFinished(result);
            reportLostSession();
        }))
        forget();
}

// Where the server grants no channel beside the session's own: through libssh2, blocking.
void SshWorker::runFileOperationBlocking(const RemoteFileRequest &request)
{
    if (!startFileOperation(request.id))
        return;
    RemoteFileResult result;
    if (sftpHandle()) {
        QElapsedTimer sinceReport;
        const auto visited = [this, &request, &sinceReport](qint64 files, qint64 folders, const QString &path) {
            if (sinceReport.isValid() && sinceReport.elapsed() < kFileOperationProgressIntervalMs)
                return;
            sinceReport.start();
            emit fileOperationProgress({request, files, folders, path});
        };
        result = runRemoteFileRequest(sftpHandle(), sessionHandle(), request,
                                      &m_cancelFileOperation, visited);
    } else {
        result.request = request;
        result.connectionLost = true;
    }
    endFileOperation();
    if (m_aborting)
        return;
    if (!result.succeeded)
        result.connectionLost = noteLostSession() || result.connectionLost;
    emit fileOperationFinished(result);
    reportLostSession();
}

void SshWorker::readFileState(quint64 id, const QString &path)
{
    if (m_aborting)
        return;
    if (listsAsOperation()) {
        startOperation(std::make_unique<FileStateOperation>(sessionHandle(), sftpSession(), id, path),
                       [this, id, path](Operation &done) {
                           RemoteFileState state = static_cast<FileStateOperation &>(done).result();
                           if (!state.found && noteSftpRefused()) {
                               QMetaObject::invokeMethod(this, [this, id, path] { readFileState(id, path); },
                                                         Qt::QueuedConnection);
                               return;
                           }
                           if (!state.found || state.connectionLost)
                               state.connectionLost = noteLostSession() || state.connectionLost;
                           emit fileStateRead(state);
                           reportLostSession();
                       });
        return;
    }
    RemoteFileState state = readRemoteFileState(sessionHandle(), sftpHandle(), remoteBytes(path));
    state.id = id;
    state.path = path;
    if (!state.found || state.connectionLost)
        state.connectionLost = noteLostSession() || state.connectionLost;
    emit fileStateRead(state);
    reportLostSession();
}

// Where the session takes no operations (a server that grants one channel only, which the SFTP
// channel holds), no command can run: the result says it did not start.
void SshWorker::runCommand(quint64 id, const QByteArray &command, qsizetype outputLimit)
{
    if (m_aborting)
        return;
    if (!listsAsOperation()) {
        RemoteCommandResult result;
        result.id = id;
        emit commandFinished(result);
        return;
    }
    ExecOperation::Settings settings;
    settings.command = command;
    settings.outputLimit = outputLimit;
    settings.mayBeSilent = true;  // a digest of a large file says nothing for long
    startOperation(std::make_unique<ExecOperation>(sessionHandle(), settings), [this, id](Operation &done) {
        const auto &exec = static_cast<ExecOperation &>(done);
        const CommandOutcome &outcome = exec.outcome();
        RemoteCommandResult result;
        result.id = id;
        result.started = outcome.start == CommandOutcome::Start::Started;
        result.exited = outcome.exited;
        result.exitStatus = outcome.exitStatus;
        result.output = exec.output();
        result.outputCut = outcome.outputCut;
        result.connectionLost = (outcome.connectionLost || !result.started) && noteLostSession();
        result.connectionLost = result.connectionLost || outcome.connectionLost;
        emit commandFinished(result);
        reportLostSession();
    });
}

// --- Searching the server ------------------------------------------------------------------

void SshWorker::find(const FindRequest &request)
{
    if (m_aborting)
        return;
    Session &s = *m_session;
    if (s.find) {
        s.find->cancel(s.session.get());
        emit findFinished(s.find->result());
        s.find.reset();
    }
    const quint64 id = request.id;
    const auto cancelled = [this, id] { return m_aborting || id <= m_cancelFindsUpTo; };
    // A borrower has no session of its own to search with.
    if (m_lender || !s.sftp) {
        FindResult refused;
        refused.request = request;
        refused.problem = FindResult::Problem::NoSession;
        refused.connectionLost = !m_lender && noteLostSession();
        emit findFinished(refused);
        reportLostSession();
        return;
    }
    const auto list = [this](const QString &folder, const ListingStream &stream) {
        Session &session = *m_session;
        return session.listings.list(session.session.get(), session.sftp.get(), folder, stream);
    };
    s.find = std::make_unique<RemoteFind>(request, list, cancelled);
    findTurn();
}

void SshWorker::cancelFindsUpTo(quint64 id)
{
    m_cancelFindsUpTo = std::max(m_cancelFindsUpTo.load(), id);
}

// One step of the search; the next is posted as a browsing request, so listings, file operations
// and a borrower's progress reports take their turns in between.
void SshWorker::findTurn()
{
    Session &s = *m_session;
    if (!s.find || m_aborting)
        return;
    const quint64 id = s.find->result().request.id;
    if (id <= m_cancelFindsUpTo)
        s.find->cancel(s.session.get());
    QList<RemoteEntry> rows;
    const RemoteFind::Next next = s.find->isOver() ? RemoteFind::Next::Done : s.find->step(s.session.get(), &rows);
    if (!rows.isEmpty())
        emit findRows({id, std::move(rows)});
    if (next != RemoteFind::Next::Done) {
        postFindTurn(next == RemoteFind::Next::Soon ? kFindPollMs : 0);
        return;
    }
    FindResult result = s.find->result();
    s.find.reset();
    if (result.connectionLost)
        noteLostSession();
    emit findFinished(result);
    reportLostSession();
}

void SshWorker::postFindTurn(int delayMs)
{
    QTimer::singleShot(delayMs, this, [this] {
        queueBetweenSteps([this] { findTurn(); });
        serveOneBetweenStep();
    });
}

// The session ends under a search: on the server it is stopped while the session still serves.
void SshWorker::endFindWithSession(bool stopOnServer)
{
    Session &s = *m_session;
    if (!s.find)
        return;
    if (stopOnServer && s.session && !sessionIsBroken(s.session.get()))
        s.find->endWithSession(s.session.get());
    FindResult result = s.find->result();
    s.find.reset();
    if (!stopOnServer)
        result.connectionLost = true;
    else
        result.sessionEnded = true;
    emit findFinished(result);
}

} // namespace tarnwick

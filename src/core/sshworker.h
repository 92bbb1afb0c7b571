#pragma once

#include <QObject>
#include <QString>

#include "knownhosts.h"
#include "remotearchive.h"
#include "remotedirectory.h"
#include "sshhandles.h"
#include "tcpconnection.h"
#include "usermessages.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace tarnwick {

// What the window asks for when the user presses Connect.
struct ConnectRequest {
    QString host;
    quint16 port = 22;
    QString user;
    QString password;
    QString knownHostsPath;
};

// One transfer as requested, carried by every transfer signal.
struct TransferInfo {
    enum class Direction { Upload, Download };
    quint64 id = 0;
    Direction direction = Direction::Download;
    QString localPath;
    QString remotePath;
};

// Owns one SSH connection and does all of its libssh2 work on the thread it lives on.
// Requests arrive as queued slot calls and are served one after the other, in order.
class SshWorker : public QObject
{
    Q_OBJECT
public:
    explicit SshWorker(QObject *parent = nullptr);
    ~SshWorker() override;

    // Limits, in milliseconds, for the TCP connection and for every blocking libssh2 call.
    void setTimeouts(int connectMs, int sessionMs);

    // Safe from any thread: cancels the transfer with this id if it is the one running.
    void cancelTransfer(quint64 id);
    // Safe from any thread: the running operation stops at its next step and every later
    // request returns at once.
    void stopAll();
    // Safe from any thread: shuts the socket down, so a call blocked on the network fails now.
    void cutConnection();

public slots:
    void openConnection(const tarnwick::ConnectRequest &request);
    void answerHostKey(bool trusted);
    void releaseFailedAttempt();
    void listDirectory(const QString &path);
    void archiveDirectory(const QString &remoteDir, const QString &archivePath);
    // Creates a remote folder if it is missing (the upload destination).
    void makeRemoteDirectory(const QString &path);
    void transfer(const tarnwick::TransferInfo &info);
    // Ends the session in order (SFTP, disconnect, free), then stops the thread's event loop.
    void closeAndQuit();

signals:
    void hostKeyQuestion(const QString &host, const QString &fingerprint);
    void knownHostsWriteFailed(int code);
    void connectFailed(const tarnwick::ConnectFailure &failure);
    void connected(const QString &homeDirectory);
    void directoryListed(const QString &path, const tarnwick::RemoteListing &listing);
    void archiveFinished(const QString &remoteDir, const QString &archivePath,
                         const tarnwick::ArchiveResult &result);
    void transferStarted(const tarnwick::TransferInfo &info);
    void transferProgress(const tarnwick::TransferInfo &info, qint64 done, qint64 total);
    void transferFinished(const tarnwick::TransferInfo &info, bool succeeded, const QString &error);

private:
    bool startSession(const ConnectRequest &request);
    void logSupportedMethods();
    void checkHostKey();
    void trustHostKey();
    void authenticate();
    void fail(ConnectError error, int code = 0);
    void closeSession(const char *reason);
    void forgetPassword();

    int m_connectTimeoutMs = 5000;
    int m_sessionTimeoutMs = 30000;
    std::atomic<bool> m_aborting{false};

    // The attempt in progress, kept between the host-key question and its answer.
    ConnectRequest m_request;
    HostKey m_hostKey;
    bool m_awaitingHostKeyAnswer = false;
    const char *m_failureReason = nullptr;  // disconnect description once the failure was shown

    // Declared in creation order so that they are released in reverse.
    TcpConnection m_tcp;
    std::optional<Libssh2Library> m_library;
    SessionPtr m_session;
    std::optional<KnownHostsFile> m_knownHosts;  // made from m_session during the attempt
    SftpPtr m_sftp;

    std::mutex m_cancelMutex;
    quint64 m_runningTransfer = 0;
    std::atomic<bool> m_cancelRunning{false};
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::ConnectRequest)
Q_DECLARE_METATYPE(tarnwick::TransferInfo)

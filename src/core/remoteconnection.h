#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include "sshworker.h"

namespace tarnwick {

// The window's handle on one SSH connection. It lives on the GUI thread, runs an SshWorker on
// a thread of its own and passes requests and results across as queued signals, so the window
// never waits on the network.
class RemoteConnection : public QObject
{
    Q_OBJECT
public:
    explicit RemoteConnection(QObject *parent = nullptr);
    // Cancels what runs, ends the session and stops the thread, within a second or two.
    ~RemoteConnection() override;

    void setTimeouts(int connectMs, int sessionMs);

    void connectToServer(const ConnectRequest &request);
    void answerHostKey(bool trusted);
    // After the failure was shown: releases what the failed attempt still holds.
    void releaseFailedAttempt();
    void listDirectory(const QString &path);
    void archiveDirectory(const QString &remoteDir, const QString &archivePath);
    void makeRemoteDirectory(const QString &path);
    quint64 upload(const QString &localPath, const QString &remotePath);
    quint64 download(const QString &remotePath, const QString &localPath);
    void cancelTransfer(quint64 id);

    bool isConnecting() const { return m_connecting; }
    bool isConnected() const { return m_connected; }
    QString homeDirectory() const { return m_home; }
    // Transfers requested and not yet finished, the running one included.
    int pendingTransfers() const { return m_pendingTransfers; }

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
    quint64 queueTransfer(TransferInfo::Direction direction, const QString &localPath, const QString &remotePath);
    void forwardWorkerSignals();

    QThread m_thread;
    SshWorker *m_worker;  // lives on m_thread; deleted after the thread has ended
    bool m_connecting = false;
    bool m_connected = false;
    QString m_home;
    int m_pendingTransfers = 0;
    quint64 m_lastTransferId = 0;
};

} // namespace tarnwick

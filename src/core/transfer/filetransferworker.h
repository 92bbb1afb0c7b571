#pragma once

#include <QObject>
#include <QString>

#include "transfer/sftptransfer.h"

#include <atomic>

// Moves one file between the local disk and the SFTP server, reporting by signals: a thin face
// over tarnwick::runTransfer. It runs synchronously on the thread that calls its slot (the
// connection thread), borrows the two libssh2 handles and never frees them.
class FileTransferWorker : public QObject
{
    Q_OBJECT
public:
    FileTransferWorker(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, QObject *parent = nullptr);

    void setUploadParams(const QString &localFilePath, const QString &remoteFilePath);
    void setDownloadParams(const QString &remoteFilePath, const QString &localFilePath);

    // While *flag is true the running transfer stops at its next step, cleans up and
    // reports "Transfer cancelled.". The flag may be set from any thread.
    void setCancelFlag(const std::atomic<bool> *flag);

signals:
    void transferCompleted();
    void errorOccurred(const QString &error);
    void progressUpdated(qint64 bytesTransferred, qint64 totalBytes);

public slots:
    void uploadFile();
    void downloadFile();

private:
    void run(tarnwick::TransferRequest::Direction direction);

    LIBSSH2_SFTP *sftp;
    LIBSSH2_SESSION *session;
    QString localFilePath;
    QString remoteFilePath;
    const std::atomic<bool> *cancelFlag = nullptr;
};

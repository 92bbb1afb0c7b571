#pragma once

#include <QObject>
#include <QString>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <cstddef>
#include <utility>

class QFileDevice;
class QSaveFile;

// Moves one file between the local disk and the SFTP server, reporting by signals.
// It runs synchronously on the thread that calls its slot (the connection thread), borrows
// the two libssh2 handles and never frees them.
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
    // Each returns the error text, or an empty text on success.
    QString runUpload();
    QString runDownload();
    QString sendFile(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 total, size_t windowSize);
    QString receiveFile(LIBSSH2_SFTP_HANDLE *handle, QSaveFile &local, qint64 total);
    QString putUploadInPlace(const QString &target, const QByteArray &temporary);
    QString remoteError() const;
    bool isCancelled() const;
    void finish(const QString &error);

    LIBSSH2_SFTP *sftp;
    LIBSSH2_SESSION *session;
    QString localFilePath;
    QString remoteFilePath;
    const std::atomic<bool> *cancelFlag = nullptr;
};

namespace tarnwick {

// Fits a 64-bit (value, maximum) pair into a progress bar's int range, keeping the ratio.
std::pair<int, int> progressBarRange(qint64 value, qint64 maximum);

// How many bytes an upload keeps in flight on a link with this round trip.
size_t uploadWindowSize(qint64 roundTripNs);

} // namespace tarnwick

/*
 * Turns a stored pair of paths into one blocking call of runTransfer, and its outcome into a
 * signal. Both directions share the same two path fields, so the matching setter has to be called
 * before the slot, and the latest setter wins.
 */
#include "transfer/filetransferworker.h"

#include "texts/usermessages.h"

using tarnwick::TransferOutcome;
using tarnwick::TransferRequest;

FileTransferWorker::FileTransferWorker(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, QObject *parent)
    : QObject(parent), sftp(sftp), session(session)
{
}

void FileTransferWorker::setUploadParams(const QString &localFilePath, const QString &remoteFilePath)
{
    this->localFilePath = localFilePath;
    this->remoteFilePath = remoteFilePath;
}

void FileTransferWorker::setDownloadParams(const QString &remoteFilePath, const QString &localFilePath)
{
    this->remoteFilePath = remoteFilePath;
    this->localFilePath = localFilePath;
}

void FileTransferWorker::setCancelFlag(const std::atomic<bool> *flag)
{
    // Only the pointer is kept, so the flag must outlive the run that reads it.
    cancelFlag = flag;
}

void FileTransferWorker::uploadFile()
{
    run(TransferRequest::Direction::Upload);
}

void FileTransferWorker::downloadFile()
{
    run(TransferRequest::Direction::Download);
}

void FileTransferWorker::run(TransferRequest::Direction direction)
{
    TransferRequest request;
    request.direction = direction;
    request.localPath = localFilePath;
    request.remotePath = remoteFilePath;
    // Progress is emitted from inside this call; afterwards exactly one of the two closing signals
    // follows.
    const TransferOutcome outcome = tarnwick::runTransfer(
        sftp, session, request, [this](qint64 done, qint64 total) { emit progressUpdated(done, total); },
        cancelFlag);
    if (outcome.succeeded())
        emit transferCompleted();
    else
        emit errorOccurred(tarnwick::transferErrorText(outcome));
}

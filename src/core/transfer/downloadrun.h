#pragma once

// One file downloaded whole: into a hidden part file put in place once every byte arrived, or
// appended to a shorter destination that ends as the source does at the same offset.

#include "transfer/runparts.h"

namespace tarnwick {

class LocalPartFile;

// A download of one whole file, from its start or from the part an interrupted run left.
class DownloadRun : public FileRun
{
public:
    using FileRun::FileRun;

    TransferOutcome download();
    TransferOutcome resumeDownload();

private:
    TransferOutcome receiveFile(LIBSSH2_SFTP_HANDLE *handle, LocalPartFile &local, qint64 total, qint64 startAt);
    TransferOutcome receiveInto(LIBSSH2_SFTP_HANDLE *handle, QFileDevice &local, qint64 total, qint64 startAt);
    TransferOutcome keepPartIfConnectionBroke(const TransferOutcome &result, LocalPartFile &local) const;
    TransferOutcome checkArchiveSignature(const QByteArray &firstBytes) const;
};

} // namespace tarnwick

#pragma once

// One file uploaded whole: into a hidden sibling renamed into place, or appended to a shorter
// destination that ends as the source does at the same offset.

#include "ssh/sshhandles.h"
#include "transfer/runparts.h"

namespace tarnwick {

class RemoteTemporaryFile;

// An upload of one whole file, from its start or from the part an interrupted run left.
class UploadRun : public FileRun
{
public:
    using FileRun::FileRun;

    TransferOutcome upload();
    TransferOutcome resumeUpload();

private:
    TransferOutcome checkUploadedSize(LIBSSH2_SFTP_HANDLE *handle, qint64 sent);
    SftpHandlePtr openKeptUpload(RemoteTemporaryFile &part, QFileDevice &local, qint64 total, qint64 *startAt);
    TransferOutcome keepPartIfConnectionBroke(const TransferOutcome &result, RemoteTemporaryFile &part) const;
};

} // namespace tarnwick

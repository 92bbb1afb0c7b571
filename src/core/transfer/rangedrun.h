#pragma once

// One step of a file that moves in ranges over several connections into one shared part file,
// and a whole run that goes on from such a part file range by range.

#include "transfer/partjournal.h"
#include "transfer/runparts.h"

#include <optional>

namespace tarnwick {

class RemoteRangeSha256;
class Sha256Stream;

// Begin, Range, Commit and Discard of a file split into ranges, for either direction.
class RangedRun : public FileRun
{
public:
    using FileRun::FileRun;

    TransferOutcome beginRanges();
    TransferOutcome moveRange();
    TransferOutcome commit();
    TransferOutcome discardPart();
    TransferOutcome goOnWithRanges(const PartJournal &journal);

private:
    TransferOutcome leaveNothingUnlessBroken(const TransferOutcome &result);
    TransferOutcome receiveRange();
    TransferOutcome sendRange();
    static bool recordsAlready(const PartRange &recorded, qint64 goesOnFrom);
    TransferOutcome proveRange(RemoteRangeSha256 &server, Sha256Stream &local);
    TransferOutcome provenBy(bool connectionBroken, const QList<QByteArray> &server, const QList<QByteArray> &local);
    TransferOutcome commitDownloadedRanges();
    TransferOutcome commitUploadedRanges();
    std::optional<PartRange> recordedRange(const std::optional<PartJournal> &journal) const;
    qint64 rangeGoesOnFrom(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, const PartRange &range,
                           TransferOutcome *failure);
};

} // namespace tarnwick

#pragma once

// One step of a file that moves in ranges over several connections into one shared part file,
// and a whole run that goes on from such a part file range by range.

#include "transfer/partjournal.h"
#include "transfer/runparts.h"

#include <optional>

namespace tarnwick {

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
    // Ranges that move together take twice one transfer's buffer between them, so eight streams
    // keep as many bytes in flight as two, not eight times one.
    size_t rangeBufferSize() const
    {
        const size_t share = 2 * kTransferBufferSize / size_t(std::max(1, m_step.rangesAtOnce));
        return std::max(kSmallestSendWindow, share - share % kSftpPacketPayload);
    }
    TransferOutcome leaveNothingUnlessBroken(const TransferOutcome &result);
    TransferOutcome receiveRange();
    TransferOutcome sendRange();
    TransferOutcome commitDownloadedRanges();
    TransferOutcome commitUploadedRanges();
    std::optional<PartRange> recordedRange(const std::optional<PartJournal> &journal) const;
    qint64 rangeGoesOnFrom(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, const PartRange &range,
                           TransferOutcome *failure);
};

} // namespace tarnwick

#include "transfer/rangedrun.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "local/localpartfile.h"
#include "sftp/remotereplace.h"
#include "ssh/sshhandles.h"
#include "transfer/contentproof.h"
#include "transfer/rangenotes.h"
#include "texts/usermessages.h"

#include <QFile>

#include <numeric>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

// Every range writes its bytes at their offset into the part file the others write too, and
// writes down in the part file's record how far it got: after every kJournalInterval bytes are
// flushed, and when it stops. A later run of the range goes on from there, once the last bytes
// before that point still match the source. Begin starts the part and its record afresh, Commit
// proves the whole file and puts it in place, Discard removes both.

namespace {

// A range writes down how far it got after this many bytes.
constexpr qint64 kJournalInterval = 16 * 1024 * 1024;
// An upload's range is hashed by the server in pieces of this many bytes as they are
// acknowledged: what is left at the end takes the server a tenth of a second at most.
constexpr qint64 kProofPieceSize = 32 * 1024 * 1024;

// The pieces of a range that goes on from `goesOnFrom`, counted from its start: what an earlier
// run wrote, then kProofPieceSize at a time to the end.
QList<PartRange> proofPieces(qint64 goesOnFrom, qint64 length)
{
    QList<PartRange> pieces;
    if (goesOnFrom > 0)
        pieces.append(PartRange{0, goesOnFrom});
    for (qint64 at = goesOnFrom; at < length; at += kProofPieceSize)
        pieces.append(PartRange{at, std::min(kProofPieceSize, length - at)});
    return pieces;
}

// SHA-256 of each piece of a range, from its bytes in order.
class PieceDigests
{
public:
    explicit PieceDigests(const QList<PartRange> &pieces) : m_pieces(pieces) {}

    void add(const char *data, qint64 size)
    {
        while (size > 0 && m_digests.size() < m_pieces.size()) {
            const qint64 take = std::min(size, m_pieces[m_digests.size()].length - m_inPiece);
            m_stream.add(data, take);
            data += take;
            size -= take;
            m_inPiece += take;
            if (m_inPiece == m_pieces[m_digests.size()].length) {
                m_digests.append(m_stream.digest());
                m_inPiece = 0;
            }
        }
    }
    bool addFromFile(QFileDevice &file, qint64 offset, qint64 length)
    {
        return readFileRange(file, offset, length, [this](const char *data, qint64 size) { add(data, size); });
    }
    const QList<QByteArray> &digests() const { return m_digests; }

private:
    QList<PartRange> m_pieces;
    QList<QByteArray> m_digests;
    Sha256Stream m_stream;
    qint64 m_inPiece = 0;
};

} // namespace

// This run's range as the record has it, when the record is whole and names the same range.
std::optional<PartRange> RangedRun::recordedRange(const std::optional<PartJournal> &journal) const
{
    const int index = m_step.rangeIndex;
    if (!journal || index < 0 || index >= journal->ranges.size())
        return std::nullopt;
    const PartRange &range = journal->ranges[index];
    if (range.offset != m_step.rangeOffset || range.length != m_step.rangeLength)
        return std::nullopt;
    return range;
}

// How much of a range goes on from where the record says it ended: all of it, when the last
// bytes before that point are the source's; nothing (from the range's start) otherwise; -1 when
// they could not be read. Positions both files where the range goes on.
qint64 RangedRun::rangeGoesOnFrom(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, const PartRange &range,
                                    TransferOutcome *failure)
{
    qint64 done = range.done;
    if (done > 0) {
        const qint64 checked = std::min(done, kResumeCheckSize);
        const qint64 from = range.offset + done - checked;
        libssh2_sftp_seek64(handle, libssh2_uint64_t(from));
        if (!local.seek(from) || !sameTail(local, handle, checked, failure)) {
            if (failure->failure == Failure::RemoteRead)
                return -1;
            qCDebug(lcTransfer) << "Range at" << range.offset << "does not end as the source: moved again";
            done = 0;
        }
    }
    // Seeking drops libssh2's read-ahead, so reads and writes start cleanly where the range goes on.
    libssh2_sftp_seek64(handle, libssh2_uint64_t(range.offset + done));
    local.seek(range.offset + done);
    return done;
}

// A run that goes on from where the record says the range ended, and went on from there before,
// has nothing new to write down at its start (a fresh range: from 0, as Begin wrote it).
bool RangedRun::recordsAlready(const PartRange &recorded, qint64 goesOnFrom)
{
    return recorded.done == goesOnFrom && recorded.resumedFrom == goesOnFrom;
}

TransferOutcome RangedRun::beginRanges()
{
    PartJournal journal;
    journal.fileSize = m_step.fileSize;
    journal.ranges = planRanges(m_step.fileSize, m_step.rangesAtOnce);
    if (m_request.isUpload()) {
        struct stat localStat{};
        if (::stat(QFile::encodeName(m_request.localPath).constData(), &localStat) != 0)
            return outcome(Failure::LocalOpenForReading, m_request.localPath);
        journal.sourceModified = qint64(localStat.st_mtim.tv_sec);
        const QString target = uploadTarget(m_sftp, m_request.remotePath).path;
        removeRemoteParts(m_sftp, target);
        const QByteArray part = siblingName(target, kRangesPartSuffix);
        SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, part.constData(), unsigned(part.size()),
                                                  LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                                  long(localStat.st_mode & 0777), LIBSSH2_SFTP_OPENFILE));
        if (!handle || libssh2_sftp_close_handle(handle.release()) != 0)
            return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
        if (!writeRemoteJournal(m_sftp, siblingName(target, kRangesJournalSuffix), journal))
            return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
        return succeeded();
    }
    const RemoteStat source = remoteStat(m_sftp, remoteBytes(m_request.remotePath), LIBSSH2_SFTP_STAT);
    if (!source.exists)
        return remoteFailure(Failure::RemoteAttributes, m_request.remotePath);
    journal.sourceModified = modifiedOf(source.attributes);
    removeLocalParts(m_request.localPath);
    LocalPartFile part(m_request.localPath, kRangesPartSuffix);
    if (!part.open())
        return localFailure(Failure::LocalOpenForWriting, m_request.localPath, partFileErrorText(part));
    part.keep();
    QString error;
    if (!writeLocalJournal(localSiblingPath(m_request.localPath, kRangesJournalSuffix), journal, &error))
        return localFailure(Failure::LocalWrite, m_request.localPath, error);
    return succeeded();
}

// A range that fails or is cancelled fails the whole file: its part file and record go, unless
// the connection broke, when a later run goes on from them.
TransferOutcome RangedRun::moveRange()
{
    return leaveNothingUnlessBroken(m_request.isUpload() ? sendRange() : receiveRange());
}

TransferOutcome RangedRun::leaveNothingUnlessBroken(const TransferOutcome &result)
{
    if (!result.succeeded() && !sessionIsBroken(m_session))
        discardKeptParts(m_sftp, m_request);
    return result;
}

TransferOutcome RangedRun::receiveRange()
{
    LocalPartFile local(m_request.localPath, kRangesPartSuffix);
    if (!local.openShared())
        return localFailure(Failure::LocalOpenForWriting, m_request.localPath, partFileErrorText(local));
    local.keep();  // the file's other ranges go on writing it
    const QString journalPath = localSiblingPath(m_request.localPath, kRangesJournalSuffix);
    std::optional<PartRange> range = recordedRange(readLocalJournal(journalPath));
    if (!range)
        return outcome(Failure::PartRecordLost, m_request.localPath);

    const QByteArray remote = remoteBytes(m_request.remotePath);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, remote.constData(), unsigned(remote.size()),
                                              LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
    TransferOutcome failure;
    const qint64 goesOnFrom = rangeGoesOnFrom(local.device(), handle.get(), *range, &failure);
    if (goesOnFrom < 0)
        return failure;
    // The server hashes the range's bytes while they move; here they are hashed as they arrive,
    // after what an earlier run wrote of them.
    RemoteRangeSha256 serverDigest(m_session, remote, range->offset, range->length);
    Sha256Stream digest;
    if (!digest.addFromFile(local.device(), range->offset, goesOnFrom) || !local.device().seek(range->offset + goesOnFrom))
        return localFailure(Failure::LocalRead, m_request.localPath, local.device().errorString());
    const bool unchanged = recordsAlready(*range, goesOnFrom);
    range->resumedFrom = goesOnFrom;
    const auto record = [&](qint64 done) {
        range->done = done;
        QString error;
        QFileDevice &file = local.device();
        return file.flush() && ::fdatasync(file.handle()) == 0
               && updateLocalJournalSlot(journalPath, m_step.rangeIndex, *range, &error);
    };
    if (!unchanged && !record(goesOnFrom))
        return localFailure(Failure::LocalWrite, m_request.localPath, partFileErrorText(local));

    // The notes on the way are flushed and written beside the reads (rangenotes.h).
    LocalRangeNotes notes(local.device().handle(), journalPath, m_step.rangeIndex);
    const auto note = [&](qint64 done) {
        range->done = done;
        return local.device().flush() && notes.note(*range);
    };
    const auto noteLast = [&](qint64 done) {
        range->done = done;
        QString error;
        return local.device().flush() && notes.finish(*range, &error);
    };
    ProgressReporter progress(m_progress, m_step.rangeLength, true);
    // Each range reads with a window of its own, within what all transfers may hold.
    const BudgetedWindow window = takeReadBuffer();
    std::vector<char> buffer(window.size);
    qint64 received = goesOnFrom;
    qint64 recorded = received;
    TransferOutcome result = succeeded();
    while (received < m_step.rangeLength) {
        if (isCancelled()) {
            result = cancelled();
            break;
        }
        const size_t wanted = size_t(std::min<qint64>(qint64(buffer.size()), m_step.rangeLength - received));
        const ssize_t count = libssh2_sftp_read(handle.get(), buffer.data(), wanted);
        if (count < 0) {
            result = remoteFailure(Failure::RemoteRead, m_request.remotePath);
            break;
        }
        if (count == 0)
            break;
        digest.add(buffer.data(), count);
        if (!writeAll(local.device(), buffer.data(), count))
            return localFailure(Failure::LocalWrite, m_request.localPath, partFileErrorText(local));
        received += count;
        progress.update(received);
        if (received - recorded >= kJournalInterval) {
            if (!note(received))
                return localFailure(Failure::LocalWrite, m_request.localPath, partFileErrorText(local));
            recorded = received;
        }
    }
    // Whatever arrived is written down, so a later run goes on after it.
    if (!noteLast(received))
        return localFailure(Failure::LocalWrite, m_request.localPath, partFileErrorText(local));
    if (!result.succeeded())
        return result;
    if (received < m_step.rangeLength) {
        // The range's own bytes, and the size the server gives the whole file now.
        result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = received;
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        if (libssh2_sftp_fstat_ex(handle.get(), &attributes, 0) == 0 && (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
            result.bytesAnnounced = qint64(attributes.filesize);
        return result;
    }
    result = proveRange(serverDigest, digest);
    if (result.succeeded())
        progress.finish(received);
    return result;
}

// The range's digest against the server's: proven, a difference in words, or no digest (the
// commit then proves the whole file, as without a shell).
TransferOutcome RangedRun::proveRange(RemoteRangeSha256 &server, Sha256Stream &local)
{
    const RemoteSha256 answer = server.await(m_cancel);
    return provenBy(answer.connectionBroken, answer.digest.isEmpty() ? QList<QByteArray>() : QList{answer.digest},
                    {local.digest()});
}

TransferOutcome RangedRun::provenBy(bool connectionBroken, const QList<QByteArray> &server,
                                    const QList<QByteArray> &local)
{
    if (isCancelled())
        return cancelled();
    if (connectionBroken)
        return remoteFailure(m_request.isUpload() ? Failure::RemoteWrite : Failure::RemoteRead, m_request.remotePath);
    TransferOutcome result = succeeded();
    if (server.isEmpty()) {
        qCDebug(lcTransfer) << "No digest of range" << m_step.rangeIndex << "from the server: the file is proven whole";
        return result;
    }
    if (server == local) {
        result.rangeProven = true;
        return result;
    }
    result = outcome(Failure::ContentMismatch, m_request.isUpload() ? m_request.remotePath : m_request.localPath);
    result.proof.result = ContentProof::Result::Different;
    result.proof.method = ContentProof::Method::Digest;
    result.proof.algorithm = QStringLiteral("SHA-256");
    qCDebug(lcTransfer) << "Range" << m_step.rangeIndex << "at" << m_step.rangeOffset
                        << "does not match its source:" << result.path;
    return result;
}

TransferOutcome RangedRun::sendRange()
{
    QFile local(m_request.localPath);
    if (!local.open(QIODevice::ReadOnly))
        return outcome(Failure::LocalOpenForReading, m_request.localPath);
    const QString target = uploadTarget(m_sftp, m_request.remotePath).path;
    const QByteArray journalPath = siblingName(target, kRangesJournalSuffix);
    std::optional<PartRange> range = recordedRange(readRemoteJournal(m_sftp, journalPath));
    if (!range) {
        return sessionIsBroken(m_session) ? remoteFailure(Failure::RemoteRead, m_request.remotePath)
                                          : outcome(Failure::PartRecordLost, m_request.remotePath);
    }
    const QByteArray part = siblingName(target, kRangesPartSuffix);
    RoundTripClock roundTrip;
    roundTrip.start();
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, part.constData(), unsigned(part.size()),
                                              LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteFailure(Failure::RemoteOpen, m_request.remotePath);
    roundTrip.stop();
    TransferOutcome failure;
    const qint64 goesOnFrom = rangeGoesOnFrom(local, handle.get(), *range, &failure);
    if (goesOnFrom < 0)
        return failure;
    // The range is hashed in pieces as it is read (what an earlier run sent of it is the first
    // piece); the server hashes each piece once its last byte is acknowledged, while the next
    // ones move, so only the last piece is left to hash at the end.
    const QList<PartRange> pieces = proofPieces(goesOnFrom, m_step.rangeLength);
    PieceDigests digests(pieces);
    RemotePieceSha256 serverDigests(m_session, part, int(pieces.size()));
    int piecesAsked = 0;
    const auto askForPieces = [&](qint64 acknowledged) {
        for (; piecesAsked < pieces.size(); ++piecesAsked) {
            const PartRange &piece = pieces[piecesAsked];
            if (piece.offset + piece.length > acknowledged)
                break;
            serverDigests.hash(range->offset + piece.offset, piece.length);
        }
    };
    if (!digests.addFromFile(local, range->offset, goesOnFrom) || !local.seek(range->offset + goesOnFrom))
        return localFailure(Failure::LocalRead, m_request.localPath, local.errorString());
    askForPieces(goesOnFrom);
    const bool unchanged = recordsAlready(*range, goesOnFrom);
    range->resumedFrom = goesOnFrom;
    const auto record = [&](qint64 done) {
        range->done = done;
        return updateRemoteJournalSlot(m_sftp, journalPath, m_step.rangeIndex, *range);
    };
    if (!unchanged && !record(goesOnFrom))
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);

    // What the server acknowledged is written down now and then, on a channel beside the data's
    // (rangenotes.h); after a break the range goes on from the last note (a little is sent twice).
    RemoteRangeNotes notes(m_session, journalPath, m_step.rangeIndex);
    const SendCheckpoint checkpoint{kJournalInterval,
                                    [&](qint64 acknowledged) {
                                        range->done = acknowledged;
                                        notes.note(*range);
                                        return true;
                                    },
                                    [&](qint64 acknowledged) {
                                        notes.keepUp();
                                        askForPieces(acknowledged);
                                    },
                                    [&](const char *data, qint64 size) { digests.add(data, size); }};
    const BudgetedWindow window = takeSendWindow(uploadWindowSize(roundTrip.fastestNs()));
    TransferOutcome result = sendFile(local, handle.get(), m_step.rangeLength, window.size, goesOnFrom,
                                      m_step.rangeLength - goesOnFrom, &checkpoint);
    if (result.succeeded() && libssh2_sftp_close_handle(handle.release()) != 0)
        result = remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    if (!result.succeeded())
        return result;
    // The notes' channel closes while the server hashes the last piece; without that channel the
    // last note goes as before, on the data's.
    askForPieces(m_step.rangeLength);
    range->done = m_step.rangeLength;
    notes.note(*range);
    if (!notes.finish() && !record(m_step.rangeLength))
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    const RemotePieceSha256::Answer answer = serverDigests.await(m_cancel);
    return provenBy(answer.connectionBroken, answer.digests, digests.digests());
}

// A commit that fails leaves nothing behind either, unless the connection broke.
TransferOutcome RangedRun::commit()
{
    return leaveNothingUnlessBroken(m_request.isUpload() ? commitUploadedRanges() : commitDownloadedRanges());
}

// All ranges arrived: the part file must hold exactly the source's size and the source's bytes
// before it is put in place, with the source's date and the mode a whole download gives.
TransferOutcome RangedRun::commitDownloadedRanges()
{
    const QString journalPath = localSiblingPath(m_request.localPath, kRangesJournalSuffix);
    LocalPartFile local(m_request.localPath, kRangesPartSuffix);
    const qint64 have = local.openKept();
    if (have < 0)
        return localFailure(Failure::LocalOpenForWriting, m_request.localPath, partFileErrorText(local));
    local.keep();
    const std::optional<PartJournal> journal = readLocalJournal(journalPath);
    if (!journal || !journal->isComplete())
        return outcome(Failure::PartRecordLost, m_request.localPath);
    const RemoteStat source = remoteStat(m_sftp, remoteBytes(m_request.remotePath), LIBSSH2_SFTP_STAT);
    if (!source.exists)
        return remoteFailure(Failure::RemoteAttributes, m_request.remotePath);
    const LIBSSH2_SFTP_ATTRIBUTES &attributes = source.attributes;
    const qint64 announced = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.filesize) : journal->fileSize;
    if (announced != have || journal->fileSize != have) {
        TransferOutcome result = outcome(Failure::RemoteShortRead, m_request.remotePath);
        result.bytesReceived = have;
        result.bytesAnnounced = announced;
        return result;
    }
    if (!local.device().flush())
        return localFailure(Failure::LocalWrite, m_request.localPath, partFileErrorText(local));
    const TransferOutcome proven = m_step.rangesProven ? succeeded()
                                                       : proveArrived(local.path(), remoteBytes(m_request.remotePath),
                                                                      have, journal->boundaries());
    if (!proven.succeeded())
        return proven;
    const QFile::Permissions mode = downloadedFileMode(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS,
                                                       attributes.permissions, local.destinationExists(),
                                                       local.destinationPermissions());
    if (!local.commit(mode, modifiedOf(attributes)))
        return localFailure(Failure::LocalWrite, m_request.localPath, partFileErrorText(local));
    ::unlink(QFile::encodeName(journalPath).constData());
    ProgressReporter(m_progress, have).finish(have);
    return succeeded();
}

TransferOutcome RangedRun::commitUploadedRanges()
{
    struct stat localStat{};
    if (::stat(QFile::encodeName(m_request.localPath).constData(), &localStat) != 0)
        return outcome(Failure::LocalOpenForReading, m_request.localPath);
    const qint64 size = qint64(localStat.st_size);
    const QString target = uploadTarget(m_sftp, m_request.remotePath).path;
    const QByteArray journalPath = siblingName(target, kRangesJournalSuffix);
    const std::optional<PartJournal> journal = readRemoteJournal(m_sftp, journalPath);
    if (!journal || !journal->isComplete()) {
        return sessionIsBroken(m_session) ? remoteFailure(Failure::RemoteRead, m_request.remotePath)
                                          : outcome(Failure::PartRecordLost, m_request.remotePath);
    }
    const QByteArray part = siblingName(target, kRangesPartSuffix);
    const RemoteStat written = remoteStat(m_sftp, part);
    if (!written.exists || !(written.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)
        || qint64(written.attributes.filesize) != size || journal->fileSize != size)
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    const TransferOutcome proven = m_step.rangesProven ? succeeded()
                                                       : proveArrived(m_request.localPath, part, size,
                                                                      journal->boundaries());
    if (!proven.succeeded())
        return proven;
    TransferOutcome result = putUploadInPlace(target, part);
    if (!result.succeeded())
        return result;
    remoteUnlink(m_sftp, journalPath);
    keepModificationTime(target, localStat);
    ProgressReporter(m_progress, size).finish(size);
    return result;
}

TransferOutcome RangedRun::discardPart()
{
    discardKeptParts(m_sftp, m_request);
    if (m_request.isUpload() && sessionIsBroken(m_session))
        return remoteFailure(Failure::RemoteWrite, m_request.remotePath);
    return succeeded();
}

// A part file of ranges was found where a whole run was asked to go on: its ranges move one
// after the other here, then the file is proven and put in place as Commit does.
TransferOutcome RangedRun::goOnWithRanges(const PartJournal &journal)
{
    QList<qint64> held;
    for (const PartRange &range : journal.ranges)
        held.append(range.done);
    bool allProven = true;  // a range done in an earlier run proved nothing here
    for (int i = 0; i < journal.ranges.size(); ++i) {
        const PartRange &range = journal.ranges[i];
        if (range.done == range.length) {
            allProven = false;
            continue;
        }
        const TransferStep step = TransferStep::ofRange(m_step.fileSize, 1, i, range.offset, range.length);
        const qint64 others = std::accumulate(held.cbegin(), held.cend(), qint64(0)) - held[i];
        const TransferProgressCallback forward = [this, others, &journal](qint64 done, qint64) {
            if (m_progress)
                m_progress(others + done, journal.fileSize);
        };
        RangedRun run(m_sftp, m_session, m_request, step, forward, m_cancel);
        TransferOutcome result = run.moveRange();
        if (!result.succeeded()) {
            result.request = m_request;
            result.step = m_step;
            return result;
        }
        held[i] = range.length;
        allProven = allProven && result.rangeProven;
    }
    TransferStep commit = m_step;
    commit.kind = TransferStep::Kind::Commit;
    commit.rangesProven = allProven;
    RangedRun run(m_sftp, m_session, m_request, commit, m_progress, m_cancel);
    TransferOutcome result = run.commit();
    result.request = m_request;
    result.step = m_step;
    return result;
}

} // namespace tarnwick

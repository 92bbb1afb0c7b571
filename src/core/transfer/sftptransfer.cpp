#include "transfer/sftptransfer.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "local/localnames.h"
#include "local/localpartfile.h"
#include "sftp/remotereplace.h"
#include "transfer/downloadrun.h"
#include "transfer/partjournal.h"
#include "transfer/rangedrun.h"
#include "transfer/runparts.h"
#include "transfer/uploadrun.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace tarnwick {

namespace {

// An upload window carries this many bytes per nanosecond of round trip (1 GB/s).
constexpr qint64 kPlannedBytesPerNs = 1;

} // namespace

RemoteStat remoteStat(LIBSSH2_SFTP *sftp, const QByteArray &path, int type)
{
    RemoteStat result;
    result.exists = libssh2_sftp_stat_ex(sftp, path.constData(), unsigned(path.size()), type,
                                         &result.attributes) == 0;
    return result;
}

namespace {

// The part file of a split transfer and what its record says, when the record fits the part file
// and the source as it is now.
KeptPart keptSplitPart(LIBSSH2_SFTP *sftp, const TransferRequest &request, const FileFacts &part)
{
    KeptPart kept{part, true, std::nullopt};
    qint64 sourceSize = -1;
    qint64 sourceModified = -1;
    if (request.isUpload()) {
        const QString target = uploadTarget(sftp, request.remotePath).path;
        kept.journal = readRemoteJournal(sftp, siblingName(target, kRangesJournalSuffix));
        struct stat status {};
        if (::stat(QFile::encodeName(request.localPath).constData(), &status) == 0) {
            sourceSize = qint64(status.st_size);
            sourceModified = qint64(status.st_mtim.tv_sec);
        }
    } else {
        kept.journal = readLocalJournal(localSiblingPath(request.localPath, kRangesJournalSuffix));
        const RemoteStat source = remoteStat(sftp, remoteBytes(request.remotePath), LIBSSH2_SFTP_STAT);
        if (source.exists && (source.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
            sourceSize = qint64(source.attributes.filesize);
            sourceModified = modifiedOf(source.attributes);
        }
    }
    if (kept.journal && !journalFits(*kept.journal, part.size, sourceSize, sourceModified)) {
        qCDebug(lcTransfer) << "The record of" << part.path << "does not fit it or its source";
        kept.journal.reset();
    }
    return kept;
}

std::optional<FileFacts> remotePartFacts(LIBSSH2_SFTP *sftp, const QByteArray &part)
{
    const RemoteStat status = remoteStat(sftp, part);
    if (!hasMode(status) || !LIBSSH2_SFTP_S_ISREG(status.attributes.permissions)
        || !(status.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || status.attributes.filesize == 0)
        return std::nullopt;
    return FileFacts{remoteString(part), qint64(status.attributes.filesize), modifiedOf(status.attributes)};
}

std::optional<FileFacts> localPartFacts(const QString &part)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(part).constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return std::nullopt;
    return FileFacts{part, qint64(status.st_size), qint64(status.st_mtim.tv_sec)};
}

} // namespace

std::optional<KeptPart> keptPartFile(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    std::optional<FileFacts> split;
    std::optional<FileFacts> whole;
    if (request.isUpload()) {
        const QString target = uploadTarget(sftp, request.remotePath).path;
        split = remotePartFacts(sftp, siblingName(target, kRangesPartSuffix));
        if (!split)
            whole = remotePartFacts(sftp, siblingName(target, kUploadPartSuffix));
    } else {
        split = localPartFacts(localSiblingPath(request.localPath, kRangesPartSuffix));
        if (!split)
            whole = localPartFacts(localSiblingPath(request.localPath, kWholePartSuffix));
    }
    if (split)
        return keptSplitPart(sftp, request, *split);
    if (whole)
        return KeptPart{*whole, false, std::nullopt};
    return std::nullopt;
}

void discardKeptParts(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    if (request.isUpload())
        removeRemoteParts(sftp, uploadTarget(sftp, request.remotePath).path);
    else
        removeLocalParts(request.localPath);
}

bool hasMode(const RemoteStat &stat)
{
    return stat.exists && (stat.attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS);
}

std::optional<TransferOutcome> refusedLocalName(const TransferRequest &request, const TransferStep &step)
{
    if (request.isUpload())
        return std::nullopt;
    const LocalNameProblem problem = localPathNameProblem(request.localPath);
    if (problem == LocalNameProblem::None)
        return std::nullopt;
    TransferOutcome refused;
    refused.request = request;
    refused.step = step;
    refused.failure = TransferOutcome::Failure::UnusableLocalName;
    refused.path = request.localPath;
    refused.nameProblem = problem;
    return refused;
}

TransferOutcome runTransfer(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                            const TransferStep &step, const TransferProgressCallback &progress,
                            const std::atomic<bool> *cancel)
{
    if (const std::optional<TransferOutcome> refused = refusedLocalName(request, step))
        return *refused;
    if (!sftp || !session) {
        TransferOutcome result;
        result.request = request;
        result.step = step;
        result.failure = TransferOutcome::Failure::InvalidHandles;
        return result;
    }
    if (request.isUpload() && request.createRemoteFolder) {
        const QString remote = request.remotePath;
        makeRemoteFolder(sftp, remote.left(remote.lastIndexOf(QLatin1Char('/'))));
    }
    RangedRun ranged(sftp, session, request, step, progress, cancel);
    switch (step.kind) {
    case TransferStep::Kind::Begin:
        return ranged.beginRanges();
    case TransferStep::Kind::Range:
        return ranged.moveRange();
    case TransferStep::Kind::Commit:
        return ranged.commit();
    case TransferStep::Kind::Discard:
        return ranged.discardPart();
    case TransferStep::Kind::Whole:
        break;
    }
    if (request.resumePart) {
        const std::optional<KeptPart> part = keptPartFile(sftp, request);
        if (part && part->split && part->journal)
            return ranged.goOnWithRanges(*part->journal);
        if (part && part->split)
            discardKeptParts(sftp, request);  // a split part without a record that fits: start over
    }
    const bool resume = request.onExisting == OverwriteChoice::Resume;
    if (request.isUpload()) {
        UploadRun run(sftp, session, request, step, progress, cancel);
        return resume ? run.resumeUpload() : run.upload();
    }
    DownloadRun run(sftp, session, request, step, progress, cancel);
    return resume ? run.resumeDownload() : run.download();
}

TransferOutcome runTransfer(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                            const TransferProgressCallback &progress, const std::atomic<bool> *cancel)
{
    return runTransfer(sftp, session, request, TransferStep{}, progress, cancel);
}

void makeRemoteFolder(LIBSSH2_SFTP *sftp, const QString &path)
{
    const QByteArray bytes = remoteBytes(path);
    if (path.isEmpty() || remoteStat(sftp, bytes, LIBSSH2_SFTP_STAT).exists)
        return;
    // A failure shows up in the step that needs the folder, with its own message.
    libssh2_sftp_mkdir_ex(sftp, bytes.constData(), unsigned(bytes.size()), 0755);
}

// Data in flight beyond what the link needs is not free: OpenSSH's sshd grows and shrinks its
// buffers for every burst that arrives, and a 2.1 MB window halved the speed of uploads on
// loopback against a 300 KB one. So the window is what carries 1 GB/s over the round trip,
// in whole packets, up to about the server's 2 MiB channel window, which nothing can exceed.
size_t uploadWindowSize(qint64 roundTripNs)
{
    const qint64 wanted = std::max<qint64>(roundTripNs, 0) * kPlannedBytesPerNs;
    if (wanted >= qint64(kTransferBufferSize))
        return kTransferBufferSize;
    const size_t packets = (size_t(wanted) + kSftpPacketPayload - 1) / kSftpPacketPayload;
    return std::max(packets * kSftpPacketPayload, kSmallestSendWindow);
}

// libssh2 1.10 reads ahead four times the caller's buffer, at most four of its 2 MiB channel
// windows; an upload is held by the server's channel window of about 2 MiB.
double oneStreamLinkRate(bool upload, qint64 roundTripNs)
{
    if (roundTripNs <= 0)
        return 0;
    const double readAhead = double(std::min<size_t>(4 * kTransferBufferSize, 4 * 2 * 1024 * 1024));
    const double inFlight = upload ? double(kTransferBufferSize) : readAhead;
    return inFlight * 1e9 / double(roundTripNs);
}

} // namespace tarnwick

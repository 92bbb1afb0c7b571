#pragma once

// Moving one file between the local disk and the SFTP server: a blocking function on the
// connection's thread that returns how it ended as a value.

#include "base/connectiontypes.h"
#include "transfer/partjournal.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

namespace tarnwick {

// Called with (bytes done, bytes in all) at most every 50 ms; the last call has done == total.
using TransferProgressCallback = std::function<void(qint64 done, qint64 total)>;

// Runs the transfer the request describes over the borrowed handles (never freed here).
// While *cancel is true the transfer stops at its next step and ends Cancelled. Nothing is
// left half-written: a download replaces its destination only once every byte arrived, an
// upload writes a hidden sibling and renames it into place. The step says which part of a file
// moved in ranges runs; without one the whole file moves.
TransferOutcome runTransfer(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                            const TransferStep &step, const TransferProgressCallback &progress,
                            const std::atomic<bool> *cancel);
TransferOutcome runTransfer(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                            const TransferProgressCallback &progress, const std::atomic<bool> *cancel);

// A download whose local path ends in a name that no local file can take (localPathNameProblem:
// a NUL, "." or "..", too long) ends here, before any local file is looked at or asked about:
// the outcome says which file and why. Nothing for an upload, or a name that can be made.
std::optional<TransferOutcome> refusedLocalName(const TransferRequest &request, const TransferStep &step = {});

// What a remote path's stat (LIBSSH2_SFTP_LSTAT or LIBSSH2_SFTP_STAT) found.
struct RemoteStat {
    bool exists = false;
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
};
RemoteStat remoteStat(LIBSSH2_SFTP *sftp, const QByteArray &path, int type = LIBSSH2_SFTP_LSTAT);
// What an earlier, unfinished run of a transfer left beside its destination: a part file that
// holds bytes (its path, size and date) and, for a file that moved in ranges, the record of
// which bytes it holds, when that record is there and fits the part file and the source.
struct KeptPart {
    FileFacts facts;
    bool split = false;
    std::optional<PartJournal> journal;
    // A whole file's part is checked against the source when it goes on; a split one only with
    // its record.
    bool resumable() const { return !split || journal.has_value(); }
};
std::optional<KeptPart> keptPartFile(LIBSSH2_SFTP *sftp, const TransferRequest &request);
// Removes every part file and record an earlier run of the transfer left.
void discardKeptParts(LIBSSH2_SFTP *sftp, const TransferRequest &request);

// True when the path exists and the server sent its permission bits.
bool hasMode(const RemoteStat &stat);

// Creates a remote folder unless something already exists at the path.
void makeRemoteFolder(LIBSSH2_SFTP *sftp, const QString &path);

// How many bytes an upload keeps in flight on a link with this round trip.
size_t uploadWindowSize(qint64 roundTripNs);
// The most one stream can move over a link with this round trip: the bytes it keeps in flight
// per round trip; 0 when the round trip is unknown.
double oneStreamLinkRate(bool upload, qint64 roundTripNs);

} // namespace tarnwick

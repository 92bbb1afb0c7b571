#pragma once

// Whether a file that arrived holds its source's bytes, checked before it is put in place: a
// blocking function on the connection's thread that returns the comparison as a value.

#include "base/connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>

namespace tarnwick {

// The bytes each compared window holds when no digest can be had.
constexpr qint64 kProofWindowSize = 64 * 1024;

// Compares the first `size` bytes of the local file with the remote file (its path as the
// server's bytes), over the borrowed handles (never freed here).
//
// First the whole file's digest: the server runs sha256sum (else sha1sum, else md5sum, each
// tried when the one before is missing) over an exec channel while the local file is hashed,
// and the two digests are compared. Without a digest (no channel, no tool, a failed command, an
// answer that is no digest, or none within digestWaitMs, -1 meaning digestWaitLimitMs(size)),
// 64 KiB windows of both files are compared instead: one at each offset in `boundaries`, the
// first and the last, and random ones (proofWindowOffsets). A broken connection gives
// Unreadable, never Same or Different; *cancel true gives Cancelled at the next step.
ContentProof proveSameContent(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &localPath,
                              const QByteArray &remotePath, qint64 size, const QList<qint64> &boundaries,
                              const std::atomic<bool> *cancel, qint64 digestWaitMs = -1);

// The server's SHA-256 of a whole remote file, from sha256sum on an exec channel: the digest, or
// none (no channel, no tool, a failed command, no answer within waitMs), or a broken connection.
struct RemoteSha256 {
    QByteArray digest;  // the 32 bytes; empty when there is none
    bool connectionBroken = false;
};
RemoteSha256 remoteSha256(LIBSSH2_SESSION *session, const QByteArray &remotePath, qint64 waitMs);

// How long the proof waits for the server's digest of a file of `size` bytes once the local one
// is done: 30 s, and 1 s more for every 50 MiB, since the server reads the whole file first.
qint64 digestWaitLimitMs(qint64 size);

// Where the compared windows start: each boundary, the file's first and last window and at least
// 16 random places, each moved into the file so that it ends there; in order, each once.
QList<qint64> proofWindowOffsets(qint64 size, const QList<qint64> &boundaries);

// The digest in a digest tool's output ("<hex>  <name>\n", GNU's "\<hex>  <escaped name>\n"
// for a name with a backslash or newline): exactly `hexLength` hex digits followed by white
// space on the only line. Empty for any other output.
QByteArray digestFromToolOutput(const QByteArray &output, int hexLength);

} // namespace tarnwick

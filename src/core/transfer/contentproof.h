#pragma once

// Whether a file that arrived holds its source's bytes, checked before it is put in place: a
// blocking function on the connection's thread that returns the comparison as a value.

#include "base/connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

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

// The command that has the server print the SHA-256 of `length` bytes of a file from `offset`
// on, the path shell-quoted: `tail -c +N` cuts off what lies before, `head -c` what lies after.
QByteArray rangeDigestCommand(const QByteArray &remotePath, qint64 offset, qint64 length);

class RemoteDigestRun;

// The server's SHA-256 of one range of a remote file, worked out on an exec channel of the
// session while the caller goes on (a download's bytes move meanwhile) and awaited at the end.
// None (no channel, no tool, a path with a NUL, a failed command) leaves the proof to the whole
// file, as before; a command whose first tools gave nothing (the digest of no bytes for a
// range that has some) gives none as well, never a difference.
class RemoteRangeSha256
{
public:
    RemoteRangeSha256(LIBSSH2_SESSION *session, const QByteArray &remotePath, qint64 offset, qint64 length);
    ~RemoteRangeSha256();
    RemoteRangeSha256(const RemoteRangeSha256 &) = delete;
    RemoteRangeSha256 &operator=(const RemoteRangeSha256 &) = delete;

    bool started() const;
    // Waits for the answer (digestWaitLimitMs of the range at most); *cancel true ends the wait.
    RemoteSha256 await(const std::atomic<bool> *cancel);

private:
    LIBSSH2_SESSION *m_session;
    qint64 m_length;
    std::unique_ptr<RemoteDigestRun> m_run;
};

// The server's SHA-256 of pieces of a remote file, each asked for once its bytes are there (an
// upload's, as they are acknowledged), by one command started at once that hashes each piece as
// it is named, while the rest of the bytes move. Pieces of no bytes are not asked for.
class RemotePieceSha256
{
public:
    RemotePieceSha256(LIBSSH2_SESSION *session, const QByteArray &remotePath, int pieces);
    ~RemotePieceSha256();
    RemotePieceSha256(const RemotePieceSha256 &) = delete;
    RemotePieceSha256 &operator=(const RemotePieceSha256 &) = delete;

    bool started() const;
    // Names the next piece without waiting for its digest.
    void hash(qint64 offset, qint64 length);
    struct Answer {
        QList<QByteArray> digests;  // one a piece, in order; empty when there are none
        bool connectionBroken = false;
    };
    // Waits for the digests of every piece named.
    Answer await(const std::atomic<bool> *cancel);

private:
    LIBSSH2_SESSION *m_session;
    int m_pieces;
    qint64 m_asked = 0;
    std::unique_ptr<RemoteDigestRun> m_run;
};

// Hands `length` bytes of the file from `offset` on to `take`, a megabyte at a time; false when
// they could not all be read.
bool readFileRange(QFileDevice &file, qint64 offset, qint64 length,
                   const std::function<void(const char *data, qint64 size)> &take);

// SHA-256 built from bytes as they pass, with libcrypto (the processor's SHA instructions).
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    void add(const char *data, qint64 size);
    // Hashes `length` bytes of the file from `offset` on (a range's bytes that an earlier run
    // wrote); false when they could not all be read.
    bool addFromFile(QFileDevice &file, qint64 offset, qint64 length);
    QByteArray digest();  // the 32 bytes; the stream starts over afterwards

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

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

#include "transfer/contentproof.h"

#include "base/logging.h"
#include "base/shellquote.h"
#include "ssh/remotecommand.h"
#include "base/remotenames.h"
#include "ssh/sshhandles.h"
#include "texts/usermessages.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <openssl/evp.h>

namespace tarnwick {

namespace {

constexpr qint64 kLocalChunkSize = 1 << 20;
constexpr qint64 kDigestWaitBaseMs = 30000;
constexpr qint64 kDigestBytesPerSecondOfWait = 50 * 1024 * 1024;
// The most standard output kept from a digest tool, besides room for the path it repeats after
// the digest (escaped, at most twice as long): no server fills the memory with it.
constexpr qsizetype kToolOutputLimit = 4096;
// The longest single wait for the server's answer, so that cancelling is seen soon. libssh2
// counts a wait's time in whole seconds, and at a multiple of 1000 ms it would poll without
// sleeping until the next second begins.
constexpr long kWaitSliceMs = 1500;
constexpr int kLeastRandomWindows = 16;
constexpr int kMostRandomWindows = 64;
constexpr qint64 kBytesPerRandomWindow = 256 * 1024 * 1024;
// Each remote read asks for this much; libssh2 reads four times as far ahead, so a window's read
// overshoots it by at most one window.
constexpr size_t kRemoteReadSize = kProofWindowSize / 4;
// What POSIX shells (and fish) exit with for a command that is missing or cannot be run.
constexpr int kCommandNotFound = 127;
constexpr int kCommandNotExecutable = 126;

struct DigestTool {
    const char *command;
    const char *name;
    const EVP_MD *(*algorithm)();
    int hexLength;
};

// The local digest comes from libcrypto (which libssh2 uses too): it hashes with the processor's
// SHA instructions, eight times as fast as QCryptographicHash here (1.9 GB/s against 230 MB/s).
const DigestTool kDigestTools[] = {
    {"sha256sum", "SHA-256", EVP_sha256, 64},
    {"sha1sum", "SHA-1", EVP_sha1, 40},
    {"md5sum", "MD5", EVP_md5, 32},
};

// One owner for a libcrypto digest context.
struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

bool isCancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// A wait for the server's digest may outlast the session's time limit: each wait gets a limit
// of its own, and the session's comes back afterwards unless the connection was given up.
class WaitSlice
{
public:
    WaitSlice(LIBSSH2_SESSION *session, const QDeadlineTimer &deadline)
        : m_session(session), m_sessionLimit(libssh2_session_get_timeout(session))
    {
        long slice = long(std::clamp<qint64>(deadline.remainingTime(), 0, kWaitSliceMs));
        if (slice % 1000 == 0)
            slice -= 1;
        // kAbandonedSessionTimeoutMs marks a given-up session; a slice never looks like one.
        libssh2_session_set_timeout(session, std::max(slice, kAbandonedSessionTimeoutMs + 1));
    }
    ~WaitSlice()
    {
        if (libssh2_session_get_timeout(m_session) != kAbandonedSessionTimeoutMs)
            libssh2_session_set_timeout(m_session, m_sessionLimit);
    }
    WaitSlice(const WaitSlice &) = delete;
    WaitSlice &operator=(const WaitSlice &) = delete;

private:
    LIBSSH2_SESSION *m_session;
    long m_sessionLimit;
};

// A wait that ran out while the proof went on waiting leaves LIBSSH2_ERROR_TIMEOUT as the
// session's last error, which sessionIsBroken() would take for a dead connection.
void forgetToleratedTimeout(LIBSSH2_SESSION *session)
{
    if (libssh2_session_last_errno(session) == LIBSSH2_ERROR_TIMEOUT)
        libssh2_session_set_last_error(session, LIBSSH2_ERROR_NONE, nullptr);
}

QByteArray wholeFileCommand(const DigestTool &tool, const QByteArray &remotePath)
{
    return remoteBytes(QLatin1String(tool.command) + QStringLiteral(" -- ") + shellQuote(remoteString(remotePath)));
}

} // namespace

// One digest tool run on the server for one file: started at once, its answer taken in while
// the local file is hashed, then awaited. Standard error is dropped as it arrives, standard
// output kept up to a bound; the channel is closed on every path.
class RemoteDigestRun
{
public:
    enum class Answer { Digest, ToolMissing, NoDigest, ConnectionBroken, Cancelled };

    RemoteDigestRun(LIBSSH2_SESSION *session, const DigestTool &tool, const QByteArray &remotePath)
        : RemoteDigestRun(session, tool, remotePath, wholeFileCommand(tool, remotePath))
    {
    }
    // `pieces` above 0: the command reads what to hash from its input (give()) and prints one
    // digest line for each of that many pieces.
    RemoteDigestRun(LIBSSH2_SESSION *session, const DigestTool &tool, const QByteArray &remotePath,
                    const QByteArray &command, int pieces = 0)
        : m_session(session), m_tool(tool),
          m_outputLimit(kToolOutputLimit + 2 * remotePath.size() + qsizetype(pieces) * (tool.hexLength + 8)),
          m_pieces(pieces)
    {
        StartedCommand started = startRemoteCommand(session, command, StandardError::Drop);
        m_channel = std::move(started.channel);
        // The command reads no input; a server that runs something else instead (an SFTP-only
        // account's forced sftp-server) sees the end of its input and stops.
        if (m_channel && pieces == 0)
            libssh2_channel_send_eof(m_channel.get());
    }

    // Hands the command a line of input without waiting for it to be read. libssh2 finishes a
    // packet the socket took only in part on the next call that sends, and a call for another
    // channel in between would wait for it forever: so the line goes out whole here.
    bool give(const QByteArray &line)
    {
        if (!m_channel || m_failure != 0)
            return false;
        NonBlockingSession nonBlocking(m_session);
        const QDeadlineTimer deadline(kWaitSliceMs * 20);
        qsizetype sent = 0;
        while (sent < line.size()) {
            const ssize_t count = libssh2_channel_write(m_channel.get(), line.constData() + sent, size_t(line.size() - sent));
            if (count > 0) {
                sent += count;
                continue;
            }
            if (count != LIBSSH2_ERROR_EAGAIN || deadline.hasExpired()) {
                m_failure = count == LIBSSH2_ERROR_EAGAIN ? LIBSSH2_ERROR_TIMEOUT : int(count);
                if (count == LIBSSH2_ERROR_EAGAIN)
                    stopWaitingOnBrokenConnection(m_session, LIBSSH2_ERROR_TIMEOUT);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    void endInput()
    {
        if (m_channel && m_failure == 0)
            libssh2_channel_send_eof(m_channel.get());
    }
    ~RemoteDigestRun() { abandon(); }
    RemoteDigestRun(const RemoteDigestRun &) = delete;
    RemoteDigestRun &operator=(const RemoteDigestRun &) = delete;

    bool started() const { return bool(m_channel); }

    // Takes in what has arrived without waiting; false once the run can give no digest.
    bool mayStillAnswer()
    {
        {
            NonBlockingSession nonBlocking(m_session);
            while (readingGoesOn() && readOnce() > 0) {
            }
        }
        if (m_failure != 0 || m_outputTooLong)
            return false;
        return !m_ended || answered();
    }

    // Waits until the command ends or the deadline passes.
    Answer await(const QDeadlineTimer &deadline, const std::atomic<bool> *cancel)
    {
        while (readingGoesOn()) {
            if (isCancelled(cancel))
                return Answer::Cancelled;
            {
                WaitSlice slice(m_session, deadline);
                readOnce();
            }
            if (readingGoesOn() && deadline.hasExpired())
                return gaveUp("no answer in time");
        }
        if (m_failure != 0)
            return breaksConnection(m_failure) ? Answer::ConnectionBroken : gaveUp("reading its output failed");
        if (m_outputTooLong)
            return gaveUp("its output is too long");
        return awaitClose(deadline, cancel);
    }

    QByteArray digest() const { return digestFromToolOutput(m_output, m_tool.hexLength); }
    // One digest a line; fewer than the pieces asked for (or a line that is none) gives none.
    QList<QByteArray> digests() const
    {
        QList<QByteArray> found;
        for (const QByteArray &line : m_output.split('\n')) {
            if (line.isEmpty())
                continue;
            const QByteArray digest = digestFromToolOutput(line + '\n', m_tool.hexLength);
            if (digest.isEmpty())
                return {};
            found.append(digest);
        }
        return found.size() == m_pieces ? found : QList<QByteArray>();
    }

private:
    bool readingGoesOn() const { return !m_ended && m_failure == 0 && !m_outputTooLong; }
    bool answered() const { return m_pieces > 0 ? !digests().isEmpty() : !digest().isEmpty(); }

    ssize_t readOnce()
    {
        char buffer[4096];
        const ssize_t count = libssh2_channel_read_ex(m_channel.get(), 0, buffer, sizeof buffer);
        if (count > 0) {
            m_outputTooLong = m_output.size() + count > m_outputLimit;
            if (!m_outputTooLong)
                m_output.append(buffer, count);
        } else if (count == 0) {
            // The end of the output, or a server that closed the channel without saying so.
            m_ended = true;
        } else if (count != LIBSSH2_ERROR_EAGAIN && count != LIBSSH2_ERROR_TIMEOUT) {
            m_failure = int(count);
        }
        return count;
    }

    // The exit status comes before the server closes the channel.
    Answer awaitClose(const QDeadlineTimer &deadline, const std::atomic<bool> *cancel)
    {
        libssh2_channel_close(m_channel.get());
        for (;;) {
            if (isCancelled(cancel))
                return Answer::Cancelled;
            int rc = 0;
            {
                WaitSlice slice(m_session, deadline);
                rc = libssh2_channel_wait_closed(m_channel.get());
            }
            if (rc == 0)
                break;
            if (rc != LIBSSH2_ERROR_TIMEOUT) {
                m_failure = rc;
                return breaksConnection(rc) ? Answer::ConnectionBroken : gaveUp("it did not end cleanly");
            }
            if (deadline.hasExpired())
                return gaveUp("it did not end in time");
        }
        forgetToleratedTimeout(m_session);
        const int status = libssh2_channel_get_exit_status(m_channel.get());
        const QString signal = remoteExitSignal(m_session, m_channel.get());
        m_channel.reset();
        if (!signal.isEmpty())
            return gaveUp("it ended by " + exitSignalText(signal));
        if (status == kCommandNotFound || status == kCommandNotExecutable)
            return Answer::ToolMissing;
        if (status != 0)
            return gaveUp("it exited with status " + QString::number(status));
        return answered() ? Answer::Digest : gaveUp("its output is no digest");
    }

    Answer gaveUp(const QString &why)
    {
        qCDebug(lcTransfer) << "No" << m_tool.name << "from the server:" << qUtf8Printable(why);
        abandon();
        return Answer::NoDigest;
    }

    // A command still running is left to the server; the channel's close waits a slice at most.
    void abandon()
    {
        if (!m_channel)
            return;
        if (m_failure != 0 && breaksConnection(m_failure)) {
            stopWaitingOnBrokenConnection(m_session, m_failure);
            m_channel.reset();
            return;
        }
        WaitSlice slice(m_session, QDeadlineTimer(kWaitSliceMs));
        libssh2_channel_close(m_channel.get());
        m_channel.reset();
        forgetToleratedTimeout(m_session);
    }

    LIBSSH2_SESSION *m_session;
    const DigestTool &m_tool;
    qsizetype m_outputLimit;
    ChannelPtr m_channel;
    QByteArray m_output;
    bool m_ended = false;
    bool m_outputTooLong = false;
    int m_failure = 0;  // the libssh2 error that ended reading
    int m_pieces = 0;
};

namespace {

// How hashing the local file ended.
struct LocalDigest {
    enum class End { Done, FileTooShort, Abandoned, Cancelled, Failed };
    End end = End::Done;
    QByteArray digest;
    QString error;
};

// The digest of the local file's first `size` bytes, read 1 MiB at a time; goOn() is asked
// before each read.
LocalDigest hashLocalFile(QFile &file, qint64 size, const EVP_MD *algorithm, const std::atomic<bool> *cancel,
                          const std::function<bool()> &goOn)
{
    LocalDigest result;
    DigestContextPtr hash(EVP_MD_CTX_new());
    if (!file.seek(0) || !hash || EVP_DigestInit_ex(hash.get(), algorithm, nullptr) != 1) {
        result.end = LocalDigest::End::Failed;
        result.error = file.errorString();
        return result;
    }
    std::vector<char> chunk(kLocalChunkSize);
    for (qint64 left = size; left > 0;) {
        if (isCancelled(cancel)) {
            result.end = LocalDigest::End::Cancelled;
            return result;
        }
        if (!goOn()) {
            result.end = LocalDigest::End::Abandoned;
            return result;
        }
        const qint64 count = file.read(chunk.data(), std::min(left, kLocalChunkSize));
        if (count <= 0) {
            result.end = count == 0 ? LocalDigest::End::FileTooShort : LocalDigest::End::Failed;
            result.error = file.errorString();
            return result;
        }
        EVP_DigestUpdate(hash.get(), chunk.data(), size_t(count));
        left -= count;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest, &length);
    result.digest = QByteArray(reinterpret_cast<const char *>(digest), int(length));
    return result;
}

ContentProof proofOf(ContentProof::Result result, ContentProof::Method method)
{
    ContentProof proof;
    proof.result = result;
    proof.method = method;
    return proof;
}

ContentProof remoteUnreadable(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, ContentProof::Method method)
{
    ContentProof proof = proofOf(ContentProof::Result::Unreadable, method);
    proof.remote = lastRemoteError(session, sftp);
    stopWaitingOnBrokenConnection(session, proof.remote.code);
    return proof;
}

ContentProof localUnreadable(const QString &error, ContentProof::Method method)
{
    ContentProof proof = proofOf(ContentProof::Result::Unreadable, method);
    proof.localError = error;
    return proof;
}

// What a digest run led to: a proof, or nothing when the next tool or the windows are to be tried.
struct DigestStep {
    enum class Next { Done, NextTool, Windows };
    Next next = Next::Windows;
    ContentProof proof;
};

DigestStep finished(ContentProof proof, const DigestTool &tool)
{
    proof.algorithm = QString::fromLatin1(tool.name);
    return {DigestStep::Next::Done, proof};
}

DigestStep proveByDigest(LIBSSH2_SESSION *session, QFile &local, const QByteArray &remotePath, qint64 size,
                         const DigestTool &tool, qint64 digestWaitMs, const std::atomic<bool> *cancel)
{
    RemoteDigestRun run(session, tool, remotePath);
    if (!run.started()) {
        qCDebug(lcTransfer) << "No" << tool.name << "from the server: the command did not start";
        if (sessionIsBroken(session))
            return finished(remoteUnreadable(session, nullptr, ContentProof::Method::Digest), tool);
        return {};
    }
    const LocalDigest localDigest = hashLocalFile(local, size, tool.algorithm(), cancel,
                                                  [&run] { return run.mayStillAnswer(); });
    switch (localDigest.end) {
    case LocalDigest::End::Cancelled:
        return finished(proofOf(ContentProof::Result::Cancelled, ContentProof::Method::Digest), tool);
    case LocalDigest::End::Failed:
        return finished(localUnreadable(localDigest.error, ContentProof::Method::Digest), tool);
    case LocalDigest::End::FileTooShort:  // the windows show where it ends
        return {};
    case LocalDigest::End::Abandoned:
    case LocalDigest::End::Done:
        break;
    }
    switch (run.await(QDeadlineTimer(digestWaitMs), cancel)) {
    case RemoteDigestRun::Answer::Digest:
        break;
    case RemoteDigestRun::Answer::ToolMissing:
        qCDebug(lcTransfer) << "The server has no" << tool.command;
        return {DigestStep::Next::NextTool, {}};
    case RemoteDigestRun::Answer::NoDigest:
        return {};
    case RemoteDigestRun::Answer::ConnectionBroken:
        return finished(remoteUnreadable(session, nullptr, ContentProof::Method::Digest), tool);
    case RemoteDigestRun::Answer::Cancelled:
        return finished(proofOf(ContentProof::Result::Cancelled, ContentProof::Method::Digest), tool);
    }
    // A run that could give no digest has ended in one of the cases above.
    return finished(proofOf(run.digest() == localDigest.digest ? ContentProof::Result::Same
                                                               : ContentProof::Result::Different,
                            ContentProof::Method::Digest),
                    tool);
}

// Reads until `length` bytes are in or the source ends: how many came, -1 on a failure.
template <typename ReadSome>
qint64 readUpTo(char *data, qint64 length, ReadSome readSome)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 count = readSome(data + done, length - done);
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

qint64 readRemoteWindow(LIBSSH2_SFTP_HANDLE *handle, qint64 offset, char *data, qint64 length)
{
    libssh2_sftp_seek64(handle, libssh2_uint64_t(offset));
    return readUpTo(data, length, [handle](char *into, qint64 wanted) {
        return qint64(libssh2_sftp_read(handle, into, size_t(std::min<qint64>(wanted, kRemoteReadSize))));
    });
}

qint64 readLocalWindow(QFile &file, qint64 offset, char *data, qint64 length)
{
    if (!file.seek(offset))
        return -1;
    return readUpTo(data, length, [&file](char *into, qint64 wanted) { return file.read(into, wanted); });
}

ContentProof proveByWindows(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, QFile &local,
                            const QByteArray &remotePath, qint64 size, const QList<qint64> &boundaries,
                            const std::atomic<bool> *cancel)
{
    const ContentProof::Method method = ContentProof::Method::Samples;
    if (isCancelled(cancel))
        return proofOf(ContentProof::Result::Cancelled, method);
    SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, remotePath.constData(), unsigned(remotePath.size()),
                                              LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return remoteUnreadable(session, sftp, method);
    std::vector<char> remoteBytes(kProofWindowSize);
    std::vector<char> localBytes(kProofWindowSize);
    for (const qint64 offset : proofWindowOffsets(size, boundaries)) {
        if (isCancelled(cancel))
            return proofOf(ContentProof::Result::Cancelled, method);
        const qint64 length = std::min(kProofWindowSize, size - offset);
        const qint64 remoteCount = readRemoteWindow(handle.get(), offset, remoteBytes.data(), length);
        if (remoteCount < 0)
            return remoteUnreadable(session, sftp, method);
        const qint64 localCount = readLocalWindow(local, offset, localBytes.data(), length);
        if (localCount < 0)
            return localUnreadable(local.errorString(), method);
        if (remoteCount != length || localCount != length
            || std::memcmp(remoteBytes.data(), localBytes.data(), size_t(length)) != 0) {
            ContentProof proof = proofOf(ContentProof::Result::Different, method);
            proof.differsAt = offset;
            proof.differingLength = length;
            return proof;
        }
    }
    return proofOf(ContentProof::Result::Same, method);
}

QString resultName(ContentProof::Result result)
{
    switch (result) {
    case ContentProof::Result::Same: return QStringLiteral("the same");
    case ContentProof::Result::Different: return QStringLiteral("different");
    case ContentProof::Result::Unreadable: return QStringLiteral("unreadable");
    case ContentProof::Result::Cancelled: return QStringLiteral("cancelled");
    }
    return QString();
}

void logProof(const ContentProof &proof, const QString &localPath, const QByteArray &remotePath)
{
    const QString method = proof.method == ContentProof::Method::Digest ? proof.algorithm
                                                                        : QStringLiteral("windows");
    const QString where = proof.differsAt >= 0 ? QStringLiteral(" from byte %1").arg(proof.differsAt) : QString();
    qCDebug(lcTransfer) << "Content of" << localPath << "and" << remoteString(remotePath) << "compared by"
                        << qUtf8Printable(method + QStringLiteral(": ") + resultName(proof.result) + where);
}

ContentProof prove(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &localPath,
                   const QByteArray &remotePath, qint64 size, const QList<qint64> &boundaries,
                   const std::atomic<bool> *cancel, qint64 digestWaitMs)
{
    if (!session || !sftp) {
        ContentProof proof = proofOf(ContentProof::Result::Unreadable, ContentProof::Method::Samples);
        proof.remote.code = LIBSSH2_ERROR_BAD_USE;
        proof.remote.message = QStringLiteral("no session");
        return proof;
    }
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly))
        return localUnreadable(local.errorString(), ContentProof::Method::Samples);
    // A NUL cannot travel inside a command line: the server would hash another path.
    const bool digestPossible = !remotePath.contains('\0');
    for (const DigestTool &tool : kDigestTools) {
        if (!digestPossible)
            break;
        if (isCancelled(cancel))
            return finished(proofOf(ContentProof::Result::Cancelled, ContentProof::Method::Digest), tool).proof;
        const DigestStep step = proveByDigest(session, local, remotePath, size, tool, digestWaitMs, cancel);
        if (step.next == DigestStep::Next::Done)
            return step.proof;
        if (step.next == DigestStep::Next::Windows)
            break;
    }
    return proveByWindows(session, sftp, local, remotePath, size, boundaries, cancel);
}

} // namespace

ContentProof proveSameContent(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, const QString &localPath,
                              const QByteArray &remotePath, qint64 size, const QList<qint64> &boundaries,
                              const std::atomic<bool> *cancel, qint64 digestWaitMs)
{
    const qint64 waitMs = digestWaitMs >= 0 ? digestWaitMs : digestWaitLimitMs(size);
    const ContentProof proof = prove(session, sftp, localPath, remotePath, std::max<qint64>(0, size), boundaries,
                                     cancel, waitMs);
    logProof(proof, localPath, remotePath);
    return proof;
}

RemoteSha256 remoteSha256(LIBSSH2_SESSION *session, const QByteArray &remotePath, qint64 waitMs)
{
    RemoteSha256 result;
    // A NUL cannot travel inside a command line: the server would hash another path.
    if (!session || remotePath.contains('\0'))
        return result;
    const DigestTool &tool = kDigestTools[0];
    RemoteDigestRun run(session, tool, remotePath);
    if (!run.started()) {
        result.connectionBroken = sessionIsBroken(session);
        return result;
    }
    switch (run.await(QDeadlineTimer(waitMs), nullptr)) {
    case RemoteDigestRun::Answer::Digest:
        result.digest = run.digest();
        break;
    case RemoteDigestRun::Answer::ConnectionBroken:
        result.connectionBroken = true;
        break;
    case RemoteDigestRun::Answer::ToolMissing:
    case RemoteDigestRun::Answer::NoDigest:
    case RemoteDigestRun::Answer::Cancelled:
        break;
    }
    return result;
}

namespace {

QByteArray nothingHashed()
{
    return QByteArray::fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Waits for a run's answer until the limit for hashing `bytes`: true when its digests came; a
// missing tool, no digest or a cancel leave none, a broken connection is also noted.
bool digestsCame(RemoteDigestRun &run, qint64 bytes, const std::atomic<bool> *cancel, bool *connectionBroken)
{
    switch (run.await(QDeadlineTimer(digestWaitLimitMs(bytes)), cancel)) {
    case RemoteDigestRun::Answer::Digest:
        return true;
    case RemoteDigestRun::Answer::ConnectionBroken:
        *connectionBroken = true;
        return false;
    case RemoteDigestRun::Answer::ToolMissing:
    case RemoteDigestRun::Answer::NoDigest:
    case RemoteDigestRun::Answer::Cancelled:
        break;
    }
    return false;
}

} // namespace

QByteArray rangeDigestCommand(const QByteArray &remotePath, qint64 offset, qint64 length)
{
    const QString path = shellQuote(remoteString(remotePath));
    const QString cut = offset > 0 ? QStringLiteral("tail -c +%1 -- %2 | head -c %3").arg(offset + 1).arg(path).arg(length)
                                   : QStringLiteral("head -c %1 -- %2").arg(length).arg(path);
    return remoteBytes(cut + QStringLiteral(" | sha256sum"));
}

RemoteRangeSha256::RemoteRangeSha256(LIBSSH2_SESSION *session, const QByteArray &remotePath, qint64 offset,
                                     qint64 length)
    : m_session(session), m_length(length)
{
    // A NUL cannot travel inside a command line: the server would hash another path.
    if (session && !remotePath.contains('\0'))
        m_run = std::make_unique<RemoteDigestRun>(session, kDigestTools[0], remotePath,
                                                  rangeDigestCommand(remotePath, offset, length));
}

RemoteRangeSha256::~RemoteRangeSha256() = default;

bool RemoteRangeSha256::started() const
{
    return m_run && m_run->started();
}

RemoteSha256 RemoteRangeSha256::await(const std::atomic<bool> *cancel)
{
    RemoteSha256 result;
    if (!started()) {
        result.connectionBroken = m_session && sessionIsBroken(m_session);
        return result;
    }
    if (digestsCame(*m_run, m_length, cancel, &result.connectionBroken))
        result.digest = m_run->digest();
    // tail or head missing or failing feeds sha256sum nothing: no digest, not a difference.
    if (m_length > 0 && result.digest == nothingHashed())
        result.digest.clear();
    m_run.reset();
    return result;
}

RemotePieceSha256::RemotePieceSha256(LIBSSH2_SESSION *session, const QByteArray &remotePath, int pieces)
    : m_session(session), m_pieces(pieces)
{
    // sh reads "<first byte, counted from 1> <length>" lines; the path travels as $0, so the
    // script itself holds no name to quote.
    static const QString script = QStringLiteral(
        "while read -r from length; do tail -c +\"$from\" -- \"$0\" | head -c \"$length\" | sha256sum; done");
    if (session && pieces > 0 && !remotePath.contains('\0'))
        m_run = std::make_unique<RemoteDigestRun>(
            session, kDigestTools[0], remotePath,
            remoteBytes(QStringLiteral("sh -c ") + shellQuote(script) + QLatin1Char(' ')
                        + shellQuote(remoteString(remotePath))),
            pieces);
}

RemotePieceSha256::~RemotePieceSha256() = default;

bool RemotePieceSha256::started() const
{
    return m_run && m_run->started();
}

void RemotePieceSha256::hash(qint64 offset, qint64 length)
{
    m_asked += length;
    if (started() && !m_run->give(QByteArray::number(offset + 1) + ' ' + QByteArray::number(length) + '\n'))
        qCDebug(lcTransfer) << "The server's digests of the pieces stopped";
}

RemotePieceSha256::Answer RemotePieceSha256::await(const std::atomic<bool> *cancel)
{
    Answer result;
    if (!started()) {
        result.connectionBroken = m_session && sessionIsBroken(m_session);
        return result;
    }
    m_run->endInput();
    if (digestsCame(*m_run, m_asked, cancel, &result.connectionBroken))
        result.digests = m_run->digests();
    // tail or head missing or failing feeds sha256sum nothing: no digests, not a difference.
    if (result.digests.contains(nothingHashed()))
        result.digests.clear();
    m_run.reset();
    return result;
}

struct Sha256Stream::Context {
    DigestContextPtr hash{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : m_context(std::make_unique<Context>())
{
    EVP_DigestInit_ex(m_context->hash.get(), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(const char *data, qint64 size)
{
    if (size > 0)
        EVP_DigestUpdate(m_context->hash.get(), data, size_t(size));
}

bool readFileRange(QFileDevice &file, qint64 offset, qint64 length,
                   const std::function<void(const char *data, qint64 size)> &take)
{
    if (length <= 0)
        return true;
    if (!file.seek(offset))
        return false;
    std::vector<char> chunk(size_t(std::min(length, kLocalChunkSize)));
    while (length > 0) {
        const qint64 count = file.read(chunk.data(), std::min(length, qint64(chunk.size())));
        if (count <= 0)
            return false;
        take(chunk.data(), count);
        length -= count;
    }
    return true;
}

bool Sha256Stream::addFromFile(QFileDevice &file, qint64 offset, qint64 length)
{
    return readFileRange(file, offset, length, [this](const char *data, qint64 size) { add(data, size); });
}

QByteArray Sha256Stream::digest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->hash.get(), digest, &length);
    EVP_DigestInit_ex(m_context->hash.get(), EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

qint64 digestWaitLimitMs(qint64 size)
{
    return kDigestWaitBaseMs + std::max<qint64>(0, size) / kDigestBytesPerSecondOfWait * 1000;
}

QList<qint64> proofWindowOffsets(qint64 size, const QList<qint64> &boundaries)
{
    if (size <= 0)
        return {};
    const qint64 lastStart = std::max<qint64>(0, size - kProofWindowSize);
    QList<qint64> offsets{0, lastStart};
    for (const qint64 boundary : boundaries)
        offsets.append(std::clamp<qint64>(boundary, 0, lastStart));
    const qint64 randomCount = std::clamp<qint64>(size / kBytesPerRandomWindow, kLeastRandomWindows,
                                                  kMostRandomWindows);
    for (qint64 i = 0; i < randomCount; ++i)
        offsets.append(qint64(QRandomGenerator::global()->bounded(quint64(lastStart) + 1)));
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

QByteArray digestFromToolOutput(const QByteArray &output, int hexLength)
{
    const qsizetype lineEnd = output.indexOf('\n');
    if (lineEnd >= 0 && lineEnd != output.size() - 1)
        return {};
    // GNU marks a line whose name it had to escape with a backslash in front.
    const qsizetype start = output.startsWith('\\') ? 1 : 0;
    if (output.size() <= start + hexLength || !isBlank(output.at(start + hexLength)))
        return {};
    const QByteArray hex = output.mid(start, hexLength);
    if (!std::all_of(hex.begin(), hex.end(), isHexDigit))
        return {};
    return QByteArray::fromHex(hex);
}

} // namespace tarnwick

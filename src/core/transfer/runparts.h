#pragma once

// The pieces every run of one file shares: the buffer sizes, progress reports, the upload's
// send window, the outcome helpers, the checks before a run goes on from bytes already there,
// and the proof that a file arrived.

#include "base/connectiontypes.h"
#include "transfer/sftptransfer.h"
#include "transfer/transferbudget.h"

#include <QElapsedTimer>
#include <QFileDevice>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

struct stat;

namespace tarnwick {

// libssh2 cuts writes into packets of at most 30000 bytes; a whole number of them keeps the
// last packet of a window from being a small one.
constexpr size_t kSftpPacketPayload = 30000;
// About 2 MB: enough unacknowledged data in flight to keep a fast link busy. libssh2 reads
// ahead up to four times the caller's buffer, so the same size serves downloads.
constexpr size_t kTransferBufferSize = 70 * kSftpPacketPayload;
// The smallest upload window: ten packets, plenty for a link with a round trip under 0.3 ms.
constexpr size_t kSmallestSendWindow = 10 * kSftpPacketPayload;

constexpr qint64 kProgressIntervalMs = 50;

// The bytes compared before a transfer continues a destination: its last 64 KiB must be the
// source's bytes at the same offset.
constexpr qint64 kResumeCheckSize = 64 * 1024;

// libssh2 reads ahead four times the caller's buffer, at most four of its 2 MiB channel windows.
constexpr size_t kMostReadAhead = 4 * 2 * 1024 * 1024;

// A transfer's window with its share of the process's budget, held while it moves.
struct BudgetedWindow {
    TransferBudget::Share share;
    size_t size = 0;
};

// An upload's window as the link wants it (uploadWindowSize of its round trip): it lives twice in
// the send buffer and once more in libssh2's queue of packets.
BudgetedWindow takeSendWindow(size_t wanted, TransferBudget &budget = TransferBudget::shared());
// A download's read buffer (the full kTransferBufferSize when the budget holds it), charged with
// what libssh2 reads ahead for it.
BudgetedWindow takeReadBuffer(TransferBudget &budget = TransferBudget::shared());

// Reports progress at most every 50 ms; finish() makes sure the last report is the final count.
// A run that fails reports the bytes it got to as it ends, so the queue knows how far each run
// came.
class ProgressReporter
{
public:
    // A total below zero: the size is unknown, and the reports say so with a total of 0
    // until the last one. The ranges of a split file move side by side and the file's progress
    // is their sum: each reports every hundredth of its bytes as well, so a range that stalls
    // never holds back much of what it moved.
    ProgressReporter(const TransferProgressCallback &callback, qint64 total, bool eachHundredth = false)
        : m_callback(callback), m_total(total), m_eachHundredth(eachHundredth)
    {
    }
    ~ProgressReporter()
    {
        if (m_latest > m_lastDone)
            report(m_latest, shownTotal(m_latest));
    }
    ProgressReporter(const ProgressReporter &) = delete;
    ProgressReporter &operator=(const ProgressReporter &) = delete;

    void update(qint64 done)
    {
        m_latest = done;
        const bool hundredthMoved = m_eachHundredth && m_total > 0 && done - m_lastDone >= m_total / 100;
        if (m_sinceLastReport.isValid() && m_sinceLastReport.elapsed() < kProgressIntervalMs && !hundredthMoved)
            return;
        report(done, shownTotal(done));
    }

    void finish(qint64 done)
    {
        if (done > 0)
            report(done, done);
    }

private:
    qint64 shownTotal(qint64 done) const { return m_total < 0 ? 0 : std::max(m_total, done); }

    void report(qint64 done, qint64 total)
    {
        if (done == m_lastDone && total == m_lastTotal)
            return;
        m_lastDone = done;
        m_lastTotal = total;
        m_sinceLastReport.start();
        if (m_callback)
            m_callback(done, total);
    }

    const TransferProgressCallback &m_callback;
    qint64 m_total;
    bool m_eachHundredth;
    qint64 m_latest = -1;
    qint64 m_lastDone = -1;
    qint64 m_lastTotal = -1;
    QElapsedTimer m_sinceLastReport;
};

// The upload's send buffer: [start, end) has been handed to libssh2 and is not yet
// acknowledged. Those bytes must stay the same bytes at the front of every later write call,
// because libssh2 skips what it has already queued.
struct SendWindow
{
    // The buffer is twice the window, so the window can be refilled after every
    // acknowledgement while the front of the buffer waits to be reused.
    explicit SendWindow(size_t windowSize) : limit(windowSize), buffer(2 * windowSize) {}

    size_t limit;
    std::vector<char> buffer;
    size_t start = 0;
    size_t end = 0;

    bool isEmpty() const { return start == end; }
    size_t pendingSize() const { return end - start; }
    size_t room() const { return std::min(buffer.size() - end, limit - pendingSize()); }
    char *tail() { return buffer.data() + end; }
    const char *pending() const { return buffer.data() + start; }

    // Moving memory on every call would cost a third of the speed, so the unacknowledged bytes
    // move to the front only when the tail cannot take what the window lacks: about once per
    // window's worth of data.
    void makeRoom()
    {
        if (isEmpty()) {
            start = end = 0;
        } else if (buffer.size() - end < limit - pendingSize()) {
            std::memmove(buffer.data(), pending(), pendingSize());
            end -= start;
            start = 0;
        }
    }
};

// A short write is followed by another, so a full disk shows up as the error it is.
bool writeAll(QFileDevice &file, const char *data, qint64 size);

// Times requests and keeps the fastest: the link's round trip with as little of the
// server's own work in it as can be had.
class RoundTripClock
{
public:
    void start() { m_timer.start(); }
    void stop() { m_fastestNs = std::min(m_fastestNs, m_timer.nsecsElapsed()); }
    qint64 fastestNs() const { return m_fastestNs; }

private:
    QElapsedTimer m_timer;
    qint64 m_fastestNs = std::numeric_limits<qint64>::max();
};

// Where an upload lands, and what is there before it starts.
struct UploadTarget
{
    QString path;
    RemoteStat stat;
};

// Writing through a symlink changes its target, so the upload lands on the target and the
// link itself survives.
UploadTarget uploadTarget(LIBSSH2_SFTP *sftp, const QString &remotePath);

// Removes what unfinished runs left beside a destination: a whole file's part, a split file's
// part and its record.
void removeLocalParts(const QString &destination);
void removeRemoteParts(LIBSSH2_SFTP *sftp, const QString &target);

qint64 modifiedOf(const LIBSSH2_SFTP_ATTRIBUTES &attributes);

// One transfer's handles, request and step, and the steps every kind of run takes; each step
// returns the outcome so far.
class FileRun
{
public:
    FileRun(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request, const TransferStep &step,
            const TransferProgressCallback &progress, const std::atomic<bool> *cancel)
        : m_sftp(sftp), m_session(session), m_request(request), m_step(step), m_progress(progress), m_cancel(cancel)
    {
    }

protected:
    using Failure = TransferOutcome::Failure;

    // Called by sendFile() with the bytes acknowledged: record() after `every` bytes more, with
    // the window still in flight (false fails the upload), and keepUp() on every turn; neither
    // may send on the upload's own SFTP channel.
    struct SendCheckpoint {
        qint64 every = 0;
        std::function<bool(qint64 acknowledged)> record;
        std::function<void(qint64 acknowledged)> keepUp;
        // Every byte read from the local file, in order, as it goes into the window.
        std::function<void(const char *data, qint64 size)> read;
    };
    TransferOutcome sendFile(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 total, size_t windowSize,
                             qint64 startAt = 0, qint64 limit = -1, const SendCheckpoint *checkpoint = nullptr);
    TransferOutcome putUploadInPlace(const QString &target, const QByteArray &temporary);
    void keepModificationTime(const QString &target, const struct stat &local) const;
    qint64 resumableOffset(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 kept, qint64 total);
    bool sameTail(QFileDevice &local, LIBSSH2_SFTP_HANDLE *handle, qint64 length, TransferOutcome *failure);
    TransferOutcome proveArrived(const QString &localPath, const QByteArray &remotePath, qint64 size,
                                 const QList<qint64> &boundaries);

    TransferOutcome succeeded() const { return outcome(Failure::None, QString()); }
    TransferOutcome outcome(Failure failure, const QString &path) const;
    TransferOutcome remoteFailure(Failure failure, const QString &path) const;
    TransferOutcome localFailure(Failure failure, const QString &path, const QString &error) const;
    TransferOutcome cancelled() const { return outcome(Failure::Cancelled, QString()); }
    TransferOutcome resumeRefused(const QString &path) const { return outcome(Failure::ResumeRefused, path); }
    bool isCancelled() const { return m_cancel && m_cancel->load(); }

    LIBSSH2_SFTP *m_sftp;
    LIBSSH2_SESSION *m_session;
    const TransferRequest &m_request;
    const TransferStep &m_step;
    const TransferProgressCallback &m_progress;
    const std::atomic<bool> *m_cancel;
};

} // namespace tarnwick

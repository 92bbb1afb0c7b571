/*
 * Runs the upload and download slots of FileTransferWorker against a local sshd, then inspects
 * both sides directly through the file system, since the remote home is on the same machine. The
 * transfer tests prepare files in a local and a remote folder, call transfer() to run one slot to
 * its end, and compare the signals it collected, the checksums and the folder listings with what a
 * data row expects. Two further tests check the progress bar scaling and the upload window size
 * without any transfer. The sshd, the SSH session and the two large source files are made once and
 * shared by the tests, while both working folders are created before and removed after each row.
 */
#include "transfer/filetransferworker.h"
#include "texts/progressbarrange.h"

#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>

#include <atomic>
#include <climits>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

// Selects the worker slot to run and with it which side holds the source. In transfer() the
// arguments stay local path first, remote path second, in both directions.
enum class Direction { Upload, Download };
// Each value is provoked by real conditions in failedTransferKeepsExistingFile(): a remote file
// with no permission bits, /proc/self/mem as the local source, a FullDisk mounted as the
// destination folder, and the cancel flag set from a progress report.
enum class Failure { UnreadableSource, LocalReadError, FullDestinationDisk, Cancel };

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kLargeSize = 64 * kMiB;

// Everything one run of a worker slot reported.
struct TransferResult
{
    // Pairs of bytes done and total bytes, in the order the reports arrived; risesToTotal()
    // depends on that order.
    QList<QPair<qint64, qint64>> progress;
    int completed = 0;
    QStringList errors;
    qint64 elapsedMs = 0;

    int endSignals() const { return completed + int(errors.size()); }
};

using testfiles::writeRandomFile;

// Hex SHA-256, or a text naming the file when it cannot be read, so a failed QCOMPARE says which.
QByteArray checksum(const QString &path)
{
    const QByteArray hash = testfiles::sha256OfFile(path);
    return hash.isEmpty() ? "unreadable: " + path.toUtf8() : hash.toHex();
}

// Hidden and system entries are listed too, so a temporary file left under a dotted name or a
// dangling symlink shows up when a test compares listings. Sorting by name makes two listings
// comparable as plain lists. Only names are compared this way; contents need checksum().
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// This is the highest resident size the process has had so far, and it never falls. A difference
// between two calls therefore shows only growth beyond every earlier peak, not the memory
// allocated in between.
qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 50000 becomes 51200000 bytes.
    return qint64(usage.ru_maxrss) * 1024;
}

// A 1 MiB tmpfs, so writes into it fail part-way with "no space left on device".
// Mounting needs root; isMounted() tells whether the test can use it.
class FullDisk
{
public:
    explicit FullDisk(const QString &path) : m_path(QFile::encodeName(path))
    {
        // The mount point has to exist before mount() is called, and the mount then hides whatever
        // the folder held. Files for the full disk must therefore be written after construction.
        QDir().mkpath(path);
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=1m") == 0;
    }
    ~FullDisk()
    {
        // A lazy detach succeeds even if some process still has a file open on the tmpfs, where a
        // plain unmount would fail as busy.
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time, so the mount has exactly one owner.
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
    bool isMounted() const { return m_mounted; }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

// Checks that progress strictly rises and ends exactly at the total. For a total of 3000, the
// steps 1000/3000 and 3000/3000 pass, while a repeated 1000/3000 gives "step 1000/3000 after
// 1000". An empty list fails, so callers handle empty files separately. The reason is written to
// why only on failure.
bool risesToTotal(const QList<QPair<qint64, qint64>> &progress, qint64 total, QString *why)
{
    // Starting from zero also rejects a first report of 0 bytes, because each step must be greater
    // than the one before.
    qint64 previous = 0;
    for (const auto &step : progress) {
        if (step.first <= previous || step.first > step.second) {
            *why = QStringLiteral("step %1/%2 after %3").arg(step.first).arg(step.second).arg(previous);
            return false;
        }
        previous = step.first;
    }
    if (progress.isEmpty() || progress.last() != qMakePair(total, total)) {
        *why = QStringLiteral("last step is not (%1, %1)").arg(total);
        return false;
    }
    return true;
}

} // namespace

// Test data columns are stored in QVariant, which needs these enums registered as metatypes. The
// macro has to stand at global scope, outside the anonymous namespace, and before the first
// addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Direction)
Q_DECLARE_METATYPE(Failure)

class FileTransferWorkerTest : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the SSH session goes before the sshd it is
    // connected to, and the environment goes last. Keep this order when adding members.
    TestEnvironment m_environment;
    SshdFixture m_sshd;
    SshTestSession m_ssh;
    QTemporaryDir m_sources;   // files the tests transfer from, made once
    QString m_localFolder;     // the local side of each test, emptied between tests
    QString m_remoteFolder;    // the remote side, a folder in the fixture user's home

    QString largeFile() const { return m_sources.filePath("large.bin"); }
    QString mediumFile() const { return m_sources.filePath("medium.bin"); } // 3 MiB, overfills a FullDisk

    // Raw handles for tests that must choose each one separately, including null.
    struct Handles { LIBSSH2_SFTP *sftp; LIBSSH2_SESSION *session; };

    // Runs one slot on the fixture's session, or on the given handles; onProgress may cancel.
    TransferResult transfer(Direction direction, const QString &localPath, const QString &remotePath,
                            const std::function<void(std::atomic<bool> &)> &onProgress = {},
                            std::optional<Handles> handles = {})
    {
        // An absent optional selects the fixture's handles, while a Handles holding null members
        // is passed on unchanged. That difference lets nullHandlesAreReported() hand the worker a
        // null.
        if (!handles)
            handles = Handles{m_ssh.sftp(), m_ssh.session()};
        FileTransferWorker worker(handles->sftp, handles->session);
        // The flag is new for each call, so a cancelled run cannot affect the next transfer on the
        // same session.
        std::atomic<bool> cancel{false};
        worker.setCancelFlag(&cancel);
        TransferResult result;
        // The worker lives in the calling thread, so signals it emits there run these lambdas
        // directly, inside the slot. A cancel set by onProgress is thus visible to the transfer
        // while it is still running, and no event loop is needed before result is read.
        connect(&worker, &FileTransferWorker::progressUpdated, &worker, [&](qint64 done, qint64 total) {
            result.progress.append({done, total});
            if (onProgress)
                onProgress(cancel);
        });
        connect(&worker, &FileTransferWorker::transferCompleted, &worker, [&] { ++result.completed; });
        connect(&worker, &FileTransferWorker::errorOccurred, &worker,
                [&](const QString &error) { result.errors.append(error); });
        QElapsedTimer timer;
        timer.start();
        if (direction == Direction::Upload) {
            // Note the reversed argument order of the two setters: source first, so local then
            // remote here, but remote then local for a download.
            worker.setUploadParams(localPath, remotePath);
            worker.uploadFile();
        } else {
            worker.setDownloadParams(remotePath, localPath);
            worker.downloadFile();
        }
        result.elapsedMs = timer.elapsed();
        return result;
    }

    // Puts a copy of source into the remote folder (the remote home is on this machine).
    bool placeRemote(const QString &source, const QString &name)
    {
        const QString target = m_remoteFolder + '/' + name;
        // QFile::copy refuses to overwrite, so a file left under this name would make the copy
        // fail.
        QFile::remove(target);
        const bool copied = QFile::copy(source, target);
        m_sshd.giveToUser(target);
        return copied;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progressBarRange_data();
    void progressBarRange();
    void uploadWindowFollowsRoundTrip();

    void nullHandlesAreReported_data();
    void nullHandlesAreReported();

    void transferredFileIsIdentical_data();
    void transferredFileIsIdentical();

    void errorIsReported_data();
    void errorIsReported();

    void failedTransferKeepsExistingFile_data();
    void failedTransferKeepsExistingFile();

    void uploadReplacesExistingFile_data();
    void uploadReplacesExistingFile();
    void transferKeepsTheModificationTime_data();
    void transferKeepsTheModificationTime();
    void uploadIsNeverWiderThanTheLocalFile_data();
    void uploadIsNeverWiderThanTheLocalFile();
};

void FileTransferWorkerTest::initTestCase()
{
    // The order matters: the session can only be opened on a running sshd, and m_sshd.home() is
    // read after the start. A failure here makes Qt Test skip the test functions, so they may rely
    // on the session and the source files being ready.
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY2(m_ssh.open(m_sshd), qPrintable(m_ssh.errorString()));
    QVERIFY(m_sources.isValid());
    QVERIFY(writeRandomFile(largeFile(), kLargeSize));
    QVERIFY(writeRandomFile(mediumFile(), 3 * kMiB));
    m_localFolder = m_environment.home() + "/local";
    m_remoteFolder = m_sshd.home() + "/transfers";
}

void FileTransferWorkerTest::init()
{
    // cleanup() removes both folders after each data row, so every row starts with them empty.
    // Tests may reuse names such as file.bin without clearing them first.
    QVERIFY(QDir().mkpath(m_localFolder));
    QVERIFY(QDir().mkpath(m_remoteFolder));
    m_sshd.giveToUser(m_remoteFolder);
}

void FileTransferWorkerTest::cleanup()
{
    // Deleting entries needs write and execute rights on the folder itself, so these are restored
    // before the recursive removal in case a test took them away.
    QFile::setPermissions(m_localFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(m_localFolder).removeRecursively();
    QDir(m_remoteFolder).removeRecursively();
}

void FileTransferWorkerTest::progressBarRange_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<int>("barMaximum");

    // 5368709120 bytes, more than twice INT_MAX (2147483647). Dividing by 2 gives 2684354560,
    // still too large, so 3 is the smallest whole divisor that fits, with 1789569706 as the bar's
    // maximum.
    const qint64 fiveGiB = 5 * 1024 * kMiB;
    QTest::newRow("empty") << qint64(0) << qint64(0) << 0 << 0;
    QTest::newRow("small, done") << qint64(3000) << qint64(3000) << 3000 << 3000;
    QTest::newRow("small, part") << qint64(1000) << qint64(3000) << 1000 << 3000;
    // The boundary: a maximum equal to INT_MAX still fits and must come through unscaled.
    QTest::newRow("largest int") << qint64(INT_MAX) << qint64(INT_MAX) << INT_MAX << INT_MAX;
    // 5 GiB / 3 fits an int; the ratio stays the same.
    QTest::newRow("5 GiB, start") << qint64(0) << fiveGiB << 0 << int(fiveGiB / 3);
    // Half of 5 GiB divided by 3 is 894784853 after truncation, the same as the total divided by
    // 6.
    QTest::newRow("5 GiB, half") << fiveGiB / 2 << fiveGiB << int(fiveGiB / 6) << int(fiveGiB / 3);
    QTest::newRow("5 GiB, done") << fiveGiB << fiveGiB << int(fiveGiB / 3) << int(fiveGiB / 3);
    // Values outside the range are clamped to its ends: 4000 of 3000 shows as 3000, and -5 in the
    // last row shows as 0. The 5 GiB row below checks that clamping also holds when the range is
    // scaled.
    QTest::newRow("value above maximum") << qint64(4000) << qint64(3000) << 3000 << 3000;
    QTest::newRow("5 GiB value above maximum") << 2 * fiveGiB << fiveGiB << int(fiveGiB / 3) << int(fiveGiB / 3);
    QTest::newRow("negative value") << qint64(-5) << qint64(3000) << 0 << 3000;
}

void FileTransferWorkerTest::progressBarRange()
{
    QFETCH(qint64, value);
    QFETCH(qint64, maximum);
    QFETCH(int, barValue);
    QFETCH(int, barMaximum);

    const auto [fittedValue, fittedMaximum] = tarnwick::progressBarRange(value, maximum);
    QCOMPARE(fittedValue, barValue);
    QCOMPARE(fittedMaximum, barMaximum);
}

// The window must carry the link's round trip, never drop below what a fast local link needs,
// never exceed what the server's 2 MiB channel window lets through, and end on a whole
// 30000-byte packet so no small packet trails each window.
void FileTransferWorkerTest::uploadWindowFollowsRoundTrip()
{
    const size_t packet = 30000;
    // 300000 bytes, which at one byte per nanosecond matches a round trip of 300 microseconds. The
    // upper bound of 2100000 bytes matches 2100 microseconds in the same way.
    const size_t smallest = 10 * packet;
    const size_t largest = 70 * packet;
    const qint64 microsecond = 1000;
    // The list must stay in ascending order, because the loop checks that the window never shrinks
    // as the round trip grows. It holds both limits and the value one nanosecond past each: at
    // 300001 ns ten packets no longer suffice, so the window must be at least eleven, 330000
    // bytes. The last entry would expose an overflow when rounding up to whole packets.
    const QList<qint64> roundTrips = {
        0, 1, 100 * microsecond, 300 * microsecond, 300 * microsecond + 1, 1000 * microsecond,
        2100 * microsecond, 2100 * microsecond + 1, 20000 * microsecond,
        std::numeric_limits<qint64>::max(),
    };
    size_t previous = 0;
    for (const qint64 roundTrip : roundTrips) {
        const size_t window = tarnwick::uploadWindowSize(roundTrip);
        const QByteArray where = "round trip " + QByteArray::number(roundTrip) + " ns, window "
                                 + QByteArray::number(qulonglong(window));
        QVERIFY2(window % packet == 0, where);
        QVERIFY2(window >= smallest && window <= largest, where);
        // 1 GB/s over the round trip, i.e. one byte per nanosecond.
        QVERIFY2(qint64(window) >= std::min<qint64>(roundTrip, qint64(largest)), where);
        QVERIFY2(window >= previous, where);
        previous = window;
    }
    // Exact values at both ends, since the loop's checks alone would also accept a function that
    // always returned the largest window.
    QCOMPARE(tarnwick::uploadWindowSize(0), smallest);
    QCOMPARE(tarnwick::uploadWindowSize(20000 * microsecond), largest);
}

void FileTransferWorkerTest::nullHandlesAreReported_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("withSftp");
    QTest::addColumn<bool>("withSession");

    QTest::newRow("upload, no handles") << Direction::Upload << false << false;
    QTest::newRow("upload, no sftp") << Direction::Upload << false << true;
    QTest::newRow("upload, no session") << Direction::Upload << true << false;
    QTest::newRow("download, no handles") << Direction::Download << false << false;
    QTest::newRow("download, no sftp") << Direction::Download << false << true;
    QTest::newRow("download, no session") << Direction::Download << true << false;
}

void FileTransferWorkerTest::nullHandlesAreReported()
{
    QFETCH(Direction, direction);
    QFETCH(bool, withSftp);
    QFETCH(bool, withSession);

    const QString local = m_localFolder + "/file.bin";
    const QString remote = m_remoteFolder + "/file.bin";
    // Both sides get a valid file, so the transfer could succeed in either direction and the
    // missing handle is the only possible cause of the error.
    QVERIFY(placeRemote(mediumFile(), "file.bin"));
    QVERIFY(QFile::copy(mediumFile(), local));

    const Handles handles{withSftp ? m_ssh.sftp() : nullptr, withSession ? m_ssh.session() : nullptr};
    const TransferResult result = transfer(direction, local, remote, {}, handles);
    QCOMPARE(result.errors, QStringList{"Invalid SFTP session or LIBSSH2 session instance."});
    QCOMPARE(result.completed, 0);
    QVERIFY(result.progress.isEmpty());
    // The listings show that the refused transfer left no new or temporary file on either side.
    QCOMPARE(entries(m_localFolder), QStringList{"file.bin"});
    QCOMPARE(entries(m_remoteFolder), QStringList{"file.bin"});
}

void FileTransferWorkerTest::transferredFileIsIdentical_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<qint64>("size");

    for (const Direction direction : {Direction::Upload, Direction::Download}) {
        const char *name = direction == Direction::Upload ? "upload" : "download";
        QTest::addRow("%s, empty", name) << direction << qint64(0);
        QTest::addRow("%s, 3000 bytes", name) << direction << qint64(3000);
        QTest::addRow("%s, 64 MiB", name) << direction << kLargeSize;
    }
}

void FileTransferWorkerTest::transferredFileIsIdentical()
{
    QFETCH(Direction, direction);
    QFETCH(qint64, size);

    QString source = largeFile();
    // The 64 MiB source is shared between the rows; smaller sizes get their own file, named by
    // size, in the sources folder.
    if (size != kLargeSize) {
        source = m_sources.filePath(QStringLiteral("file-%1.bin").arg(size));
        QVERIFY(writeRandomFile(source, size));
    }
    const QString local = m_localFolder + "/file.bin";
    const QString remote = m_remoteFolder + "/file.bin";
    if (direction == Direction::Upload)
        QVERIFY(QFile::copy(source, local));
    else
        QVERIFY(placeRemote(source, "file.bin"));

    // The readings sit directly around the transfer, so memory used for preparing files and for
    // the checksums below is not counted as growth. The limit checked later is half of the largest
    // file, so holding that whole file in memory would exceed it.
    const qint64 peakBefore = peakResidentBytes();
    const TransferResult result = transfer(direction, local, remote);
    const qint64 peakGrowth = peakResidentBytes() - peakBefore;

    QCOMPARE(result.errors, QStringList());
    QCOMPARE(result.completed, 1);
    QCOMPARE(checksum(local), checksum(source));
    QCOMPARE(checksum(remote), checksum(source));
    QCOMPARE(entries(m_localFolder), QStringList{"file.bin"});
    QCOMPARE(entries(m_remoteFolder), QStringList{"file.bin"});
    // An empty file has no bytes to report, so success is signalled by completion alone. For other
    // sizes the report limit below allows one per 40 ms plus two: a 1000 ms transfer may send 27,
    // and a very fast one can still send its first and last.
    if (size == 0) {
        QVERIFY(result.progress.isEmpty());
    } else {
        QString why;
        QVERIFY2(risesToTotal(result.progress, size, &why), qPrintable(why));
    }
    // About 20 reports a second at most, whatever the speed.
    QVERIFY2(result.progress.size() <= result.elapsedMs / 40 + 2,
             qPrintable(QStringLiteral("%1 reports in %2 ms").arg(result.progress.size()).arg(result.elapsedMs)));
    // The transfer buffers a window, not the file.
    QVERIFY2(peakGrowth < 32 * kMiB, qPrintable(QStringLiteral("peak memory grew by %1 bytes").arg(peakGrowth)));
    // Bytes per millisecond divided by 1000 gives MB/s: 67108864 bytes in 500 ms print as 134.2. A
    // transfer shorter than a millisecond prints 0.0 instead of dividing by zero.
    if (size == kLargeSize)
        qInfo("%s of 64 MiB took %lld ms (%.1f MB/s)",
              direction == Direction::Upload ? "upload" : "download", result.elapsedMs,
              result.elapsedMs > 0 ? double(size) / 1e3 / double(result.elapsedMs) : 0.0);
}

void FileTransferWorkerTest::errorIsReported_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("local");     // relative to the local folder, unless absolute
    QTest::addColumn<QString>("remote");    // relative to the remote folder
    QTest::addColumn<QString>("expected");  // %L and %R stand for the full paths
    QTest::addColumn<bool>("exact");        // otherwise expected is the start of the error

    // Prepared: local "source.bin", remote "source.bin", remote folder "folder",
    // local regular file "plain", remote unreadable "locked.bin".
    QTest::newRow("upload, missing local file")
        << Direction::Upload << "missing.bin" << "target.bin" << "Unable to open local file: %L" << true;
    QTest::newRow("upload, missing remote folder")
        << Direction::Upload << "source.bin" << "missing/target.bin"
        << "Unable to open remote file: %R. Error: " << false;
    QTest::newRow("upload onto a remote folder")
        << Direction::Upload << "source.bin" << "folder" << "Unable to open remote file: %R. Error: " << false;
    QTest::newRow("download, missing remote folder")
        << Direction::Download << "target.bin" << "missing/source.bin"
        << "Unable to open remote file: %R. Error: " << false;
    QTest::newRow("download, missing remote file")
        << Direction::Download << "target.bin" << "missing.bin" << "Unable to open remote file: %R. Error: " << false;
    QTest::newRow("download, unreadable remote file")
        << Direction::Download << "target.bin" << "locked.bin" << "Unable to open remote file: %R. Error: " << false;
    // A folder can be opened for reading on Linux and only the read fails, so this row expects the
    // read error and not the open error of the rows above.
    QTest::newRow("download of a remote folder")
        << Direction::Download << "target.bin" << "folder" << "Error reading from remote file. Error: " << false;
    QTest::newRow("download into a missing local folder")
        << Direction::Download << "missing/target.bin" << "source.bin"
        << "Unable to open local file for writing: %L" << true;
    QTest::newRow("download below a local regular file")
        << Direction::Download << "plain/target.bin" << "source.bin"
        << "Unable to open local file for writing: %L" << true;
}

void FileTransferWorkerTest::errorIsReported()
{
    QFETCH(Direction, direction);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, expected);
    QFETCH(bool, exact);

    // Root ignores permission bits, so the open would succeed and the row could not produce its
    // error.
    if (remote == "locked.bin" && m_sshd.userId() == 0)
        QSKIP("The sshd user is root, so no file is unreadable to it");

    QVERIFY(QFile::copy(mediumFile(), m_localFolder + "/source.bin"));
    QVERIFY(QFile::copy(mediumFile(), m_localFolder + "/plain"));
    QVERIFY(QFile::copy(mediumFile(), m_remoteFolder + "/source.bin"));
    QVERIFY(QFile::copy(mediumFile(), m_remoteFolder + "/locked.bin"));
    QVERIFY(QDir().mkpath(m_remoteFolder + "/folder"));
    m_sshd.giveToUser(m_remoteFolder);
    QVERIFY(QFile::setPermissions(m_remoteFolder + "/locked.bin", {}));
    // Both listings are taken once all the files are prepared, so any difference after the
    // transfer comes from the worker.
    const QStringList localBefore = entries(m_localFolder);
    const QStringList remoteBefore = entries(m_remoteFolder);

    const QString localPath = QDir::isAbsolutePath(local) ? local : m_localFolder + '/' + local;
    const QString remotePath = m_remoteFolder + '/' + remote;
    const TransferResult result = transfer(direction, localPath, remotePath);

    // The paths are known only at run time, so the rows carry placeholders. Rows that are not
    // exact end at "Error: ", which leaves the library's own error text unchecked.
    expected.replace("%L", localPath).replace("%R", remotePath);
    QCOMPARE(result.completed, 0);
    QCOMPARE(result.errors.size(), 1);
    if (exact)
        QCOMPARE(result.errors.first(), expected);
    else
        QVERIFY2(result.errors.first().startsWith(expected), qPrintable(result.errors.first()));
    QVERIFY(result.progress.isEmpty());
    QCOMPARE(entries(m_localFolder), localBefore);
    QCOMPARE(entries(m_remoteFolder), remoteBefore);
}

void FileTransferWorkerTest::failedTransferKeepsExistingFile_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("expected"); // the start of the error

    QTest::newRow("download, remote file unreadable")
        << Direction::Download << Failure::UnreadableSource << "Unable to open remote file: ";
    QTest::newRow("download, local disk full")
        << Direction::Download << Failure::FullDestinationDisk << "Error writing to local file: ";
    QTest::newRow("download, cancelled") << Direction::Download << Failure::Cancel << "Transfer cancelled.";
    QTest::newRow("upload, local read fails")
        << Direction::Upload << Failure::LocalReadError << "Error reading local file: /proc/self/mem. Error: ";
    QTest::newRow("upload, remote disk full")
        << Direction::Upload << Failure::FullDestinationDisk << "Error writing to remote file. Error: ";
    QTest::newRow("upload, cancelled") << Direction::Upload << Failure::Cancel << "Transfer cancelled.";
}

void FileTransferWorkerTest::failedTransferKeepsExistingFile()
{
    QFETCH(Direction, direction);
    QFETCH(Failure, failure);
    QFETCH(QString, expected);

    const bool upload = direction == Direction::Upload;
    QString destinationFolder = upload ? m_remoteFolder : m_localFolder;
    // Owned by this function, so the tmpfs is unmounted on any return, including a failed check or
    // a skip, and before cleanup() removes the folder. A folder that is still a mount point cannot
    // be removed.
    std::unique_ptr<FullDisk> fullDisk;
    if (failure == Failure::FullDestinationDisk) {
        destinationFolder += "/full";
        fullDisk = std::make_unique<FullDisk>(destinationFolder);
        if (!fullDisk->isMounted())
            QSKIP("Mounting a small tmpfs needs root");
    }
    if (failure == Failure::UnreadableSource && m_sshd.userId() == 0)
        QSKIP("The sshd user is root, so no file is unreadable to it");

    const QString existing = destinationFolder + "/existing.bin";
    // 100 KiB fits on the 1 MiB full disk, leaving room for a transfer to begin. The 3 MiB source
    // then runs out of space part-way, after some data has already been written.
    QVERIFY(writeRandomFile(existing, 100 * 1024));
    const QByteArray existingChecksum = checksum(existing);

    // Cancelling needs a transfer that is still running at its first progress report, hence the 64
    // MiB file.
    QString source = failure == Failure::Cancel ? largeFile() : mediumFile();
    if (failure == Failure::LocalReadError)
        source = "/proc/self/mem";   // opens, then every read fails
    QString sourcePath = source;
    if (!upload) {
        QVERIFY(placeRemote(source, "source.bin"));
        sourcePath = m_remoteFolder + "/source.bin";
        if (failure == Failure::UnreadableSource)
            QVERIFY(QFile::setPermissions(sourcePath, {}));
    }
    // Comes after the existing file and the source are in place, because the test process created
    // them and the sshd user has to be able to work with them.
    m_sshd.giveToUser(m_remoteFolder);
    const QStringList before = entries(destinationFolder);

    // Passed to transfer() for every failure but acts only for Cancel, so the other rows run to
    // their own error.
    const auto cancelOnFirstReport = [&](std::atomic<bool> &cancel) {
        if (failure == Failure::Cancel)
            cancel = true;
    };
    const TransferResult result = upload ? transfer(direction, sourcePath, existing, cancelOnFirstReport)
                                         : transfer(direction, existing, sourcePath, cancelOnFirstReport);

    QCOMPARE(result.completed, 0);
    QCOMPARE(result.errors.size(), 1);
    QVERIFY2(result.errors.first().startsWith(expected), qPrintable(result.errors.first()));
    // The old content must survive unchanged, and the listing must match too, so a partial copy
    // may neither replace the file nor stay beside it.
    QCOMPARE(checksum(existing), existingChecksum);
    QCOMPARE(entries(destinationFolder), before);
    // At least one report and a last one below 64 MiB prove that the cancel stopped the transfer
    // midway, not before it began or after it had finished.
    if (failure == Failure::Cancel)
        QVERIFY(!result.progress.isEmpty() && result.progress.last().first < kLargeSize);

    // The session is still good for the next transfer.
    QVERIFY(QFile::copy(mediumFile(), m_localFolder + "/after.bin"));
    const TransferResult next = transfer(Direction::Upload, m_localFolder + "/after.bin", m_remoteFolder + "/after.bin");
    QCOMPARE(next.errors, QStringList());
    QCOMPARE(checksum(m_remoteFolder + "/after.bin"), checksum(mediumFile()));
}

void FileTransferWorkerTest::uploadReplacesExistingFile_data()
{
    QTest::addColumn<qint64>("existingSize");
    QTest::addColumn<bool>("throughSymlink");

    // 5 MiB is longer than the 3 MiB source, so a tail of the old file left behind would change
    // the checksum. The 10-byte row covers growth instead.
    QTest::newRow("longer existing file") << 5 * kMiB << false;
    QTest::newRow("shorter existing file") << qint64(10) << false;
    QTest::newRow("symlink to an existing file") << qint64(1000) << true;
}

void FileTransferWorkerTest::uploadReplacesExistingFile()
{
    QFETCH(qint64, existingSize);
    QFETCH(bool, throughSymlink);

    const QString target = m_remoteFolder + "/target.bin";
    QVERIFY(writeRandomFile(target, existingSize));
    // 0600 differs from the usual mode of a new file, so the check at the end can tell whether the
    // replaced file kept its own permissions.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    const QString destination = throughSymlink ? m_remoteFolder + "/link.bin" : target;
    // The link target is relative and resolves within the remote folder. Uploading to the link
    // must change target.bin and leave the link a link, which is why the checksum is taken on
    // target and not on destination.
    if (throughSymlink)
        QVERIFY(QFile::link("target.bin", destination));
    m_sshd.giveToUser(m_remoteFolder);
    const QStringList before = entries(m_remoteFolder);
    QVERIFY(QFile::copy(mediumFile(), m_localFolder + "/source.bin"));

    const TransferResult result = transfer(Direction::Upload, m_localFolder + "/source.bin", destination);

    QCOMPARE(result.errors, QStringList());
    QCOMPARE(result.completed, 1);
    QCOMPARE(checksum(target), checksum(mediumFile()));
    QCOMPARE(entries(m_remoteFolder), before);
    // QFileInfo also reports the rights of the current user as separate flags, and these depend on
    // who runs the test. The mask leaves only the owner, group and other bits, so the result can
    // be compared with 0600.
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                        | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(target).permissions() & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    if (throughSymlink)
        QVERIFY(QFileInfo(destination).isSymLink());
}

void FileTransferWorkerTest::transferKeepsTheModificationTime_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// The copy has the source's date, not the time of the transfer.
void FileTransferWorkerTest::transferKeepsTheModificationTime()
{
    QFETCH(bool, upload);
    const QString source = upload ? m_localFolder + "/dated.bin" : m_remoteFolder + "/dated.bin";
    const QString copy = upload ? m_remoteFolder + "/dated.bin" : m_localFolder + "/dated.bin";
    QVERIFY(writeRandomFile(source, 5000));
    m_sshd.giveToUser(m_remoteFolder);
    // A whole number of seconds, because the SFTP attributes used by libssh2 carry no fractions.
    // The date is far enough back not to be confused with the time of the transfer.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1000000000);  // 2001-09-09
    {
        // setFileTime needs an open file. The inner scope closes it before the transfer starts, so
        // nothing touches the source after its date is set.
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(date, QFileDevice::FileModificationTime));
    }

    const TransferResult result = transfer(upload ? Direction::Upload : Direction::Download,
                                           upload ? source : copy, upload ? copy : source);

    QCOMPARE(result.errors, QStringList());
    QCOMPARE(QFileInfo(copy).lastModified(), date);
}

void FileTransferWorkerTest::uploadIsNeverWiderThanTheLocalFile_data()
{
    QTest::addColumn<int>("localMode");
    // None of these modes has a bit that a umask of 022 would clear (0755 less 022 is still 0755),
    // so the test can expect the remote mode to equal the local one exactly.
    QTest::newRow("0600 stays private") << 0600;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0755 keeps its execute bits") << 0755;
}

// A new remote file gets the local file's bits (less the server's umask, 022 here), never the
// server's usual 0644 for a private file.
void FileTransferWorkerTest::uploadIsNeverWiderThanTheLocalFile()
{
    QFETCH(int, localMode);
    const QString local = m_localFolder + "/mode.bin";
    QVERIFY(writeRandomFile(local, 1000));
    // chmod sets the bits exactly, whereas a mode given at creation would be reduced by the umask
    // of the test process.
    QVERIFY(::chmod(QFile::encodeName(local).constData(), mode_t(localMode)) == 0);

    const TransferResult result = transfer(Direction::Upload, local, m_remoteFolder + "/mode.bin");

    QCOMPARE(result.errors, QStringList());
    struct stat remote{};
    QVERIFY(::stat(QFile::encodeName(m_remoteFolder + "/mode.bin").constData(), &remote) == 0);
    // The mask drops the file type bits that st_mode also holds, leaving the nine permission bits.
    QCOMPARE(int(remote.st_mode & 0777), localMode);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FileTransferWorkerTest)
#include "tst_filetransferworker.moc"

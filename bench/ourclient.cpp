#include "ourclient.h"
#include "connection/sshworker.h"

#include "measure.h"
#include "texts/progressbarrange.h"
#include "texts/usermessages.h"

#include <QElapsedTimer>
#include <QFile>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kTransferTimeoutMs = 30 * 60 * 1000;
const QByteArray kThreadName = "ssh-connection";  // RemoteConnection names its thread so

// What one timed transfer watches: the clock, the GUI thread's pauses, the process's memory and
// the connection threads' CPU time.
class RunMeter
{
public:
    void start()
    {
        m_cpuBefore = threadCpuSeconds(kThreadName);
        m_memory.start();
        m_gaps.start();
        m_clock.start();
    }
    // At the finished signal: the time and CPU so far, and the meters stop.
    void stop(TransferRun *run)
    {
        run->seconds = double(m_clock.nsecsElapsed()) / 1e9;
        run->connectionThreadCpuSeconds = threadCpuSeconds(kThreadName) - m_cpuBefore;
        m_gaps.stop();
        m_memory.stop();
    }
    void report(TransferRun *run) const
    {
        run->maxEventLoopGapMs = m_gaps.maxGapMs();
        run->peakRssMiB = m_memory.peakMiB();
        run->peakFromHighWaterMark = m_memory.usesHighWaterMark();
    }

private:
    QElapsedTimer m_clock;
    EventLoopGapMeter m_gaps;
    PeakMemory m_memory;
    double m_cpuBefore = 0;
};

QString jobErrorText(const tarnwick::TransferJobResult &job)
{
    return QStringLiteral("%1 of %2 files, %3 problems, cancelled %4, connection lost %5")
        .arg(job.filesDone)
        .arg(job.filesTotal)
        .arg(job.problems.size())
        .arg(job.cancelled)
        .arg(job.connectionLost);
}

} // namespace

using tarnwick::RemoteConnection;
using tarnwick::SshWorker;
using tarnwick::TransferJobRequest;
using tarnwick::TransferJobResult;
using tarnwick::TransferOutcome;
using tarnwick::TransferQueue;
using tarnwick::TransferRequest;

OurClient::OurClient(const OurClientSetup &setup)
    : m_setup(setup), m_connection(std::make_unique<RemoteConnection>())
{
    m_queue.setStreamCount(setup.streams);
    QObject::connect(&m_queue, &TransferQueue::totalsChanged, &m_queue,
                     [this](TransferRequest::Direction direction) { showTotals(direction); });
    // Shown, so that every update repaints as the window's bars do.
    m_uploadBar.show();
    m_downloadBar.show();
}

OurClient::~OurClient() = default;

// The same two calls as MainWindow::showTotals.
void OurClient::showTotals(TransferRequest::Direction direction)
{
    const TransferQueue::Totals totals = m_queue.totals(direction);
    QProgressBar &bar = direction == TransferRequest::Direction::Upload ? m_uploadBar : m_downloadBar;
    const auto [value, maximum] = tarnwick::progressBarRange(totals.bytesDone, totals.sizeUnknown ? 0 : totals.bytesTotal);
    bar.setMaximum(maximum);
    bar.setValue(value);
}

bool OurClient::connectTo(quint16 port, const QString &user, const QString &password, QString *error)
{
    return signInOnly(port, user, password, error) && warmUpStreams(error);
}

bool OurClient::signInOnly(quint16 port, const QString &user, const QString &password, QString *error)
{
    tarnwick::ConnectRequest login;
    login.host = QStringLiteral("127.0.0.1");
    login.port = port;
    login.user = user;
    login.password = password;
    login.knownHostsPath = m_setup.knownHostsPath;
    return signIn(login, error);
}

// As the window signs in: the queue gets the same request, and the host key trusted here.
bool OurClient::signIn(const tarnwick::ConnectRequest &login, QString *error)
{
    bool finished = false;
    QObject context;
    const SshWorker *results = m_connection->worker();
    QObject::connect(results, &SshWorker::hostKeyQuestion, &context, [this](const QString &, const QString &fingerprint) {
        m_queue.trustHostKey(fingerprint);
        m_connection->answerHostKey(true);
    });
    QObject::connect(results, &SshWorker::connected, &context,
                     [&](const QString &, const tarnwick::SignedInServer &server) {
                         m_signedIn = server;
                         finished = true;
                     });
    QObject::connect(results, &SshWorker::connectFailed, &context,
                     [&](const tarnwick::ConnectFailure &failure) {
                         *error = QStringLiteral("connect failed (error %1, code %2)")
                                      .arg(int(failure.error)).arg(failure.code);
                         finished = true;
                     });
    m_queue.setLogin(login);
    m_connection->connectToServer(login);
    if (!runEventLoopUntil([&] { return finished; }, kConnectTimeoutMs))
        *error = QStringLiteral("connect timed out");
    return m_connection->isConnected();
}

// Every stream signs in and opens SFTP now rather than during the timed transfer: a first round
// of one tiny download per stream makes the queue open them all (a stream that signed in first
// may run both, so the round also waits for every sign-in); a second round, queued while all
// are idle, gives each stream one transfer of its own.
bool OurClient::warmUpStreams(QString *error)
{
    const int streams = m_queue.streamCount();
    for (int round = 1; round <= 2; ++round) {
        if (!downloadTinyCopies(streams, error))
            return false;
        if (!runEventLoopUntil([&] { return m_queue.connectedStreams() == streams; }, kConnectTimeoutMs)) {
            *error = QStringLiteral("%1 of %2 streams signed in").arg(m_queue.connectedStreams()).arg(streams);
            return false;
        }
    }
    return true;
}

// `count` downloads of the warm-up file, queued at once; waits for all and removes the copies.
bool OurClient::downloadTinyCopies(int count, QString *error)
{
    int finished = 0;
    QStringList failures;
    QObject context;
    QObject::connect(&m_queue, &TransferQueue::transferFinished, &context, [&](const TransferOutcome &outcome) {
        ++finished;
        if (!outcome.succeeded())
            failures.append(tarnwick::transferErrorText(outcome));
    });
    QStringList copies;
    for (int i = 0; i < count; ++i) {
        TransferRequest request;
        request.direction = TransferRequest::Direction::Download;
        request.remotePath = m_setup.warmUpRemoteFile;
        request.localPath = m_setup.scratchFolder + QStringLiteral("/warm-up-%1.bin").arg(i);
        copies.append(request.localPath);
        m_queue.enqueue(request);
    }
    const bool done = runEventLoopUntil([&] { return finished == count; }, kConnectTimeoutMs);
    for (const QString &copy : copies)
        QFile::remove(copy);
    m_queue.clearFinished();
    if (!done || !failures.isEmpty()) {
        *error = QStringLiteral("the queue's streams did not warm up: ")
                 + (done ? failures.join(QStringLiteral("; ")) : QStringLiteral("timed out"));
        return false;
    }
    return true;
}

TransferRun OurClient::upload(const QString &localPath, const QString &remotePath)
{
    TransferRequest request;
    request.direction = TransferRequest::Direction::Upload;
    request.localPath = localPath;
    request.remotePath = remotePath;
    return timedFile(request);
}

TransferRun OurClient::download(const QString &remotePath, const QString &localPath)
{
    TransferRequest request;
    request.direction = TransferRequest::Direction::Download;
    request.localPath = localPath;
    request.remotePath = remotePath;
    return timedFile(request);
}

// Only the timed transfer is in the queue, so its finished signal is the one that counts.
TransferRun OurClient::timedFile(const TransferRequest &request)
{
    TransferRun result;
    bool finished = false;
    RunMeter meter;
    QObject context;
    QObject::connect(&m_queue, &TransferQueue::transferFinished, &context, [&](const TransferOutcome &outcome) {
        meter.stop(&result);
        result.ok = outcome.succeeded();
        result.error = tarnwick::transferErrorText(outcome);
        finished = true;
    });
    meter.start();
    m_queue.enqueue(request);
    if (!runEventLoopUntil([&] { return finished; }, kTransferTimeoutMs))
        result.error = QStringLiteral("transfer timed out");
    meter.report(&result);
    m_queue.clearFinished();
    return result;
}

TransferRun OurClient::folder(TransferRequest::Direction direction, const QString &source,
                              const QString &destinationFolder)
{
    TransferRun result;
    bool finished = false;
    RunMeter meter;
    QObject context;
    QObject::connect(&m_queue, &TransferQueue::jobFinished, &context, [&](const TransferJobResult &job) {
        meter.stop(&result);
        result.ok = job.succeeded();
        if (!result.ok)
            result.error = jobErrorText(job);
        finished = true;
    });
    TransferJobRequest request;
    request.direction = direction;
    request.sources = {source};
    request.destinationFolder = destinationFolder;
    meter.start();
    m_queue.enqueue(request);
    if (!runEventLoopUntil([&] { return finished; }, kTransferTimeoutMs))
        result.error = QStringLiteral("folder job timed out");
    meter.report(&result);
    m_queue.clearFinished();
    return result;
}

} // namespace bench

#include "ourclient.h"

#include "measure.h"
#include "progressbarrange.h"
#include "usermessages.h"

#include <QElapsedTimer>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kTransferTimeoutMs = 30 * 60 * 1000;
const QByteArray kThreadName = "ssh-connection";  // RemoteConnection names its thread so

} // namespace

using tarnwick::RemoteConnection;
using tarnwick::SshWorker;
using tarnwick::TransferOutcome;
using tarnwick::TransferRequest;

OurClient::OurClient(const QString &knownHostsPath)
    : m_knownHostsPath(knownHostsPath), m_connection(std::make_unique<RemoteConnection>())
{
    // Shown, so that every update repaints as the window's bar does.
    m_bar.show();
}

OurClient::~OurClient() = default;

bool OurClient::connectTo(quint16 port, const QString &user, const QString &password, QString *error)
{
    bool finished = false;
    QObject context;
    const SshWorker *results = m_connection->worker();
    QObject::connect(results, &SshWorker::hostKeyQuestion, &context, [this] { m_connection->answerHostKey(true); });
    QObject::connect(results, &SshWorker::connected, &context, [&] { finished = true; });
    QObject::connect(results, &SshWorker::connectFailed, &context,
                     [&](const tarnwick::ConnectFailure &failure) {
                         *error = QStringLiteral("connect failed (error %1, code %2)")
                                      .arg(int(failure.error)).arg(failure.code);
                         finished = true;
                     });
    tarnwick::ConnectRequest request;
    request.host = QStringLiteral("127.0.0.1");
    request.port = port;
    request.user = user;
    request.password = password;
    request.knownHostsPath = m_knownHostsPath;
    m_connection->connectToServer(request);
    if (!runEventLoopUntil([&] { return finished; }, kConnectTimeoutMs))
        *error = QStringLiteral("connect timed out");
    return m_connection->isConnected();
}

TransferRun OurClient::upload(const QString &localPath, const QString &remotePath)
{
    return run(TransferRequest::Direction::Upload, localPath, remotePath);
}

TransferRun OurClient::download(const QString &remotePath, const QString &localPath)
{
    return run(TransferRequest::Direction::Download, localPath, remotePath);
}

TransferRun OurClient::run(TransferRequest::Direction direction, const QString &localPath, const QString &remotePath)
{
    TransferRun result;
    bool finished = false;
    QElapsedTimer clock;
    EventLoopGapMeter gaps;
    PeakMemory memory;
    double cpuBefore = 0;
    QObject context;
    // The same two calls as MainWindow::onTransferProgress.
    const SshWorker *results = m_connection->worker();
    QObject::connect(results, &SshWorker::transferProgress, &context,
                     [this](const TransferRequest &, qint64 done, qint64 total) {
                         const auto [value, maximum] = tarnwick::progressBarRange(done, total);
                         m_bar.setMaximum(maximum);
                         m_bar.setValue(value);
                     });
    QObject::connect(results, &SshWorker::transferFinished, &context, [&](const TransferOutcome &outcome) {
                         result.seconds = double(clock.nsecsElapsed()) / 1e9;
                         result.connectionThreadCpuSeconds = threadCpuSeconds(kThreadName) - cpuBefore;
                         gaps.stop();
                         memory.stop();
                         result.ok = outcome.succeeded();
                         result.error = tarnwick::transferErrorText(outcome);
                         finished = true;
                     });
    m_bar.reset();
    cpuBefore = threadCpuSeconds(kThreadName);
    memory.start();
    gaps.start();
    clock.start();
    if (direction == TransferRequest::Direction::Upload)
        m_connection->upload(localPath, remotePath);
    else
        m_connection->download(remotePath, localPath);
    if (!runEventLoopUntil([&] { return finished; }, kTransferTimeoutMs))
        result.error = QStringLiteral("transfer timed out");
    result.maxEventLoopGapMs = gaps.maxGapMs();
    result.peakRssMiB = memory.peakMiB();
    result.peakFromHighWaterMark = memory.usesHighWaterMark();
    return result;
}

TransferRun OurClient::folder(TransferRequest::Direction direction, const QString &source,
                              const QString &destinationFolder)
{
    TransferRun result;
    bool finished = false;
    QElapsedTimer clock;
    EventLoopGapMeter gaps;
    PeakMemory memory;
    QObject context;
    // As the window shows a job: bytes on the bar.
    const SshWorker *results = m_connection->worker();
    QObject::connect(results, &SshWorker::jobProgress, &context, [this](const tarnwick::TransferJobProgress &now) {
        const auto [value, maximum] = tarnwick::progressBarRange(now.bytesDone, now.bytesTotal);
        m_bar.setMaximum(maximum);
        m_bar.setValue(value);
    });
    QObject::connect(results, &SshWorker::jobFinished, &context, [&](const tarnwick::TransferJobResult &job) {
        result.seconds = double(clock.nsecsElapsed()) / 1e9;
        gaps.stop();
        memory.stop();
        result.ok = job.succeeded();
        if (!result.ok)
            result.error = QStringLiteral("%1 of %2 files, %3 problems, cancelled %4, connection lost %5")
                               .arg(job.filesDone)
                               .arg(job.filesTotal)
                               .arg(job.problems.size())
                               .arg(job.cancelled)
                               .arg(job.connectionLost);
        finished = true;
    });
    m_bar.reset();
    memory.start();
    gaps.start();
    clock.start();
    m_connection->startJob(direction, {source}, destinationFolder);
    if (!runEventLoopUntil([&] { return finished; }, kTransferTimeoutMs))
        result.error = QStringLiteral("folder job timed out");
    result.maxEventLoopGapMs = gaps.maxGapMs();
    result.peakRssMiB = memory.peakMiB();
    result.peakFromHighWaterMark = memory.usesHighWaterMark();
    return result;
}

} // namespace bench

/*
 * Times how long a folder listing takes over a signed-in connection, first with the link idle and
 * then while a large download runs beside it. A local server fixture supplies the files and the
 * one-time codes, and one sign-in serves both the listings and the second connection that carries
 * the download. Signals from the workers set local flags and counters, and the event loop is run
 * until those change or a timeout passes. The order matters: files first, then sign-in, idle
 * listings, download, and listings again.
 */
#include "browseprobe.h"

#include "measure.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "onetimecodeserverfixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

using tarnwick::RemoteConnection;
using tarnwick::SshWorker;

// Ten minutes, for one listing or for the rest of the download; sign-in and start-up steps use one
// minute instead.
constexpr int kWaitMs = 600000;

bool makeFolder(const QString &folder, int entries)
{
    if (!QDir().mkpath(folder))
        return false;
    // The number is padded to six digits, so 42 becomes entry-000042.txt. The files stay empty,
    // since only their count matters to the listing.
    for (int i = 0; i < entries; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/entry-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    return true;
}

// Signs in with a fresh one-time code whenever the connection asks.
bool connectWithCode(RemoteConnection &connection, OneTimeCodeServerFixture &server, const TestEnvironment &env)
{
    QObject::connect(connection.worker(), &SshWorker::promptQuestion, &connection,
                     [&connection, &server](const tarnwick::PromptRequest &) {
                         tarnwick::PromptAnswer answer;
                         answer.cancelled = false;
                         answer.answers = {server.freshCode()};
                         connection.answerPrompt(answer);
                     });
    bool connected = false;
    bool failed = false;
    QObject::connect(connection.worker(), &SshWorker::connected, &connection, [&connected] { connected = true; });
    QObject::connect(connection.worker(), &SshWorker::connectFailed, &connection, [&failed] { failed = true; });
    tarnwick::ConnectRequest login;
    login.host = server.host();
    login.port = server.port();
    login.user = server.user();
    login.knownHostsPath = env.knownHostsPath();
    connection.connectToServer(login);
    // Waiting on both flags lets a refused sign-in return at once. A timeout leaves connected
    // unset and so also gives false.
    return runEventLoopUntil([&] { return connected || failed; }, 60000) && connected;
}

// One listing to its summary, each batch of rows taken as the window takes it; its seconds, or -1.
double timeListing(RemoteConnection &connection, const QString &folder, int entries)
{
    qsizetype rows = 0;
    quint64 id = 0;
    bool listed = false;
    bool whole = false;
    // Both handlers hang on this local object, so they are disconnected on return. Without it, a
    // later run would still call handlers that refer to dead locals.
    QObject context;
    QObject::connect(connection.worker(), &SshWorker::directoryRows, &context,
                     [&](const tarnwick::RemoteRows &batch) {
                         if (batch.listingId == id)
                             rows += batch.entries.size();
                         // Called for every batch, even one whose id does not match and whose rows
                         // are not counted.
                         connection.rowsShown();
                     });
    QObject::connect(connection.worker(), &SshWorker::directoryListed, &context,
                     [&](const tarnwick::RemoteListing &listing) {
                         if (listing.id != id)
                             return;
                         listed = true;
                         // A listing must report two entries more than the files made, so 1000
                         // files need 1002. The rows received are checked separately against the
                         // same number.
                         whole = listing.incompleteError.isEmpty() && listing.entryCount == entries + 2;
                     });
    QElapsedTimer clock;
    clock.start();
    id = connection.listDirectory(folder);
    if (!runEventLoopUntil([&] { return listed; }, kWaitMs) || !whole || rows != entries + 2)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

// Each failure returns early with error filled in, keeping any timings already taken; ok is set
// only at the very end.
BrowseRun measureBrowseDuringDownload(const TestEnvironment &environment, int entries, qint64 downloadMiB, int runs)
{
    BrowseRun run;
    OneTimeCodeServerFixture server;
    if (!server.start() || !server.appendKnownHostsLineTo(environment.knownHostsPath())) {
        run.error = QStringLiteral("the one-time-code server did not start: ") + server.errorString();
        return run;
    }
    // The same home folder has two names: home() for paths sent over the connection, homeOnDisk()
    // for creating the files directly.
    const QString folder = server.home() + QStringLiteral("/browse");
    QFile large(server.homeOnDisk() + QStringLiteral("/large.bin"));
    // Resizing gives the file its length without writing the data out; 64 MiB becomes 67108864
    // bytes.
    if (!makeFolder(server.homeOnDisk() + QStringLiteral("/browse"), entries) || !large.open(QIODevice::WriteOnly)
        || !large.resize(downloadMiB * 1024 * 1024)) {
        run.error = QStringLiteral("cannot write the server's files");
        return run;
    }
    large.close();

    RemoteConnection connection;
    if (!connectWithCode(connection, server, environment)) {
        run.error = QStringLiteral("the sign-in with a one-time code failed");
        return run;
    }
    for (int i = 0; i < runs; ++i) {
        const double seconds = timeListing(connection, folder, entries);
        if (seconds < 0) {
            run.error = QStringLiteral("an idle listing did not list every entry");
            return run;
        }
        run.idleSeconds.append(seconds);
    }

    // Built on the signed-in connection, so it connects with an empty request and no code. Being
    // declared later, it is also destroyed before the connection it borrows.
    RemoteConnection stream(&connection);
    bool borrowed = false;
    QObject::connect(stream.worker(), &SshWorker::connected, &stream, [&borrowed] { borrowed = true; });
    stream.connectToServer({});
    if (!runEventLoopUntil([&] { return borrowed; }, 60000)) {
        run.error = QStringLiteral("no stream over the signed-in session");
        return run;
    }
    qint64 moved = 0;
    bool finished = false;
    bool arrived = false;
    QObject::connect(stream.worker(), &SshWorker::transferProgress, &stream,
                     [&moved](const tarnwick::TransferRequest &, qint64 done, qint64) { moved = done; });
    QObject::connect(stream.worker(), &SshWorker::transferFinished, &stream,
                     [&](const tarnwick::TransferOutcome &outcome) {
                         finished = true;
                         arrived = outcome.succeeded();
                     });
    QTemporaryDir downloads;
    tarnwick::TransferRequest request;
    request.direction = tarnwick::TransferRequest::Direction::Download;
    request.remotePath = server.home() + QStringLiteral("/large.bin");
    request.localPath = downloads.filePath(QStringLiteral("large.bin"));
    QElapsedTimer downloadClock;
    downloadClock.start();
    stream.transfer(request);
    // The listings must not start before bytes move. A download that has already finished is
    // rejected too, as nothing would be left to compete with them.
    if (!runEventLoopUntil([&] { return moved > 0 || finished; }, 60000) || finished) {
        run.error = QStringLiteral("the download did not get going");
        return run;
    }
    EventLoopGapMeter gaps;
    gaps.start();
    for (int i = 0; i < runs; ++i) {
        const double seconds = timeListing(connection, folder, entries);
        if (seconds < 0) {
            run.error = QStringLiteral("a listing during the download did not list every entry");
            return run;
        }
        run.duringSeconds.append(seconds);
        // Once the download is seen finished after a listing, this stays false for later runs. It
        // does not fail the measurement, so callers must read it beside ok.
        run.downloadStillRan = run.downloadStillRan && !finished;
    }
    gaps.stop();
    run.maxEventLoopGapMs = gaps.maxGapMs();
    // Success needs both the reported outcome and the exact size on disk.
    if (!runEventLoopUntil([&] { return finished; }, kWaitMs) || !arrived
        || QFileInfo(request.localPath).size() != downloadMiB * 1024 * 1024) {
        run.error = QStringLiteral("the download did not arrive whole");
        return run;
    }
    // Counted from just before the transfer request, so it spans all the listings made meanwhile.
    run.downloadSeconds = downloadClock.nsecsElapsed() / 1e9;
    run.ok = true;
    return run;
}

} // namespace bench

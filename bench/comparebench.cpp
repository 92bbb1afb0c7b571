/*
 * Builds a pair of folder trees and times two ways of finding the file that differs between them.
 * writeCompareTree must run first, since both measurements read the folders and the changed path
 * from its CompareTree. Each measurement signs in before its clock starts, so the time it reports
 * leaves the sign-in out. measureOursCompare turns the event loop while signals fill its local
 * variables, and can go on to carry out the resulting plan. measureRsyncCompare runs rsync as a
 * child process over the connection that SshMaster holds open.
 */
#include "comparebench.h"

#include "measure.h"
#include "sshdfixture.h"
#include "testlogin.h"

#include "connection/remoteconnection.h"
#include "queue/transferqueue.h"
#include "sync/comparerun.h"
#include "sync/syncplan.h"
#include "sync/syncrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <utime.h>

namespace bench {

namespace {

constexpr qint64 kTreeTime = 1700000000;
// Applies separately to the comparison, to the upload plan and to rsync, so one run can take
// longer than this in total.
constexpr int kCompareTimeoutMs = 10 * 60 * 1000;
const char kPasswordVariable[] = "TARNWICK_BENCH_PASSWORD";

bool writeSmallFile(const QString &path, const QByteArray &content, qint64 modified)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure, so a truncated file never passes for a finished one.
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    // Set by name after the last write, because writing would move the modification time to the
    // present again.
    const struct utimbuf times{time_t(modified), time_t(modified)};
    return written && ::utime(name.constData(), &times) == 0;
}

} // namespace

bool writeCompareTree(CompareTree *tree, int folders, int files, QString *error)
{
    tree->folders = folders;
    tree->files = files;
    // One top folder for each 20 folders, itself counted among them. For 40 folders that gives
    // d000 and d001, each with s00 to s18 below it: 2 * (1 + 19) = 40.
    const int tops = std::max(1, folders / 20);
    QStringList folderPaths;
    for (int top = 0; top < tops && folderPaths.size() < folders; ++top) {
        const QString topPath = QStringLiteral("d%1").arg(top, 3, 10, QLatin1Char('0'));
        folderPaths.append(topPath);
        for (int sub = 0; folderPaths.size() < folders && sub < folders / tops - 1; ++sub)
            folderPaths.append(topPath + QStringLiteral("/s%1").arg(sub, 2, 10, QLatin1Char('0')));
    }
    for (const QString &root : {tree->local, tree->remote})
        for (const QString &folder : std::as_const(folderPaths))
            if (!QDir().mkpath(root + QLatin1Char('/') + folder)) {
                *error = QStringLiteral("cannot make ") + root + QLatin1Char('/') + folder;
                return false;
            }
    // Files go round the folders in turn. With 40 folders, file 500 lands at index 500 % 40 = 20,
    // which is d001, so its path is d001/f00500.txt.
    for (int i = 0; i < files; ++i) {
        const QString path = folderPaths.at(i % folderPaths.size()) + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        const QByteArray content = QByteArray("file ") + QByteArray::number(i) + '\n';
        for (const QString &root : {tree->local, tree->remote})
            if (!writeSmallFile(root + QLatin1Char('/') + path, content, kTreeTime)) {
                *error = QStringLiteral("cannot write ") + root + QLatin1Char('/') + path;
                return false;
            }
        // The middle file is the one to change, so there must be at least one file. Its local copy
        // is rewritten below, after both sides were written alike, which leaves the remote copy
        // with the old bytes and time.
        if (i == files / 2)
            tree->changed = path;
    }
    // Changed here since: other bytes, a later time.
    if (!writeSmallFile(tree->local + QLatin1Char('/') + tree->changed, "changed here, later\n", kTreeTime + 600)) {
        *error = QStringLiteral("cannot change ") + tree->changed;
        return false;
    }
    return true;
}

OursCompareRun measureOursCompare(const SshdFixture &sshd, quint16 port, const QString &knownHostsPath,
                                  const CompareTree &tree, bool synchronize)
{
    using namespace tarnwick;
    OursCompareRun result;
    tarnwick::ConnectRequest login = passwordLoginTo(sshd, knownHostsPath);
    // The port given by the caller replaces the fixture's own, so the connection can go through a
    // relay in front of the server.
    login.port = port;
    RemoteConnection connection;
    bool connected = false;
    QObject::connect(&connection, &RemoteConnection::connected, [&connected] { connected = true; });
    connection.connectToServer(login);
    if (!runEventLoopUntil([&] { return connected; }, 60000)) {
        result.error = QStringLiteral("the connection did not sign in");
        return result;
    }
    CompareRun compare(&connection);
    std::optional<Comparison> comparison;
    QString failure;
    QObject::connect(&compare, &CompareRun::finished, [&](const Comparison &done) { comparison = done; });
    QObject::connect(&compare, &CompareRun::failed, [&](const QString &why) { failure = why; });
    EventLoopGapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    compare.start(tree.local, tree.remote, SameBy::SizeAndTime);
    // Either signal ends the wait. An empty comparison afterwards means failure or timeout, and
    // the failure text tells which of the two it was.
    if (!runEventLoopUntil([&] { return comparison.has_value() || !failure.isEmpty(); }, kCompareTimeoutMs)
        || !comparison) {
        result.error = failure.isEmpty() ? QStringLiteral("no comparison in time") : failure;
        return result;
    }
    result.seconds = clock.nsecsElapsed() / 1e9;
    gaps.stop();
    result.maxEventLoopGapMs = gaps.maxGapMs();
    for (const ComparedEntry &entry : comparison->entries)
        result.differences += entry.state == CompareState::Same ? 0 : 1;
    // Planned after the clock was read, so the planning is not part of the measured time.
    const SyncPlan plan = makeSyncPlan(*comparison, SyncMode::UploadNewerAndMissing);
    result.plannedCopies = plan.count(SyncAction::Kind::Upload);
    // The comparison alone counts as a success here; the synchronizing steps below take it back if
    // they fail.
    result.ok = true;
    if (!synchronize)
        return result;
    // The queue gets the same login, port included, so its transfers take the same route. It is
    // declared before the run that holds a pointer to it and therefore outlives it.
    TransferQueue queue;
    queue.setLogin(login);
    SyncRun run(&connection, &queue);
    std::optional<SyncReport> report;
    QObject::connect(&run, &SyncRun::finished, [&](const SyncReport &done) { report = done; });
    run.start(plan);
    if (!runEventLoopUntil([&] { return report.has_value(); }, kCompareTimeoutMs) || !report->failed.isEmpty()) {
        result.ok = false;
        result.error = QStringLiteral("the upload plan did not run through");
        return result;
    }
    result.moved = int(report->done.size());
    QFile arrived(tree.remote + QLatin1Char('/') + tree.changed);
    QFile sent(tree.local + QLatin1Char('/') + tree.changed);
    // Both copies are opened as local files, so the server must share this machine's file system.
    // Comparing the bytes catches a transfer that was reported as done but left other content.
    if (!arrived.open(QIODevice::ReadOnly) || !sent.open(QIODevice::ReadOnly) || arrived.readAll() != sent.readAll()) {
        result.ok = false;
        result.error = QStringLiteral("the changed file did not arrive intact");
    }
    return result;
}

bool rsyncAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty();
}

namespace {

// An ssh master connection signed in once; rsync's ssh rides on it, so rsync's time holds no sign-in.
class SshMaster
{
public:
    // Prepares what ssh needs to get its password without a terminal. The script holds only the
    // name of the variable and prints its value, which environment() supplies. ssh executes the
    // script itself, hence the execute permission.
    SshMaster(const QString &workDir, const QString &password) : m_workDir(workDir), m_password(password)
    {
        QDir().mkpath(m_workDir + QStringLiteral("/home"));
        QFile script(m_workDir + QStringLiteral("/askpass.sh"));
        if (script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            script.write(QByteArray("#!/bin/sh\nprintf '%s\\n' \"$") + kPasswordVariable + "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Ends the master and waits for it, as a QProcess should not be destroyed while its program
    // runs.
    ~SshMaster()
    {
        if (m_master) {
            m_master->kill();
            m_master->waitForFinished(5000);
        }
    }

    // Used for the master and for rsync, whose ssh inherits it. With "force", ssh asks the script
    // even when a terminal is present; without the agent's socket it cannot reach the user's keys.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_workDir + QStringLiteral("/home"));
        environment.insert(QStringLiteral("SSH_ASKPASS"), m_workDir + QStringLiteral("/askpass.sh"));
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        environment.insert(QString::fromLatin1(kPasswordVariable), m_password);
        environment.remove(QStringLiteral("SSH_AUTH_SOCK"));
        return environment;
    }
    // Shared by the master and rsync's ssh: the same ControlPath is how the second finds the
    // first. The user's ssh configuration is left out, and a wrong password fails after one
    // prompt. ssh keeps the first value it gets for an option, so the caller's options, which come
    // last, add to these but do not replace them.
    QStringList sshArguments(quint16 port, const QStringList &options) const
    {
        return QStringList{"-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                           "-o", "UserKnownHostsFile=" + m_workDir + "/known_hosts",
                           "-o", "GlobalKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no",
                           "-o", "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1",
                           "-o", "ControlPath=" + socket(), "-p", QString::number(port)}
               + options;
    }
    bool start(quint16 port, const QString &user, const QStringList &options, QString *error)
    {
        m_master = std::make_unique<QProcess>();
        m_master->setProcessEnvironment(environment());
        // Runs in the child before ssh starts: the kernel then kills ssh if the benchmark dies
        // without reaching the destructor.
        m_master->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_master->start(QStringLiteral("ssh"), sshArguments(port, options) + QStringList{"-M", "-N", user + "@127.0.0.1"});
        // ssh creates the control socket only once it has signed in, so the file's appearance is
        // the sign of success. The wait also ends when ssh exits early, and the second look at the
        // file tells the two apart.
        const bool up = runEventLoopUntil([&] { return QFile::exists(socket()) || m_master->state() == QProcess::NotRunning; }, 60000)
                        && QFile::exists(socket());
        if (!up)
            *error = QStringLiteral("ssh's master connection did not sign in: ") + QString::fromLocal8Bit(m_master->readAllStandardError());
        return up;
    }
    QString socket() const { return m_workDir + QStringLiteral("/master.sock"); }

private:
    QString m_workDir;
    QString m_password;
    std::unique_ptr<QProcess> m_master;
};

} // namespace

RsyncCompareRun measureRsyncCompare(const SshdFixture &sshd, quint16 port, const QString &workDir,
                                    const QStringList &sshOptions, const CompareTree &tree)
{
    RsyncCompareRun result;
    // Must stay alive until rsync has finished, since rsync's ssh uses its socket.
    SshMaster master(workDir, sshd.password());
    if (!master.start(port, sshd.user(), sshOptions, &result.error))
        return result;
    QStringList ssh{QStringLiteral("ssh")};
    // rsync splits its -e text at spaces but respects quotes, so an argument such as
    // UserKnownHostsFile=/tmp/my dir/known_hosts has to be quoted to stay whole.
    for (const QString &argument : master.sshArguments(port, sshOptions))
        ssh.append(argument.contains(QLatin1Char(' ')) ? QLatin1Char('\'') + argument + QLatin1Char('\'') : argument);
    QProcess rsync;
    rsync.setProcessEnvironment(master.environment());
    rsync.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QElapsedTimer clock;
    clock.start();
    // With -t, the remote times matter to rsync's check by size and time. The slash after the
    // local folder makes rsync compare its contents, not a folder of that name inside the remote
    // one.
    rsync.start(QStringLiteral("rsync"),
                {"--dry-run", "-r", "-t", "--itemize-changes", "-e", ssh.join(QLatin1Char(' ')), tree.local + QLatin1Char('/'),
                 sshd.user() + "@127.0.0.1:" + tree.remote + QLatin1Char('/')});
    if (!rsync.waitForFinished(kCompareTimeoutMs) || rsync.exitStatus() != QProcess::NormalExit || rsync.exitCode() != 0) {
        result.error = QStringLiteral("rsync failed: ") + QString::fromLocal8Bit(rsync.readAllStandardError());
        return result;
    }
    // Includes starting rsync and its ssh, unlike the time of our own comparison, which runs
    // inside this process.
    result.seconds = clock.nsecsElapsed() / 1e9;
    // A line for a file to send looks like "<f.st...... d001/f00500.txt". Cutting after the first
    // space leaves the path, even if the path has spaces of its own. Lines for folders do not
    // match and are skipped.
    for (const QByteArray &line : rsync.readAllStandardOutput().split('\n'))
        if (line.startsWith("<f") || line.startsWith(">f"))
            result.files.append(QString::fromUtf8(line.mid(line.indexOf(' ') + 1)));
    result.ok = true;
    return result;
}

} // namespace bench

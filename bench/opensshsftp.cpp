/*
 * Times file transfers and listings made by the system's sftp client, kept running as one child
 * process against a server on this machine. Each command is followed by "pwd", whose answer in the
 * output marks the command's end. readOutput() counts and timestamps these answers, while
 * timeCommand() waits for the count to rise and takes the difference. start() must succeed before
 * any command, and commands run one at a time.
 */
#include "opensshsftp.h"

#include "measure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>

#include <signal.h>
#include <sys/prctl.h>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kTransferTimeoutMs = 30 * 60 * 1000;
const QByteArray kPwdAnswer = "Remote working directory:";
const char kPasswordVariable[] = "TARNWICK_BENCH_PASSWORD";

// Quoted for sftp's command line, which splits on blanks and understands double quotes.
QByteArray quoted(const QString &path)
{
    QByteArray bytes = path.toUtf8();
    // Backslashes are doubled first; in the other order, those added before the quotes would be
    // doubled too. The name a"b becomes "a\"b".
    bytes.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + bytes + '"';
}

} // namespace

OpenSshSftp::OpenSshSftp(const QString &workDir, const QString &password)
    : m_workDir(workDir), m_password(password)
{
    QDir().mkpath(m_workDir + "/home");
    // The script reads the password from its environment, so it is never written to a file.
    QFile script(m_workDir + "/askpass.sh");
    if (script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        script.write(QByteArray("#!/bin/sh\nprintf '%s\\n' \"$") + kPasswordVariable + "\"\n");
        script.close();
    }
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

OpenSshSftp::~OpenSshSftp()
{
    quit();
}

// GCM and ChaCha20 ciphers authenticate the data themselves, so a MAC choice would have no effect
// and is left out. aes256-ctr with hmac-sha2-256 gives "-c aes256-ctr -o MACs=hmac-sha2-256".
QStringList OpenSshSftp::cryptoOptions(const QString &cipher, const QString &mac)
{
    QStringList options{QStringLiteral("-c"), cipher};
    const bool authenticatesItself = cipher.contains(QLatin1String("gcm")) || cipher.startsWith(QLatin1String("chacha20"));
    if (!authenticatesItself && !mac.isEmpty())
        options << QStringLiteral("-o") << QStringLiteral("MACs=") + mac;
    return options;
}

bool OpenSshSftp::start(quint16 port, const QString &user, const QStringList &extraOptions, QString *error)
{
    quit();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", m_workDir + "/home");
    environment.insert("SSH_ASKPASS", m_workDir + "/askpass.sh");
    // Makes ssh ask the script for the password even when a terminal is available.
    environment.insert("SSH_ASKPASS_REQUIRE", "force");
    environment.insert(kPasswordVariable, m_password);
    // Without the socket, ssh can't reach a running key agent.
    environment.remove("SSH_AUTH_SOCK");

    // -F /dev/null: OpenSSH's built-in defaults, not the machine's ssh_config.
    QStringList arguments{"-F", "/dev/null",
                          "-o", "StrictHostKeyChecking=no",
                          "-o", "UserKnownHostsFile=" + m_workDir + "/known_hosts",
                          "-o", "GlobalKnownHostsFile=/dev/null",
                          "-o", "BatchMode=no",
                          "-o", "PubkeyAuthentication=no",
                          "-o", "PreferredAuthentications=password",
                          "-o", "NumberOfPasswordPrompts=1",
                          "-P", QString::number(port)};
    // Options must precede the destination. ssh keeps the first value it gets for a setting, so
    // extraOptions can add to those above but not replace them.
    arguments += extraOptions;
    arguments += user + "@127.0.0.1";

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child before sftp is executed: the kernel then kills sftp if the thread that
    // started it dies, so no client is left behind.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_output.clear();
    m_linesBeforeAnswer = 0;
    // An answer count left from an earlier session would satisfy the wait for the first answer at
    // once.
    m_answers = 0;
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [this] { readOutput(); });
    m_clock.start();
    m_process->start(QStringLiteral("/usr/bin/sftp"), arguments);
    if (!m_process->waitForStarted()) {
        *error = failureText(QStringLiteral("sftp did not start"));
        return false;
    }
    // sftp answers this only once it is connected, so the first answer proves that signing in
    // worked.
    m_process->write("pwd\n");
    if (!waitForAnswers(1, kConnectTimeoutMs)) {
        *error = failureText(QStringLiteral("sftp did not sign in"));
        return false;
    }
    return true;
}

bool OpenSshSftp::put(const QString &localPath, const QString &remotePath, double *seconds, QString *error)
{
    return timeCommand("put " + quoted(localPath) + ' ' + quoted(remotePath), seconds, error);
}

bool OpenSshSftp::get(const QString &remotePath, const QString &localPath, double *seconds, QString *error)
{
    return timeCommand("get " + quoted(remotePath) + ' ' + quoted(localPath), seconds, error);
}

bool OpenSshSftp::putFolder(const QString &localPath, const QString &remotePath, double *seconds, QString *error)
{
    return timeCommand("put -r " + quoted(localPath) + ' ' + quoted(remotePath), seconds, error);
}

bool OpenSshSftp::getFolder(const QString &remotePath, const QString &localPath, double *seconds, QString *error)
{
    return timeCommand("get -r " + quoted(remotePath) + ' ' + quoted(localPath), seconds, error);
}

// lines is set only on success. It holds the newlines seen since the previous answer's marker, so
// the end of that answer's own line counts as well.
bool OpenSshSftp::list(const QString &remotePath, double *seconds, qsizetype *lines, QString *error)
{
    if (!timeCommand("ls -1 " + quoted(remotePath), seconds, error))
        return false;
    *lines = m_linesBeforeAnswer;
    return true;
}

// Only what came after the latest answer is kept and searched: a listing of many thousand
// names would otherwise be searched again from its start on every read.
void OpenSshSftp::readOutput()
{
    // A marker can be split between two reads, so the search steps back by its length: with 1000
    // bytes kept, it starts at 975.
    const qsizetype searched = std::max<qsizetype>(0, m_output.size() - kPwdAnswer.size());
    m_output += m_process->readAllStandardOutput();
    qsizetype answerAt = m_output.indexOf(kPwdAnswer, searched);
    while (answerAt >= 0) {
        // Stamped as the output is read, so the polling interval of the waiting loop doesn't add
        // to the measured time.
        m_lastAnswerNs = m_clock.nsecsElapsed();
        ++m_answers;
        m_linesBeforeAnswer = m_output.left(answerAt).count('\n');
        m_output.remove(0, answerAt + kPwdAnswer.size());
        // One read can bring several answers; what remains after the removal is searched from its
        // start.
        answerAt = m_output.indexOf(kPwdAnswer);
    }
}

// sftp starts one child, the ssh that carries its channel; it is alive until sftp quits.
double OpenSshSftp::sshCpuSeconds() const
{
    // Stays -1 unless at least one child's CPU time could be read, which keeps "unknown" apart
    // from a true zero.
    double seconds = -1;
    for (const qint64 child : childProcesses(m_process->processId())) {
        const double used = processCpuSeconds(child);
        if (used >= 0)
            seconds = std::max(seconds, 0.0) + used;
    }
    return seconds;
}

bool OpenSshSftp::timeCommand(const QByteArray &command, double *seconds, QString *error)
{
    const int expected = m_answers + 1;
    // Read before the clock, so that looking through /proc isn't part of the timed span.
    const double cpuBefore = sshCpuSeconds();
    const qint64 startNs = m_clock.nsecsElapsed();
    m_process->write(command + "\npwd\n");
    if (!waitForAnswers(expected, kTransferTimeoutMs)) {
        *error = failureText(QStringLiteral("sftp did not finish: ") + QString::fromUtf8(command));
        return false;
    }
    *seconds = double(m_lastAnswerNs - startNs) / 1e9;
    const double cpuAfter = sshCpuSeconds();
    // Readings of 1.20 and 1.75 s give 0.55 s for this command; if either is unknown, so is the
    // result.
    m_lastSshCpuSeconds = cpuBefore >= 0 && cpuAfter >= 0 ? cpuAfter - cpuBefore : -1;
    return true;
}

// An sftp that exits ends the wait early instead of using up the timeout. The count is then
// checked again, since the loop may have ended for that reason.
bool OpenSshSftp::waitForAnswers(int count, int timeoutMs)
{
    return runEventLoopUntil(
               [&] { return m_answers >= count || m_process->state() == QProcess::NotRunning; }, timeoutMs)
           && m_answers >= count;
}

// Does nothing if no process exists, so start() and the destructor can call it regardless. sftp
// gets "bye" and the end of its input, then 10 seconds to leave before it is killed; it is waited
// for in either case before the object is released.
void OpenSshSftp::quit()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->write("bye\n");
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    m_process.reset();
}

QString OpenSshSftp::failureText(const QString &what) const
{
    // Reading empties the error buffer, so each message is reported once.
    const QByteArray errors = m_process ? m_process->readAllStandardError() : QByteArray();
    return what + QStringLiteral(": ") + QString::fromUtf8(errors.trimmed());
}

} // namespace bench

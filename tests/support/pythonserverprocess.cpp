/*
 * Starts a Python script as a child process and blocks until its first output line names the port,
 * or until it exits or the time runs out. On each of these failures the process is gone before
 * start() returns, and *error carries what the script wrote to its standard error. That text is
 * read from a file, so errors() still works after stop(). The static helpers need no running
 * server.
 */
#include "pythonserverprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char pythonProgram[] = "/usr/bin/python3";
const int startupTimeoutMs = 20000;
const int stopTimeoutMs = 5000;

} // namespace

// Defined here because the header only declares QProcess, and the unique_ptr needs the full type
// to delete it.
PythonServerProcess::PythonServerProcess() = default;

PythonServerProcess::~PythonServerProcess()
{
    stop();
}

bool PythonServerProcess::start(const QString &script, const QStringList &arguments,
                                const QProcessEnvironment &environment, const QString &errorsPath, QString *error)
{
    stop();
    m_port = 0;
    m_errorsPath = errorsPath;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setStandardErrorFile(errorsPath);
    const pid_t testProcess = ::getpid();
    // Runs in the child between fork and exec. Linux ties the death signal to the thread that
    // forked, so start() must be called on a thread that outlives the need for the server.
    m_process->setChildProcessModifier([testProcess] {
        // As SshdFixture does: the server must not outlive a test that crashes or is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test died before prctl() took effect no signal would come, but the parent has
        // changed by then.
        if (::getppid() != testProcess)
            ::_exit(1);
    });
    // -I: no PYTHON* variables, no user site folder; only Debian's own modules.
    m_process->start(pythonProgram, QStringList{"-I", script} + arguments);
    if (!m_process->waitForStarted()) {
        *error = QString("cannot run %1: %2").arg(pythonProgram, m_process->errorString());
        m_process.reset();
        return false;
    }
    return waitUntilReady(error);
}

// The script prints "READY <port>" once it accepts connections, and nothing else.
bool PythonServerProcess::waitUntilReady(QString *error)
{
    QDeadlineTimer deadline(startupTimeoutMs);
    QByteArray output;
    while (!deadline.hasExpired()) {
        if (m_process->canReadLine() || m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            output += m_process->readAll();
            const int end = output.indexOf('\n');
            // The line can arrive in pieces: "READY 400" followed by "22\n" must not be read as
            // port 400.
            if (end < 0)
                continue;
            const QByteArray line = output.left(end).trimmed();
            bool ok = false;
            // "READY 40022" gives 40022. Any other wording leaves ok false and is refused below.
            const uint port = line.startsWith("READY ") ? line.mid(6).toUInt(&ok) : 0;
            if (!ok || port == 0 || port > 65535) {
                // Stopped before errors() is read, so the message holds all the script wrote.
                stop();
                *error = "the server said " + QString::fromUtf8(line) + " instead of READY <port>\n"
                         + QString::fromUtf8(errors());
                return false;
            }
            m_port = quint16(port);
            return true;
        }
        if (m_process->state() == QProcess::NotRunning) {
            m_process.reset();
            *error = "the server stopped at start-up:\n" + QString::fromUtf8(errors());
            return false;
        }
    }
    stop();
    *error = "the server did not say READY within 20 s:\n" + QString::fromUtf8(errors());
    return false;
}

void PythonServerProcess::stop()
{
    // Makes stop() harmless before the first start and when called twice. m_port keeps its old
    // value until the next start().
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(stopTimeoutMs);
    m_process.reset();
}

bool PythonServerProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 PythonServerProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QByteArray PythonServerProcess::errors() const
{
    return readFile(m_errorsPath);
}

QByteArray PythonServerProcess::knownHostsLine(const QString &path) const
{
    const QByteArray line = readFile(path).split('\n').value(0).trimmed();
    const bool forOurPort = line.startsWith("[127.0.0.1]:" + QByteArray::number(m_port) + " ssh-ed25519 ");
    return forOurPort ? line : QByteArray();
}

QString PythonServerProcess::randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (char &byte : data)
        byte = char(QRandomGenerator::global()->bounded(256));
    // Two digits per byte, so 4 bytes give 8 characters.
    return QString::fromLatin1(data.toHex());
}

QByteArray PythonServerProcess::readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PythonServerProcess::appendKnownHostsLine(const QByteArray &line, const QString &knownHostsPath)
{
    // An empty line means no host key was found, so nothing is created or written.
    if (line.isEmpty() || !QDir().mkpath(QFileInfo(knownHostsPath).absolutePath()))
        return false;
    QFile file(knownHostsPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    QByteArray text = line + '\n';
    if (file.size() > 0) {
        file.seek(file.size() - 1);
        // A last line without a newline would run into the new one, so "old" becomes "old\nnew\n".
        // The seek affects only this read; append mode writes at the end anyway.
        if (file.read(1) != "\n")
            text.prepend('\n');
    }
    return file.write(text) == text.size();
}

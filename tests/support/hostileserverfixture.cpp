/*
 * Runs the Python server script as a child process and reduces its start-up to true, or false with
 * a reason. start() ends any earlier server, hands the script new credentials, learns the port
 * from its standard output and then reads the known_hosts line from a file the script writes. Log,
 * error output and that line share one temporary folder that lasts as long as the fixture, so they
 * can still be read after stop().
 */
#include "hostileserverfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char pythonProgram[] = "/usr/bin/python3";
const char passwordVariable[] = "HOSTILE_SERVER_PASSWORD";
// Limits only the wait for the READY line. The failure text in waitUntilReady() spells out the 20
// s, so change both together.
const int startupTimeoutMs = 20000;
const int stopTimeoutMs = 5000;

// Each byte becomes two hex digits: 4 bytes give the 8 characters of the user name's suffix, 16
// bytes a password of 32.
QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (char &byte : data)
        byte = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(data.toHex());
}

// A file that can't be opened and an empty one both give an empty array, so callers can't tell
// them apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

HostileServerFixture::HostileServerFixture()
    : m_dir(QDir::tempPath() + "/tarnwick-hostile-XXXXXX")
{
}

HostileServerFixture::~HostileServerFixture()
{
    stop();
}

bool HostileServerFixture::start(const Options &options)
{
    stop();
    m_port = 0;
    m_knownHostsLine.clear();
    if (!m_dir.isValid())
        return fail("cannot create a temporary folder: " + m_dir.errorString());
    m_user = "hostile-" + randomHex(4);
    m_password = randomHex(16);
    const QString knownHostsLinePath = m_dir.filePath("known_hosts_line");
    // The folder is shared by all starts of this fixture. Without the removal, a line or log left
    // by an earlier server could be taken for this one's.
    QFile::remove(knownHostsLinePath);
    QFile::remove(logPath());

    // -I: no PYTHON* variables, no user site folder; only Debian's own modules.
    QStringList arguments{"-I", scriptPath(), "0", "--user", m_user,
                          "--known-hosts-line", knownHostsLinePath, "--log", logPath(),
                          "--entries", QString::number(options.entryCount),
                          "--bound", QString::number(options.boundSeconds)};
    // Zero still turns the flood on; only a negative count, the default, leaves both options out.
    if (options.bannerFloodBytes >= 0)
        arguments += {"--banner-flood", QString::number(options.bannerFloodBytes), "--flood-pause-ms",
                      QString::number(options.floodPauseMs)};

    // The password travels in the environment, so no process list shows it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(passwordVariable, m_password);

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setStandardErrorFile(m_dir.filePath("server-errors.txt"));
    const pid_t testProcess = ::getpid();
    m_process->setChildProcessModifier([testProcess] {
        // As SshdFixture does: the server must not outlive a test that crashes or is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If the test process ended
        // between the fork and that call, the child already has another parent, and this
        // comparison makes it exit.
        if (::getppid() != testProcess)
            ::_exit(1);
    });
    m_process->start(pythonProgram, arguments);
    if (!m_process->waitForStarted()) {
        // Copied out first, because the reset destroys the process object that holds the error.
        const QString reason = m_process->errorString();
        m_process.reset();
        return fail(QString("cannot run %1: %2").arg(pythonProgram, reason));
    }
    if (!waitUntilReady())
        return false;
    const QList<QByteArray> lines = readFile(knownHostsLinePath).split('\n');
    m_knownHostsLine = lines.value(0).trimmed();
    if (!m_knownHostsLine.startsWith("[127.0.0.1]:" + QByteArray::number(m_port) + " ssh-ed25519 ")) {
        stop();
        return fail("the server wrote no known_hosts line for its port");
    }
    return true;
}

// The script prints "READY <port>" once it accepts connections, and nothing else.
bool HostileServerFixture::waitUntilReady()
{
    QDeadlineTimer deadline(startupTimeoutMs);
    QByteArray output;
    while (!deadline.hasExpired()) {
        // Buffered output is tried first, as waitForReadyRead waits for new data only. The minimum
        // of 1 ms keeps the timeout positive if the deadline passes after the loop's check.
        if (m_process->canReadLine() || m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            output += m_process->readAll();
            // Output may arrive in pieces: "READY 40" followed by "123" and a newline is joined
            // here before it is parsed.
            const int end = output.indexOf('\n');
            if (end < 0)
                continue;
            const QByteArray line = output.left(end).trimmed();
            bool ok = false;
            // For "READY 40123", mid(6) leaves "40123". The range check must come before the cast
            // to quint16, which would turn 65537 into 1.
            const uint port = line.startsWith("READY ") ? line.mid(6).toUInt(&ok) : 0;
            if (!ok || port == 0 || port > 65535) {
                stop();
                return fail("the server said " + QString::fromUtf8(line) + " instead of READY <port>\n"
                            + QString::fromUtf8(serverErrors()));
            }
            m_port = quint16(port);
            return true;
        }
        // Checked only after a wait that brought no output, so a script that prints a line and
        // exits at once still has that line judged first.
        if (m_process->state() == QProcess::NotRunning) {
            m_process.reset();
            return fail("the server stopped at start-up:\n" + QString::fromUtf8(serverErrors()));
        }
    }
    stop();
    return fail("the server did not say READY within 20 s:\n" + QString::fromUtf8(serverErrors()));
}

// Does nothing without a process, so start(), the failure paths and the destructor can call it in
// any state. The wait after the kill lets the child be reaped before its object is destroyed.
void HostileServerFixture::stop()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(stopTimeoutMs);
    m_process.reset();
}

bool HostileServerFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool HostileServerFixture::appendKnownHostsLineTo(const QString &knownHostsPath) const
{
    // The line is empty until a start has read it, so nothing is written before then.
    if (m_knownHostsLine.isEmpty() || !QDir().mkpath(QFileInfo(knownHostsPath).absolutePath()))
        return false;
    QFile file(knownHostsPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    QByteArray text = m_knownHostsLine + '\n';
    // If the file's last line has no newline, the new entry would be glued to it, so one is put in
    // front. Reading that last byte also leaves the position at the end again.
    if (file.size() > 0) {
        file.seek(file.size() - 1);
        if (file.read(1) != "\n")
            text.prepend('\n');
    }
    return file.write(text) == text.size();
}

QString HostileServerFixture::logPath() const
{
    return m_dir.filePath("server.log");
}

QByteArray HostileServerFixture::log() const
{
    return readFile(logPath());
}

QByteArray HostileServerFixture::serverErrors() const
{
    return readFile(m_dir.filePath("server-errors.txt"));
}

QByteArray HostileServerFixture::patternContent(qint64 offset, qint64 length)
{
    QByteArray content(int(length), Qt::Uninitialized);
    // The value depends on the absolute offset, so any slice can be computed alone: offset 250
    // gives 1753 & 0xFF = 217, and offset 251 starts over at 3. Since 251 shares no factor with
    // powers of two, a block shifted by such a size doesn't match.
    for (qint64 i = 0; i < length; ++i)
        content[int(i)] = char((((offset + i) % 251) * 7 + 3) & 0xFF);
    return content;
}

QString HostileServerFixture::scriptPath()
{
    return QStringLiteral(TARNWICK_HOSTILE_SERVER_SCRIPT);
}

// Returns false so that callers can record the reason and leave in one statement.
bool HostileServerFixture::fail(const QString &message)
{
    m_error = message;
    return false;
}

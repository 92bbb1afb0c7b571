#include "onetimecodeserverfixture.h"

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

QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (char &byte : data)
        byte = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(data.toHex());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

OneTimeCodeServerFixture::OneTimeCodeServerFixture()
    : m_dir(QDir::tempPath() + "/tarnwick-onetimecode-XXXXXX")
{
}

OneTimeCodeServerFixture::~OneTimeCodeServerFixture()
{
    stop();
}

bool OneTimeCodeServerFixture::start(const Options &options)
{
    stop();
    m_port = 0;
    if (!m_dir.isValid())
        return fail("cannot create a temporary folder: " + m_dir.errorString());
    if (!QDir().mkpath(homeOnDisk()))
        return fail("cannot create " + homeOnDisk());
    m_user = "code-" + randomHex(4);
    const QString knownHostsLinePath = m_dir.filePath("known_hosts_line");
    for (const QString &name : {QStringLiteral("known_hosts_line"), QStringLiteral("server.log"),
                                QStringLiteral("codes.txt")})
        QFile::remove(m_dir.filePath(name));

    // -I: no PYTHON* variables, no user site folder; only Debian's own modules.
    const QStringList arguments{"-I", QStringLiteral(TARNWICK_ONE_TIME_CODE_SERVER_SCRIPT), "0",
                                "--user", m_user, "--root", root(),
                                "--codes", m_dir.filePath("codes.txt"), "--log", m_dir.filePath("server.log"),
                                "--known-hosts-line", knownHostsLinePath,
                                "--max-sessions", QString::number(options.maxSessions)};
    m_process = std::make_unique<QProcess>();
    m_process->setStandardErrorFile(m_dir.filePath("server-errors.txt"));
    const pid_t testProcess = ::getpid();
    m_process->setChildProcessModifier([testProcess] {
        // As SshdFixture does: the server must not outlive a test that crashes or is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != testProcess)
            ::_exit(1);
    });
    m_process->start(pythonProgram, arguments);
    if (!m_process->waitForStarted()) {
        const QString reason = m_process->errorString();
        m_process.reset();
        return fail(QString("cannot run %1: %2").arg(pythonProgram, reason));
    }
    if (!waitUntilReady())
        return false;
    m_knownHostsLine = readFile(knownHostsLinePath).split('\n').value(0).trimmed();
    if (!m_knownHostsLine.startsWith("[127.0.0.1]:" + QByteArray::number(m_port) + " ssh-ed25519 ")) {
        stop();
        return fail("the server wrote no known_hosts line for its port");
    }
    return true;
}

// The script prints "READY <port>" once it accepts connections, and nothing else.
bool OneTimeCodeServerFixture::waitUntilReady()
{
    QDeadlineTimer deadline(startupTimeoutMs);
    QByteArray output;
    while (!deadline.hasExpired()) {
        if (m_process->canReadLine() || m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            output += m_process->readAll();
            const int end = output.indexOf('\n');
            if (end < 0)
                continue;
            const QByteArray line = output.left(end).trimmed();
            bool ok = false;
            const uint port = line.startsWith("READY ") ? line.mid(6).toUInt(&ok) : 0;
            if (!ok || port == 0 || port > 65535) {
                stop();
                return fail("the server said " + QString::fromUtf8(line) + " instead of READY <port>\n"
                            + QString::fromUtf8(serverErrors()));
            }
            m_port = quint16(port);
            return true;
        }
        if (m_process->state() == QProcess::NotRunning) {
            m_process.reset();
            return fail("the server stopped at start-up:\n" + QString::fromUtf8(serverErrors()));
        }
    }
    stop();
    return fail("the server did not say READY within 20 s:\n" + QString::fromUtf8(serverErrors()));
}

void OneTimeCodeServerFixture::stop()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(stopTimeoutMs);
    m_process.reset();
}

QString OneTimeCodeServerFixture::freshCode()
{
    const QString code = randomHex(6);
    QFile codes(m_dir.filePath("codes.txt"));
    if (codes.open(QIODevice::WriteOnly | QIODevice::Append))
        codes.write(code.toLatin1() + '\n');
    return code;
}

bool OneTimeCodeServerFixture::appendKnownHostsLineTo(const QString &knownHostsPath) const
{
    if (m_knownHostsLine.isEmpty() || !QDir().mkpath(QFileInfo(knownHostsPath).absolutePath()))
        return false;
    QFile file(knownHostsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray text = m_knownHostsLine + '\n';
    return file.write(text) == text.size();
}

void OneTimeCodeServerFixture::dropConnections()
{
    if (m_process)
        ::kill(pid_t(m_process->processId()), SIGUSR1);
}

QStringList OneTimeCodeServerFixture::logLines() const
{
    return QString::fromUtf8(readFile(m_dir.filePath("server.log"))).split('\n', Qt::SkipEmptyParts);
}

int OneTimeCodeServerFixture::countLines(const QString &line) const
{
    return int(logLines().count(line));
}

int OneTimeCodeServerFixture::sessionsRefused() const
{
    const QStringList lines = logLines();
    return int(std::count_if(lines.begin(), lines.end(),
                             [](const QString &line) { return line.startsWith("session refused"); }));
}

QByteArray OneTimeCodeServerFixture::serverErrors() const
{
    return readFile(m_dir.filePath("server-errors.txt"));
}

bool OneTimeCodeServerFixture::fail(const QString &message)
{
    m_error = message;
    return false;
}

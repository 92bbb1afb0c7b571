/*
 * Turns a set of options into the command line of a Python server script, runs it as a child
 * process and keeps what a client needs to sign in. start() makes up the user and password itself,
 * then takes the port and the known_hosts line from the running server. A start ends any earlier
 * run first, so one fixture can serve several runs in turn. The temporary folder is shared by
 * those runs and outlives stop(), so the log stays readable until the next start.
 */
#include "hostileserverfixture.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

const char passwordVariable[] = "HOSTILE_SERVER_PASSWORD";

QString randomHex(int bytes)
{
    return PythonServerProcess::randomHex(bytes);
}

QByteArray readFile(const QString &path)
{
    return PythonServerProcess::readFile(path);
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
    // The old server goes before its port and host key line are cleared, so a start that fails
    // early does not leave the previous run's values to connect with.
    stop();
    m_port = 0;
    m_knownHostsLine.clear();
    if (!m_dir.isValid())
        return fail("cannot create a temporary folder: " + m_dir.errorString());
    m_user = "hostile-" + randomHex(4);
    m_password = randomHex(16);
    m_home = options.home.isEmpty() ? "/home/" + m_user : options.home;
    const QString knownHostsLinePath = m_dir.filePath("known_hosts_line");
    // Both files have the same path in every run. A leftover line would otherwise pass for the new
    // server's key, and old log entries would mix with new ones.
    QFile::remove(knownHostsLinePath);
    QFile::remove(logPath());

    QStringList arguments{"0", "--user", m_user,
                          "--known-hosts-line", knownHostsLinePath, "--log", logPath(),
                          "--entries", QString::number(options.entryCount),
                          "--bound", QString::number(options.boundSeconds),
                          "--name-bytes", QString::number(options.nameBytes), "--home", m_home};
    // A negative number leaves the switch out, while 0 still passes it: bannerFloodBytes = 0 asks
    // for a flood of 0 bytes. The next two options follow the same rule.
    if (options.bannerFloodBytes >= 0)
        arguments += {"--banner-flood", QString::number(options.bannerFloodBytes), "--flood-pause-ms",
                      QString::number(options.floodPauseMs)};
    if (options.stallAfterBannerSeconds >= 0)
        arguments += {"--stall-after-banner", QString::number(options.stallAfterBannerSeconds)};
    if (options.tamperAfterBytes >= 0)
        arguments += {"--tamper-after", QString::number(options.tamperAfterBytes)};
    if (!options.encryption.isEmpty())
        arguments += {"--encryption", options.encryption};
    if (!options.mac.isEmpty())
        arguments += {"--mac", options.mac};

    // The password travels in the environment, so no process list shows it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(passwordVariable, m_password);

    // The process object is given m_error to report through, so this path returns false without
    // calling fail().
    if (!m_server.start(scriptPath(), arguments, environment, m_dir.filePath("server-errors.txt"), &m_error))
        return false;
    m_port = m_server.port();
    m_knownHostsLine = m_server.knownHostsLine(knownHostsLinePath);
    // Without this line a client could not check the host key, so the server is stopped and the
    // start counts as failed.
    if (m_knownHostsLine.isEmpty()) {
        stop();
        return fail("the server wrote no known_hosts line for its port");
    }
    return true;
}

void HostileServerFixture::stop()
{
    m_server.stop();
}

bool HostileServerFixture::isRunning() const
{
    return m_server.isRunning();
}

bool HostileServerFixture::appendKnownHostsLineTo(const QString &knownHostsPath) const
{
    return PythonServerProcess::appendKnownHostsLine(m_knownHostsLine, knownHostsPath);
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
    return m_server.errors();
}

// Each byte depends on its absolute position, so a piece read from the middle of a file can be
// compared without building the whole. The pattern repeats every 251 bytes, which is out of step
// with power-of-two block sizes, so a block delivered at the wrong place shows up. For offset 250
// and length 2, the bytes are (250 * 7 + 3) & 0xFF = 217 and then, back at the start of the
// pattern, 3.
QByteArray HostileServerFixture::patternContent(qint64 offset, qint64 length)
{
    QByteArray content(int(length), Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        content[int(i)] = char((((offset + i) % 251) * 7 + 3) & 0xFF);
    return content;
}

QString HostileServerFixture::scriptPath()
{
    return QStringLiteral(TARNWICK_HOSTILE_SERVER_SCRIPT);
}

// The result is false in every case, so a caller can record the reason and leave in one return
// statement.
bool HostileServerFixture::fail(const QString &message)
{
    m_error = message;
    return false;
}

/*
 * Runs the one-time code server through PythonServerProcess and talks to it mainly through files
 * in m_dir: codes go in through codes.txt, and the answers and sessions come back through
 * server.log. start() clears those files, so codes and counts belong to the latest start. The log
 * stays readable after stop(), until the next start() or the end of the fixture.
 */
#include "onetimecodeserverfixture.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <unistd.h>

namespace {

QString randomHex(int bytes)
{
    return PythonServerProcess::randomHex(bytes);
}

QByteArray readFile(const QString &path)
{
    return PythonServerProcess::readFile(path);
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
    // Creates root() on the way, as the home lies inside it.
    if (!QDir().mkpath(homeOnDisk()))
        return fail("cannot create " + homeOnDisk());
    // Each start makes a new name, "code-" and 8 hex digits, so user() has to be read after
    // start().
    m_user = "code-" + randomHex(4);
    const QString knownHostsLinePath = m_dir.filePath("known_hosts_line");
    // A leftover host key line could be taken for the new server's, and old log lines would add to
    // the new counts.
    for (const QString &name : {QStringLiteral("known_hosts_line"), QStringLiteral("server.log"),
                                QStringLiteral("codes.txt")})
        QFile::remove(m_dir.filePath(name));

    const QStringList arguments{"0", "--user", m_user, "--root", root(),
                                "--codes", m_dir.filePath("codes.txt"), "--log", m_dir.filePath("server.log"),
                                "--known-hosts-line", knownHostsLinePath,
                                "--max-sessions", QString::number(options.maxSessions)};
    if (!m_server.start(QStringLiteral(TARNWICK_ONE_TIME_CODE_SERVER_SCRIPT), arguments,
                        QProcessEnvironment::systemEnvironment(), m_dir.filePath("server-errors.txt"), &m_error))
        return false;
    m_port = m_server.port();
    m_knownHostsLine = m_server.knownHostsLine(knownHostsLinePath);
    if (m_knownHostsLine.isEmpty()) {
        stop();
        return fail("the server wrote no known_hosts line for its port");
    }
    return true;
}

void OneTimeCodeServerFixture::stop()
{
    m_server.stop();
}

QString OneTimeCodeServerFixture::freshCode()
{
    // 6 random bytes give a code of 12 hex digits. Appending keeps the codes handed out earlier in
    // the file.
    const QString code = randomHex(6);
    QFile codes(m_dir.filePath("codes.txt"));
    if (codes.open(QIODevice::WriteOnly | QIODevice::Append))
        codes.write(code.toLatin1() + '\n');
    return code;
}

bool OneTimeCodeServerFixture::appendKnownHostsLineTo(const QString &knownHostsPath) const
{
    return PythonServerProcess::appendKnownHostsLine(m_knownHostsLine, knownHostsPath);
}

void OneTimeCodeServerFixture::dropConnections()
{
    // Without a process processId() is 0, and kill() with 0 would signal the test's own process
    // group.
    if (m_server.isRunning())
        ::kill(pid_t(m_server.processId()), SIGUSR1);
}

QStringList OneTimeCodeServerFixture::logLines() const
{
    return QString::fromUtf8(readFile(m_dir.filePath("server.log"))).split('\n', Qt::SkipEmptyParts);
}

int OneTimeCodeServerFixture::countLines(const QString &line) const
{
    // Matches whole lines only, unlike sessionsRefused(), which accepts any text after its prefix.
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
    return m_server.errors();
}

bool OneTimeCodeServerFixture::fail(const QString &message)
{
    m_error = message;
    return false;
}

#include "ssh/opensshconfig.h"

#include "ssh/knownhosts.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>

#include <mutex>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace tarnwick {

namespace {

const int killWaitMs = 1000;
const int maxErrorLength = 300;

bool isUsableHost(const QString &host)
{
    if (host.isEmpty() || host.startsWith('-'))
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

OpenSshHostConfig typedValuesOnly(const QString &host, const QString &user, quint16 port,
                                  const SshConfigError &error)
{
    OpenSshHostConfig config;
    config.hostname = host;
    config.user = user;
    config.port = port;
    config.error = error;
    return config;
}

QString passwdHome()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QString::fromLocal8Bit(entry->pw_dir) : QString();
}

QString expandLeadingTilde(const QString &path, const QString &home)
{
    if (path.startsWith(QLatin1String("~/")) && !home.isEmpty())
        return home + path.mid(1);
    return path;
}

// ssh -G prints IdentityFile values as written, while it prints ControlPath after expanding
// `~`, %-tokens and ${VAR}; ssh expands both through the same routine when it connects.
bool needsSshExpansion(const QString &path)
{
    const bool otherUsersHome = path.startsWith('~') && !path.startsWith(QLatin1String("~/"));
    return path.contains('%') || path.contains(QLatin1String("${")) || otherUsersHome;
}

int secondsOrZero(const QString &value)
{
    bool ok = false;
    const int seconds = value.toInt(&ok);
    return ok && seconds > 0 ? seconds : 0;
}

QString unlessNone(const QString &value)
{
    return value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QString() : value;
}

QStringList absolutePaths(const QString &value, const QString &home)
{
    QStringList paths;
    for (const QString &path : value.split(' ', Qt::SkipEmptyParts))
        paths << expandLeadingTilde(path, home);
    return paths;
}

// The value of the first "<keyword> <value>" line, in the raw output (for one-off look-ups).
QString firstValue(const QByteArray &output, const QByteArray &keyword)
{
    for (const QByteArray &line : output.split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0 && line.left(space).toLower() == keyword)
            return QString::fromLocal8Bit(line.mid(space + 1));
    }
    return {};
}

void applyLine(OpenSshHostConfig &config, const QString &keyword, const QString &value, const QString &home)
{
    if (keyword == QLatin1String("hostname"))
        config.hostname = value;
    else if (keyword == QLatin1String("user"))
        config.user = value;
    else if (keyword == QLatin1String("port"))
        config.port = quint16(value.toUInt());
    else if (keyword == QLatin1String("identityfile"))
        config.identityFiles << expandLeadingTilde(value, home);
    else if (keyword == QLatin1String("identitiesonly"))
        config.identitiesOnly = value == QLatin1String("yes");
    else if (keyword == QLatin1String("identityagent"))
        config.identityAgent = expandLeadingTilde(value, home);
    else if (keyword == QLatin1String("proxyjump"))
        config.proxyJump = unlessNone(value);
    else if (keyword == QLatin1String("proxycommand"))
        config.proxyCommand = unlessNone(value);
    else if (keyword == QLatin1String("userknownhostsfile"))
        config.userKnownHostsFiles = absolutePaths(value, home);
    else if (keyword == QLatin1String("hostkeyalias"))
        config.hostKeyAlias = value;
    else if (keyword == QLatin1String("hashknownhosts"))
        config.hashKnownHosts = value == QLatin1String("yes");
    else if (keyword == QLatin1String("connecttimeout"))
        config.connectTimeout = secondsOrZero(value);
    else if (keyword == QLatin1String("serveraliveinterval"))
        config.serverAliveInterval = secondsOrZero(value);
    else if (keyword == QLatin1String("ciphers"))
        config.ciphers = value.split(',', Qt::SkipEmptyParts);
    else if (keyword == QLatin1String("macs"))
        config.macs = value.split(',', Qt::SkipEmptyParts);
    else if (keyword == QLatin1String("kexalgorithms"))
        config.kexAlgorithms = value.split(',', Qt::SkipEmptyParts);
    else if (keyword == QLatin1String("hostkeyalgorithms"))
        config.hostKeyAlgorithms = value.split(',', Qt::SkipEmptyParts);
}

// ssh -G names every list, configured or not: a list the same as ssh's own default (what it
// says with no configuration file at all) is left to the defaults.
void keepOnlyConfiguredAlgorithms(OpenSshHostConfig &config, const std::optional<OpenSshHostConfig> &known)
{
    // Not knowing ssh's own lists, none is taken for the user's.
    const OpenSshHostConfig defaults = known.value_or(config);
    if (config.ciphers == defaults.ciphers)
        config.ciphers.clear();
    if (config.macs == defaults.macs)
        config.macs.clear();
    if (config.kexAlgorithms == defaults.kexAlgorithms)
        config.kexAlgorithms.clear();
    if (config.hostKeyAlgorithms == defaults.hostKeyAlgorithms)
        config.hostKeyAlgorithms.clear();
}

} // namespace

struct OpenSshConfig::Run {
    bool ok = false;
    QByteArray output;
    SshConfigError error;
};

OpenSshConfig::OpenSshConfig(QString sshProgram)
    : m_sshProgram(std::move(sshProgram))
{
}

OpenSshHostConfig OpenSshConfig::resolve(const QString &host, const QString &typedUser,
                                         quint16 typedPort) const
{
    if (!isUsableHost(host))
        return typedValuesOnly(host, typedUser, typedPort, {SshConfigError::Kind::UnusableHost, m_sshProgram, {}});
    QStringList common;
    if (!typedUser.isEmpty())
        common << QStringLiteral("-l") << typedUser;
    if (typedPort != 22 && typedPort != 0)
        common << QStringLiteral("-p") << QString::number(typedPort);

    const QDeadlineTimer deadline(m_timeoutMs);
    // %d is the home directory from the password database, which is what ssh's `~` means.
    const Run main = runSshG(common + QStringList{"-o", "ControlPath=%d", "--", host}, m_timeoutMs);
    if (!main.ok)
        return typedValuesOnly(host, typedUser, typedPort, main.error);
    QString home = firstValue(main.output, "controlpath");
    if (home.isEmpty())
        home = passwdHome();

    OpenSshHostConfig config = parseSshGOutput(main.output, home);
    keepOnlyConfiguredAlgorithms(config, defaultAlgorithms(int(deadline.remainingTime())));
    for (QString &file : config.identityFiles) {
        if (!needsSshExpansion(file) || file.contains('"'))
            continue;
        if (deadline.hasExpired())
            break;
        const QStringList arguments{"-o", "ControlPath=\"" + file + '"', "--", host};
        const Run expansion = runSshG(common + arguments, int(deadline.remainingTime()));
        const QString expanded = firstValue(expansion.output, "controlpath");
        if (expansion.ok && !expanded.isEmpty())
            file = expanded;
    }
    return config;
}

// ssh's own lists, without any configuration file; asked once per program, as they are built
// into it.
std::optional<OpenSshHostConfig> OpenSshConfig::defaultAlgorithms(int timeoutMs) const
{
    static std::mutex mutex;
    static QHash<QString, OpenSshHostConfig> known;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = known.constFind(m_sshProgram);
    if (found != known.constEnd())
        return *found;
    const Run run = runSshG({"-F", "/dev/null", "--", "localhost"}, timeoutMs);
    if (!run.ok)
        return std::nullopt;
    const OpenSshHostConfig defaults = parseSshGOutput(run.output, {});
    known.insert(m_sshProgram, defaults);
    return defaults;
}

OpenSshConfig::Run OpenSshConfig::runSshG(const QStringList &arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(m_sshProgram, QStringList{"-G"} + arguments);
    if (!process.waitForStarted(timeoutMs))
        return {false, {}, {SshConfigError::Kind::NotStarted, m_sshProgram, process.errorString()}};
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(killWaitMs);
        return {false, {}, {SshConfigError::Kind::NoAnswer, m_sshProgram, {}}};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString reason = QString::fromLocal8Bit(process.readAllStandardError().trimmed());
        return {false, {}, {SshConfigError::Kind::Failed, m_sshProgram, reason.left(maxErrorLength)}};
    }
    return {true, process.readAllStandardOutput(), {}};
}

OpenSshHostConfig parseSshGOutput(const QByteArray &output, const QString &home)
{
    OpenSshHostConfig config;
    config.resolved = true;
    for (const QByteArray &rawLine : output.split('\n')) {
        const QString line = QString::fromLocal8Bit(rawLine).trimmed();
        const int space = line.indexOf(' ');
        if (space > 0)
            applyLine(config, line.left(space).toLower(), line.mid(space + 1), home);
    }
    return config;
}

QString effectiveUser(const QString &typedUser, const OpenSshHostConfig &config)
{
    return typedUser.isEmpty() ? config.user : typedUser;
}

quint16 effectivePort(quint16 typedPort, const OpenSshHostConfig &config)
{
    if (typedPort != 22 && typedPort != 0)
        return typedPort;
    return config.resolved && config.port != 0 ? config.port : quint16(22);
}

// Found by running ssh 9.2 against a throwaway sshd and reading the known_hosts it wrote:
// - HostKeyAlias set: the alias alone, lower case, never with a port ("myalias", also on 42022).
// - Otherwise the HostName (not the Host alias typed): "localhost" on port 22,
//   "[127.0.0.1]:42022" on any other port. The %k token, by contrast, is the typed alias.
// - CheckHostIP yes adds the address as a second name on the same line ("name,1.2.3.4"),
//   but ssh turns CheckHostIP off for loopback, for ProxyCommand, and when the name is an
//   address; the name above is the one ssh looks up first in any case.
// - HashKnownHosts yes (Debian's /etc/ssh/ssh_config) writes the same name hashed ("|1|…").
QString knownHostsNameFor(const OpenSshHostConfig &config)
{
    if (!config.hostKeyAlias.isEmpty())
        return config.hostKeyAlias.toLower();
    return knownHostsName(config.hostname, config.port);
}

} // namespace tarnwick

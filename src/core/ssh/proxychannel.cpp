/*
 * Runs a ProxyJump or ProxyCommand as a child process whose standard input and output are one end
 * of a socket pair, the other end being the connection's byte stream. proxyArguments() builds the
 * command line, start() spawns it, and an ErrorReader thread keeps the last line of its standard
 * error for failure messages. close() ends the process group, reaps the child and joins the
 * reader, and start() calls it first, so a channel can be started again.
 */
#include "ssh/proxychannel.h"

#include "base/logging.h"

#include <QDeadlineTimer>
#include <QMutex>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick {

namespace {

constexpr int kTermGraceMs = 1000;
constexpr int kReaderPollMs = 100;
constexpr int kMaxLineLength = 2000;

// Shared by all channels and guarded by askpassMutex; it is read at each start, so a change
// reaches proxies started later.
QString askpassProgram;
QMutex askpassMutex;

// "[user@]host[:port]" and "ssh://[user@]host[:port]" both as ssh's destination, which
// takes only the URI form with a port.
QString asDestination(const QString &jump)
{
    return jump.startsWith(QLatin1String("ssh://")) ? jump : QStringLiteral("ssh://") + jump;
}

// Brackets keep an IPv6 address apart from the port: "::1" and 22 give "[::1]:22".
QString bracketed(const QString &host)
{
    return QLatin1Char('[') + host + QLatin1Char(']');
}

// Resetting the caller's variable to -1 makes a second call do nothing, rather than close a number
// the system has since given to another file.
void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// ssh asks the user through SSH_ASKPASS: the program set by setAskpassProgram, always (force),
// also when Tarnwick was started from a terminal.
QProcessEnvironment withAskpass(QProcessEnvironment environment)
{
    QMutexLocker lock(&askpassMutex);
    if (!askpassProgram.isEmpty()) {
        environment.insert(QStringLiteral("SSH_ASKPASS"), askpassProgram);
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        environment.insert(QStringLiteral("TARNWICK_ASKPASS"), QStringLiteral("1"));
    }
    return environment;
}

// Starts the program with `stream` as its standard input and output and `errors` as its
// standard error, in a session of its own: no terminal to ask on, and one process group that
// close() can end with every child the command started. 0 or an errno value.
int spawnChild(const QStringList &arguments, const QProcessEnvironment &environment, int stream, int errors,
               pid_t *pid)
{
    // Everything the child needs is made before the spawn.
    QList<QByteArray> argumentBytes, environmentBytes;
    for (const QString &argument : arguments)
        argumentBytes.append(argument.toLocal8Bit());
    for (const QString &entry : environment.toStringList())
        environmentBytes.append(entry.toLocal8Bit());
    // These arrays point into the byte arrays above, which must stay alive and unchanged until the
    // spawn returns; each ends in the null pointer exec expects.
    std::vector<char *> argv, envp;
    for (QByteArray &bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    for (QByteArray &bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 copies do not inherit close-on-exec, so the child keeps these three while the
    // originals, opened with it, close at exec.
    posix_spawn_file_actions_adddup2(&actions, stream, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stream, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive exec. An empty mask lets SIGTERM from close() reach the
    // child, and the default SIGPIPE ends it when it writes to a closed stream.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // SETSID makes the child's pid its process group id too, which the kill(-m_pid) in close()
    // relies on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

} // namespace

QString expandProxyCommand(const QString &command, const QString &host, quint16 port, const QString &user,
                           const QString &typedHost)
{
    // One pass, so a "%" inside an inserted value is not expanded again. With host "db" and port
    // 2222, "nc %h %p" gives "nc db 2222", "%%h" gives "%h", and an unknown "%x" or a lone "%" at
    // the end stays as written.
    QString result;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c != QLatin1Char('%') || i + 1 == command.size()) {
            result += c;
            continue;
        }
        const QChar token = command[++i];
        if (token == QLatin1Char('h'))
            result += host;
        else if (token == QLatin1Char('p'))
            result += QString::number(port);
        else if (token == QLatin1Char('r'))
            result += user;
        else if (token == QLatin1Char('n'))
            result += typedHost;
        else if (token == QLatin1Char('%'))
            result += QLatin1Char('%');
        else
            result += QLatin1Char('%') + token;
    }
    return result;
}

QStringList proxyArguments(const OpenSshHostConfig &config, const QString &user, const QString &typedHost)
{
    // A jump wins over a command when both are set; an empty result means neither is.
    if (!config.proxyJump.isEmpty()) {
        QStringList jumps = config.proxyJump.split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QString last = jumps.takeLast();
        QStringList arguments{QStringLiteral("ssh")};
        if (!jumps.isEmpty())
            arguments << QStringLiteral("-J") << jumps.join(QLatin1Char(','));
        arguments << QStringLiteral("-W") << QStringLiteral("%1:%2").arg(bracketed(config.hostname)).arg(config.port)
                  << QStringLiteral("--") << asDestination(last);
        return arguments;
    }
    if (!config.proxyCommand.isEmpty()) {
        // exec, as ssh does, so the shell does not stay between the connection and the command.
        const QString command = expandProxyCommand(config.proxyCommand, config.hostname, config.port, user, typedHost);
        return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec ") + command};
    }
    return {};
}

// Reads the child's standard error on a thread of its own, line by line, until it closes.
struct ProxyChannel::ErrorReader {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};  // the child's standard error has ended
    mutable QMutex mutex;
    QString lastLine;
    // Declared last so that every member run() uses is initialised before the thread starts.
    std::thread thread;

    explicit ErrorReader(int pipeFd) : fd(pipeFd), thread([this] { run(); }) {}
    ~ErrorReader()
    {
        // The reader sees stop within one poll slice; the descriptor is closed after the join, so
        // the thread never polls a number that was reused.
        stop = true;
        thread.join();
        closeIfOpen(fd);
    }

    void run()
    {
        QByteArray pending;
        char buffer[4096];
        while (!stop) {
            pollfd pfd{fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, kReaderPollMs);
            if (ready <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of file comes once every process holding the write end has closed it, which can
            // be later than the child's own exit.
            if (n <= 0)
                break;
            pending.append(buffer, n);
            takeLines(pending);
        }
        // A final line may lack its newline. It is noted before done is set, because waitForExit()
        // takes done to mean that lastLine is final.
        if (!pending.isEmpty())
            note(pending);
        done = true;
    }

    void takeLines(QByteArray &pending)
    {
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            note(pending.left(end));
            pending.remove(0, end + 1);
        }
        // Output without newlines is cut into pieces here, which keeps pending from growing
        // without bound.
        if (pending.size() > kMaxLineLength) {
            note(pending);
            pending.clear();
        }
    }

    void note(const QByteArray &raw)
    {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        // Blank lines must not replace the last useful message.
        if (line.isEmpty())
            return;
        qCDebug(lcSsh) << "proxy:" << line;
        QMutexLocker lock(&mutex);
        lastLine = line.left(kMaxLineLength);
    }
};

void ProxyChannel::setAskpassProgram(const QString &program)
{
    QMutexLocker lock(&askpassMutex);
    askpassProgram = program;
}

ProxyChannel::ProxyChannel() = default;

ProxyChannel::~ProxyChannel()
{
    close();
}

bool ProxyChannel::start(const QStringList &arguments, const QProcessEnvironment &environment)
{
    close();
    m_arguments = arguments;
    m_error = {};
    int pair[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    if (arguments.isEmpty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        m_error = {ProxyStartError::Step::SocketPair, errno, {}};
        return false;
    }
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        m_error = {ProxyStartError::Step::Pipe, errno, {}};
        closeIfOpen(pair[0]);
        closeIfOpen(pair[1]);
        return false;
    }
    pid_t pid = -1;
    const int rc = spawnChild(arguments, withAskpass(environment), pair[1], errorPipe[1], &pid);
    // The parent has to drop its copies of the child's ends, or neither the stream nor the error
    // pipe would report end of file when the child goes.
    closeIfOpen(pair[1]);
    closeIfOpen(errorPipe[1]);
    // posix_spawnp returns the error number itself, so rc is recorded here and not errno.
    if (rc != 0) {
        m_error = {ProxyStartError::Step::Spawn, rc, arguments.first()};
        closeIfOpen(pair[0]);
        closeIfOpen(errorPipe[0]);
        return false;
    }
    m_pid = pid;
    m_exited = false;
    // From here the channel owns the stream descriptor and the reader owns the pipe's read end.
    m_fd = pair[0];
    m_reader = std::make_unique<ErrorReader>(errorPipe[0]);
    qCDebug(lcSsh) << "Started the proxy" << commandText() << "as process" << pid;
    return true;
}

QString ProxyChannel::commandText() const
{
    const QString shellPrefix = QStringLiteral("exec ");
    // Undoes the "exec " wrapping of proxyArguments(), so the text shows the command as the
    // configuration gives it, with tokens expanded.
    if (m_arguments.size() == 3 && m_arguments[1] == QLatin1String("-c") && m_arguments[2].startsWith(shellPrefix))
        return m_arguments[2].mid(shellPrefix.size());
    return m_arguments.join(QLatin1Char(' '));
}

bool ProxyChannel::waitUntilReadable(int timeoutMs, const std::atomic<bool> &abort) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!abort && !deadline.hasExpired()) {
        // The descriptor is loaded anew each round; once close() has made it -1, poll ignores it
        // and the loop runs on to abort or the deadline.
        pollfd pfd{m_fd.load(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(qMin<qint64>(kReaderPollMs, deadline.remainingTime())));
        // Hang-up and errors count as ready too: true means a read has something to report, not
        // that bytes have arrived.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool ProxyChannel::waitForExit(int timeoutMs, int *exitStatus)
{
    const QDeadlineTimer deadline(timeoutMs);
    // m_exited keeps a reaped pid from being waited for again. With a timeout of 0 the child is
    // still checked once.
    while (m_pid > 0 && !m_exited) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exited = true;
            // Death by signal follows the shell's convention: SIGTERM, 15, gives 143.
            m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 || deadline.hasExpired())
            break;
        ::usleep(20 * 1000);
    }
    if (m_exited && exitStatus)
        *exitStatus = m_exitStatus;
    // The child's last words may still be in the pipe when it has gone: let the reader take
    // them, so the failure can quote them.
    constexpr int kLastWordsWaitMs = 1000;
    // This comes on top of timeoutMs, and is bounded because a process the child left behind may
    // hold the pipe open.
    const QDeadlineTimer lastWords(kLastWordsWaitMs);
    while (m_exited && m_reader && !m_reader->done && !lastWords.hasExpired())
        ::usleep(5 * 1000);
    return m_exited;
}

QString ProxyChannel::lastErrorLine() const
{
    if (!m_reader)
        return {};
    QMutexLocker lock(&m_reader->mutex);
    return m_reader->lastLine;
}

void ProxyChannel::shutdown()
{
    // The descriptor is shut down but stays open, which wakes a thread blocked on it while its
    // number remains taken until close().
    const int fd = m_fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void ProxyChannel::close()
{
    // The exchange hands the descriptor to one caller, so two calls cannot both close it.
    int fd = m_fd.exchange(-1);
    closeIfOpen(fd);
    if (m_pid > 0 && !m_exited) {
        ::kill(-m_pid, SIGTERM);
        // The group gets one second to end by itself. After SIGKILL the wait has no limit, since
        // the child must be reaped to leave no zombie.
        if (!waitForExit(kTermGraceMs, nullptr)) {
            ::kill(-m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        qCDebug(lcSsh) << "Ended the proxy process" << m_pid;
    }
    m_pid = -1;
    m_exited = false;
    // Joins the reader and discards its last line, so lastErrorLine() has to be asked before
    // close().
    m_reader.reset();
}

} // namespace tarnwick

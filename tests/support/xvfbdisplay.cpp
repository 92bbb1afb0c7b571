#include "xvfbdisplay.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 20000;

// QStandardPaths needs no application object, but reading PATH by hand keeps this usable
// from a test's main() before anything of Qt is set up.
QString findOnPath(const QString &name)
{
    const QStringList folders = QString::fromLocal8Bit(qgetenv("PATH")).split(':', Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QFileInfo candidate(folder + '/' + name);
        if (candidate.isExecutable() && candidate.isFile())
            return candidate.filePath();
    }
    return {};
}

// Reads the display number Xvfb writes once it accepts clients.
QByteArray readDisplayLine(int fd)
{
    QByteArray line;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kStartTimeoutMs) <= 0)
            return {};
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            return line;
        line.append(c);
    }
}

} // namespace

XvfbDisplay::~XvfbDisplay()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        ::usleep(100 * 1000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

QString XvfbDisplay::program()
{
    return findOnPath(QStringLiteral("Xvfb"));
}

bool XvfbDisplay::start(QString *error)
{
    const QByteArray xvfb = program().toLocal8Bit();
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe for Xvfb's display number");
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        *error = QStringLiteral("Xvfb could not be started");
        return false;
    }
    if (pid == 0) {
        // Xvfb goes with whoever started it, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(pipeFds[1], 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            ::dup2(quiet, 2);
        // -displayfd: Xvfb takes the first free display number and writes it to standard
        // output once it accepts clients, which leaves no race with another X server starting.
        const char *arguments[] = {xvfb.constData(), "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                   "-dpi", "96", "-nolisten", "tcp", "-noreset", nullptr};
        ::execv(xvfb.constData(), const_cast<char **>(arguments));
        ::_exit(127);
    }
    m_pid = pid;
    ::close(pipeFds[1]);
    const QByteArray line = readDisplayLine(pipeFds[0]).trimmed();
    ::close(pipeFds[0]);
    bool numberOk = false;
    const int number = line.toInt(&numberOk);
    if (!numberOk) {
        *error = QStringLiteral("Xvfb did not open a display");
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

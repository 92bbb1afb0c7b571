/*
 * Runs a private Xvfb as a child process and turns the display number it reports into a display
 * name such as ":99". start() looks the program up, launches it and blocks until that number
 * arrives; when it returns false, the reason is in *error. The destructor stops the child, so the
 * object has to outlive the display's clients.
 */
#include "xvfbdisplay.h"

#include <QStandardPaths>

#include <signal.h>
#include <sys/prctl.h>

namespace bench {

namespace {

constexpr int kStartTimeoutMs = 20000;

} // namespace

XvfbDisplay::~XvfbDisplay()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    // Xvfb gets five seconds to exit on the polite request, then it is killed and reaped.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

QString XvfbDisplay::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
}

bool XvfbDisplay::start(QString *error)
{
    const QString xvfb = program();
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child before Xvfb is executed: the kernel then kills Xvfb when its parent dies,
    // even in a crash that skips the destructor.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -displayfd: Xvfb takes the first free display number and writes it to standard output
    // once it accepts clients, which leaves no race with another X server starting meanwhile.
    m_process->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        *error = QStringLiteral("Xvfb did not start: ") + m_process->errorString();
        return false;
    }
    // Output may arrive in pieces, so this waits for a whole line. It gives up when Xvfb exits or
    // a single wait passes the timeout; the line then fails to parse as a number below.
    while (!m_process->canReadLine() && m_process->state() == QProcess::Running
           && m_process->waitForReadyRead(kStartTimeoutMs)) {
    }
    const QByteArray line = m_process->readLine().trimmed();
    bool numberOk = false;
    const int number = line.toInt(&numberOk);
    if (!numberOk) {
        *error = QStringLiteral("Xvfb did not open a display: ")
                 + QString::fromLocal8Bit(m_process->readAllStandardError().trimmed().right(400));
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

} // namespace bench

/*
 * Launches the delay relay as a child process and learns its listening port from the first line it
 * prints. port() has a meaning only after start() returned true; the destructor ends the child.
 */
#include "delaylink.h"

#include <QCoreApplication>

namespace bench {

DelayLink::~DelayLink()
{
    if (!m_process)
        return;
    // The relay exits when its standard input closes.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

bool DelayLink::start(quint16 targetPort, int delayUs, QString *error)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwick_delayproxy"),
                     {QStringLiteral("--target-port"), QString::number(targetPort),
                      QStringLiteral("--delay-us"), QString::number(delayUs)});
    if (!m_process->waitForStarted()) {
        *error = QStringLiteral("cannot run tarnwick_delayproxy: ") + m_process->errorString();
        return false;
    }
    // One read may bring only part of a line, so the loop goes on until a newline has come or a
    // wait fails.
    while (!m_process->canReadLine() && m_process->waitForReadyRead(10000)) {
    }
    const QByteArray line = m_process->readLine().trimmed();
    if (!line.startsWith("port ")) {
        *error = QStringLiteral("tarnwick_delayproxy did not start listening");
        return false;
    }
    // "port 40123" gives 40123; text that is no number gives 0, which counts as failure.
    m_port = quint16(line.mid(5).toUInt());
    return m_port != 0;
}

} // namespace bench

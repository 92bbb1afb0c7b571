#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace bench {

// A running tarnwick_delayproxy in front of a local port: connections to port() reach the
// target with `delayUs` microseconds added in each direction. The relay ends with this object.
class DelayLink
{
public:
    DelayLink() = default;
    ~DelayLink();

    bool start(quint16 targetPort, int delayUs, QString *error);
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

} // namespace bench

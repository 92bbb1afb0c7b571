#include "fakeportal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>

FakePortal::FakePortal(const QByteArray &content, QObject *parent) : QObject(parent), m_content(content) {}

FakePortal::~FakePortal()
{
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakePortal::start(const QString &busAddress)
{
    m_connectionName = QStringLiteral("fake-portal");
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    return bus.isConnected()
           && bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                 QDBusConnection::ExportAllSlots)
           && bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

QDBusObjectPath FakePortal::OpenFile(const QString &, const QDBusUnixFileDescriptor &fd, const QVariantMap &options)
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd.fileDescriptor())).symLinkTarget();
    m_paths.append(path);
    m_options.append(options);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(m_content);
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/tarnwick"));
}

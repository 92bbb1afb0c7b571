/*
 * Answers OpenFile calls over D-Bus in the two steps of a portal request: the call returns a
 * request path at once, and a Response signal on that path follows from the event loop. start()
 * opens a named connection that respond() and the destructor look up again by that name. Each call
 * is recorded before it is answered, so a test can read the paths and options afterwards.
 */
#include "fakeportal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>

FakePortal::FakePortal(const QByteArray &content, Choice choice, QObject *parent)
    : QObject(parent), m_content(content), m_choice(choice)
{
}

FakePortal::~FakePortal()
{
    // An empty name means start() never ran, so there is no connection to undo.
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakePortal::start(const QString &busAddress)
{
    // Set before connecting, so the destructor also cleans up after a start that failed halfway.
    // The object is registered before the service name, so a caller that sees the name finds the
    // object behind it.
    m_connectionName = QStringLiteral("fake-portal");
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    return bus.isConnected()
           && bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                 QDBusConnection::ExportAllSlots)
           && bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

QDBusObjectPath FakePortal::OpenFile(const QString &, const QDBusUnixFileDescriptor &fd, const QVariantMap &options)
{
    // The link under /proc/self/fd leads from the passed descriptor back to the file's path.
    const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd.fileDescriptor())).symLinkTarget();
    m_paths.append(path);
    m_options.append(options);
    if (m_choice == Choice::Application) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(m_content);
    }
    // The bus name loses its colon and its dots become underscores: ":1.42" with token "t7" gives
    // ".../request/1_42/t7".
    const QString sender = message().service().mid(1).replace('.', '_');
    const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                               .arg(sender, options.value("handle_token").toString());
    // The answer to the call goes first; the Response follows, once the person has chosen.
    QTimer::singleShot(0, this, [this, handle] { respond(handle); });
    return QDBusObjectPath(handle);
}

void FakePortal::respond(const QString &handle)
{
    QDBusMessage response
        = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    // 0 reports a choice and 1 a cancelled dialog. The cast matters, as the signal carries an
    // unsigned number followed by a map.
    response << uint(m_choice == Choice::Application ? 0 : 1) << QVariantMap();
    QDBusConnection(m_connectionName).send(response);
}

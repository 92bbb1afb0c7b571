#include "window/portalchooser.h"

#include "base/logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kOpenUriInterface = QStringLiteral("org.freedesktop.portal.OpenURI");

} // namespace

void PortalChooser::open(const QString &localPath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Read and write: the application picked saves into the copy (a sandboxed one through the
    // document portal, which the "writable" option allows).
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDWR | O_CLOEXEC);
    if (!bus.isConnected() || fd < 0
        || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        if (fd >= 0)
            ::close(fd);
        emit unavailable(localPath);
        return;
    }
    const QDBusUnixFileDescriptor descriptor(fd);  // keeps a duplicate of its own
    ::close(fd);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kOpenUriInterface,
                                                       QStringLiteral("OpenFile"));
    const QVariantMap options{{QStringLiteral("ask"), true}, {QStringLiteral("writable"), true}};
    call << QString() << QVariant::fromValue(descriptor) << options;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, localPath](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isError()) {
            qCDebug(lcUi) << "No desktop portal to choose an application:" << reply.error().message();
            emit unavailable(localPath);
            return;
        }
        emit opened(localPath);
    });
}

} // namespace tarnwick

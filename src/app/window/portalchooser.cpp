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
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint kResponseChosen = 0;

} // namespace

// The portal names its request object after our bus name and the token we give, so the
// Response is watched for before the call: it may come before the call's own answer.
QString PortalChooser::expectedHandle(const QString &token)
{
    const QString sender
        = QDBusConnection::sessionBus().baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/%1/%2").arg(sender, token);
}

void PortalChooser::watchResponse(const QString &handle, const QString &localPath)
{
    m_waiting.insert(handle, localPath);
    QDBusConnection::sessionBus().connect(kPortalService, handle, kRequestInterface, QStringLiteral("Response"), this,
                                          SLOT(onResponse(QDBusMessage)));
}

void PortalChooser::forgetResponse(const QString &handle)
{
    m_waiting.remove(handle);
    QDBusConnection::sessionBus().disconnect(kPortalService, handle, kRequestInterface, QStringLiteral("Response"),
                                             this, SLOT(onResponse(QDBusMessage)));
}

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
    const QString token = QStringLiteral("tarnwick%1").arg(++m_lastToken);
    const QString handle = expectedHandle(token);
    watchResponse(handle, localPath);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kOpenUriInterface,
                                                       QStringLiteral("OpenFile"));
    const QVariantMap options{{QStringLiteral("ask"), true},
                              {QStringLiteral("writable"), true},
                              {QStringLiteral("handle_token"), token}};
    call << QString() << QVariant::fromValue(descriptor) << options;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, localPath, handle](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *done;
                if (!reply.isError()) {
                    // The Response tells what the person chose; a portal older than handle
                    // tokens names another request object.
                    const QString actual = reply.value().path();
                    if (actual != handle && m_waiting.contains(handle)) {
                        forgetResponse(handle);
                        watchResponse(actual, localPath);
                    }
                    return;
                }
                qCDebug(lcUi) << "No desktop portal to choose an application:" << reply.error().message();
                forgetResponse(handle);
                emit unavailable(localPath);
            });
}

void PortalChooser::onResponse(const QDBusMessage &response)
{
    const QString handle = response.path();
    if (!m_waiting.contains(handle))
        return;
    const QString localPath = m_waiting.value(handle);
    forgetResponse(handle);
    if (response.arguments().value(0).toUInt() == kResponseChosen)
        emit opened(localPath);
    else
        emit declined(localPath);
}

} // namespace tarnwick

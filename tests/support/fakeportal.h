#pragma once

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A stand-in for the XDG desktop portal's OpenURI on the test's private session bus (see
// KeyringFixture), on a bus connection of its own: it takes OpenFile calls, notes the file each
// descriptor leads to and its options, and writes `content` into the file as the application
// the person picked would. No real application is started.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    explicit FakePortal(const QByteArray &content, QObject *parent = nullptr);
    ~FakePortal() override;

    // Registers org.freedesktop.portal.Desktop on the bus at `busAddress`; false when it could not.
    bool start(const QString &busAddress);

    QStringList openedPaths() const { return m_paths; }
    QList<QVariantMap> options() const { return m_options; }

public slots:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QDBusUnixFileDescriptor &fd, const QVariantMap &options);

private:
    QByteArray m_content;
    QString m_connectionName;
    QStringList m_paths;
    QList<QVariantMap> m_options;
};

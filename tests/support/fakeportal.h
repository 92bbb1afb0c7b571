#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A stand-in for the XDG desktop portal's OpenURI on the test's private session bus (see
// KeyringFixture), on a bus connection of its own: it takes OpenFile calls, notes the file each
// descriptor leads to and its options, and answers on the request object named by the caller's
// handle_token as the real portal does: with a chosen application, which writes `content` into
// the file, or with the chooser closed (nothing written). No real application is started.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    enum class Choice { Application, ChooserClosed };
    explicit FakePortal(const QByteArray &content, Choice choice = Choice::Application, QObject *parent = nullptr);
    ~FakePortal() override;

    // Registers org.freedesktop.portal.Desktop on the bus at `busAddress`; false when it could not.
    bool start(const QString &busAddress);

    QStringList openedPaths() const { return m_paths; }
    QList<QVariantMap> options() const { return m_options; }

public slots:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QDBusUnixFileDescriptor &fd, const QVariantMap &options);

private:
    void respond(const QString &handle);

    QByteArray m_content;
    Choice m_choice;
    QString m_connectionName;
    QStringList m_paths;
    QList<QVariantMap> m_options;
};

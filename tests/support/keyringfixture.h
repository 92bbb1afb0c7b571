#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A private D-Bus session bus for the test process, with or without a real gnome-keyring Secret
// Service on it, so credential store code meets a real store and never the user's own.
//
// Create the TestEnvironment first (the keyring keeps its files under its XDG folders), then
// start() this fixture before anything in the process talks to D-Bus: the process keeps its first
// session bus connection for good. Hence one fixture per process, started once (initTestCase);
// the Secret Service on the bus can be stopped and started again any number of times.
// The destructor stops the daemons and restores DBUS_SESSION_BUS_ADDRESS.
class KeyringFixture
{
public:
    enum class Mode { WithSecretService, WithoutSecretService };

    KeyringFixture();
    ~KeyringFixture();
    KeyringFixture(const KeyringFixture &) = delete;
    KeyringFixture &operator=(const KeyringFixture &) = delete;

    // Starts the bus and, in the first mode, an unlocked keyring whose default collection takes
    // writes without asking anyone. False with errorString() when anything failed.
    bool start(Mode mode = Mode::WithSecretService);
    // The bus stays; only the keyring daemon goes or comes back (with the entries stored before).
    bool startSecretService();
    void stopSecretService();
    bool isSecretServiceRunning() const;

    QString errorString() const { return m_error; }
    QString busAddress() const { return m_busAddress; }

    // secret-tool on the private bus. attributes: name, value, name, value, ...
    // lookup gives "" when there is no entry.
    QString lookupWithSecretTool(const QStringList &attributes) const;
    bool storeWithSecretTool(const QStringList &attributes, const QString &secret) const;
    int countWithSecretTool(const QStringList &attributes) const;

    // The attributes with which QtKeychain's libsecret backend files the entry of service and key.
    static QStringList qtKeychainAttributes(const QString &service, const QString &key);

private:
    bool startBus();
    bool waitForSecretService();
    bool checkStoreAndLookup();
    void stopBus();
    QByteArray runSecretTool(const QStringList &arguments, const QByteArray &input, bool *ok) const;
    bool fail(const QString &error);

    QTemporaryDir m_busFolder;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_busAddress;
    QString m_error;
    std::optional<QByteArray> m_previousBusAddress;
    bool m_busAddressSet = false;
};

#include "keyringfixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>

#include <dlfcn.h>
#include <sys/prctl.h>

namespace {

const QByteArray keyringPassword = "throwaway keyring password";
const QStringList probeAttributes = {QStringLiteral("tarnwick-keyring-fixture"), QStringLiteral("probe")};
constexpr int startTimeoutMs = 10000;
constexpr int toolTimeoutMs = 10000;

// No service folders: nothing on this bus is started on demand, so without the keyring daemon a
// Secret Service call fails at once instead of starting the system's own keyring for the user.
QByteArray busConfiguration(const QString &socketFolder)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" + socketFolder.toUtf8() + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// The loaded copy of a library, or null when the process has not loaded it: then it holds no
// state to deal with.
void *loadedLibrary(const char *soname)
{
    return dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
}

// libsecret keeps one Secret Service proxy with one encrypted session for the whole process.
// Once the daemon is gone that session is stale and a restarted daemon would refuse it, so it
// is dropped whenever the daemon goes; the next call opens a new one.
void forgetLibsecretService()
{
    void *libsecret = loadedLibrary("libsecret-1.so.0");
    if (!libsecret)
        return;
    using Disconnect = void (*)();
    if (auto disconnect = reinterpret_cast<Disconnect>(dlsym(libsecret, "secret_service_disconnect")))
        disconnect();
    dlclose(libsecret);
}

// GDBus raises SIGTERM in its own process when the shared session bus connection closes, which is
// what stopping the private bus does; a test that goes on after that would simply vanish.
void keepProcessAliveWhenBusCloses()
{
    void *gio = loadedLibrary("libgio-2.0.so.0");
    if (!gio)
        return;
    using BusGet = void *(*)(int busType, void *cancellable, void **error);
    using SetExitOnClose = void (*)(void *connection, int exitOnClose);
    using Unref = void (*)(void *object);
    auto busGet = reinterpret_cast<BusGet>(dlsym(gio, "g_bus_get_sync"));
    auto setExitOnClose = reinterpret_cast<SetExitOnClose>(dlsym(gio, "g_dbus_connection_set_exit_on_close"));
    auto unref = reinterpret_cast<Unref>(dlsym(gio, "g_object_unref"));
    constexpr int sessionBus = 2; // G_BUS_TYPE_SESSION
    if (busGet && setExitOnClose && unref) {
        if (void *connection = busGet(sessionBus, nullptr, nullptr)) {
            setExitOnClose(connection, 0);
            unref(connection);
        }
    }
    dlclose(gio);
}

// A daemon dies with the test process, also when that one crashes or is killed by a timeout.
void startDaemon(QProcess &process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start();
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

KeyringFixture::KeyringFixture() = default;

KeyringFixture::~KeyringFixture()
{
    stopSecretService();
    stopBus();
}

bool KeyringFixture::start(Mode mode)
{
    if (m_bus)
        return fail(QStringLiteral("the fixture was started already"));
    if (!startBus())
        return false;
    return mode == Mode::WithoutSecretService || startSecretService();
}

bool KeyringFixture::startBus()
{
    if (!m_busFolder.isValid())
        return fail(QStringLiteral("no temporary folder for the bus"));
    const QString configPath = m_busFolder.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfiguration(m_busFolder.path())) < 0)
        return fail(QStringLiteral("cannot write %1").arg(configPath));
    config.close();

    m_bus = std::make_unique<QProcess>();
    m_bus->setProgram(QStringLiteral("dbus-daemon"));
    m_bus->setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
    m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startDaemon(*m_bus);
    if (!m_bus->waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("dbus-daemon did not start: %1").arg(m_bus->errorString()));

    // The daemon prints its address once it listens.
    QDeadlineTimer deadline(startTimeoutMs);
    while (!m_bus->canReadLine() && !deadline.hasExpired() && m_bus->state() == QProcess::Running)
        m_bus->waitForReadyRead(int(deadline.remainingTime()));
    if (!m_bus->canReadLine())
        return fail(QStringLiteral("dbus-daemon printed no address"));
    m_busAddress = QString::fromUtf8(m_bus->readLine().trimmed());

    m_previousBusAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
        ? std::optional<QByteArray>(qgetenv("DBUS_SESSION_BUS_ADDRESS")) : std::nullopt;
    m_busAddressSet = true;
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
    return true;
}

bool KeyringFixture::startSecretService()
{
    if (!m_bus)
        return fail(QStringLiteral("start() the fixture first"));
    if (isSecretServiceRunning())
        return true;
    stopSecretService(); // a daemon that ended by itself leaves the same stale state behind

    // HOME and XDG_* come from the TestEnvironment: the keyring files land in its folders.
    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProgram(QStringLiteral("gnome-keyring-daemon"));
    m_keyring->setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                             QStringLiteral("--components=secrets")});
    // Forwarded, so that its messages need no reader and show next to a failing test.
    m_keyring->setProcessChannelMode(QProcess::ForwardedChannels);
    startDaemon(*m_keyring);
    if (!m_keyring->waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("gnome-keyring-daemon did not start: %1").arg(m_keyring->errorString()));
    // --unlock reads the password of the "login" keyring up to the end of input; that keyring is
    // made on first use and becomes the default collection, unlocked.
    m_keyring->write(keyringPassword);
    m_keyring->waitForBytesWritten(startTimeoutMs);
    m_keyring->closeWriteChannel();

    if (waitForSecretService() && checkStoreAndLookup())
        return true;
    stopSecretService();
    return false;
}

void KeyringFixture::stopSecretService()
{
    if (!m_keyring)
        return;
    forgetLibsecretService();
    stopProcess(*m_keyring);
    m_keyring.reset();
}

bool KeyringFixture::isSecretServiceRunning() const
{
    return m_keyring && m_keyring->state() == QProcess::Running;
}

void KeyringFixture::stopBus()
{
    if (!m_bus)
        return;
    keepProcessAliveWhenBusCloses();
    stopProcess(*m_bus);
    m_bus.reset();
    if (!m_busAddressSet)
        return;
    if (m_previousBusAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", *m_previousBusAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool KeyringFixture::waitForSecretService()
{
    QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired() && isSecretServiceRunning()) {
        QProcess query;
        query.start(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                     QStringLiteral("string:org.freedesktop.secrets")});
        if (query.waitForFinished(toolTimeoutMs) && query.readAllStandardOutput().contains("boolean true"))
            return true;
        QThread::msleep(50);
    }
    return fail(QStringLiteral("gnome-keyring-daemon did not offer org.freedesktop.secrets"));
}

bool KeyringFixture::checkStoreAndLookup()
{
    const QString probe = QStringLiteral("probe secret");
    if (!storeWithSecretTool(probeAttributes, probe))
        return fail(QStringLiteral("secret-tool could not store into the keyring"));
    if (lookupWithSecretTool(probeAttributes) != probe)
        return fail(QStringLiteral("secret-tool did not read back what it stored"));
    bool cleared = false;
    runSecretTool(QStringList{QStringLiteral("clear")} + probeAttributes, {}, &cleared);
    return cleared || fail(QStringLiteral("secret-tool could not delete from the keyring"));
}

QString KeyringFixture::lookupWithSecretTool(const QStringList &attributes) const
{
    bool found = false;
    const QByteArray secret = runSecretTool(QStringList{QStringLiteral("lookup")} + attributes, {}, &found);
    return found ? QString::fromUtf8(secret) : QString();
}

bool KeyringFixture::storeWithSecretTool(const QStringList &attributes, const QString &secret) const
{
    bool stored = false;
    runSecretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=tarnwick test")} + attributes,
                  secret.toUtf8(), &stored);
    return stored;
}

int KeyringFixture::countWithSecretTool(const QStringList &attributes) const
{
    bool ok = false;
    const QByteArray listing = runSecretTool(
        QStringList{QStringLiteral("search"), QStringLiteral("--all")} + attributes, {}, &ok);
    int count = 0;
    for (const QByteArray &line : listing.split('\n'))
        count += line.startsWith("[/") ? 1 : 0;
    return count;
}

QStringList KeyringFixture::qtKeychainAttributes(const QString &service, const QString &key)
{
    return {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"),
            QStringLiteral("server"), service,
            QStringLiteral("user"), key,
            QStringLiteral("type"), QStringLiteral("plaintext")};
}

// The secret travels on stdin and stdout only, never on a command line or in a file.
QByteArray KeyringFixture::runSecretTool(const QStringList &arguments, const QByteArray &input, bool *ok) const
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.waitForBytesWritten(toolTimeoutMs);
    tool.closeWriteChannel();
    const bool finished = tool.waitForFinished(toolTimeoutMs);
    if (!finished) {
        tool.kill();
        tool.waitForFinished();
    }
    *ok = finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return tool.readAllStandardOutput();
}

bool KeyringFixture::fail(const QString &error)
{
    m_error = error;
    return false;
}

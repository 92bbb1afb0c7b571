/*
 * Saves the list of open windows as a QSettings array and reads it back, along with the choice to
 * reopen them unasked. remember() replaces the whole array, and lastSession() mends or drops what
 * it cannot use as it reads. Both must leave the array with endArray(), since the settings object
 * is shared and later keys would otherwise land inside the array's group.
 */
#include "logins/sessionstore.h"

#include <QSettings>

namespace {

const QString sessionKey = QStringLiteral("lastSession");
const QString alwaysKey = QStringLiteral("reopenLastSessionAlways");

} // namespace

// A field added to WindowSession has to join this comparison, remember() and lastSession(), or it
// is ignored or lost on the way.
bool WindowSession::operator==(const WindowSession &other) const
{
    return host == other.host && port == other.port && user == other.user && passwordTyped == other.passwordTyped
           && remoteFolder == other.remoteFolder && localFolder == other.localFolder && size == other.size;
}

SessionStore::SessionStore(QSettings &settings)
    : m_settings(settings)
{
}

QList<WindowSession> SessionStore::lastSession() const
{
    QList<WindowSession> windows;
    const int count = m_settings.beginReadArray(sessionKey);
    for (int i = 0; i < count; ++i) {
        m_settings.setArrayIndex(i);
        WindowSession window;
        window.host = m_settings.value(QStringLiteral("host")).toString();
        const uint port = m_settings.value(QStringLiteral("port"), 22).toUInt();
        // A missing port reads as 22 by default; text that is no number reads as 0 and 70000 is
        // too large, so both also become 22.
        window.port = port >= 1 && port <= 65535 ? quint16(port) : quint16(22);
        window.user = m_settings.value(QStringLiteral("user")).toString();
        window.passwordTyped = m_settings.value(QStringLiteral("passwordTyped"), false).toBool();
        window.remoteFolder = m_settings.value(QStringLiteral("remoteFolder")).toString();
        window.localFolder = m_settings.value(QStringLiteral("localFolder")).toString();
        window.size = m_settings.value(QStringLiteral("size")).toSize();
        // A window without a host has nothing to reopen.
        if (!window.host.isEmpty())
            windows.append(window);
    }
    m_settings.endArray();
    return windows;
}

void SessionStore::remember(const QList<WindowSession> &windows)
{
    // Clears the old groups first: going from three windows to one would otherwise leave the keys
    // of the other two in the settings.
    m_settings.remove(sessionKey);
    m_settings.beginWriteArray(sessionKey, int(windows.size()));
    for (int i = 0; i < windows.size(); ++i) {
        const WindowSession &window = windows[i];
        m_settings.setArrayIndex(i);
        m_settings.setValue(QStringLiteral("host"), window.host);
        m_settings.setValue(QStringLiteral("port"), window.port);
        m_settings.setValue(QStringLiteral("user"), window.user);
        m_settings.setValue(QStringLiteral("passwordTyped"), window.passwordTyped);
        m_settings.setValue(QStringLiteral("remoteFolder"), window.remoteFolder);
        m_settings.setValue(QStringLiteral("localFolder"), window.localFolder);
        m_settings.setValue(QStringLiteral("size"), window.size);
    }
    m_settings.endArray();
}

bool SessionStore::reopensAlways() const
{
    // Without a stored choice the answer is false.
    return m_settings.value(alwaysKey, false).toBool();
}

void SessionStore::setReopensAlways(bool always)
{
    m_settings.setValue(alwaysKey, always);
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

class QSettings;

// One window as it was when the program last quit: the server it was connected to (never a
// password), the folders its lists showed and its size.
struct WindowSession
{
    QString host;
    quint16 port = 22;
    QString user;
    bool passwordTyped = false;  // the sign-in had a password in its box
    QString remoteFolder;
    QString localFolder;
    QSize size;

    bool operator==(const WindowSession &other) const;
};

// The windows open at the last quit, and whether the next start reopens them unasked.
//
// Settings keys: the array "lastSession" (one group per window: host, port, user,
// passwordTyped, remoteFolder, localFolder, size) and "reopenLastSessionAlways".
class SessionStore
{
public:
    // The settings object belongs to the caller and must outlive this store.
    explicit SessionStore(QSettings &settings);

    QList<WindowSession> lastSession() const;
    // Replaces the last session; an empty list forgets it.
    void remember(const QList<WindowSession> &windows);

    bool reopensAlways() const;
    void setReopensAlways(bool always);

private:
    QSettings &m_settings;
};

#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QDBusMessage;

namespace tarnwick {

// Opens a file with the application the person picks in the desktop's own chooser: the XDG
// desktop portal's OpenURI.OpenFile with "ask", given the file's descriptor, on the session bus.
// Nothing here waits: opened() or declined() follow the portal's Response to the person's choice,
// unavailable() a bus without a portal (or a portal that refused), so that the caller can offer
// its own list instead.
class PortalChooser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void open(const QString &localPath);

signals:
    void opened(const QString &localPath);
    // The person closed the chooser without picking an application.
    void declined(const QString &localPath);
    void unavailable(const QString &localPath);

private slots:
    void onResponse(const QDBusMessage &response);

private:
    static QString expectedHandle(const QString &token);
    void watchResponse(const QString &handle, const QString &localPath);
    void forgetResponse(const QString &handle);

    // The request objects whose Response is awaited, and the file each is about.
    QHash<QString, QString> m_waiting;
    quint64 m_lastToken = 0;
};

} // namespace tarnwick

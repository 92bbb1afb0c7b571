#pragma once

#include <QObject>
#include <QString>

namespace tarnwick {

// Opens a file with the application the person picks in the desktop's own chooser: the XDG
// desktop portal's OpenURI.OpenFile with "ask", given the file's descriptor, on the session bus.
// The call never waits: opened() follows the portal's answer, unavailable() a bus without a
// portal (or a portal that refused), so the caller can offer its own list instead.
class PortalChooser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void open(const QString &localPath);

signals:
    void opened(const QString &localPath);
    void unavailable(const QString &localPath);
};

} // namespace tarnwick

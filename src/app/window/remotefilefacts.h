#pragma once

#include <QObject>
#include <QString>

#include "base/connectiontypes.h"
#include "editing/editrecord.h"

namespace tarnwick {

class RemoteConnection;

// Reads one remote file's size, date and (where the server runs sha256sum) digest over a
// connection, the window's own or another: a request of its own, so no listing is disturbed.
// One read at a time; a read asked for while one runs replaces it.
class RemoteFileFacts : public QObject
{
    Q_OBJECT
public:
    explicit RemoteFileFacts(RemoteConnection &connection, QObject *parent = nullptr);

    void read(const QString &remotePath);

signals:
    // Unknown facts (size -1) when the file is not there.
    void factsRead(const QString &remotePath, const tarnwick::RemoteVersion &facts, bool connectionLost);

private:
    void onStateRead(const RemoteFileState &state);

    RemoteConnection &m_connection;
    quint64 m_readId = 0;
};

} // namespace tarnwick

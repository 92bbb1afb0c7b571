#pragma once

#include <QObject>
#include <QString>

#include "base/connectiontypes.h"
#include "editing/editrecord.h"

namespace tarnwick {

class RemoteConnection;

// Reads one remote file's size and date by listing its folder on a connection of its own
// choosing (not the one the list browses with: a listing there would replace the list's own).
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
    void onRows(const RemoteRows &rows);
    void onListed(const RemoteListing &listing);
    void take(const QList<RemoteEntry> &entries);

    RemoteConnection &m_connection;
    QString m_path;
    quint64 m_listingId = 0;
    RemoteVersion m_found;
};

} // namespace tarnwick

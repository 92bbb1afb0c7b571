#include "window/remotefilefacts.h"

#include "connection/remoteconnection.h"

namespace tarnwick {

RemoteFileFacts::RemoteFileFacts(RemoteConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    connect(m_connection.worker(), &SshWorker::directoryRows, this, &RemoteFileFacts::onRows);
    connect(m_connection.worker(), &SshWorker::directoryListed, this, &RemoteFileFacts::onListed);
}

void RemoteFileFacts::read(const QString &remotePath)
{
    m_path = remotePath;
    m_found = {};
    const qsizetype slash = remotePath.lastIndexOf('/');
    m_listingId = m_connection.listDirectory(slash <= 0 ? QStringLiteral("/") : remotePath.left(slash));
}

void RemoteFileFacts::take(const QList<RemoteEntry> &entries)
{
    const QString name = m_path.mid(m_path.lastIndexOf('/') + 1);
    for (const RemoteEntry &entry : entries) {
        if (entry.name == name && !entry.isDirectory)
            m_found = {entry.size, entry.modified, {}};
    }
}

void RemoteFileFacts::onRows(const RemoteRows &rows)
{
    if (m_listingId == 0 || rows.listingId != m_listingId)
        return;
    take(rows.entries);
    m_connection.rowsShown();
}

void RemoteFileFacts::onListed(const RemoteListing &listing)
{
    if (m_listingId == 0 || listing.id != m_listingId)
        return;
    m_listingId = 0;
    take(listing.entries);
    emit factsRead(m_path, m_found, listing.connectionLost);
}

} // namespace tarnwick

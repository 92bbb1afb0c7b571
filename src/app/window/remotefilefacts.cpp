/*
 * Keeps the latest request's id and turns only the answer carrying it into a signal.
 */
#include "window/remotefilefacts.h"

#include "connection/remoteconnection.h"

namespace tarnwick {

RemoteFileFacts::RemoteFileFacts(RemoteConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    connect(&m_connection, &RemoteConnection::fileStateRead, this, &RemoteFileFacts::onStateRead);
}

void RemoteFileFacts::read(const QString &remotePath)
{
    m_readId = m_connection.readFileState(remotePath);
}

void RemoteFileFacts::onStateRead(const RemoteFileState &state)
{
    // Zero means no read is awaited; after requests 4 and 5, the answer to 4 stops here.
    if (m_readId == 0 || state.id != m_readId)
        return;
    // Cleared before the signal, so a slot that calls read() again keeps its new id.
    m_readId = 0;
    RemoteVersion facts;
    if (state.found)
        facts = {state.size, state.modified, state.sha256};
    emit factsRead(state.path, facts, state.connectionLost);
}

} // namespace tarnwick

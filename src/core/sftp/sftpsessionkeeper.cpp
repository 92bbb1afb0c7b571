#include "sftp/sftpsessionkeeper.h"

namespace tarnwick {

OperationStep SftpSessionKeeper::step()
{
    if (cancelled() || m_sftp.state() == SftpSession::State::Closed)
        return OperationStep::Finished;
    const bool moved = m_sftp.pump();
    if (m_sftp.state() == SftpSession::State::Broken)
        return moved ? OperationStep::Moved : OperationStep::Finished;
    if (moved)
        return OperationStep::Moved;
    // With nothing asked, the session is idle rather than waiting: an idle session is no stall.
    const bool expecting = m_sftp.state() == SftpSession::State::Opening || m_sftp.inFlight() > 0 || m_sftp.bytesQueued() > 0;
    return expecting ? OperationStep::Waiting : OperationStep::Parked;
}

} // namespace tarnwick

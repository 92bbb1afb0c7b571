#include "sftp/sftpsessionkeeper.h"

namespace tarnwick {

OperationStep SftpSessionKeeper::step()
{
    if (cancelled() || m_sftp.state() == SftpSession::State::Closed)
        return OperationStep::Finished;
    const bool moved = m_sftp.pump();
    if (m_sftp.state() == SftpSession::State::Broken)
        return moved ? OperationStep::Moved : OperationStep::Finished;
    return moved ? OperationStep::Moved : OperationStep::Waiting;
}

} // namespace tarnwick

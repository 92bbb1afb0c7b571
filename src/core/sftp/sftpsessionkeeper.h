#pragma once

#include "sftp/sftpsession.h"
#include "ssh/operation.h"

namespace tarnwick {

// The operation that keeps a session's shared SFTP session going (once it was opened): each
// round it pumps it once, so that the requests of every operation on it go out and their replies
// reach their handlers. It finishes when the SFTP session broke or was closed; the operations
// that use the SFTP session only queue requests and take their replies.
class SftpSessionKeeper : public Operation
{
public:
    explicit SftpSessionKeeper(SftpSession &sftp) : m_sftp(sftp) {}

    OperationStep step() override;
    void endLost() override {}

private:
    SftpSession &m_sftp;
};

} // namespace tarnwick

#pragma once

#include "base/connectiontypes.h"
#include "sftp/sftpsession.h"
#include "ssh/execoperation.h"
#include "ssh/operation.h"

#include <QDeadlineTimer>

#include <memory>

namespace tarnwick {

// One remote file's state as an operation (for an edit's check): a STAT over the session's SFTP
// session (links followed) and, for a regular file, the server's SHA-256 from sha256sum on an
// exec channel of its own, waited for digestWaitLimitMs(size) at most. While the server reads
// the file the operation says nothing and is no stall; the other operations go on. A file that
// is not there gives found false; a broken session gives connectionLost.
class FileStateOperation : public Operation
{
public:
    FileStateOperation(LIBSSH2_SESSION *session, SftpSession &sftp, quint64 id, const QString &path);
    ~FileStateOperation() override;

    OperationStep step() override;
    void endLost() override;
    const RemoteFileState &result() const { return m_state; }

private:
    enum class Stage { Starting, Stating, Digesting, Done };

    OperationStep start();
    void onStat(const sftpwire::Reply &reply);
    OperationStep digest();

    LIBSSH2_SESSION *m_session;
    SftpSession &m_sftp;
    QByteArray m_path;  // the server's bytes
    RemoteFileState m_state;
    Stage m_stage = Stage::Starting;
    std::uint32_t m_statId = 0;
    bool m_regular = false;
    std::unique_ptr<ExecOperation> m_digest;
    QDeadlineTimer m_digestDeadline;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tarnwick

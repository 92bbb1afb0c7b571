#pragma once

#include "base/connectiontypes.h"
#include "sftp/remotearchive.h"
#include "sftp/sftpsession.h"
#include "ssh/execoperation.h"
#include "ssh/operation.h"

#include <memory>

namespace tarnwick {

// A folder zipped on the server as an operation, with makeFreshArchive's result: the folder's
// canonical path (REALPATH) and the removal of an old archive over the session's SFTP session,
// then zip as an ExecOperation of its own, its standard error's last line kept. zip may work
// silently for long: that is no stall. The session's other operations go on meanwhile.
class ArchiveOperation : public Operation
{
public:
    ArchiveOperation(LIBSSH2_SESSION *session, SftpSession &sftp, const ArchiveRequest &request);
    ~ArchiveOperation() override;

    OperationStep step() override;
    void endLost() override;
    const ArchiveResult &result() const { return m_result; }

private:
    enum class Stage { Starting, Asking, Zipping, Done };

    OperationStep start();
    void onCanonical(const sftpwire::Reply &reply);
    void removeOldArchive();
    void startZip();
    OperationStep zip();
    void takeZipOutcome();

    LIBSSH2_SESSION *m_session;
    SftpSession &m_sftp;
    ArchiveResult m_result;
    Stage m_stage = Stage::Starting;
    std::uint32_t m_waitingFor = 0;
    QString m_folder;  // the canonical path, else the one asked for
    std::unique_ptr<ExecOperation> m_zip;
    LastLineKeeper m_errors;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tarnwick

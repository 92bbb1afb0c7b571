/*
 * Hands a single transfer straight to runTransfer, without calling the asker. The folder job
 * function moves nothing and returns a result that carries only the request it was given.
 */
#include "transferjob.h"

namespace tarnwick {

TransferJobResult runTransferJob(const JobConnection &, const TransferJobRequest &request, const JobCallbacks &)
{
    TransferJobResult result;
    result.request = request;
    return result;
}

TransferOutcome runTransferAsking(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                                  const TransferProgressCallback &progress, const OverwriteAsker &,
                                  const std::atomic<bool> *cancel)
{
    return runTransfer(sftp, session, request, progress, cancel);
}

} // namespace tarnwick

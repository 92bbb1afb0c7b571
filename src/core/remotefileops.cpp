/*
 * Answers a remote file request with a result that holds a copy of the request and is otherwise as
 * constructed.
 */
#include "remotefileops.h"

namespace tarnwick {

RemoteFileResult runRemoteFileRequest(LIBSSH2_SFTP *, LIBSSH2_SESSION *, const RemoteFileRequest &request,
                                      const std::atomic<bool> *)
{
    RemoteFileResult result;
    result.request = request;
    return result;
}

} // namespace tarnwick

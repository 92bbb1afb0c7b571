#include "sftp/remotefileops.h"

#include "sftp/remotedirectory.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "sftp/remotereplace.h"
#include "ssh/sshhandles.h"

#include <QByteArray>

#include <vector>

namespace tarnwick {

namespace {

using Kind = RemoteFileRequest::Kind;
using Problem = RemoteFileResult::Problem;

// libssh2 1.10 refuses any SFTP packet longer than this, so every name fits this buffer.

bool isFolder(const LIBSSH2_SFTP_ATTRIBUTES &attributes)
{
    return (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
}

// A name that cannot be joined to its folder's path without naming something else.
bool isUnsafeName(const QByteArray &name)
{
    return name.isEmpty() || name.contains('/') || name.contains('\0');
}

// One entry of a folder that a walk goes through.
struct Child {
    QByteArray path;
    bool isFolder = false;
};

// A folder the walk is in: its entries, read before the walk goes deeper, so that at most one
// directory handle is open at a time.
struct OpenFolder {
    QByteArray path;
    std::vector<Child> children;
    size_t next = 0;
};

// One request from start to end; each step notes a failure in the result and returns false.
class RemoteFileRun
{
public:
    RemoteFileRun(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const RemoteFileRequest &request,
                  const std::atomic<bool> *cancel, const RemoteWalkVisited &visited)
        : m_sftp(sftp), m_session(session), m_cancel(cancel), m_visited(visited)
    {
        m_result.request = request;
    }

    RemoteFileResult run();

private:
    bool makeFolder(const QByteArray &path);
    bool rename(const QByteArray &from, const QString &to, bool replaceExisting);
    bool walk(const QByteArray &top, bool remove);
    bool readFolder(const QByteArray &path, std::vector<Child> &children);
    bool addChild(const QByteArray &folder, const QByteArray &name, const LIBSSH2_SFTP_ATTRIBUTES &attributes,
                  std::vector<Child> &children);
    bool visitFile(const QByteArray &path, bool remove);
    bool visitFolder(const QByteArray &path, bool remove);
    bool lstat(const QByteArray &path, LIBSSH2_SFTP_ATTRIBUTES &attributes);

    bool serverFailure(const QByteArray &path);
    bool failure(Problem problem, const QByteArray &path);
    bool isCancelled() const { return m_cancel && m_cancel->load(); }
    void noteVisited(const QByteArray &path) const;

    LIBSSH2_SFTP *m_sftp;
    LIBSSH2_SESSION *m_session;
    const std::atomic<bool> *m_cancel;
    const RemoteWalkVisited &m_visited;
    RemoteFileResult m_result;
};

RemoteFileResult RemoteFileRun::run()
{
    const RemoteFileRequest &request = m_result.request;
    if (isCancelled()) {
        failure(Problem::Cancelled, remoteBytes(request.paths.value(0)));
        return m_result;
    }
    bool done = false;
    switch (request.kind) {
    case Kind::MakeFolder:
        done = !request.paths.isEmpty() && makeFolder(remoteBytes(request.paths.first()));
        break;
    case Kind::Rename:
        done = !request.paths.isEmpty()
               && rename(remoteBytes(request.paths.first()), request.newPath, request.replaceExisting);
        break;
    case Kind::Count:
    case Kind::Delete:
        done = true;
        for (const QString &path : request.paths) {
            done = walk(remoteBytes(path), request.kind == Kind::Delete);
            if (!done)
                break;
        }
        break;
    }
    m_result.succeeded = done;
    return m_result;
}

bool RemoteFileRun::makeFolder(const QByteArray &path)
{
    // The server applies its umask to the mode.
    if (libssh2_sftp_mkdir_ex(m_sftp, path.constData(), unsigned(path.size()), 0755) == 0)
        return true;
    serverFailure(path);
    // OpenSSH says only "failure" when the name is taken.
    LIBSSH2_SFTP_ATTRIBUTES existing{};
    if (!sessionIsBroken(m_session) && lstat(path, existing))
        m_result.problem = Problem::AlreadyExists;
    return false;
}

bool RemoteFileRun::rename(const QByteArray &from, const QString &to, bool replaceExisting)
{
    const QByteArray destination = remoteBytes(to);
    LIBSSH2_SFTP_ATTRIBUTES existing{};
    if (lstat(destination, existing)) {
        if (!replaceExisting) {
            m_result.destinationExists = true;
            return false;
        }
        if (isFolder(existing))
            return failure(Problem::FolderNotReplaced, destination);
        RemoteError error;
        if (replaceRemoteFile(m_sftp, m_session, from, to, &error))
            return true;
        m_result.error = error;
        return failure(Problem::Server, from);
    }
    if (sessionIsBroken(m_session))
        return serverFailure(destination);
    // Without the overwrite flag: a name taken meanwhile is never replaced.
    if (libssh2_sftp_rename_ex(m_sftp, from.constData(), unsigned(from.size()), destination.constData(),
                               unsigned(destination.size()),
                               LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE) == 0)
        return true;
    return serverFailure(from);
}

// Goes through the tree under `top` depth first, never through a symbolic link: a link is
// counted (and removed) as a file. A folder is visited after everything in it.
bool RemoteFileRun::walk(const QByteArray &top, bool remove)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (!lstat(top, attributes))
        return serverFailure(top);
    if (!isFolder(attributes))
        return visitFile(top, remove);

    std::vector<OpenFolder> stack(1);
    stack.back().path = top;
    if (!readFolder(top, stack.back().children))
        return false;
    while (!stack.empty()) {
        if (isCancelled())
            return failure(Problem::Cancelled, stack.back().path);
        OpenFolder &folder = stack.back();
        if (folder.next == folder.children.size()) {
            const QByteArray finished = folder.path;
            stack.pop_back();
            if (!visitFolder(finished, remove))
                return false;
            continue;
        }
        Child child = std::move(folder.children[folder.next++]);
        if (!child.isFolder) {
            if (!visitFile(child.path, remove))
                return false;
            continue;
        }
        if (int(stack.size()) >= kDeepestFolderWalked)
            return failure(Problem::TooDeep, child.path);
        OpenFolder inner;
        inner.path = std::move(child.path);
        if (!readFolder(inner.path, inner.children))
            return false;
        stack.push_back(std::move(inner));
    }
    return true;
}

bool RemoteFileRun::readFolder(const QByteArray &path, std::vector<Child> &children)
{
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_sftp, path.constData(), unsigned(path.size()), 0, 0,
                                              LIBSSH2_SFTP_OPENDIR));
    if (!handle)
        return serverFailure(path);
    RemoteFolderEntries entries(handle.get());
    for (;;) {
        if (isCancelled())
            return failure(Problem::Cancelled, path);
        const RemoteFolderEntries::Step step = entries.next();
        if (step == RemoteFolderEntries::Step::Failed)
            return serverFailure(path);
        if (step == RemoteFolderEntries::Step::End)
            return true;
        if (!addChild(path, entries.name(), entries.attributes(), children))
            return false;
    }
}

bool RemoteFileRun::addChild(const QByteArray &folder, const QByteArray &name,
                             const LIBSSH2_SFTP_ATTRIBUTES &attributes, std::vector<Child> &children)
{
    if (name == "." || name == "..")
        return true;
    if (isUnsafeName(name)) {
        m_result.unsafeName = remoteDisplayName(name);
        return failure(Problem::UnsafeName, folder);
    }
    if (qsizetype(children.size()) >= kMostEntriesWalked)
        return failure(Problem::TooManyEntries, folder);
    Child child;
    child.path = childPath(folder, name);
    child.isFolder = isFolder(attributes);
    // Some servers describe an entry by what a link leads to, or not at all: only the entry's
    // own attributes may send the walk into a folder.
    if (child.isFolder || !(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
        LIBSSH2_SFTP_ATTRIBUTES own{};
        if (!lstat(child.path, own))
            return serverFailure(child.path);
        child.isFolder = isFolder(own);
    }
    children.push_back(std::move(child));
    return true;
}

// Between two entries a cancel stops the walk: what it had not reached stays untouched.
bool RemoteFileRun::visitFile(const QByteArray &path, bool remove)
{
    if (isCancelled())
        return failure(Problem::Cancelled, path);
    if (remove && libssh2_sftp_unlink_ex(m_sftp, path.constData(), unsigned(path.size())) != 0)
        return serverFailure(path);
    ++m_result.files;
    noteVisited(path);
    return true;
}

bool RemoteFileRun::visitFolder(const QByteArray &path, bool remove)
{
    if (isCancelled())
        return failure(Problem::Cancelled, path);
    if (remove && libssh2_sftp_rmdir_ex(m_sftp, path.constData(), unsigned(path.size())) != 0)
        return serverFailure(path);
    ++m_result.folders;
    noteVisited(path);
    return true;
}

void RemoteFileRun::noteVisited(const QByteArray &path) const
{
    if (m_visited)
        m_visited(m_result.files, m_result.folders, remoteString(path));
}

bool RemoteFileRun::lstat(const QByteArray &path, LIBSSH2_SFTP_ATTRIBUTES &attributes)
{
    return libssh2_sftp_stat_ex(m_sftp, path.constData(), unsigned(path.size()), LIBSSH2_SFTP_LSTAT,
                                &attributes) == 0;
}

// The server refused the last step, or the connection broke under it.
bool RemoteFileRun::serverFailure(const QByteArray &path)
{
    m_result.error = lastRemoteError(m_session, m_sftp);
    stopWaitingOnBrokenConnection(m_session, m_result.error.code);
    qCDebug(lcBrowse) << "Remote file operation failed on" << remoteString(path) << ":" << m_result.error.message;
    return failure(Problem::Server, path);
}

bool RemoteFileRun::failure(Problem problem, const QByteArray &path)
{
    m_result.problem = problem;
    m_result.failedPath = remoteString(path);
    return false;
}

} // namespace

RemoteFileResult runRemoteFileRequest(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const RemoteFileRequest &request,
                                      const std::atomic<bool> *cancel, const RemoteWalkVisited &visited)
{
    if (!sftp || !session) {
        RemoteFileResult result;
        result.request = request;
        result.connectionLost = true;
        return result;
    }
    return RemoteFileRun(sftp, session, request, cancel, visited).run();
}

} // namespace tarnwick

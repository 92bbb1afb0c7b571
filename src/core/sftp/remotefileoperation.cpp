/*
 * Carries out one file request on the server (new folder, rename, count or delete) as a chain of
 * SFTP requests that does not block. Each link of the chain sends a packet through ask() and
 * leaves a lambda that continues when the reply arrives; step() starts the work and resumes a
 * count that paused between replies. Count and delete share one depth-first walk, whose open
 * folders are kept on m_stack, and m_remove decides whether a visit also removes. The outcome
 * gathers in m_result, and m_done ends the chain.
 */
#include "sftp/remotefileoperation.h"

#include "base/logging.h"
#include "base/remotenames.h"
#include "sftp/remotereplace.h"
#include "ssh/sshhandles.h"

#include <libssh2_sftp.h>

namespace tarnwick {

namespace {

using Kind = RemoteFileRequest::Kind;
using Problem = RemoteFileResult::Problem;

// The backup a replace moves the old file to when the server has no posix-rename.
const char kBackupSuffix[] = ".tarnwick-old";
// Entries a walk goes through in one go when none needs the server (a count): then it lets the
// session's other operations step.
constexpr int kEntriesPerTurn = 1000;

// The view owns nothing and holds only while the array lives unchanged. It is used here just as an
// argument of an encode call.
std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

bool isOk(const sftpwire::Reply &reply)
{
    return reply.type == sftpwire::PacketType::Status && reply.status == sftpwire::kStatusOk;
}

bool isFolder(const sftpwire::Attributes &attributes)
{
    // Without permission bits the type is unknown and the answer is false; takeNames asks for the
    // entry's own attributes in that case.
    return (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
}

// A name that cannot be joined to its folder's path without naming something else.
bool isUnsafeName(const QByteArray &name)
{
    return name.isEmpty() || name.contains('/') || name.contains('\0');
}

} // namespace

RemoteFileOperation::RemoteFileOperation(LIBSSH2_SESSION *session, SftpSession &sftp, const RemoteFileRequest &request,
                                         Visited visited, std::shared_ptr<const std::atomic<bool>> stop)
    : m_session(session), m_sftp(sftp), m_visited(std::move(visited)), m_stop(std::move(stop))
{
    m_result.request = request;
    m_remove = request.kind == Kind::Delete;
}

RemoteFileOperation::~RemoteFileOperation()
{
    // An operation may be dropped while its request is still out. In m_waitingFor, 0 means that no
    // reply is awaited, so a request id must not be 0.
    if (m_waitingFor != 0)
        m_sftp.forget(m_waitingFor);
}

OperationStep RemoteFileOperation::step()
{
    if (m_done)
        return OperationStep::Finished;
    if (!m_started) {
        // Nothing is sent while the SFTP session is still opening. If opening fails, the state is
        // no longer Opening and begin() reports the error.
        if (m_sftp.state() == SftpSession::State::Opening)
            return OperationStep::Waiting;
        m_started = true;
        begin();
        return m_done ? OperationStep::Finished : OperationStep::Moved;
    }
    if (m_waitingFor != 0)
        return OperationStep::Waiting;
    // A count's turn ended without a request: it goes on here.
    walkOn();
    if (m_done)
        return OperationStep::Finished;
    return OperationStep::Moved;
}

void RemoteFileOperation::endLost()
{
    // A reply that still arrives after this is ignored, because ask()'s lambda checks m_done.
    m_done = true;
    m_result.succeeded = false;
    m_result.connectionLost = true;
}

void RemoteFileOperation::begin()
{
    const RemoteFileRequest &request = m_result.request;
    if (stopAsked()) {
        // value(0) gives an empty string for an empty list, where first() would need at least one
        // path.
        failure(Problem::Cancelled, remoteBytes(request.paths.value(0)));
        return;
    }
    if (!m_sftp.isReady()) {
        m_result.connectionLost = sessionIsBroken(m_session);
        // The error is filled in before failure(), which sets the problem and the path but leaves
        // the error alone.
        m_result.error.code = m_sftp.libssh2Error() != 0 ? m_sftp.libssh2Error() : LIBSSH2_ERROR_CHANNEL_FAILURE;
        m_result.error.message = lastSessionError(m_session);
        failure(Problem::Server, remoteBytes(request.paths.value(0)));
        return;
    }
    switch (request.kind) {
    case Kind::MakeFolder:
        if (request.paths.isEmpty())
            failure(Problem::None, {});
        else
            makeFolder(remoteBytes(request.paths.first()));
        return;
    case Kind::Rename:
        if (request.paths.isEmpty())
            failure(Problem::None, {});
        else
            rename(remoteBytes(request.paths.first()), remoteBytes(request.newPath));
        return;
    case Kind::Count:
    case Kind::Delete:
        // An empty list of paths succeeds here at once with both counts at zero, while a new
        // folder or a rename without a path fails.
        walkNextTop();
        return;
    }
}

// One request out; its reply takes the work on (or, where the session broke, ends it).
void RemoteFileOperation::ask(const std::string &packet, std::uint32_t id, Next next)
{
    // Set before sending, so that a reply handed over inside send() itself would already match.
    m_waitingFor = id;
    std::weak_ptr<int> alive = m_alive;
    m_sftp.send(id, packet, [this, alive, id, next = std::move(next)](const Reply &reply) {
        // The weak pointer is tested first: if the operation is gone, `this` dangles and no member
        // may be read. The id test drops a reply other than the one awaited.
        if (!alive.lock() || m_waitingFor != id || m_done)
            return;
        // Cleared before the continuation runs, since that usually asks again and sets a new id;
        // clearing it afterwards would wipe out that id and the next reply would be dropped.
        m_waitingFor = 0;
        m_moved = true;
        next(reply);
    });
}

// --- New folder ------------------------------------------------------------------------------

void RemoteFileOperation::makeFolder(const QByteArray &path)
{
    // The server applies its umask to the mode.
    sftpwire::Attributes attributes;
    attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    // The mode is octal: with a umask of 027 on the server, the folder ends up as 0750.
    attributes.permissions = 0755;
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeMkdir(id, view(path), attributes), id, [this, path](const Reply &reply) {
        if (isOk(reply)) {
            succeed();
            return;
        }
        // The refusal is recorded first and the LSTAT below only refines it: if the path exists,
        // the problem becomes AlreadyExists, otherwise the server's answer stands. The operation
        // is not done until that second reply.
        serverFailure(path, reply);
        if (lost(reply)) {
            m_done = true;
            return;
        }
        // OpenSSH says only "failure" when the name is taken.
        const std::uint32_t lstatId = nextId();
        ask(sftpwire::encodeLstat(lstatId, view(path)), lstatId, [this](const Reply &existing) {
            if (existing.type == sftpwire::PacketType::Attrs)
                m_result.problem = Problem::AlreadyExists;
            m_done = true;
        });
    });
}

// --- Rename ----------------------------------------------------------------------------------

void RemoteFileOperation::rename(const QByteArray &from, const QByteArray &to)
{
    const std::uint32_t id = nextId();
    // LSTAT looks at the destination itself, so a symbolic link to a folder counts as a link and
    // may be replaced, while a real folder is refused.
    ask(sftpwire::encodeLstat(id, view(to)), id, [this, from, to](const Reply &existing) {
        if (existing.type == sftpwire::PacketType::Attrs) {
            if (!m_result.request.replaceExisting) {
                // A taken name is reported through destinationExists with Problem::None, so a
                // caller must look at that flag and not only at the problem.
                m_result.destinationExists = true;
                failure(Problem::None, {});
                return;
            }
            if (isFolder(existing.attributes)) {
                failure(Problem::FolderNotReplaced, to);
                return;
            }
            replace(from, to);
            return;
        }
        // Apart from a lost connection, a refused LSTAT does not end the work. It may mean that
        // the name is free, and if something else is wrong, the rename itself reports it.
        if (lost(existing)) {
            serverFailure(to, existing);
            m_done = true;
            return;
        }
        renameInto(from, to);
    });
}

// Without the overwrite flag (version 3 has none): a name taken meanwhile is never replaced.
void RemoteFileOperation::renameInto(const QByteArray &from, const QByteArray &to)
{
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeRename(id, view(from), view(to)), id, [this, from](const Reply &reply) {
        if (isOk(reply)) {
            succeed();
            return;
        }
        // Status 11, file already exists, gets a text of its own; other refusals share the general
        // one.
        serverFailure(from, reply, reply.status == LIBSSH2_FX_FILE_ALREADY_EXISTS
                                       ? "File already exists and SSH_FXP_RENAME_OVERWRITE not specified"
                                       : "SFTP Protocol Error");
        m_done = true;
    });
}

// posix-rename replaces in one step; a server without it gets the old file moved aside first.
void RemoteFileOperation::replace(const QByteArray &from, const QByteArray &to)
{
    if (!m_sftp.hasPosixRename()) {
        replaceThroughBackup(from, to);
        return;
    }
    const std::uint32_t id = nextId();
    ask(sftpwire::encodePosixRename(id, view(from), view(to)), id, [this, from, to](const Reply &reply) {
        if (isOk(reply)) {
            succeed();
            return;
        }
        // Only a lost connection ends it here. After another refusal the files are taken to be as
        // they were, and the way through a backup is tried.
        if (lost(reply)) {
            serverFailure(from, reply);
            m_done = true;
            return;
        }
        replaceThroughBackup(from, to);
    });
}

// Replaces in four requests, each sent after the reply to the one before: remove an old backup,
// rename `to` to the backup, rename `from` to `to`, remove the backup. Between the two renames
// nothing stands under `to`. If the second rename fails, the backup is renamed back.
void RemoteFileOperation::replaceThroughBackup(const QByteArray &from, const QByteArray &to)
{
    const QByteArray backup = siblingName(remoteString(to), kBackupSuffix);
    const std::uint32_t removeId = nextId();
    // A leftover from an interrupted run would block the rename.
    ask(sftpwire::encodeRemove(removeId, view(backup)), removeId, [this, from, to, backup](const Reply &) {
        const std::uint32_t asideId = nextId();
        ask(sftpwire::encodeRename(asideId, view(to), view(backup)), asideId,
            [this, from, to, backup](const Reply &aside) {
                // The old file could not be moved aside, so it still stands under `to` and there
                // is nothing to restore.
                if (!isOk(aside)) {
                    serverFailure(from, aside);
                    m_done = true;
                    return;
                }
                const std::uint32_t moveId = nextId();
                ask(sftpwire::encodeRename(moveId, view(from), view(to)), moveId,
                    [this, from, to, backup](const Reply &moved) {
                        if (isOk(moved)) {
                            const std::uint32_t dropId = nextId();
                            // The new file is in place by now, so the operation succeeds whatever
                            // the reply says. A backup that stays behind is removed by the next
                            // replace that takes this way.
                            ask(sftpwire::encodeRemove(dropId, view(backup)), dropId, [this](const Reply &) { succeed(); });
                            return;
                        }
                        // The failed move is what the result reports; how the restore ends is only
                        // logged. m_done waits for the restore's reply, so the operation does not
                        // finish while the old file is still aside.
                        serverFailure(from, moved);
                        const std::uint32_t restoreId = nextId();
                        ask(sftpwire::encodeRename(restoreId, view(backup), view(to)), restoreId,
                            [this, to](const Reply &restored) {
                                if (!isOk(restored))
                                    qCDebug(lcTransfer) << "Could not restore remote file:" << remoteString(to);
                                m_done = true;
                            });
                    });
            });
    });
}

// --- Count and delete ------------------------------------------------------------------------

void RemoteFileOperation::walkNextTop()
{
    const QStringList &paths = m_result.request.paths;
    // Reached again after each top path is finished, so success means that all paths went through;
    // the first failure ends the walk with the later paths untouched.
    if (m_nextTop >= paths.size()) {
        succeed();
        return;
    }
    walkTop(remoteBytes(paths.at(m_nextTop++)));
}

// Goes through the tree under `top` depth first, never through a symbolic link: a link is
// counted (and removed) as a file. A folder is visited after everything in it.
void RemoteFileOperation::walkTop(const QByteArray &top)
{
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeLstat(id, view(top)), id, [this, top](const Reply &reply) {
        if (reply.type != sftpwire::PacketType::Attrs) {
            serverFailure(top, reply);
            m_done = true;
            return;
        }
        // A top path that is a file or a link needs no stack. visitFile then finds the stack empty
        // and goes on to the next top.
        if (!isFolder(reply.attributes)) {
            visitFile(top);
            return;
        }
        m_stack.clear();
        m_stack.push_back(OpenFolder{top, {}, 0});
        openFolder(top);
    });
}

// The folder's entry must already be on top of m_stack, because the names read from the handle are
// stored in its children.
void RemoteFileOperation::openFolder(const QByteArray &path)
{
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeOpendir(id, view(path)), id, [this, path](const Reply &reply) {
        if (reply.type != sftpwire::PacketType::Handle) {
            serverFailure(path, reply, "Failed opening remote file");
            m_done = true;
            return;
        }
        readFolder(path, std::string(reply.handle));
    });
}

// Asks for names again and again until the server answers with end of file, since one reply may
// hold only part of a folder. The ways out after a reply or a cancel all pass through closeFolder.
void RemoteFileOperation::readFolder(const QByteArray &path, const std::string &handle)
{
    if (stopsForCancel(path)) {
        closeFolder(handle);
        return;
    }
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeReaddir(id, handle), id, [this, path, handle](const Reply &reply) {
        if (reply.type == sftpwire::PacketType::Name) {
            if (takeNames(path, reply))
                readFolder(path, handle);
            else
                closeFolder(handle);
            return;
        }
        if (reply.type == sftpwire::PacketType::Status && reply.status == sftpwire::kStatusEof) {
            // Only now, with the list complete, are the children looked at, so a delete removes
            // nothing from a folder while that folder is still being listed.
            closeFolder(handle);
            m_checking = 0;
            checkChildren();
            return;
        }
        serverFailure(path, reply);
        closeFolder(handle);
        m_done = true;
    });
}

// Adds one reply's names to the innermost folder and returns false once the operation has failed;
// the caller then closes the handle.
bool RemoteFileOperation::takeNames(const QByteArray &path, const Reply &reply)
{
    std::vector<Child> &children = m_stack.back().children;
    for (const sftpwire::NameEntry &entry : reply.names) {
        const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
        if (name == "." || name == "..")
            continue;
        // One such name ends the whole operation before anything in this folder is visited. In /x,
        // the name "a/b" would become /x/a/b, an entry of another folder.
        if (isUnsafeName(name)) {
            m_result.unsafeName = remoteDisplayName(name);
            failure(Problem::UnsafeName, path);
            return false;
        }
        // The bound holds for the children of one folder, not for the whole tree.
        if (qsizetype(children.size()) >= kMostEntriesWalked) {
            failure(Problem::TooManyEntries, path);
            return false;
        }
        Child child;
        child.path = childPath(path, name);
        child.isFolder = isFolder(entry.attributes);
        // Some servers describe an entry by what a link leads to, or not at all: only the
        // entry's own attributes may send the walk into a folder.
        child.needsOwnAttributes = child.isFolder || !(entry.attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS);
        children.push_back(std::move(child));
    }
    return true;
}

// The handle is closed without waiting for the answer.
void RemoteFileOperation::closeFolder(const std::string &handle)
{
    if (!m_sftp.isReady())
        return;
    const std::uint32_t id = nextId();
    // Sent past ask(), so m_waitingFor stays as it is and the walk can send its next request right
    // away.
    m_sftp.send(id, sftpwire::encodeClose(id, handle), {});
}

// The entries whose own attributes decide whether the walk goes into them, one LSTAT each.
void RemoteFileOperation::checkChildren()
{
    // m_checking runs once over the children and is set to 0 when a folder's list is complete. For
    // a plain file with mode bits, a folder and an entry without mode bits, the first is passed
    // over, the other two get an LSTAT each, and at index 3 the walk goes on.
    std::vector<Child> &children = m_stack.back().children;
    while (m_checking < children.size() && !children[m_checking].needsOwnAttributes)
        ++m_checking;
    if (m_checking == children.size()) {
        walkOn();
        return;
    }
    const QByteArray path = children[m_checking].path;
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeLstat(id, view(path)), id, [this, path](const Reply &reply) {
        if (reply.type != sftpwire::PacketType::Attrs) {
            serverFailure(path, reply);
            m_done = true;
            return;
        }
        // The list is looked up again instead of keeping a reference across the wait. The own
        // attributes replace what the listing said: a link shown as a folder becomes a file here.
        Child &child = m_stack.back().children[m_checking++];
        child.isFolder = isFolder(reply.attributes);
        child.needsOwnAttributes = false;
        checkChildren();
    });
}

// The next entry of the innermost folder, or the folder itself once everything in it was visited.
void RemoteFileOperation::walkOn()
{
    // The loop also stops as soon as a visit sends a request, so a delete leaves it after each
    // entry, while a count runs on. For a folder a with file f and folder b, which holds g, listed
    // in that order, the visits are f, g, b, a.
    for (int turn = 0; turn < kEntriesPerTurn && !m_done && m_waitingFor == 0; ++turn) {
        if (m_stack.empty()) {
            walkNextTop();
            return;
        }
        if (stopsForCancel(m_stack.back().path))
            return;
        OpenFolder &folder = m_stack.back();
        if (folder.next == folder.children.size()) {
            // The path is copied because pop_back destroys the folder that the reference points
            // to.
            const QByteArray finished = folder.path;
            m_stack.pop_back();
            visitFolder(finished);
            continue;
        }
        // The index moves on before the visit, so when the walk resumes after a reply it takes the
        // following entry and not the same one again.
        Child child = std::move(folder.children[folder.next++]);
        if (!child.isFolder) {
            visitFile(child.path);
            continue;
        }
        // The top folder counts as level 1. With a bound of 3, a folder at level 3 is still read,
        // but one found inside it ends the operation.
        if (int(m_stack.size()) >= kDeepestFolderWalked) {
            failure(Problem::TooDeep, child.path);
            return;
        }
        m_stack.push_back(OpenFolder{child.path, {}, 0});
        openFolder(child.path);
        return;
    }
}

// Between two entries a cancel stops the walk: what it had not reached stays untouched.
void RemoteFileOperation::visitFile(const QByteArray &path)
{
    if (stopsForCancel(path))
        return;
    if (!m_remove) {
        ++m_result.files;
        noteVisited(path);
        // With an empty stack the call came from walkTop, where no loop would go on. Otherwise
        // walkOn called, and its loop takes the next entry.
        if (m_stack.empty())
            walkNextTop();
        return;
    }
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeRemove(id, view(path)), id, [this, path](const Reply &reply) {
        if (!isOk(reply)) {
            serverFailure(path, reply);
            m_done = true;
            return;
        }
        // Counted only after the server confirmed, so after a cancel or a failure the totals tell
        // how much was really removed.
        ++m_result.files;
        noteVisited(path);
        walkOn();
    });
}

void RemoteFileOperation::visitFolder(const QByteArray &path)
{
    if (stopsForCancel(path))
        return;
    if (!m_remove) {
        // A count needs no request here; walkOn, the only caller, continues its loop.
        ++m_result.folders;
        noteVisited(path);
        return;
    }
    const std::uint32_t id = nextId();
    ask(sftpwire::encodeRmdir(id, view(path)), id, [this, path](const Reply &reply) {
        if (!isOk(reply)) {
            serverFailure(path, reply);
            m_done = true;
            return;
        }
        // RMDIR works only on an empty folder, which is why the children had to go first. If
        // something was added meanwhile, the server refuses and the operation ends.
        ++m_result.folders;
        noteVisited(path);
        walkOn();
    });
}

void RemoteFileOperation::noteVisited(const QByteArray &path)
{
    // The callback is optional and gets running totals over all top paths, not the numbers of one
    // folder.
    if (m_visited)
        m_visited(m_result.files, m_result.folders, remoteString(path));
}

// --- Results ---------------------------------------------------------------------------------

bool RemoteFileOperation::stopsForCancel(const QByteArray &path)
{
    if (!stopAsked())
        return false;
    failure(Problem::Cancelled, path);
    return true;
}

// The session's own answer for a request it could not carry.
bool RemoteFileOperation::lost(const Reply &reply) const
{
    // Both conditions are needed: a server can send this status itself, and while the session is
    // still ready that counts as an ordinary refusal.
    return reply.type == sftpwire::PacketType::Status && reply.status == sftpwire::kStatusConnectionLost
           && !m_sftp.isReady();
}

// The server refused the last step, or the connection broke under it; in libssh2's words, as
// the blocking code reports it.
void RemoteFileOperation::serverFailure(const QByteArray &path, const Reply &reply, const char *libssh2Words)
{
    // Leaves m_done alone, unlike failure(), because some callers still have a request to send
    // after recording the error, such as the restore of a backup. A caller with nothing left to
    // send must set it.
    RemoteError error;
    if (lost(reply)) {
        error.code = m_sftp.libssh2Error() != 0 ? m_sftp.libssh2Error() : LIBSSH2_ERROR_SOCKET_RECV;
        error.message = lastSessionError(m_session);
    } else {
        error.code = LIBSSH2_ERROR_SFTP_PROTOCOL;
        error.message = QString::fromLatin1(libssh2Words);
        error.hasSftpStatus = true;
        // A reply of another type than expected has no status of its own and is reported as a bad
        // message.
        error.sftpStatus = reply.type == sftpwire::PacketType::Status ? reply.status : sftpwire::kStatusBadMessage;
    }
    m_result.error = error;
    qCDebug(lcBrowse) << "Remote file operation failed on" << remoteString(path) << ":" << error.message;
    m_result.problem = Problem::Server;
    m_result.failedPath = remoteString(path);
    m_result.succeeded = false;
}

void RemoteFileOperation::failure(Problem problem, const QByteArray &path)
{
    // Ends the operation for reasons found on this side. m_result.error is not touched, so what a
    // caller put there before stays.
    m_result.problem = problem;
    m_result.failedPath = remoteString(path);
    m_result.succeeded = false;
    m_done = true;
}

void RemoteFileOperation::succeed()
{
    m_result.succeeded = true;
    m_done = true;
}

} // namespace tarnwick

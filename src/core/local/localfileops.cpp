/*
 * Makes, renames, counts and deletes local files through POSIX calls and returns failures as
 * values. Counting and deleting share LocalWalk and differ only in whether visit() removes an
 * entry before adding it to the totals. walk() keeps a stack of folders instead of recursing:
 * enter() lists a folder and pushes it, visit() handles a file or a folder whose entries are done.
 * These methods return false once the problem is noted in m_result, and run() then stops with the
 * totals reached so far.
 */
#include "local/localfileops.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

using Problem = LocalFileResult::Problem;

LocalFileResult started(LocalFileOperation operation)
{
    LocalFileResult result;
    result.operation = operation;
    return result;
}

// Notes errno's reason for the path in the result.
bool systemFailure(LocalFileResult &result, const QByteArray &path)
{
    // errno is read first, before a later call can change it. The result is false in every case,
    // so callers can write `call == 0 || systemFailure(...)`.
    result.error = QString::fromLocal8Bit(std::strerror(errno));
    result.problem = Problem::System;
    result.failedPath = QFile::decodeName(path);
    return false;
}

// Returns whether the path could be looked up, with errno set if not; the answer itself goes into
// folder. lstat() describes a link and not its target, so a link to a folder is no folder here and
// is never entered.
bool isFolder(const QByteArray &path, bool &folder)
{
    struct stat info{};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    folder = S_ISDIR(info.st_mode);
    return true;
}

// One folder the walk is in, with its entries read before the walk goes deeper, so that at
// most one directory stream is open at a time.
struct OpenFolder {
    QByteArray path;
    std::vector<QByteArray> children;
    size_t next = 0;
};

bool readFolder(const QByteArray &path, std::vector<QByteArray> &children, LocalFileResult &result)
{
    DIR *folder = ::opendir(path.constData());
    if (!folder)
        return systemFailure(result, path);
    // readdir() returns null both at the end and on an error, and only errno tells the two apart.
    // It is cleared before each call, since the work in the loop may have set it.
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            children.push_back(path + '/' + name);
        errno = 0;
    }
    // closedir() may change errno, so the reading error is carried across it for systemFailure().
    const int readError = errno;
    ::closedir(folder);
    errno = readError;
    return readError == 0 || systemFailure(result, path);
}

// One count or delete over its paths, watched and stopped through its control.
class LocalWalk
{
public:
    LocalWalk(LocalFileOperation operation, const LocalWalkControl &control)
        : m_remove(operation == LocalFileOperation::Delete), m_control(control), m_result(started(operation))
    {
    }

    LocalFileResult run(const QStringList &paths)
    {
        for (const QString &path : paths) {
            if (!walk(QFile::encodeName(path)))
                return m_result;
        }
        // Reached only when each path was walked to its end; an empty list succeeds with totals of
        // 0.
        m_result.succeeded = true;
        return m_result;
    }

private:
    bool walk(const QByteArray &top);
    bool enter(QByteArray path, std::vector<OpenFolder> &stack);
    bool visit(const QByteArray &path, bool isFolder);
    bool stopsBefore(const QByteArray &path);

    const bool m_remove;
    // Must outlive the walk. The overloads without a control pass a temporary, which lives until
    // their return statement is done.
    const LocalWalkControl &m_control;
    LocalFileResult m_result;
};

bool LocalWalk::stopsBefore(const QByteArray &path)
{
    // A control without a cancelled function never stops the walk.
    if (!m_control.cancelled || !m_control.cancelled())
        return false;
    m_result.problem = Problem::Cancelled;
    m_result.failedPath = QFile::decodeName(path);
    return true;
}

bool LocalWalk::visit(const QByteArray &path, bool isFolder)
{
    if (stopsBefore(path))
        return false;
    // rmdir() takes only empty folders, which is why walk() visits a folder after its entries.
    // Something created in it meanwhile makes this fail and ends the walk.
    if (m_remove && (isFolder ? ::rmdir(path.constData()) : ::unlink(path.constData())) != 0)
        return systemFailure(m_result, path);
    // Counted only after the removal worked, so the totals of a failed delete tell what is really
    // gone.
    ++(isFolder ? m_result.folders : m_result.files);
    if (m_control.visited)
        m_control.visited(m_result.files, m_result.folders, QFile::decodeName(path));
    return true;
}

bool LocalWalk::enter(QByteArray path, std::vector<OpenFolder> &stack)
{
    if (stopsBefore(path))
        return false;
    OpenFolder inner;
    inner.path = std::move(path);
    if (!readFolder(inner.path, inner.children, m_result))
        return false;
    stack.push_back(std::move(inner));
    return true;
}

// Depth first, a folder after everything in it; a link is a file here.
bool LocalWalk::walk(const QByteArray &top)
{
    bool topIsFolder = false;
    if (!isFolder(top, topIsFolder))
        return systemFailure(m_result, top);
    if (!topIsFolder)
        return visit(top, false);
    std::vector<OpenFolder> stack;
    if (!enter(top, stack))
        return false;
    // If a holds the file x and then the folder b with the file y, the visits are a/x, a/b/y, a/b,
    // a: 2 files and 2 folders.
    while (!stack.empty()) {
        OpenFolder &folder = stack.back();
        if (folder.next == folder.children.size()) {
            // A copy, because pop_back() destroys the folder that owns the path.
            const QByteArray finished = folder.path;
            stack.pop_back();
            if (!visit(finished, true))
                return false;
            continue;
        }
        // The child is taken out and next advanced before going deeper: enter() pushes onto the
        // stack, which may move its elements and leave the reference folder dangling.
        QByteArray child = std::move(folder.children[folder.next++]);
        bool childIsFolder = false;
        if (!isFolder(child, childIsFolder))
            return systemFailure(m_result, child);
        if (!(childIsFolder ? enter(std::move(child), stack) : visit(child, false)))
            return false;
    }
    return true;
}

// A rename that fails when the new name is taken, even when it is taken meanwhile.
int renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two may mean that the flag is not supported; any other error, EEXIST included, is the
    // final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without RENAME_NOREPLACE: look first, as close to the rename as can be.
    struct stat existing{};
    if (::lstat(to.constData(), &existing) == 0) {
        // Set by hand so that renameLocal() sees a taken name the same way from both paths.
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

} // namespace

LocalFileResult makeLocalFolder(const QString &path)
{
    LocalFileResult result = started(LocalFileOperation::MakeFolder);
    const QByteArray bytes = QFile::encodeName(path);
    // Makes only the last part of the path: a missing parent or a name already taken comes back as
    // Problem::System.
    result.succeeded = ::mkdir(bytes.constData(), 0777) == 0 || systemFailure(result, bytes);
    return result;
}

LocalFileResult renameLocal(const QString &from, const QString &to, bool replaceExisting)
{
    LocalFileResult result = started(LocalFileOperation::Rename);
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    bool destinationIsFolder = false;
    // A destination that cannot be looked up for whatever reason counts as absent here, and the
    // rename below then meets the actual error. A link to a folder counts as a file, so the link
    // itself can be replaced.
    const bool destinationExists = isFolder(destination, destinationIsFolder);
    if (destinationExists && replaceExisting) {
        if (destinationIsFolder) {
            result.problem = Problem::FolderNotReplaced;
            result.failedPath = to;
            return result;
        }
        // rename() replaces a file in one step.
        result.succeeded = ::rename(source.constData(), destination.constData()) == 0
                           || systemFailure(result, source);
        return result;
    }
    // Also reached with replaceExisting set when nothing was found at the destination; a file that
    // appears there since is reported as DestinationExists, not replaced.
    if (renameWithoutReplacing(source, destination) == 0) {
        result.succeeded = true;
    } else if (errno == EEXIST) {
        result.problem = Problem::DestinationExists;
        result.failedPath = to;
    } else {
        systemFailure(result, source);
    }
    return result;
}

LocalFileResult countLocal(const QStringList &paths)
{
    return countLocal(paths, LocalWalkControl());
}

LocalFileResult deleteLocal(const QStringList &paths)
{
    return deleteLocal(paths, LocalWalkControl());
}

LocalFileResult countLocal(const QStringList &paths, const LocalWalkControl &control)
{
    // Each call needs a new LocalWalk, as its totals are not reset between runs.
    return LocalWalk(LocalFileOperation::Count, control).run(paths);
}

LocalFileResult deleteLocal(const QStringList &paths, const LocalWalkControl &control)
{
    return LocalWalk(LocalFileOperation::Delete, control).run(paths);
}

} // namespace tarnwick

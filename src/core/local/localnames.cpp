/*
 * Judges whether a name can be made in a local folder, and lists folders, makes them and writes
 * new files through POSIX calls on the raw bytes of names. Failures travel through errno: the
 * failing step leaves it set and localErrorText() turns it into words before a later call can
 * change it. A LocalNewFile needs open(), write() and commit() in that order, all on one
 * descriptor; its destructor closes and removes what was not committed.
 */
#include "local/localnames.h"

#include "local/localpartfile.h"
#include "base/remotenames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr qint64 kLargestWrite = 256 * 1024;

// A hidden sibling for the part file; long names are cut so it still fits the name limit.
QByteArray partTemplate(const QByteArray &destination)
{
    const qsizetype slash = destination.lastIndexOf('/');
    QByteArray name = destination.mid(slash + 1);
    if (name.size() > 200)
        name.truncate(50);
    return destination.left(slash + 1) + '.' + name + ".XXXXXX";
}

// The longest name the file system of `folder` (or of the nearest folder above it that exists)
// takes, in bytes.
qsizetype longestNameIn(const QString &folder)
{
    QByteArray path = remoteBytes(folder.isEmpty() ? QStringLiteral(".") : folder);
    for (;;) {
        // pathconf() returns -1 both for "no limit" and for a failure, and leaves errno alone in
        // the first case, so it has to be zero beforehand.
        errno = 0;
        const long longest = ::pathconf(path.constData(), _PC_NAME_MAX);
        if (longest > 0)
            return qsizetype(longest);
        const qsizetype slash = path.lastIndexOf('/');
        if (errno != ENOENT || slash < 0 || path == "/")
            return NAME_MAX;  // no limit said: the POSIX one
        // A missing "/a/b" is asked about as "/a" and then as "/"; a relative "a/b" stops at "a",
        // as no slash is left.
        path = slash == 0 ? QByteArray("/") : path.left(slash);
    }
}

} // namespace

LocalNameProblem localNameProblem(const QString &folder, QStringView name)
{
    const QByteArray bytes = remoteBytes(name.toString());
    if (bytes.isEmpty())
        return LocalNameProblem::Empty;
    if (bytes.contains('\0'))
        return LocalNameProblem::Nul;
    if (bytes.contains('/'))
        return LocalNameProblem::Slash;
    if (bytes == "." || bytes == "..")
        return LocalNameProblem::Dots;
    if (bytes.size() > longestNameIn(folder))
        return LocalNameProblem::TooLong;
    return LocalNameProblem::None;
}

LocalNameProblem localPathNameProblem(const QString &path)
{
    // The whole path is searched because localNameProblem() is given the last name and would miss
    // a NUL further up.
    if (path.contains(QChar(0)))
        return LocalNameProblem::Nul;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
    return localNameProblem(folder, QStringView(path).mid(slash + 1));
}

QString localErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool localLstat(const QString &path, struct stat *result)
{
    return ::lstat(remoteBytes(path).constData(), result) == 0;
}

bool localFolderNames(const QString &path, QList<QString> *names, QString *error)
{
    DIR *folder = ::opendir(remoteBytes(path).constData());
    if (!folder) {
        *error = localErrorText();
        return false;
    }
    // readdir() returns null at the end and on an error alike; errno, cleared first, tells them
    // apart.
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(remoteString(name));
    }
    const bool ok = errno == 0;
    if (!ok)
        *error = localErrorText();
    ::closedir(folder);
    std::sort(names->begin(), names->end());
    return ok;
}

bool makeLocalFolder(const QString &path, QString *error)
{
    if (::mkdir(remoteBytes(path).constData(), 0777) == 0)
        return true;
    // Kept aside because the lstat() below may overwrite errno. As lstat() does not follow links,
    // a link to a folder under this name is a failure and not an existing folder.
    const int mkdirError = errno;
    struct stat existing {};
    if (mkdirError == EEXIST && localLstat(path, &existing) && S_ISDIR(existing.st_mode))
        return true;
    errno = mkdirError;
    *error = localErrorText();
    return false;
}

LocalNewFile::~LocalNewFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_partPath.constData());
    }
}

bool LocalNewFile::open()
{
    // mkstemp() writes its chosen letters over the X's in this buffer, so afterwards m_partPath is
    // the real name that commit() and the destructor use.
    m_partPath = partTemplate(remoteBytes(m_destination));
    // mkstemp creates the file 0600, whatever the umask.
    m_fd = ::mkstemp(m_partPath.data());
    if (m_fd < 0)
        m_error = localErrorText();
    return m_fd >= 0;
}

bool LocalNewFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        // A write may take fewer bytes than offered, so the loop goes on behind the last byte
        // taken; 600 KiB need at least three rounds.
        const ssize_t written = ::write(m_fd, data, size_t(std::min(size, kLargestWrite)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = localErrorText();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool LocalNewFile::commit(mode_t mode, qint64 modifiedSeconds, bool replace)
{
    // The bytes reach the disk before the file gets its final name. On a failure m_fd stays open,
    // which leaves the removal to the destructor.
    if (::fsync(m_fd) != 0 || ::fchmod(m_fd, mode) != 0) {
        m_error = localErrorText();
        return false;
    }
    if (modifiedSeconds >= 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modifiedSeconds), 0}};
        ::futimens(m_fd, times);  // a file system without times keeps the file all the same
    }
    const QByteArray destination = remoteBytes(m_destination);
    if (!placeWithoutReplacing(destination, replace)) {
        m_error = localErrorText();
        return false;
    }
    ::close(m_fd);
    // The part name is gone by now; -1 keeps the destructor from closing the descriptor again and
    // unlinking that name.
    m_fd = -1;
    return true;
}

// link() fails when the name is taken, so a file that appeared meanwhile is never replaced;
// file systems without hard links get a check and a rename.
bool LocalNewFile::placeWithoutReplacing(const QByteArray &destination, bool replace)
{
    if (!replace) {
        if (::link(m_partPath.constData(), destination.constData()) == 0) {
            ::unlink(m_partPath.constData());
            return true;
        }
        if (errno != EPERM && errno != EOPNOTSUPP)
            return false;
        struct stat existing {};
        // lstat() also finds a dangling link, which counts as a name taken. It succeeded, so errno
        // is set by hand for commit() to put into words.
        if (::lstat(destination.constData(), &existing) == 0) {
            errno = EEXIST;
            return false;
        }
    }
    return std::rename(m_partPath.constData(), destination.constData()) == 0;
}

mode_t newLocalFileMode(bool remoteHasMode, unsigned long remoteMode)
{
    // The mask drops file type and set-id bits: 0100755 becomes 0755, and a umask of 027 leaves
    // 0750.
    const mode_t wanted = remoteHasMode ? mode_t(remoteMode & 0777) : mode_t(0666);
    return wanted & ~currentUmask();
}

} // namespace tarnwick

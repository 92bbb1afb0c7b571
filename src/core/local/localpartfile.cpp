/*
 * Writes a download into a locked hidden file beside its destination and renames it into place
 * once it is whole. The constructor settles both paths, one of the open calls takes the lock and
 * hands the descriptor to m_file, the caller writes through device(), and commit() ends the work.
 * The destructor removes the part file by two flags, m_opened and m_keep. The mode for commit()
 * can come from downloadedFileMode(), which works on plain mode bits and converts to and from Qt's
 * flags.
 */
#include "local/localpartfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr int kMostSymlinksFollowed = 40;

// Writing through a symlink replaces the file it leads to, as saving a file does elsewhere on
// the desktop; a dangling link still names where the file goes.
QString resolveSymlinks(const QString &path)
{
    QString resolved = path;
    // The bound ends the walk when links lead round in a circle. A dangling link's target is no
    // link itself, so the walk stops there and returns it.
    for (int i = 0; i < kMostSymlinksFollowed; ++i) {
        const QFileInfo info(resolved);
        if (!info.isSymLink())
            break;
        resolved = info.symLinkTarget();
    }
    return resolved;
}

QFile::Permissions permissionsFromMode(mode_t mode)
{
    QFile::Permissions permissions;
    const struct { mode_t bit; QFile::Permissions flags; } bits[] = {
        {S_IRUSR, QFile::ReadOwner | QFile::ReadUser}, {S_IWUSR, QFile::WriteOwner | QFile::WriteUser},
        {S_IXUSR, QFile::ExeOwner | QFile::ExeUser},   {S_IRGRP, QFile::ReadGroup},
        {S_IWGRP, QFile::WriteGroup},                  {S_IXGRP, QFile::ExeGroup},
        {S_IROTH, QFile::ReadOther},                   {S_IWOTH, QFile::WriteOther},
        {S_IXOTH, QFile::ExeOther},
    };
    for (const auto &bit : bits) {
        if (mode & bit.bit)
            permissions |= bit.flags;
    }
    return permissions;
}

mode_t modeFromPermissions(QFile::Permissions permissions)
{
    mode_t mode = 0;
    // Just the Owner flags give the owner's bits; the User flags, which permissionsFromMode() sets
    // beside them, are not read back.
    const struct { QFile::Permission flag; mode_t bit; } bits[] = {
        {QFile::ReadOwner, S_IRUSR}, {QFile::WriteOwner, S_IWUSR}, {QFile::ExeOwner, S_IXUSR},
        {QFile::ReadGroup, S_IRGRP}, {QFile::WriteGroup, S_IWGRP}, {QFile::ExeGroup, S_IXGRP},
        {QFile::ReadOther, S_IROTH}, {QFile::WriteOther, S_IWOTH}, {QFile::ExeOther, S_IXOTH},
    };
    for (const auto &bit : bits) {
        if (permissions & bit.flag)
            mode |= bit.bit;
    }
    return mode;
}

QString siblingOf(const QString &destination, const char *suffix)
{
    const QFileInfo info(destination);
    QString name = info.fileName();
    // The limit counts UTF-8 bytes but the cut counts UTF-16 units. Fifty units are at most 150
    // bytes, so the dot and a 14-byte suffix such as ".tarnwick-part" still fit in 255.
    if (name.toUtf8().size() > 200)
        name.truncate(50);  // the hidden name must still fit the file system's name limit
    return info.path() + QStringLiteral("/.") + name + QLatin1String(suffix);
}

} // namespace

QString localSiblingPath(const QString &destination, const char *suffix)
{
    // Links are resolved as in the constructor, so the same destination and suffix give the same
    // path as LocalPartFile::path().
    return siblingOf(resolveSymlinks(destination), suffix);
}

// The process's umask, read without changing it (umask() would race other threads).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            // The value is octal: "Umask: 0022" yields 022, the same as the fallback used when the
            // file or the line is absent.
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
    }
    return 022;
}

// m_path is built from m_destination, so that member must stay declared first. The link is
// resolved once, and a later change to it does not move the destination.
LocalPartFile::LocalPartFile(const QString &destination, const char *suffix)
    : m_destination(resolveSymlinks(destination)), m_path(siblingOf(m_destination, suffix))
{
}

LocalPartFile::~LocalPartFile()
{
    m_file.close();
    // m_opened is set only after the lock is held, so an object that was refused the file does not
    // delete the one another transfer is writing.
    if (m_opened && !m_keep)
        ::unlink(QFile::encodeName(m_path).constData());
}

bool LocalPartFile::open()
{
    return openPart(true);
}

bool LocalPartFile::openShared()
{
    return openPart(false, true);
}

qint64 LocalPartFile::openKept()
{
    return openPart(false) ? m_file.size() : -1;
}

// Never through a link someone left under the part file's name, owner-only whatever the umask
// or an earlier file's mode, and never while another transfer writes the same part file.
bool LocalPartFile::openPart(bool empty, bool shared)
{
    // No O_TRUNC here: the lock is not held yet, and truncating now would empty a file that
    // another transfer is still filling.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // LOCK_NB refuses at once instead of waiting for the other holder. The lock belongs to this
    // open descriptor, so two objects in one process exclude each other too.
    if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        m_inUse = true;
        ::close(fd);
        return false;
    }
    m_opened = true;
    // The mode given to open() counts only for a file it creates, so a part file left from earlier
    // is set to 0600 here.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || (empty && ::ftruncate(fd, 0) != 0)
        || !m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    return true;
}

bool LocalPartFile::destinationExists() const
{
    return QFileInfo::exists(m_destination);
}

QFile::Permissions LocalPartFile::destinationPermissions() const
{
    return QFileInfo(m_destination).permissions();
}

bool LocalPartFile::commit(QFile::Permissions mode, qint64 modifiedSeconds)
{
    if (!m_file.flush()) {
        m_error = m_file.errorString();
        return false;
    }
    const int fd = m_file.handle();
    // flush() above has only moved Qt's buffer to the system; fsync() puts it on the disk before
    // the rename can replace the old file.
    if (::fsync(fd) != 0 || ::fchmod(fd, modeFromPermissions(mode)) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (modifiedSeconds >= 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modifiedSeconds), 0}};
        ::futimens(fd, times);  // a file system without times keeps the file all the same
    }
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_destination).constData()) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The part name now belongs to nobody, so the destructor must not unlink it.
    m_opened = false;
    m_file.close();
    return true;
}

QFile::Permissions downloadedFileMode(bool remoteHasMode, unsigned long remoteMode, bool destinationExists,
                                      QFile::Permissions existing)
{
    const mode_t allowed = remoteHasMode ? mode_t(remoteMode & 0777) : mode_t(0777);
    // An existing 0755 with a remote 0640 gives 0640, and an existing 0600 with a remote 0644
    // stays 0600. The umask plays no part, and without remote bits 0777 leaves the old mode as it
    // is.
    if (destinationExists)
        return permissionsFromMode(modeFromPermissions(existing) & allowed);
    const mode_t wanted = remoteHasMode ? allowed : mode_t(0666);
    return permissionsFromMode(wanted & ~currentUmask());
}

} // namespace tarnwick

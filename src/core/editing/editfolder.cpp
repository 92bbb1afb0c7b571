#include "editing/editfolder.h"

#include "base/remotenames.h"
#include "local/localnames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarnwick {

namespace {

// mkdir with 0700, or chmod 0700 when it is there already: an older folder may have been made
// with a looser umask, and the copies must never be readable by others.
QString makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat facts {};
    if (::lstat(native.constData(), &facts) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(facts.st_mode))
        return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    if ((facts.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

// The copy keeps the remote file's name where a local file can take it. Any other (a NUL, "."
// or "..", too long) is never cut to fit: the copy, alone in its fresh folder, is "file".
QString copyName(const QString &folder, const QByteArray &remotePath)
{
    QByteArray trimmed = remotePath;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const QString name = QString::fromUtf8(trimmed.mid(trimmed.lastIndexOf('/') + 1));
    return localNameProblem(folder, name) == LocalNameProblem::None ? name : QStringLiteral("file");
}

QString placeKey(const QString &connectionKey, const QByteArray &remotePath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(connectionKey.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(remotePath);
    return QString::fromLatin1(hash.result().toHex().left(24));
}

// Folders tried for one file before giving up.
constexpr int kMostFoldersPerFile = 100;

bool isOccupied(const QString &folder)
{
    return !QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

QString editCopiesRoot()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base + QStringLiteral("/tarnwick-edits");
}

EditCopyPlace makeEditCopyPlace(const QString &connectionKey, const QByteArray &remotePath, const QString &root)
{
    EditCopyPlace place;
    const QString key = placeKey(connectionKey, remotePath);
    place.folder = root + '/' + key;
    for (int next = 2; isOccupied(place.folder) && next <= kMostFoldersPerFile; ++next)
        place.folder = root + '/' + key + '-' + QString::number(next);
    if (isOccupied(place.folder)) {
        place.error = QString::fromLocal8Bit(std::strerror(EEXIST));
        return place;
    }
    place.filePath = childPath(place.folder, copyName(place.folder, remotePath));
    QDir().mkpath(QFileInfo(root).path());
    place.error = makePrivateFolder(root);
    if (place.ok())
        place.error = makePrivateFolder(place.folder);
    return place;
}

QStringList occupiedEditCopyFolders(const QString &root)
{
    QStringList occupied;
    const QDir copies(root);
    for (const QString &name : copies.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (isOccupied(copies.filePath(name)))
            occupied << copies.filePath(name);
    }
    return occupied;
}

bool removeEditCopyPlace(const EditCopyPlace &place)
{
    if (place.folder.isEmpty())
        return false;
    QDir folder(place.folder);
    return !folder.exists() || folder.removeRecursively();
}

} // namespace tarnwick

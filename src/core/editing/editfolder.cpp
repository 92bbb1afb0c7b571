#include "editing/editfolder.h"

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

QString remoteFileName(const QByteArray &remotePath)
{
    QByteArray trimmed = remotePath;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const QString name = QString::fromUtf8(trimmed.mid(trimmed.lastIndexOf('/') + 1));
    return name.isEmpty() || name == "." || name == ".." ? QStringLiteral("file") : name;
}

QString placeKey(const QString &connectionKey, const QByteArray &remotePath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(connectionKey.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(remotePath);
    return QString::fromLatin1(hash.result().toHex().left(24));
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
    place.folder = root + '/' + placeKey(connectionKey, remotePath);
    place.filePath = place.folder + '/' + remoteFileName(remotePath);
    QDir().mkpath(QFileInfo(root).path());
    place.error = makePrivateFolder(root);
    if (place.ok())
        place.error = makePrivateFolder(place.folder);
    return place;
}

bool removeEditCopyPlace(const EditCopyPlace &place)
{
    if (place.folder.isEmpty())
        return false;
    QDir folder(place.folder);
    return !folder.exists() || folder.removeRecursively();
}

} // namespace tarnwick

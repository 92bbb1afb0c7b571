/*
 * Builds a tree of files that hold their own path, and later counts what is left and lists the
 * files whose content differs. Both sides encode the path the same way, so `top` must be spelled
 * alike when making and checking a tree.
 */
#include "namedtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace namedtree {

bool writeNamedFile(const QString &path)
{
    const QByteArray content = QFile::encodeName(path);
    const int fd = ::open(content.constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    // The descriptor is closed even after a short write, and a failing close counts as a failure
    // too.
    return ::close(fd) == 0 && written;
}

bool makeTree(const QString &top, const Shape &shape)
{
    QStringList folders{top};
    for (int i = 0; i < shape.middles; ++i) {
        const QString middle = QStringLiteral("%1/folder %2").arg(top).arg(i);
        folders.append(middle);
        for (int j = 0; j < shape.innersEach; ++j)
            folders.append(QStringLiteral("%1/inner %2").arg(middle).arg(j));
    }
    for (const QString &folder : std::as_const(folders)) {
        if (!QDir().mkpath(folder))
            return false;
    }
    for (int i = 0; i < shape.files; ++i) {
        // Files go round the folders in turn: with the default 61 folders, files 0 and 61 land in
        // the top and file 1 in "folder 0".
        if (!writeNamedFile(QStringLiteral("%1/file %2").arg(folders.at(i % folders.size())).arg(i)))
            return false;
    }
    return true;
}

Survivors survivorsUnder(const QString &top)
{
    Survivors found;
    if (QFileInfo(top).isDir())
        ++found.folders;
    QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir()) {
            ++found.folders;
            continue;
        }
        ++found.files;
        QFile file(path);
        // A file that cannot be read counts as changed.
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != QFile::encodeName(path))
            found.changed.append(path);
    }
    return found;
}

} // namespace namedtree

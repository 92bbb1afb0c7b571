#include "editing/editwatch.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace tarnwick {

std::optional<QByteArray> localFileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result();
}

EditWatch::EditWatch(const QString &filePath, QObject *parent)
    : QObject(parent), m_filePath(filePath), m_folder(QFileInfo(filePath).absolutePath())
{
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &EditWatch::settle);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &EditWatch::folderChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &EditWatch::fileChanged);
}

void EditWatch::start(const QByteArray &knownDigest, int debounceMs)
{
    m_knownDigest = knownDigest;
    m_quiet.setInterval(debounceMs);
    m_watcher.addPath(m_folder);
    watchFileAgain();
    m_watching = true;
}

void EditWatch::stop()
{
    m_watching = false;
    m_quiet.stop();
    const QStringList paths = m_watcher.files() + m_watcher.directories();
    if (!paths.isEmpty())
        m_watcher.removePaths(paths);
}

void EditWatch::settleNow()
{
    m_quiet.stop();
    settle();
}

void EditWatch::folderChanged()
{
    // A side file coming or going changes the folder too; settle() finds the content unchanged.
    watchFileAgain();
    if (m_watching)
        m_quiet.start();
}

void EditWatch::fileChanged()
{
    watchFileAgain();
    if (m_watching)
        m_quiet.start();
}

void EditWatch::watchFileAgain()
{
    if (QFileInfo::exists(m_filePath) && !m_watcher.files().contains(m_filePath))
        m_watcher.addPath(m_filePath);
}

void EditWatch::settle()
{
    if (!m_watching)
        return;
    // Between an editor's "remove old" and "rename new" the file may be missing: the rename
    // changes the folder again and the next settle() reads it.
    const std::optional<QByteArray> digest = localFileDigest(m_filePath);
    if (!digest || *digest == m_knownDigest)
        return;
    m_knownDigest = *digest;
    emit saved(*digest);
}

} // namespace tarnwick

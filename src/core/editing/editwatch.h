#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace tarnwick {

// The SHA-256 of a local file's bytes; nothing when it cannot be read.
std::optional<QByteArray> localFileDigest(const QString &path);

// Watches an edited copy for saves. It watches the copy's folder as well as the file, because
// most editors save by writing a new file and renaming it over the old one, which ends a watch
// on the file itself; the file's watch is taken up again each time the folder changes. Only the
// file's own name counts: editor side files (swap, backup, lock files) beside it are ignored.
// A burst of writes is one save: saved() comes once the file has been quiet for the debounce,
// and only when its content differs from the last content reported or marked as uploaded.
class EditWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultDebounceMs = 400;

    explicit EditWatch(const QString &filePath, QObject *parent = nullptr);

    // Starts watching; `knownDigest` is the content the copy was opened with.
    void start(const QByteArray &knownDigest, int debounceMs = kDefaultDebounceMs);
    void stop();
    // Reads the copy now, as if it had been quiet for the debounce: a save still settling (or
    // whose change was not delivered yet) is reported before this returns.
    void settleNow();
    bool watching() const { return m_watching; }
    QString filePath() const { return m_filePath; }
    // The digest of the content last reported by saved() (or given to start()).
    QByteArray knownDigest() const { return m_knownDigest; }

signals:
    // The copy was saved with a content not seen before.
    void saved(const QByteArray &digest);

private:
    void folderChanged();
    void fileChanged();
    void settle();
    void watchFileAgain();

    QString m_filePath;
    QString m_folder;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    QByteArray m_knownDigest;
    bool m_watching = false;
};

} // namespace tarnwick

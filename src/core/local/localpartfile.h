#pragma once

#include <QFile>
#include <QFileDevice>
#include <QString>

#include <sys/types.h>

namespace tarnwick {

constexpr char kWholePartSuffix[] = ".tarnwick-part";

// The hidden sibling ".<name><suffix>" of a local destination (a symlink resolved to the file it
// leads to), as a part file or its record is named.
QString localSiblingPath(const QString &destination, const char *suffix);

// A download's local file while it is written: the hidden file ".<name>.tarnwick-part" beside
// the destination, readable by the owner only (0600) until every byte is there, then given its
// final mode and renamed over the destination in one step. Removed unless committed or kept, so
// a failed or cancelled download leaves an existing file as it was and nothing half-written;
// one kept after a lost connection is where a later run of the same download goes on.
class LocalPartFile
{
public:
    // A whole file's part, or with kRangesPartSuffix the part of a file that moves in ranges.
    explicit LocalPartFile(const QString &destination, const char *suffix = kWholePartSuffix);
    ~LocalPartFile();
    LocalPartFile(const LocalPartFile &) = delete;
    LocalPartFile &operator=(const LocalPartFile &) = delete;

    // Opens the part file empty.
    bool open();
    // Opens the part file as an earlier run left it; the bytes it holds (0 when it was new).
    qint64 openKept();
    // Opens the part file as it is, shared with the other ranges of the same download (they
    // write where the others do not).
    bool openShared();
    // Leaves the part file where it is, unless committed.
    void keep() { m_keep = true; }
    QString path() const { return m_path; }
    QString destination() const { return m_destination; }
    QFileDevice &device() { return m_file; }
    // Why open*() or commit() failed: another transfer holds the part file, or the system's reason.
    bool inUse() const { return m_inUse; }
    QString systemError() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    // Flushes to disk, sets the mode (and the modification time, seconds since the epoch, when
    // one is given) and replaces the destination (a symlink's target).
    bool commit(QFile::Permissions mode, qint64 modifiedSeconds = -1);
    // What exists at the destination now; its permissions, when it exists.
    bool destinationExists() const;
    QFile::Permissions destinationPermissions() const;

private:
    bool openPart(bool empty, bool shared = false);

    QString m_destination;  // a symlink resolved to the file it leads to
    QString m_path;
    QFile m_file;
    QString m_error;
    bool m_inUse = false;
    bool m_keep = false;
    bool m_opened = false;
};

// The mode a downloaded file gets: never more than the server's bits allow. A new file takes
// the remote bits less the umask, or the usual 0666 less the umask when the server sent none;
// a file that is replaced keeps its own bits, less any the remote file lacks.
QFile::Permissions downloadedFileMode(bool remoteHasMode, unsigned long remoteMode, bool destinationExists,
                                      QFile::Permissions existing);

// The process's umask, read without changing it.
mode_t currentUmask();

} // namespace tarnwick

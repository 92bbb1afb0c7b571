#pragma once

// Local files by the bytes of their names. A folder job recreates names exactly as the server
// sent them, and a local name need not be UTF-8 either, so the job reaches the local disk
// through POSIX calls with the bytes that remoteBytes() makes of a name; Qt's file classes
// would turn such a byte into "?".

#include "base/connectiontypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <sys/stat.h>

namespace tarnwick {

// Whether a file named `name` (a remote name as remoteString() holds it) can be made in the
// local folder under that very name: one with a NUL or a "/", "." or "..", or more bytes than
// the folder's file system takes in a name (pathconf's NAME_MAX) cannot, and is never cut to
// fit. Every download that names a local file after a remote entry asks this first.
LocalNameProblem localNameProblem(const QString &folder, QStringView name);
// The same for the last name of a local path ("" after a trailing "/"; a NUL anywhere counts).
LocalNameProblem localPathNameProblem(const QString &path);

// lstat() of a path held as remoteString() holds names; false when nothing is there.
bool localLstat(const QString &path, struct stat *result);
// The names in a local folder ("." and ".." left out), as remoteString() holds them; false
// and errno's words in *error when the folder cannot be read.
bool localFolderNames(const QString &path, QList<QString> *names, QString *error);
// mkdir with mode 0777 less the umask; true when the folder is there afterwards.
bool makeLocalFolder(const QString &path, QString *error);
// The words of the current errno.
QString localErrorText();

// A new local file written under a hidden name beside its destination, 0600 while written,
// then given its mode and date and renamed into place. Removed unless committed.
class LocalNewFile
{
public:
    explicit LocalNewFile(const QString &destination) : m_destination(destination) {}
    ~LocalNewFile();
    LocalNewFile(const LocalNewFile &) = delete;
    LocalNewFile &operator=(const LocalNewFile &) = delete;

    bool open();
    bool write(const char *data, qint64 size);
    // Flushes to disk, sets the mode and the modification time (when >= 0) and renames into
    // place. With replace false an existing destination is never replaced.
    bool commit(mode_t mode, qint64 modifiedSeconds, bool replace);
    QString errorString() const { return m_error; }

private:
    bool placeWithoutReplacing(const QByteArray &destination, bool replace);

    QString m_destination;
    QByteArray m_partPath;
    int m_fd = -1;
    QString m_error;
};

// The mode a new local file gets from the server's bits: never more than they allow, less the
// umask; 0666 less the umask when the server sent none.
mode_t newLocalFileMode(bool remoteHasMode, unsigned long remoteMode);

} // namespace tarnwick

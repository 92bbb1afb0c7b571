#pragma once

// The pieces of a search on the server that need no connection: the command that runs find
// there, the reading of what it writes, and the names a walk over SFTP matches the same way.

#include "base/connectiontypes.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace tarnwick {

// The command line for the user's login shell: exec sh -c '<script>' tarnwick-find <folder>
// <pattern> <text> <name test> <grep case>, every argument quoted once (shellQuote), the script
// a constant. It writes a first record "tarnwick-find <pid>", or "tarnwick-find no-find" /
// "tarnwick-find no-printf" where the server has no GNU find, then one record per result,
// "%s %T@ %y %p", each ended by a NUL, so that no name (newlines included) can break a record.
// With a text, the files find names go through grep -l -Z -F and back through find for their
// size and time. The pid is the script's, which leads the process group sshd made for the
// command, so that killFindCommand ends find and every grep it started; and when the channel
// closes, a watcher of the script's standard input ends that group too.
QString findCommand(const FindRequest &request);

// The command that ends a search's processes on the server (the group of the pid it sent).
QString killFindCommand(qint64 pid);

// The folder as find takes it: without trailing slashes, and with "./" before a relative one, so
// that no folder is taken for an option.
QString findStartFolder(const QString &folder);

// Reads a search command's output as it comes, in pieces of any size.
class FindOutput
{
public:
    enum class Header {
        Pending,  // no first record yet
        Started,  // the script runs: pid() is known, results follow
        NoFind,   // the server has no find
        NoPrintf, // its find is not GNU find (no -printf)
        NotOurs,  // something else answered: a forced SFTP server, a shell that refuses commands
    };

    explicit FindOutput(const QString &folder);
    void add(const char *data, qsizetype size);
    Header header() const { return m_header; }
    qint64 pid() const { return m_pid; }
    // The results read so far and not taken yet.
    qsizetype pendingCount() const { return m_entries.size(); }
    QList<RemoteEntry> take(qsizetype most);
    // Records that could not be read as a result (a server's find that writes other things).
    qsizetype unreadableRecords() const { return m_unreadable; }

private:
    void takeRecord(const QByteArray &record);
    void takeHeader(const QByteArray &record);

    QString m_folder;
    QByteArray m_partial;
    Header m_header = Header::Pending;
    qint64 m_pid = 0;
    QList<RemoteEntry> m_entries;
    qsizetype m_unreadable = 0;
};

// One result line of find: "<size> <seconds.fraction> <type letter> <path>", as a row (the
// name is the path below the folder searched). False when the record is not of that form.
bool parseFindRecord(const QByteArray &record, const QString &folder, RemoteEntry *entry);

// The names a walk over SFTP takes for the request's pattern, with the glob rules find's -name
// and -iname use: * and ? match any characters (a leading dot too), [...] a set, [!...] its
// complement; in any case unless the request matches case.
QRegularExpression findNameMatcher(const FindRequest &request);
// Whether a name (remoteString form) is one the matcher takes. A byte that is not UTF-8 is one
// character, as for find in a UTF-8 locale.
bool matchesFindName(const QRegularExpression &matcher, const QString &name);

} // namespace tarnwick

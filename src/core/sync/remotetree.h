#pragma once

#include "connection/remoteconnection.h"
#include "base/connectiontypes.h"
#include "sync/remotedigests.h"
#include "sync/synctree.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace tarnwick {

// Reads a remote folder's whole tree over a connection, without waiting: one search on the
// server walks it (its own find where it runs commands, else a walk over SFTP), and the folders
// it could not enter are told apart from empty ones by a look at each empty one. It also
// measures the server's clock once, from the time of a folder it makes and removes under
// /tmp, and reads digests of files (the server's sha256sum) when asked.
class RemoteTreeReader : public QObject
{
    Q_OBJECT
public:
    explicit RemoteTreeReader(RemoteConnection *connection, QObject *parent = nullptr);

    // The server's clock less ours: clockMeasured answers (measured false when it could not be).
    void measureClock();
    // treeRead answers.
    void readTree(const QString &root);
    // digestsRead answers, with the digests of the files found (paths below root); none for a
    // file the server computes no digest of.
    void readDigests(const QString &root, const QStringList &paths);
    // Stops what runs; nothing more is sent.
    void cancel();

signals:
    void clockMeasured(bool measured, qint64 offsetSeconds);
    void treeRead(const tarnwick::FolderTree &tree);
    void digestsRead(const QHash<QString, QByteArray> &digests, bool serverHasDigests);
    void connectionLost();
    // The tree could not be read whole (another search on the connection ended this one): no
    // tree, so that nothing unseen passes for missing.
    void readStopped();

private:
    void onFindRows(const FindRows &rows);
    void onFindFinished(const FindResult &result);
    void onFileOperationFinished(const RemoteFileResult &result);
    void onFileStateRead(const RemoteFileState &state);
    void onCommandFinished(const RemoteCommandResult &result);
    void readDigestsOneByOne(const QStringList &paths);
    void sendDigestCommands();
    void digestsMaybeDone();
    void startFind(const QString &folder, std::function<void(const FindResult &)> finished);
    void clockFolderMade();
    void removeClockFolder();
    void treeSearchFinished(const FindResult &result);
    void checkNextEmptyFolder();
    QString absolute(const QString &path) const;

    QPointer<RemoteConnection> m_connection;
    bool m_cancelled = false;

    // The search running, its rows and what to do at its end.
    quint64 m_findId = 0;
    QList<RemoteEntry> m_findEntries;
    std::function<void(const FindResult &)> m_findFinished;

    // Measuring the clock: the folder made, and when it was asked for and answered (our clock).
    QString m_clockFolder;
    quint64 m_clockMakeId = 0;
    qint64 m_clockAskedMs = 0;
    qint64 m_clockAnsweredMs = 0;

    // Reading the tree.
    FolderTree m_tree;
    QStringList m_emptyFolders;  // to look into: empty, or unreadable

    // Reading digests.
    QString m_digestRoot;
    QHash<quint64, QString> m_digestPaths;  // by readFileState's number
    QHash<quint64, QStringList> m_digestBatches;  // by runCommand's number: the paths it names
    QList<DigestCommand> m_digestCommandsToSend;
    QHash<QString, QByteArray> m_digests;
    bool m_serverHasDigests = false;
};

} // namespace tarnwick

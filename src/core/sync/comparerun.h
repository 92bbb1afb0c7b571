#pragma once

#include "connection/remoteconnection.h"
#include "sync/synctree.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>

namespace tarnwick {

class RemoteTreeReader;

// One comparison of a local folder with a remote one, from the first listing to the result,
// without waiting: the local tree is read and hashed on a pool thread, the remote one over the
// connection, the server's clock measured once before.
class CompareRun : public QObject
{
    Q_OBJECT
public:
    CompareRun(RemoteConnection *connection, QObject *parent = nullptr);
    ~CompareRun() override;

    // finished answers (or failed, when the connection broke).
    void start(const QString &localRoot, const QString &remoteRoot, SameBy sameBy);
    // Stops: neither signal follows.
    void cancel();
    bool isRunning() const { return m_running; }
    // A clock offset to use instead of measuring one (for a server whose clock cannot be set).
    void useClockOffset(qint64 seconds) { m_givenOffset = seconds; m_offsetGiven = true; }
    // Whether the local file system folds case, instead of finding out (for a disk that cannot be had).
    void assumeLocalFoldsCase(bool folds) { m_givenFoldsCase = folds; }

signals:
    // What it is doing: reading, hashing (for the compare bar's line).
    void stage(const QString &what);
    void finished(const tarnwick::Comparison &comparison);
    void failed(const QString &why);

private:
    void makeReader();
    void onClock(bool measured, qint64 offset);
    void onLocalRead(const FolderTree &tree, bool foldsCase);
    void onRemoteRead(const FolderTree &tree);
    void treesReady();
    void onLocalDigests(const QHash<QString, QByteArray> &digests);
    void onRemoteDigests(const QHash<QString, QByteArray> &digests, bool serverHasDigests);
    void digestsReady();
    void finish();

    QPointer<RemoteConnection> m_connection;
    RemoteTreeReader *m_reader = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stop;
    bool m_running = false;
    CompareOptions m_options;
    bool m_clockMeasured = false;
    bool m_offsetGiven = false;
    qint64 m_givenOffset = 0;
    std::optional<bool> m_givenFoldsCase;

    FolderTree m_local;
    FolderTree m_remote;
    bool m_localDone = false;
    bool m_remoteDone = false;
    QHash<QString, QByteArray> m_localDigests;
    QHash<QString, QByteArray> m_remoteDigests;
    bool m_localDigestsDone = false;
    bool m_remoteDigestsDone = false;
    bool m_contentUnavailable = false;
};

} // namespace tarnwick

#pragma once

#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include "local/localfileops.h"

#include <atomic>
#include <memory>

namespace tarnwick {

// How far a count or delete has come, sent at most every kProgressIntervalMs (the first after
// its first entry).
struct LocalFileProgress {
    quint64 jobId = 0;
    LocalFileOperation operation = LocalFileOperation::Count;
    qint64 files = 0;     // files (and links) counted or removed so far
    qint64 folders = 0;   // folders counted or removed so far
    QString currentPath;  // the last entry counted or removed
};

// Counts or deletes local selections on a thread of its own, one job after the other in the
// order asked, with the rules of countLocal() and deleteLocal() (links are never followed).
// Its signals are emitted on that thread: connect them queued (or auto, from a GUI object)
// unless the slot itself is safe there. cancel() is safe from any thread.
class LocalFileJob : public QObject
{
    Q_OBJECT
public:
    static constexpr int kProgressIntervalMs = 50;

    explicit LocalFileJob(QObject *parent = nullptr);
    // Cancels every job and waits for the running one to stop at its next entry.
    ~LocalFileJob() override;

    // Start a job and return its number, which its progress and its result carry.
    quint64 count(const QStringList &paths);
    quint64 deletePaths(const QStringList &paths);
    // Stops the running job between two entries and every job asked for before this call;
    // each ends with Problem::Cancelled and says how far it got. What was not yet removed
    // stays as it was.
    void cancel();

signals:
    void progress(const tarnwick::LocalFileProgress &progress);
    void finished(quint64 jobId, const tarnwick::LocalFileResult &result);

private:
    quint64 start(LocalFileOperation operation, const QStringList &paths);
    void run(quint64 id, LocalFileOperation operation, const QStringList &paths);

    QThreadPool m_pool;  // one thread: jobs run in the order they were asked for
    std::atomic<quint64> m_lastId{0};
    std::atomic<quint64> m_cancelUpTo{0};
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::LocalFileProgress)
Q_DECLARE_METATYPE(tarnwick::LocalFileResult)

/*
 * Runs counts and deletes one after the other on a single pool thread and reports them through
 * signals. Each job takes the next number from m_lastId, and it counts as cancelled while that
 * number is not above m_cancelUpTo. One store in cancel() therefore stops the running job and
 * those waiting, and leaves later ones alone.
 */
#include "local/localfilejob.h"

#include <QElapsedTimer>

namespace tarnwick {

LocalFileJob::LocalFileJob(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<LocalFileProgress>();
    qRegisterMetaType<LocalFileResult>();
    m_pool.setMaxThreadCount(1);
}

LocalFileJob::~LocalFileJob()
{
    cancel();
    m_pool.clear();  // the jobs not yet started would only report their cancel
    // The running job uses this object's members and signals, so it must end before they go.
    m_pool.waitForDone();
}

quint64 LocalFileJob::count(const QStringList &paths)
{
    return start(LocalFileOperation::Count, paths);
}

quint64 LocalFileJob::deletePaths(const QStringList &paths)
{
    return start(LocalFileOperation::Delete, paths);
}

void LocalFileJob::cancel()
{
    // With jobs 3, 4 and 5 asked for, this stores 5: those three stop, and job 6 runs.
    m_cancelUpTo = m_lastId.load();
}

quint64 LocalFileJob::start(LocalFileOperation operation, const QStringList &paths)
{
    const quint64 id = ++m_lastId;
    m_pool.start([this, id, operation, paths] { run(id, operation, paths); });
    return id;
}

// On the pool's thread.
void LocalFileJob::run(quint64 id, LocalFileOperation operation, const QStringList &paths)
{
    QElapsedTimer sinceReport;
    LocalWalkControl control;
    control.cancelled = [this, id] { return id <= m_cancelUpTo; };
    control.visited = [this, id, operation, &sinceReport](qint64 files, qint64 folders, const QString &path) {
        // The timer is invalid until the first report, so the first entry is reported at once.
        // Entries inside the interval are dropped, so the last progress may lag behind the totals
        // in finished().
        if (sinceReport.isValid() && sinceReport.elapsed() < kProgressIntervalMs)
            return;
        sinceReport.start();
        emit progress({id, operation, files, folders, path});
    };
    const LocalFileResult result
        = operation == LocalFileOperation::Delete ? deleteLocal(paths, control) : countLocal(paths, control);
    emit finished(id, result);
}

} // namespace tarnwick

#pragma once

// What a folder job has planned and done so far, shared by the planner that walks its sources
// and the mover that moves the planned files: the files, the counts, the problems and the
// progress reports.

#include "base/connectiontypes.h"
#include "transfer/sharedjobfiles.h"
#include "transfer/transferjob.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QTemporaryFile>

namespace tarnwick {

QDataStream &operator<<(QDataStream &out, const JobFile &file);
QDataStream &operator>>(QDataStream &in, JobFile &file);

// The files a job will move, kept in a temporary file so a job of any size holds one at a time.
class FileSpool
{
public:
    bool add(const JobFile &file)
    {
        if (!m_file.isOpen() && !m_file.open())
            return false;
        if (!m_stream.device())
            m_stream.setDevice(&m_file);
        m_stream << file;
        ++m_count;
        return m_stream.status() == QDataStream::Ok;
    }

    void rewind()
    {
        if (m_file.isOpen())
            m_file.seek(0);
        m_read = 0;
    }

    bool next(JobFile *file)
    {
        if (m_read >= m_count)
            return false;
        m_stream >> *file;
        ++m_read;
        return m_stream.status() == QDataStream::Ok;
    }

private:
    QTemporaryFile m_file;
    QDataStream m_stream;
    qint64 m_count = 0;
    qint64 m_read = 0;
};

// One job's result and counts as its planner and mover fill them in.
struct JobTally {
    JobTally(const JobConnection &connection, const TransferJobRequest &request, const JobCallbacks &callbacks)
        : connection(connection), request(request), callbacks(callbacks)
    {
        result.request = request;
    }

    void problem(TransferJobProblem::Kind kind, const QString &path, const RemoteError &remote = {},
                 const QString &localError = {});
    void remoteProblem(TransferJobProblem::Kind kind, const QString &path);
    void report(bool force = false);
    bool stopped() const { return result.cancelled || result.connectionLost; }
    bool cancelRequested() const { return callbacks.cancel && callbacks.cancel->load(); }
    bool noteCancel();

    const JobConnection &connection;
    const TransferJobRequest &request;
    const JobCallbacks &callbacks;
    TransferJobResult result;
    FileSpool smallNewFiles;  // new files small enough to move side by side
    FileSpool otherFiles;
    qint64 bytesTotal = 0;
    qint64 bytesDone = 0;
    QString currentPath;

private:
    QElapsedTimer m_sinceReport;
};

} // namespace tarnwick

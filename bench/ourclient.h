#pragma once

#include "remoteconnection.h"

#include <QProgressBar>
#include <QString>

#include <memory>

namespace bench {

// One timed transfer and what was seen on the GUI thread while it ran.
struct TransferRun {
    bool ok = false;
    QString error;
    double seconds = 0;
    double maxEventLoopGapMs = 0;
    double peakRssMiB = 0;
    bool peakFromHighWaterMark = false;
    double connectionThreadCpuSeconds = 0;  // CPU time the connection thread used meanwhile
};

// Tarnwick's own transfer path without a window: a RemoteConnection (the worker thread and
// FileTransferWorker the window uses), with a progress bar fed the way the window feeds it.
class OurClient
{
public:
    explicit OurClient(const QString &knownHostsPath);
    ~OurClient();

    // Signs in and opens SFTP; a new host key is trusted. Not part of any timing.
    bool connectTo(quint16 port, const QString &user, const QString &password, QString *error);
    // Times from the request to the finished signal on the GUI thread.
    TransferRun upload(const QString &localPath, const QString &remotePath);
    TransferRun download(const QString &remotePath, const QString &localPath);
    // A folder job: the folder lands inside destinationFolder on the other side.
    TransferRun folder(tarnwick::TransferRequest::Direction direction, const QString &source,
                       const QString &destinationFolder);

private:
    TransferRun run(tarnwick::TransferRequest::Direction direction, const QString &localPath,
                    const QString &remotePath);

    QString m_knownHostsPath;
    std::unique_ptr<tarnwick::RemoteConnection> m_connection;
    QProgressBar m_bar;
};

} // namespace bench

#pragma once

#include "connection/remoteconnection.h"
#include "queue/transferqueue.h"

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
    double connectionThreadCpuSeconds = 0;  // CPU time the connection threads used meanwhile
};

// How an OurClient signs in and gets its transfer connections ready before anything is timed.
struct OurClientSetup {
    QString knownHostsPath;
    int streams = tarnwick::TransferQueue::kDefaultStreams;
    QString warmUpRemoteFile;  // a tiny remote file, downloaded once per stream before the timed run
    QString scratchFolder;     // where those warm-up copies land (and are removed again)
};

// Tarnwick's own transfer path without a window: a RemoteConnection signs in as the window's
// does, and a TransferQueue with that login runs every transfer on connections of its own,
// with progress bars fed from the queue's totals the way the window feeds its bars.
class OurClient
{
public:
    explicit OurClient(const OurClientSetup &setup);
    ~OurClient();

    // Signs in, hands the login to the queue and has every stream signed in and warm; a new host
    // key is trusted. Not part of any timing.
    bool connectTo(quint16 port, const QString &user, const QString &password, QString *error);
    // The window connection's sign-in alone, without the queue's streams.
    bool signInOnly(quint16 port, const QString &user, const QString &password, QString *error);
    // What the sign-in agreed on with the server (cipher, MAC, key exchange, host key).
    const tarnwick::SignedInServer &signedIn() const { return m_signedIn; }
    // Times from the request to the finished signal on the GUI thread.
    TransferRun upload(const QString &localPath, const QString &remotePath);
    TransferRun download(const QString &remotePath, const QString &localPath);
    // A folder job: the folder lands inside destinationFolder on the other side.
    TransferRun folder(tarnwick::TransferRequest::Direction direction, const QString &source,
                       const QString &destinationFolder);

private:
    bool signIn(const tarnwick::ConnectRequest &login, QString *error);
    bool warmUpStreams(QString *error);
    bool downloadTinyCopies(int count, QString *error);
    TransferRun timedFile(const tarnwick::TransferRequest &request);
    void showTotals(tarnwick::TransferRequest::Direction direction);

    OurClientSetup m_setup;
    tarnwick::SignedInServer m_signedIn;
    std::unique_ptr<tarnwick::RemoteConnection> m_connection;
    tarnwick::TransferQueue m_queue;
    QProgressBar m_uploadBar;
    QProgressBar m_downloadBar;
};

} // namespace bench

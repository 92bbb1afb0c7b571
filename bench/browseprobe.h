#pragma once

#include <QList>
#include <QString>

class TestEnvironment;

namespace bench {

// Listings of one folder on a connection's session, idle and while a large download runs over
// that same session (a stream that borrows it, as the queue's streams do over a session signed
// in with a one-time code).
struct BrowseRun {
    bool ok = false;
    QString error;
    QList<double> idleSeconds;     // each listing on the idle session
    QList<double> duringSeconds;   // each listing while the download ran
    double maxEventLoopGapMs = 0;  // the GUI thread's longest pause during those listings
    bool downloadStillRan = true;  // every listing during the download ended before the download did
    double downloadSeconds = 0;
};

// Lists a folder of `entries` files `runs` times idle, then `runs` times while a download of
// `downloadMiB` MiB runs over the same session, on the one-time-code test server.
BrowseRun measureBrowseDuringDownload(const TestEnvironment &environment, int entries, qint64 downloadMiB, int runs);

} // namespace bench

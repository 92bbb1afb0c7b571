#include "listingprobe.h"

#include "lists/entrylistmodel.h"
#include "hostileserverfixture.h"
#include "window/mainwindow.h"
#include "measure.h"
#include "messageboxanswerer.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QAbstractItemView>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kListingTimeoutMs = 15 * 60 * 1000;

// Another order chosen for the long list, as a click on the Name column's title does (the title
// label covers the header, so the click is the header's own signal).
double measureReordering(QAbstractItemView *tree)
{
    const auto *order = qobject_cast<const tarnwick::EntryListModel *>(tree->model());
    if (!order)
        return -1;
    EventLoopGapMeter gaps;
    gaps.start();
    emit windowtesting::columnHeader(tree)->sectionClicked(0);
    const bool ended = runEventLoopUntil([&] { return !order->isBusy(); }, kListingTimeoutMs);
    QTest::qWait(200);  // and the turns after
    gaps.stop();
    return ended ? gaps.maxGapMs() : -1;
}

// Leaving the long list for its parent folder: its rows go as the parent's first rows come.
void measureLeaving(QAbstractItemView *tree, ListingRun *result)
{
    const QModelIndex up = windowtesting::rowNamed(tree, QStringLiteral(".."));
    if (!up.isValid())
        return;
    windowtesting::clickRow(tree, up);
    EventLoopGapMeter gaps;
    gaps.start();
    // The count first: a search through the long list would itself hold up the event loop.
    const int longList = windowtesting::rowCount(tree);
    if (runEventLoopUntil([&] {
            return windowtesting::rowCount(tree) < longList
                   && windowtesting::hasRow(tree, QStringLiteral("many"));
        }, kListingTimeoutMs)) {
        QTest::qWait(200);  // and the turns after
        gaps.stop();
        result->leaveMaxGapMs = gaps.maxGapMs();
    }
}

} // namespace

ListingRun measureLargeListing(const TestEnvironment &environment, int entries)
{
    ListingRun result;
    HostileServerFixture server;
    HostileServerFixture::Options options;
    options.entryCount = entries;
    if (!server.start(options) || !server.appendKnownHostsLineTo(environment.knownHostsPath())) {
        result.error = QStringLiteral("cannot start the listing server: ") + server.errorString();
        return result;
    }
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    windowtesting::fillLogin(&window, server);
    windowtesting::clickConnect(&window);
    QAbstractItemView *tree = windowtesting::remoteList(&window);
    if (!runEventLoopUntil([&] { return windowtesting::hasRow(tree, QStringLiteral("many")); },
                           kConnectTimeoutMs)) {
        result.error = QStringLiteral("the window did not list the server's home");
        return result;
    }

    // Queued to this thread like the window's own slots, so it comes after the last rows.
    bool listed = false;
    QObject context;
    QObject::connect(window.connection().worker(), &tarnwick::SshWorker::directoryListed, &context,
                     [&](const tarnwick::RemoteListing &listing) {
                         // Not the end of the home listing, which may come after its "many" row.
                         listed = listed || listing.path.endsWith(QLatin1String("/many"));
                     });
    EventLoopGapMeter gaps;
    PeakMemory memory;
    QElapsedTimer clock;
    memory.start();
    gaps.start();
    clock.start();
    windowtesting::clickRow(tree, windowtesting::rowNamed(tree, QStringLiteral("many")));
    // The first row of the folder: its path names the folder.
    runEventLoopUntil([&] {
        const QModelIndex first = windowtesting::rowAt(tree, 0);
        return first.isValid() && windowtesting::pathOf(first).contains(QLatin1String("/many/"));
    }, kListingTimeoutMs);
    result.firstRowMs = double(clock.nsecsElapsed()) / 1e6;
    result.ok = runEventLoopUntil([&] { return listed; }, kListingTimeoutMs);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.maxArrivalGapMs = gaps.maxGapMs();
    // A long list is put in order after its listing, on a pool thread; the window must answer
    // until its rows have moved into that order too.
    const auto *order = qobject_cast<const tarnwick::EntryListModel *>(tree->model());
    result.ok = result.ok && runEventLoopUntil([&] { return !order || !order->isBusy(); }, kListingTimeoutMs);
    result.orderedSeconds = double(clock.nsecsElapsed()) / 1e9;
    gaps.stop();
    memory.stop();
    result.rows = windowtesting::rowCount(tree);
    result.maxEventLoopGapMs = gaps.maxGapMs();
    result.peakRssMiB = memory.peakMiB();
    if (!result.ok) {
        result.error = QStringLiteral("the listing did not end");
        return result;
    }
    result.reorderMaxGapMs = measureReordering(tree);
    measureLeaving(tree, &result);
    return result;
}

} // namespace bench

#include "listingprobe.h"

#include "backgroundroworder.h"
#include "hostileserverfixture.h"
#include "mainwindow.h"
#include "measure.h"
#include "messageboxanswerer.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTreeWidget>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kListingTimeoutMs = 15 * 60 * 1000;

void fillLogin(MainWindow &window, const HostileServerFixture &server)
{
    window.findChild<QComboBox *>(QStringLiteral("ipComboBox"))->setEditText(server.host());
    window.findChild<QComboBox *>(QStringLiteral("usernameComboBox"))->setEditText(server.user());
    window.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(server.password());
    window.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(QString::number(server.port()));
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
    fillLogin(window, server);
    windowtesting::clickConnect(&window);
    QTreeWidget *tree = windowtesting::remoteTree(&window);
    if (!runEventLoopUntil([&] { return windowtesting::rowNamed(tree, QStringLiteral("many")) != nullptr; },
                           kConnectTimeoutMs)) {
        result.error = QStringLiteral("the window did not list the server's home");
        return result;
    }

    // Queued to this thread like the window's own slots, so it comes after the last rows.
    bool listed = false;
    QObject context;
    QObject::connect(window.connection().worker(), &tarnwick::SshWorker::directoryListed, &context,
                     [&] { listed = true; });
    EventLoopGapMeter gaps;
    PeakMemory memory;
    QElapsedTimer clock;
    memory.start();
    gaps.start();
    clock.start();
    windowtesting::clickRow(tree, windowtesting::rowNamed(tree, QStringLiteral("many")));
    // The first row of the folder: its path names the folder.
    runEventLoopUntil([&] {
        const QTreeWidgetItem *first = tree->topLevelItem(0);
        return first && first->data(0, Qt::UserRole).toString().contains(QLatin1String("/many/"));
    }, kListingTimeoutMs);
    result.firstRowMs = double(clock.nsecsElapsed()) / 1e6;
    result.ok = runEventLoopUntil([&] { return listed; }, kListingTimeoutMs);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.maxArrivalGapMs = gaps.maxGapMs();
    // A long list is put in order after its listing, on a pool thread; the window must answer
    // until its rows have moved into that order too.
    const auto *order = tree->findChild<BackgroundRowOrder *>();
    result.ok = result.ok && runEventLoopUntil([&] { return !order || !order->isRunning(); }, kListingTimeoutMs);
    result.orderedSeconds = double(clock.nsecsElapsed()) / 1e9;
    gaps.stop();
    memory.stop();
    result.rows = tree->topLevelItemCount();
    result.maxEventLoopGapMs = gaps.maxGapMs();
    result.peakRssMiB = memory.peakMiB();
    if (!result.ok)
        result.error = QStringLiteral("the listing did not end");
    return result;
}

} // namespace bench

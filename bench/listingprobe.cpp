#include "listingprobe.h"

#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "hostileserverfixture.h"
#include "itemviews.h"
#include "window/mainwindow.h"
#include "measure.h"
#include "messageboxanswerer.h"
#include "testenvironment.h"
#include "windowtesting.h"

// Lists that put their rows in order in steps of their own, over many turns of the event loop,
// say when they are done only through that object; lists over a model that lands an order in
// one step need no such look.
#if __has_include("lists/backgroundroworder.h")
#include "lists/backgroundroworder.h"
#define BENCH_HAS_BACKGROUND_ROW_ORDER 1
#endif

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

namespace bench {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kListingTimeoutMs = 15 * 60 * 1000;
// A filter field that does not narrow the rows to the names (not wired yet, or another rule)
// must not hold up the rest for the listing's long timeout.
constexpr int kFilterTimeoutMs = 2 * 60 * 1000;
constexpr int kQuietMs = 500;           // no change of the rows for this long: they have settled
constexpr int kKeyPauseMs = 120;        // between two keys typed into the filter field, as a quick typist
const QString kFilterText = QStringLiteral("0001");
const QString kFilterFieldName = QStringLiteral("remoteFilterField");

// The time of the latest change to a list's rows (added, removed, moved, put in another order).
class RowActivity : public QObject
{
public:
    explicit RowActivity(const QAbstractItemModel *model)
    {
        m_clock.start();
        const auto noteChange = [this] { m_lastChangeNs = m_clock.nsecsElapsed(); };
        connect(model, &QAbstractItemModel::rowsInserted, this, noteChange);
        connect(model, &QAbstractItemModel::rowsRemoved, this, noteChange);
        connect(model, &QAbstractItemModel::rowsMoved, this, noteChange);
        connect(model, &QAbstractItemModel::layoutChanged, this, noteChange);
        connect(model, &QAbstractItemModel::modelReset, this, noteChange);
    }
    bool quietFor(int ms) const { return m_clock.nsecsElapsed() - m_lastChangeNs >= qint64(ms) * 1000000; }
    // When the rows last changed, in ns of `clock` (which must have started before this object).
    qint64 lastChangeOn(const QElapsedTimer &clock) const
    {
        return clock.nsecsElapsed() - (m_clock.nsecsElapsed() - m_lastChangeNs);
    }

private:
    QElapsedTimer m_clock;
    qint64 m_lastChangeNs = 0;
};

bool orderIsBusy(const QAbstractItemView *list)
{
#ifdef BENCH_HAS_BACKGROUND_ROW_ORDER
    const auto *order = list->findChild<BackgroundRowOrder *>();
    return order && order->isRunning();
#else
    Q_UNUSED(list);
    return false;
#endif
}

// The name the server gives entry `number` of /many/ (f0000001, f0000002, …).
QString manyName(int number, int entries)
{
    return QStringLiteral("f%1").arg(number, std::max(7, int(QString::number(entries).size())), 10, QLatin1Char('0'));
}

// Whether one of the list's top rows has this name: ".." and "." stand first, and in Z–A order
// the folder's last entry, "zz-the-last-one.txt", comes before the numbered names.
bool onTop(const QAbstractItemView *list, const QString &name)
{
    for (int row = 0; row < 4 && row < views::rowCount(list); ++row) {
        if (views::nameAt(list, row) == name)
            return true;
    }
    return false;
}

// The name that stands on top of /many/ in the order the Name column's title shows; empty when
// the list is ordered by another column, or shows no order.
QString topNameOfShownOrder(const QAbstractItemView *list, int entries)
{
    const QHeaderView *header = views::columnHeader(list);
    if (!header || !header->isSortIndicatorShown() || header->sortIndicatorSection() != 0)
        return {};
    return header->sortIndicatorOrder() == Qt::DescendingOrder ? manyName(entries, entries) : manyName(1, entries);
}

// Whether the rows stand in the order the column titles show, as far as their top tells.
bool topInShownOrder(const QAbstractItemView *list, int entries)
{
    const QString top = topNameOfShownOrder(list, entries);
    return top.isEmpty() || onTop(list, top);
}

// Another order chosen for the long list, as a click on the Name column's title does (the title
// label covers the header, so the click is the header's own signal): A–Z becomes Z–A or back,
// so it is done when the folder's other end stands on top and all its rows are back.
double measureReordering(QAbstractItemView *list, int entries)
{
    QHeaderView *header = views::columnHeader(list);
    if (!header)
        return -1;
    const int rows = views::rowCount(list);
    const QString newTop = onTop(list, manyName(1, entries)) ? manyName(entries, entries) : manyName(1, entries);
    EventLoopGapMeter gaps;
    gaps.start();
    emit header->sectionClicked(0);
    const bool ended = runEventLoopUntil([&] {
        return !orderIsBusy(list) && views::rowCount(list) == rows && onTop(list, newTop);
    }, kListingTimeoutMs);
    QTest::qWait(200);  // and the turns after
    gaps.stop();
    return ended ? gaps.maxGapMs() : -1;
}

// How many of the names f0000001 … of the folder contain `text`.
qsizetype namesContaining(int entries, const QString &text)
{
    const int width = int(manyName(entries, entries).size()) - 1;
    qsizetype count = 0;
    for (int i = 1; i <= entries; ++i) {
        if (QStringLiteral("f%1").arg(i, width, 10, QLatin1Char('0')).contains(text, Qt::CaseInsensitive))
            ++count;
    }
    return count;
}

// Ctrl+F as the user presses it; a window whose shortcut does not reach the field in this
// platform still gets the field focused, as a click on it would.
void focusFilterField(QWidget *window, QLineEdit *field)
{
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    QTest::qWait(50);
    if (!field->hasFocus())
        QTest::mouseClick(field, Qt::LeftButton);
}

// Types the filter text one key at a time, waits until the rows have settled to the names that
// contain it (".." and "." may stand with them), then empties the field and waits for all rows.
void measureFiltering(QWidget *window, QAbstractItemView *list, int entries, ListingRun *result)
{
    auto *field = window->findChild<QLineEdit *>(kFilterFieldName);
    if (!field)
        return;
    const int allRows = views::rowCount(list);
    result->filterExpectedRows = namesContaining(entries, kFilterText);
    const auto narrowed = [&] {
        const qsizetype rows = views::rowCount(list);
        return rows >= result->filterExpectedRows && rows <= result->filterExpectedRows + 2;
    };
    RowActivity activity(list->model());
    focusFilterField(window, field);
    EventLoopGapMeter gaps;
    QElapsedTimer clock;
    gaps.start();
    for (qsizetype i = 0; i < kFilterText.size(); ++i) {
        if (i > 0)
            QTest::qWait(kKeyPauseMs);
        QTest::keyClick(field, kFilterText.at(i).toLatin1());
    }
    clock.start();
    runEventLoopUntil([&] { return narrowed() && !orderIsBusy(list) && activity.quietFor(kQuietMs); },
                      kFilterTimeoutMs);
    result->filterSettleMs = std::max<double>(0, double(activity.lastChangeOn(clock)) / 1e6);
    gaps.stop();
    result->filterMaxGapMs = gaps.maxGapMs();
    result->filterRows = views::rowCount(list);

    EventLoopGapMeter clearing;
    clearing.start();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    const bool back = runEventLoopUntil(
        [&] { return views::rowCount(list) == allRows && !orderIsBusy(list) && activity.quietFor(kQuietMs); },
        kFilterTimeoutMs);
    clearing.stop();
    result->filterClearMaxGapMs = back ? clearing.maxGapMs() : -1;
}

// Leaving the long list for its parent folder: its rows go as the parent's first rows come.
void measureLeaving(QAbstractItemView *list, ListingRun *result)
{
    const QModelIndex up = views::rowNamed(list, QStringLiteral(".."));
    if (!up.isValid())
        return;
    views::clickRow(list, up);
    EventLoopGapMeter gaps;
    gaps.start();
    // The count first: a search through the long list would itself hold up the event loop.
    if (runEventLoopUntil([&] {
            return views::rowCount(list) < 1000 && views::rowNamed(list, QStringLiteral("many")).isValid();
        }, kListingTimeoutMs)) {
        QTest::qWait(200);  // and the turns after
        gaps.stop();
        result->leaveMaxGapMs = gaps.maxGapMs();
    }
}

QString figure(double value, int decimals)
{
    return value < 0 ? QStringLiteral("n/a") : QString::number(value, 'f', decimals);
}

} // namespace

ListingRun measureLargeListing(const TestEnvironment &environment, int entries)
{
    ListingRun result;
    result.platform = QGuiApplication::platformName();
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
    QAbstractItemView *list = views::remoteList(&window);
    if (!runEventLoopUntil([&] { return views::rowNamed(list, QStringLiteral("many")).isValid(); },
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
    RowActivity activity(list->model());
    views::clickRow(list, views::rowNamed(list, QStringLiteral("many")));
    // The first row of the folder: its path names the folder.
    runEventLoopUntil([&] { return views::rowCount(list) > 0 && views::pathAt(list, 0).contains(QLatin1String("/many/")); },
                      kListingTimeoutMs);
    result.firstRowMs = double(clock.nsecsElapsed()) / 1e6;
    // The last row: the connection has said the listing ended and every entry is in the list.
    result.ok = runEventLoopUntil([&] { return listed && views::rowCount(list) >= entries; }, kListingTimeoutMs);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.maxArrivalGapMs = gaps.maxGapMs();
    // The rows are put in the list's order after or while they arrive; the window must answer
    // until they stand in that order. The quiet time that tells so is not counted.
    result.ok = result.ok && runEventLoopUntil([&] {
        return !orderIsBusy(list) && views::rowCount(list) >= entries && topInShownOrder(list, entries)
               && activity.quietFor(kQuietMs);
    }, kListingTimeoutMs);
    result.orderedSeconds = std::max(result.seconds, double(activity.lastChangeOn(clock)) / 1e9);
    gaps.stop();
    memory.stop();
    result.rows = views::rowCount(list);
    result.maxEventLoopGapMs = gaps.maxGapMs();
    result.peakRssMiB = memory.peakMiB();
    if (!result.ok) {
        result.error = QStringLiteral("the listing did not end");
        return result;
    }
    result.reorderMaxGapMs = measureReordering(list, entries);
    measureFiltering(&window, list, entries, &result);
    measureLeaving(list, &result);
    return result;
}

QList<QPair<QString, QString>> listingFigures(const ListingRun &run)
{
    return {
        {QStringLiteral("platform"), run.platform},
        {QStringLiteral("rows"), QString::number(run.rows)},
        {QStringLiteral("first-row-ms"), figure(run.firstRowMs, 0)},
        {QStringLiteral("seconds"), figure(run.seconds, 1)},
        {QStringLiteral("ordered-seconds"), figure(run.orderedSeconds, 1)},
        {QStringLiteral("peak-rss-mib"), figure(run.peakRssMiB, 1)},
        {QStringLiteral("max-event-loop-gap-ms"), figure(run.maxEventLoopGapMs, 1)},
        {QStringLiteral("arrival-max-event-loop-gap-ms"), figure(run.maxArrivalGapMs, 1)},
        {QStringLiteral("reorder-max-event-loop-gap-ms"), figure(run.reorderMaxGapMs, 1)},
        {QStringLiteral("filter-max-event-loop-gap-ms"), figure(run.filterMaxGapMs, 1)},
        {QStringLiteral("filter-settle-ms"), figure(run.filterSettleMs, 0)},
        {QStringLiteral("filter-rows"), run.filterRows < 0 ? QStringLiteral("n/a") : QString::number(run.filterRows)},
        {QStringLiteral("filter-expected-rows"),
         run.filterExpectedRows < 0 ? QStringLiteral("n/a") : QString::number(run.filterExpectedRows)},
        {QStringLiteral("filter-clear-max-event-loop-gap-ms"), figure(run.filterClearMaxGapMs, 1)},
        {QStringLiteral("leave-max-event-loop-gap-ms"), figure(run.leaveMaxGapMs, 1)},
    };
}

} // namespace bench

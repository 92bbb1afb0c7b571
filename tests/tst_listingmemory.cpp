// A listing is bounded by the memory its rows take, not by a count. In the real window, against
// the misbehaving server with names of 56 bytes: a folder of 2,000,000 entries lists whole at the
// default budget; a folder that never ends pauses at the budget with its question in the list,
// reads one more step when asked to go on, ends where asked, and leaving it gives its memory
// back to the system.

#include "hostileserverfixture.h"
#include "connection/sshworker.h"
#include "lists/entrylistmodel.h"
#include "lists/listingbudget.h"
#include "messageboxanswerer.h"
#include "testenvironment.h"
#include "texts/usermessages.h"
#include "window/mainwindow.h"
#include "windowtesting.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;

namespace {

constexpr int kEntries = 2000000;
constexpr int kNameBytes = 56;
// The budget step of the endless folder's test: small, so that each step reads quickly.
constexpr qint64 kTestStepMiB = 64;
constexpr qint64 kMiB = 1024 * 1024;
constexpr int kListingWaitMs = 240000;

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

QWidget *pauseBar(QAbstractItemView *list)
{
    return list->findChild<QWidget *>(QStringLiteral("listingPauseBar"));
}

bool pauseBarShows(QAbstractItemView *list)
{
    QWidget *bar = pauseBar(list);
    return bar && bar->isVisible();
}

QString pauseText(QAbstractItemView *list)
{
    const auto *label = list->findChild<QLabel *>(QStringLiteral("listingPauseText"));
    return label ? label->text() : QString();
}

void clickButton(QAbstractItemView *list, const char *name)
{
    auto *button = list->findChild<QAbstractButton *>(QLatin1String(name));
    QVERIFY2(button && button->isVisible(), name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The entries and the memory the bar names: "Listing paused: 1,234 entries read, 64.1 MiB in memory."
struct PauseFigures {
    qint64 entries = -1;
    qint64 bytes = -1;
};

PauseFigures figuresOf(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^Listing paused: ([0-9,]+) entries read, ([0-9.]+) (KiB|MiB|GiB) in memory\\.$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    const QString unit = match.captured(3);
    const qint64 scale = unit == QLatin1String("GiB") ? 1024 * kMiB : unit == QLatin1String("MiB") ? kMiB : 1024;
    return {match.captured(1).remove(QLatin1Char(',')).toLongLong(), qint64(match.captured(2).toDouble() * double(scale))};
}

// What the list holds once it paused after `steps` budget steps: at least the budget, but for
// the array its order shares with the rows on show once it is in order (4 bytes a row).
qint64 reached(int steps)
{
    return steps * kTestStepMiB * kMiB * 95 / 100;
}

EntryListModel *entryModel(QAbstractItemView *list)
{
    return qobject_cast<EntryListModel *>(list->model());
}

} // namespace

class ListingMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void defaultBudgetIsAGibibyteAtMost_data();
    void defaultBudgetIsAGibibyteAtMost();
    void largeFolderListsWholeWithinTheBudget();
    void endlessFolderPausesAtTheBudget_data();
    void endlessFolderPausesAtTheBudget();

private:
    bool signIn(MainWindow &window);
    bool waitForPause(QAbstractItemView *list);

    TestEnvironment m_env;
    HostileServerFixture m_server;
};

void ListingMemoryTest::initTestCase()
{
    HostileServerFixture::Options options;
    options.entryCount = kEntries;
    options.nameBytes = kNameBytes;
    options.boundSeconds = 240;
    QVERIFY2(m_server.start(options), qPrintable(m_server.errorString()));
    QVERIFY(m_server.appendKnownHostsLineTo(m_env.knownHostsPath()));
}

bool ListingMemoryTest::signIn(MainWindow &window)
{
    window.show();
    window.connection().setTimeouts(5000, 30000);
    windowtesting::fillLogin(&window, m_server);
    windowtesting::clickConnect(&window);
    return windowtesting::waitForRemoteListing(&window, m_server.home() + "/");
}

// The bar shows, and the list has taken every row the listing read (its order may still run).
bool ListingMemoryTest::waitForPause(QAbstractItemView *list)
{
    return QTest::qWaitFor([&] {
        return pauseBarShows(list) && figuresOf(pauseText(list)).entries == windowtesting::rowCount(list);
    }, kListingWaitMs);
}

// An eighth of the machine's memory, up to 1 GiB.
void ListingMemoryTest::defaultBudgetIsAGibibyteAtMost_data()
{
    QTest::addColumn<qint64>("physical");
    QTest::addColumn<qint64>("step");
    QTest::newRow("4 GiB") << 4 * 1024 * kMiB << 512 * kMiB;
    QTest::newRow("8 GiB") << 8 * 1024 * kMiB << 1024 * kMiB;
    QTest::newRow("64 GiB") << 64 * 1024 * kMiB << 1024 * kMiB;
    QTest::newRow("unknown") << qint64(0) << 1024 * kMiB;
}

void ListingMemoryTest::defaultBudgetIsAGibibyteAtMost()
{
    QFETCH(qint64, physical);
    QFETCH(qint64, step);
    QCOMPARE(ListingBudget::stepFor(physical), step);
}

// 2,000,000 names of 56 bytes take about 600 MiB in the list: the whole folder comes, with no
// question.
void ListingMemoryTest::largeFolderListsWholeWithinTheBudget()
{
    if (ListingBudget::defaultStep() < ListingBudget::kLargestStep)
        QSKIP("this machine's budget is below 1 GiB, an eighth of its memory");
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window));
    QAbstractItemView *list = windowtesting::remoteList(&window);
    QSignalSpy listed(window.connection().worker(), &SshWorker::directoryListed);

    windowtesting::clickRow(list, windowtesting::rowNamed(list, "many"));
    QVERIFY(QTest::qWaitFor([&] { return !listed.isEmpty(); }, kListingWaitMs));
    const auto listing = listed.at(0).at(0).value<RemoteListing>();
    QVERIFY(listing.path.endsWith("/many"));
    QVERIFY(!listing.paused);
    QVERIFY(!listing.limitReached);
    QCOMPARE(listing.entryCount, qsizetype(kEntries + 3));  // ".", ".." and the last one
    QTRY_COMPARE_WITH_TIMEOUT(windowtesting::rowCount(list), kEntries + 3, kListingWaitMs);
    QVERIFY(!pauseBarShows(list));
    QVERIFY(entryModel(list)->bytesHeld() < ListingBudget::kLargestStep);
    const QString last = windowtesting::pathOf(windowtesting::rowNamed(list, "zz-the-last-one.txt"));
    QVERIFY2(last.endsWith("/many/zz-the-last-one.txt"), qPrintable(last));
    QVERIFY(answerer.boxes().isEmpty());
}

// The listing pauses at the test's budget and says what it read and holds; "Continue listing"
// reads one more step and pauses again; it ends at "Stop here" or Escape, its rows kept; leaving
// the folder gives back most of what the listing took.
void ListingMemoryTest::endlessFolderPausesAtTheBudget_data()
{
    QTest::addColumn<QString>("howItEnds");
    QTest::newRow("Stop here") << "stop";
    QTest::newRow("Escape") << "escape";
}

void ListingMemoryTest::endlessFolderPausesAtTheBudget()
{
    QFETCH(QString, howItEnds);
    qputenv("TARNWICK_LISTING_BUDGET_MIB", QByteArray::number(kTestStepMiB));
    const auto unset = qScopeGuard([] { qunsetenv("TARNWICK_LISTING_BUDGET_MIB"); });
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QAbstractItemView *list = windowtesting::remoteList(&window);
    EntryListModel *model = entryModel(list);
    QVERIFY(model);
    const qint64 before = residentBytes();

    windowtesting::clickRow(list, windowtesting::rowNamed(list, "endless"));
    QVERIFY(waitForPause(list));
    const PauseFigures first = figuresOf(pauseText(list));
    QVERIFY2(first.entries > 100000, qPrintable(pauseText(list)));
    QVERIFY2(first.bytes >= reached(1), qPrintable(pauseText(list)));
    QVERIFY(windowtesting::hasRow(list, QStringLiteral("e1-abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrstuvwxyz")));
    // The figure is the list's own, brought up to date as its order and keys land.
    QTRY_COMPARE_WITH_TIMEOUT(pauseText(list), listingPausedText(first.entries, model->bytesHeld()), 60000);
    // Paused, it reads nothing more.
    QTest::qWait(500);
    QCOMPARE(windowtesting::rowCount(list), int(first.entries));

    clickButton(list, "continueListingButton");
    QVERIFY(!pauseBarShows(list));
    QVERIFY(waitForPause(list));
    const PauseFigures second = figuresOf(pauseText(list));
    QVERIFY2(second.entries > first.entries, qPrintable(pauseText(list)));
    QVERIFY2(second.bytes >= reached(2), qPrintable(pauseText(list)));

    if (howItEnds == "stop") {
        clickButton(list, "stopListingButton");
    } else {
        list->setFocus();
        QTest::keyClick(&window, Qt::Key_Escape);
    }
    QVERIFY(!pauseBarShows(list));
    QTest::qWait(500);
    QCOMPARE(windowtesting::rowCount(list), int(second.entries));
    QVERIFY(answerer.boxes().isEmpty());

    const qint64 taken = residentBytes() - before;
    QVERIFY2(taken >= second.bytes / 2, qPrintable(QString::number(taken)));
    qInfo("paused at %lld and %lld entries, %lld and %lld MiB; the process took %lld MiB", first.entries,
          second.entries, first.bytes / kMiB, second.bytes / kMiB, taken / kMiB);
    // Left for the home folder, typed into the path line (the folder has no "..").
    QLineEdit *pathLine = windowtesting::pathLine(list);
    list->setFocus();
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    pathLine->clear();
    QTest::keyClicks(pathLine, m_server.home());
    QTest::keyClick(pathLine, Qt::Key_Return);
    QVERIFY(windowtesting::waitForRemoteListing(&window, m_server.home() + "/"));
    QVERIFY(QTest::qWaitFor([&] { return windowtesting::rowCount(list) < 100; }, 20000));
    // Most of it goes back to the system, not only to the heap.
    const auto remaining = [&] { return residentBytes() - before; };
    QVERIFY2(QTest::qWaitFor([&] { return remaining() < taken / 4; }, 20000),
             qPrintable(QStringLiteral("%1 MiB of %2 MiB still held").arg(remaining() / kMiB).arg(taken / kMiB)));
    QVERIFY(answerer.boxes().isEmpty());
}

QTEST_MAIN(ListingMemoryTest)
#include "tst_listingmemory.moc"

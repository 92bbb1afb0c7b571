// The window's file lists as their panes run them: a long remote folder listed whole and
// narrowed by the filter field, the selection, current row and first visible row kept across a
// change of order, a refresh, filtering and arriving rows, and hidden files shown or hidden.

#include "hostileserverfixture.h"
#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;
using namespace windowtesting;

namespace {

// Files f0000001 … of the server's /many, then "zz-the-last-one.txt".
constexpr int kManyFiles = 150000;
constexpr int kListingTimeoutMs = 180000;

// More files than the model orders on the spot, so that its own thread orders and filters them.
constexpr int kLocalFiles = 3000;

QString localFileName(int number)
{
    return QStringLiteral("file%1.txt").arg(number, 4, 10, QLatin1Char('0'));
}

QLineEdit *filterField(QWidget *window, const QString &name)
{
    return window->findChild<QLineEdit *>(name);
}

QString firstVisibleName(QAbstractItemView *view)
{
    return cellText(view->indexAt(QPoint(5, 1)), 0);
}

// The local test folder in its first order, by name: the rows come in the folder's own order
// and a long list is put in order once all came.
bool inNameOrder(QAbstractItemView *view)
{
    return cellText(rowAt(view, 4), 0) == "a folder" && cellText(rowAt(view, 5), 0) == localFileName(1)
           && cellText(rowAt(view, 1204), 0) == localFileName(1200);
}

// Shown and active, so that the lists' shortcuts reach them.
bool showActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

class FilePaneTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void longRemoteFolderIsListedWholeAndFiltered();
    void selectionSurvivesArrivingRowsAndTheirOrder();
    void filterFieldOpensAndCloses_data();
    void filterFieldOpensAndCloses();
    void placeSurvives_data();
    void placeSurvives();
    void hiddenFilesAreShownOrHiddenAndRemembered();

private:
    bool signIn(MainWindow &window);
    bool showRemoteFolder(MainWindow &window, const QString &path);
    bool showLocalFolder(MainWindow &window, const QString &path);

    TestEnvironment m_env;
    HostileServerFixture m_server;
    QString m_local;  // kLocalFiles files, two hidden ones and a folder
};

void FilePaneTest::initTestCase()
{
    HostileServerFixture::Options options;
    options.entryCount = kManyFiles;
    QVERIFY2(m_server.start(options), qPrintable(m_server.errorString()));
    QVERIFY(m_server.appendKnownHostsLineTo(m_env.knownHostsPath()));

    m_local = m_env.home() + "/lots";
    QVERIFY(QDir().mkpath(m_local + "/a folder"));
    for (int number = 1; number <= kLocalFiles; ++number)
        QVERIFY(writeFile(m_local + "/" + localFileName(number), QByteArray(number % 97, 'x')));
    QVERIFY(writeFile(m_local + "/.hidden one", "h"));
    QVERIFY(writeFile(m_local + "/.hidden two", "h"));
}

bool FilePaneTest::signIn(MainWindow &window)
{
    // The reader's own bound on a listing is not what these tests are about.
    window.connection().setListingLimit(10 * kManyFiles);
    if (!showActive(&window))
        return false;
    fillLogin(&window, m_server);
    clickConnect(&window);
    return waitForRemoteListing(&window, m_server.home() + "/");
}

bool FilePaneTest::showRemoteFolder(MainWindow &window, const QString &path)
{
    QAbstractItemView *list = remoteList(&window);
    list->setFocus();
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    pathLine(list)->clear();
    QTest::keyClicks(pathLine(list), path);
    QTest::keyClick(pathLine(list), Qt::Key_Return);
    return waitForRemoteListing(&window, path + "/", kListingTimeoutMs);
}

// Typed into the local path line, as a user would; no connection needed.
bool FilePaneTest::showLocalFolder(MainWindow &window, const QString &path)
{
    QAbstractItemView *list = localList(&window);
    list->setFocus();
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    pathLine(list)->clear();
    QTest::keyClicks(pathLine(list), path);
    QTest::keyClick(pathLine(list), Qt::Key_Return);
    return waitForLocalListing(&window, path + "/");
}

// Nothing in the window caps a listing: 150,000 files arrive and show; the last name is found by
// typing part of it into the filter field, which says how many names show; Escape brings back all.
void FilePaneTest::longRemoteFolderIsListedWholeAndFiltered()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window));
    QAbstractItemView *list = remoteList(&window);
    QSignalSpy listed(window.connection().worker(), &SshWorker::directoryListed);
    const QString many = m_server.home() + "/many";
    QVERIFY(showRemoteFolder(window, many));
    QVERIFY(QTest::qWaitFor([&] { return !listed.isEmpty(); }, kListingTimeoutMs));
    const int allRows = kManyFiles + 3;  // ".", ".." and the last one
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == allRows; }, kListingTimeoutMs));
    QCOMPARE(answerer.boxes().size(), 0);

    QLineEdit *field = filterField(&window, "remoteFilterField");
    QVERIFY(field);
    QVERIFY(!field->isVisible());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(field->isVisible());
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, "ZZ-the-LAST");
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == 3; }, 20000));
    QCOMPARE(rowNames(list), QStringList({"..", ".", "zz-the-last-one.txt"}));
    QCOMPARE(pathOf(rowNamed(list, "zz-the-last-one.txt")), many + "/zz-the-last-one.txt");
    QCOMPARE(pathLine(list)->text(), many + "  (1 of 150,001)");

    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!field->isVisible());
    QCOMPARE(field->text(), QString());
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == allRows; }, 20000));
    QCOMPARE(pathLine(list)->text(), many);
    // Escape in the field is the field's: the window's own Escape did not leave the session's listing.
    QCOMPARE(answerer.boxes().size(), 0);
}

// Rows selected while a long listing still arrives stay selected, and the current one current,
// through the rows that come after them and through the order the list takes at its end.
void FilePaneTest::selectionSurvivesArrivingRowsAndTheirOrder()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(signIn(window));
    QAbstractItemView *list = remoteList(&window);
    QSignalSpy listed(window.connection().worker(), &SshWorker::directoryListed);
    const QString many = m_server.home() + "/many";
    QVERIFY(showRemoteFolder(window, many));
    QVERIFY(QTest::qWaitFor([&] { return hasRow(list, "f0000500"); }, kListingTimeoutMs));
    QVERIFY2(listed.isEmpty(), "the listing ended before rows could be selected while it ran");
    QVERIFY(selectRows(list, {"f0000100", "f0000500"}));
    QCOMPARE(cellText(currentRow(list), 0), QStringLiteral("f0000500"));

    QVERIFY(QTest::qWaitFor([&] { return !listed.isEmpty(); }, kListingTimeoutMs));
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == kManyFiles + 3; }, kListingTimeoutMs));
    // The remote list's order is by name, descending: the last name now comes first after the dots.
    QVERIFY(QTest::qWaitFor([&] { return cellText(rowAt(list, 2), 0) == "zz-the-last-one.txt"; }, 60000));
    QCOMPARE(selectedNames(list), QStringList({"f0000500", "f0000100"}));
    QCOMPARE(cellText(currentRow(list), 0), QStringLiteral("f0000500"));
}

void FilePaneTest::filterFieldOpensAndCloses_data()
{
    QTest::addColumn<QString>("how");  // what opens the field
    QTest::newRow("Ctrl+F") << "ctrl+f";
    QTest::newRow("typing /") << "slash";
}

// The field shows only when asked for; typing narrows the rows, case aside; Escape clears and
// hides it; an emptied field that is left hides too.
void FilePaneTest::filterFieldOpensAndCloses()
{
    QFETCH(QString, how);
    MainWindow window;
    QVERIFY(showActive(&window));
    QVERIFY(showLocalFolder(window, m_local));
    QAbstractItemView *list = localList(&window);
    QLineEdit *field = filterField(&window, "localFilterField");
    QVERIFY(field);
    QVERIFY(!field->isVisible());

    list->setFocus();
    if (how == "slash")
        QTest::keyClick(list, Qt::Key_Slash);
    else
        QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(field->isVisible());
    QVERIFY(field->hasFocus());
    QCOMPARE(field->text(), QString());
    QTest::keyClicks(field, "FILE29");
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == 2 + 100; }, 20000));
    QCOMPARE(rowNames(list).mid(0, 3), QStringList({"..", ".", "file2900.txt"}));
    QCOMPARE(pathLine(list)->text(), m_local + "  (100 of 3,003)");
    // The field lies over the list's last row, inside it.
    QVERIFY(list->rect().contains(field->geometry()));

    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!field->isVisible());
    QVERIFY(list->hasFocus());
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == kLocalFiles + 5; }, 20000));
    QCOMPARE(pathLine(list)->text(), m_local);

    // Opened, typed in, emptied and left: it hides, the rows all show.
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(field, "x");
    QTest::keyClick(field, Qt::Key_Backspace);
    list->setFocus();
    QVERIFY(!field->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == kLocalFiles + 5; }, 20000));
}

void FilePaneTest::placeSurvives_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("topKept");      // the same first visible row afterwards
    QTest::addColumn<bool>("currentStays"); // the current row at the same height afterwards, else in sight
    QTest::newRow("order by size") << "order" << false << true;
    QTest::newRow("refresh with F5") << "refresh" << true << true;
    // The new row comes above the current one, below the first visible one.
    QTest::newRow("refresh with a new file") << "new file" << true << false;
    // A hundred rows left: the list cannot stay scrolled as far down.
    QTest::newRow("filter that keeps them") << "filter" << false << false;
    QTest::newRow("hidden files hidden") << "hide" << false << true;
}

// Selected names, the current row and the place in the list survive what changes the rows.
void FilePaneTest::placeSurvives()
{
    QFETCH(QString, change);
    QFETCH(bool, topKept);
    QFETCH(bool, currentStays);
    const QString newFile = m_local + "/file1202b.txt";
    QFile::remove(newFile);
    // Each case starts from the lists' first order, with hidden files shown.
    QSettings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")).remove(QString());
    MainWindow window;
    QVERIFY(showActive(&window));
    QVERIFY(showLocalFolder(window, m_local));
    QAbstractItemView *list = localList(&window);
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == kLocalFiles + 5 && inNameOrder(list); }, 20000));

    // Well down the list: the first visible row is file1200, the current one a few rows below.
    const QString top = localFileName(1200);
    QVERIFY(QTest::qWaitFor([&] {
        list->scrollTo(rowNamed(list, top), QAbstractItemView::PositionAtTop);
        return firstVisibleName(list) == top;
    }, 20000));
    const QStringList selected = {localFileName(1201), localFileName(1203), localFileName(1204)};
    QVERIFY(selectRows(list, selected));
    const QModelIndex current = currentRow(list);
    QCOMPARE(cellText(current, 0), localFileName(1204));
    const int currentTop = list->visualRect(current).top();

    list->setFocus();
    if (change == "order") {
        QHeaderView *header = columnHeader(list);
        const QPoint onSize(header->sectionViewportPosition(1) + 5, header->viewport()->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onSize);
        // By size, the empty files come before ".hidden one" (one byte), which came first by name.
        QVERIFY(QTest::qWaitFor([&] { return cellText(rowAt(list, 2), 0) != ".hidden one"; }, 20000));
    } else if (change == "refresh" || change == "new file") {
        if (change == "new file")
            QVERIFY(writeFile(newFile, "new"));
        RowArrivals arrivals(list);
        QTest::keyClick(list, Qt::Key_F5);
        QVERIFY(arrivals.wait());
        const int expected = kLocalFiles + 5 + (change == "new file" ? 1 : 0);
        QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == expected; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return inNameOrder(list); }, 20000));
    } else if (change == "filter") {
        QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(filterField(&window, "localFilterField"), "file12");
        QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == 2 + 100; }, 20000));
    } else if (change == "hide") {
        QTest::keyClick(list, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == kLocalFiles + 3; }, 20000));
    }
    QCOMPARE(selectedNames(list).size(), selected.size());
    for (const QString &name : selected)
        QVERIFY2(isSelected(list, rowNamed(list, name)), qPrintable(name));
    QCOMPARE(cellText(currentRow(list), 0), localFileName(1204));
    if (topKept)
        QCOMPARE(firstVisibleName(list), top);
    if (currentStays)
        QCOMPARE(list->visualRect(currentRow(list)).top(), currentTop);
    else
        QVERIFY(list->viewport()->rect().contains(list->visualRect(currentRow(list))));
    QVERIFY(QFile::remove(newFile) || change != "new file");
}

// Ctrl+H hides the names starting with "." (never ".." and "."), and shows them again; the
// choice is the list's own and outlives the window.
void FilePaneTest::hiddenFilesAreShownOrHiddenAndRemembered()
{
    const QString folder = m_env.home() + "/dots";
    QVERIFY(QDir().mkpath(folder + "/.config"));
    QVERIFY(writeFile(folder + "/.profile", "p"));
    QVERIFY(writeFile(folder + "/visible.txt", "v"));
    const QStringList all = {"..", ".", ".config", ".profile", "visible.txt"};
    const QStringList withoutHidden = {"..", ".", "visible.txt"};
    QSettings settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale"));
    settings.remove("localShowHidden");
    // A fresh window shows `before`; Ctrl+H turns it into `after`.
    const auto toggleInNewWindow = [this, &folder](const QStringList &before, const QStringList &after) {
        MainWindow window;
        QVERIFY(showActive(&window));
        QVERIFY(showLocalFolder(window, folder));
        QAbstractItemView *list = localList(&window);
        QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == before.size(); }, 20000));
        QCOMPARE(rowNames(list), before);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return rowCount(list) == after.size(); }, 20000));
        QCOMPARE(rowNames(list), after);
    };
    toggleInNewWindow(all, withoutHidden);
    if (QTest::currentTestFailed())
        return;
    settings.sync();
    QCOMPARE(settings.value("localShowHidden").toBool(), false);
    QVERIFY(!settings.contains("remoteShowHidden"));
    toggleInNewWindow(withoutHidden, all);
    if (QTest::currentTestFailed())
        return;
    settings.sync();
    QCOMPARE(settings.value("localShowHidden").toBool(), true);
}

QTEST_MAIN(FilePaneTest)
#include "tst_filepane.moc"

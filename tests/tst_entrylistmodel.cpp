// The lists' model: what its rows show and hold, the order they stand in (on the spot for short
// lists, on the model's thread for long ones), the filter, the view's selection and current row
// across orders, filters and arriving rows, a listing that goes on after a pause, and the memory
// the rows take as the model counts it against what the heap holds.

#include "base/remotenames.h"
#include "lists/entrylistmodel.h"
#include "testenvironment.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <malloc.h>

using namespace tarnwick;

// Drives an EntryListModel through its public calls, with no window, and reads back the rows as a
// view would. The helpers at the top make entries, feed them to the model in batches and wait for
// it to come to rest. Order is checked against a plain stable sort with entryLessThan(), so the
// model has to agree with that function whichever way it sorts. Rows handed to addRows() go in at
// a later turn of the event loop, so a test runs the loop or calls settle() before it reads them;
// some tests hold the loop back on purpose to catch the state in between.
Q_DECLARE_METATYPE(tarnwick::EntryOrder)

namespace {

// Past the rows kept in order on the spot: these lists are ordered and filtered on the model's thread.
constexpr int kLongList = EntryListModel::kRowsOrderedAsTheyCome + 1000;
// Upper limit for a wait, not a delay: the waits below return as soon as their condition holds.
constexpr int kWaitMs = 60000;

// An entry as a remote listing of folder makes it from the server's bytes.
RemoteEntry remoteEntry(const QString &folder, const QByteArray &name, bool isDirectory = false, qint64 size = 100,
                        qint64 modified = 1700000000, quint32 permissions = 0100644)
{
    // The name is the form for display, the path the form that turns back into the server's bytes,
    // so the two can differ for a name that is not UTF-8. The slash is put in even after a folder
    // that ends in one: folder "/" and name "etc" give "//etc".
    RemoteEntry entry;
    entry.name = remoteDisplayName(name);
    entry.path = remoteString(remoteBytes(folder) + '/' + name);
    entry.isDirectory = isDirectory;
    entry.size = size;
    entry.modified = modified;
    entry.permissions = permissions;
    return entry;
}

// The path is under /d whatever folder the listing is for, so in a listing of another folder these
// entries have a path outside it.
RemoteEntry file(const QString &name, qint64 size = 100, qint64 modified = 1700000000)
{
    return remoteEntry(QStringLiteral("/d"), name.toUtf8(), false, size, modified);
}

// The size of 4096 is there to be ignored: a folder shows no size and sorts below the files by
// size.
RemoteEntry folder(const QString &name, qint64 modified = 1700000000)
{
    return remoteEntry(QStringLiteral("/d"), name.toUtf8(), true, 4096, modified, 040755);
}

// Names, sizes and dates that tell the orders apart, unknown ones included.
QList<RemoteEntry> mixedEntries()
{
    // Ties are built in so that the name has to decide: b and B share a size, a-b and a_b share
    // both size and date. A size or date of -1 means unknown, and zeta has the largest size and
    // the latest date.
    return {file(QStringLiteral("file10"), 30, 300), file(QStringLiteral("file2"), 20, 200),
            file(QStringLiteral("File1"), -1, 100), folder(QStringLiteral("..")), folder(QStringLiteral(".")),
            folder(QStringLiteral("src"), 50), folder(QStringLiteral("Docs"), -1), file(QStringLiteral("b"), 5, -1),
            file(QStringLiteral("B"), 5, 250), file(QStringLiteral("a-b"), 7, 260), file(QStringLiteral("a_b"), 7, 260),
            file(QStringLiteral("Äpfel"), 1000, 50), file(QStringLiteral(".hidden"), 0, 10),
            remoteEntry(QStringLiteral("/d"), QByteArray("caf\xe9"), false, 9, 9),
            file(QStringLiteral("zeta"), 1 << 20, 1800000000)};
}

// The mixed entries and many more, enough for the model's thread.
QList<RemoteEntry> longEntries(int count = kLongList)
{
    // With a count no larger than the mixed entries these come back alone, which is how the short
    // cases get their rows. The multiplier 7919 is prime, so the item numbers arrive scattered,
    // and without repeats unless count is a multiple of it. Sizes run from -1 (i = 0, unknown) to
    // 998 (i = 27: 999 - 1) and start over after 1000 items, dates after 5000, so long lists also
    // have ties.
    QList<RemoteEntry> entries = mixedEntries();
    for (int i = 0; entries.size() < count; ++i)
        entries.append(file(QStringLiteral("item-%1.dat").arg((i * 7919) % count), (i * 37) % 1000 - 1,
                            1600000000 + (i * 13) % 5000));
    return entries;
}

// The names the rows show, top to bottom.
QStringList shownNames(const EntryListModel &model)
{
    // Read through data(), as a view does, so rows hidden by the filter are missing here.
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.index(row, EntryListModel::NameColumn).data().toString());
    return names;
}

// What entryLessThan() makes of the same entries, as the window ordered them so far.
QStringList expectedNames(QList<RemoteEntry> entries, const EntryOrder &order)
{
    // Works on its own copy, so the caller's list keeps its order. The sort is stable: entries
    // that compare equal stay in the order they were listed.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const RemoteEntry &l, const RemoteEntry &r) { return entryLessThan(l, r, order); });
    QStringList names;
    for (const RemoteEntry &entry : entries)
        names.append(entry.name);
    return names;
}

EntryOrder makeOrder(EntryOrder::Key key, bool descending, bool foldersFirst)
{
    EntryOrder order;
    order.key = key;
    order.descending = descending;
    order.foldersFirst = foldersFirst;
    return order;
}

// Keeps the event loop running until the model has no work left, so what its thread finished can
// be taken in. Returns false when the time runs out, which is why callers wrap it in QVERIFY.
bool settle(const EntryListModel &model)
{
    return QTest::qWaitFor([&] { return !model.isBusy(); }, kWaitMs);
}

// A whole listing of folder in batches of batchSize, and the model's work after it.
void list(EntryListModel &model, const QString &folder, QList<RemoteEntry> entries, int batchSize = 700)
{
    // Events are processed after each batch so that it goes in by itself; without that, batches
    // handed over in one turn would be joined into one insertion. The last batch may be shorter,
    // as mid() stops at the end of the list. With no entries the loop is skipped and
    // finishListing() alone empties the model.
    model.startListing(folder);
    for (qsizetype at = 0; at < entries.size(); at += batchSize) {
        model.addRows(entries.mid(at, batchSize));
        QCoreApplication::processEvents();
    }
    model.finishListing();
    QVERIFY(settle(model));
}

// selectedRows() reports a row only if its whole width is selected, which selectByName() sees to.
// The names are sorted as plain text, not in natural order, so "file10" comes before "file2" in
// the expected lists.
QStringList selectedNames(const QItemSelectionModel &selection)
{
    QStringList names;
    for (const QModelIndex &index : selection.selectedRows())
        names.append(index.data().toString());
    names.sort();
    return names;
}

// What the heap holds in use, in every arena and in mappings of their own.
qint64 heapInUse()
{
    // Both fields are needed: large blocks that the allocator maps separately are counted in
    // hblkhd and not in uordblks.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// A name of `length` characters: a number, then letters.
QString nameOfLength(int number, int length)
{
    // nameOfLength(7, 8) starts as "n7-" and goes on with the letter for each position:
    // "n7-defgh". Names stay distinct while the number and its dash fit the length; "n199999-",
    // the longest start used below, just fills the 8 characters of the shortest case. No digits
    // are added after the number, so a filter on a digit looks at the number alone.
    QString name = QStringLiteral("n%1-").arg(number);
    while (name.size() < length)
        name += QChar(char16_t(u'a' + name.size() % 26));
    return name.left(length);
}

void selectByName(const EntryListModel &model, QItemSelectionModel &selection, const QString &name)
{
    // An unknown name gives row -1, and the test then fails with that name as its message. The
    // selection is added to what is already selected and covers the full row.
    const int row = model.rowOfName(name);
    QVERIFY2(row >= 0, qPrintable(name));
    selection.select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

// Qt Test runs the private slots in the order declared here; a slot ending in _data fills the
// table for the slot of the same name, which then runs once per row. A test builds its own model,
// so no rows carry over from one to the next.
class EntryListModelTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsShowTheirEntry_data();
    void rowsShowTheirEntry();
    void pathsKeepTheFormTheyCameIn_data();
    void pathsKeepTheFormTheyCameIn();
    void headerAndIcons();
    void orderIsTheWindowsOrder_data();
    void orderIsTheWindowsOrder();
    void orderOfNamedCases_data();
    void orderOfNamedCases();
    void filter_data();
    void filter();
    void rowsArrivingWhileFiltered_data();
    void rowsArrivingWhileFiltered();
    void selectionSurvivesOrder_data();
    void selectionSurvivesOrder();
    void selectionSurvivesFilter_data();
    void selectionSurvivesFilter();
    void selectionSurvivesArrivingRows_data();
    void selectionSurvivesArrivingRows();
    void batchesOfOneTurnGoInOnce();
    void sortRedoneWhenRowsArrive();
    void sortDroppedWhenAnotherListingArrives();
    void nextListingReplacesRowsAtItsFirstBatch();
    void pausedListingGoesOn();
    void modelStaysConsistent();
    void bytesHeldIsWhatTheHeapHolds_data();
    void bytesHeldIsWhatTheHeapHolds();
    void rowsWaitingToGoInAreCounted();

private:
    // Built with the test object, so it is there before the first slot runs and stays until the
    // last one is done.
    TestEnvironment m_environment;
};

void EntryListModelTest::rowsShowTheirEntry_data()
{
    QTest::addColumn<RemoteEntry>("entry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("sizeTip");
    QTest::addColumn<QString>("modified");
    QTest::addColumn<QString>("permissions");
    QTest::addColumn<bool>("isDirectory");

    // Taken as local time, so the text 14:03 expected below holds in whatever time zone the test
    // runs.
    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(14, 3)).toSecsSinceEpoch();
    // 3000 / 1024 is 2.93, shown with one decimal; the tip keeps the exact count. The file type
    // bits of the mode are left out of the permissions text.
    QTest::newRow("file") << remoteEntry("/d", "notes.txt", false, 3000, when, 0100644) << "notes.txt"
                          << "2.9 KiB" << "3000 bytes" << "2024-05-01 14:03" << "rw-r--r--" << false;
    QTest::newRow("folder: no size") << remoteEntry("/d", "src", true, 4096, when, 040755) << "src" << ""
                                     << "" << "2024-05-01 14:03" << "rwxr-xr-x" << true;
    // Unknown values leave their cells empty. A mode of 0 counts as unknown too and does not show
    // as nine dashes.
    QTest::newRow("unknown size, time and mode") << remoteEntry("/d", "x", false, -1, -1, 0) << "x" << "" << ""
                                                 << "" << "" << false;
    // A size of 0 is a known size and is shown, unlike -1 above.
    QTest::newRow("not UTF-8: escaped bytes") << remoteEntry("/d", "caf\xe9\xff", false, 0, when, 0100600)
                                              << "caf\\xE9\\xFF" << "0 B" << "0 bytes" << "2024-05-01 14:03"
                                              << "rw-------" << false;
    // The length is given explicitly because a plain literal would end at the NUL and leave just
    // "a".
    QTest::newRow("a NUL") << remoteEntry("/d", QByteArray("a\0b", 3), false, 1, when, 0100644) << "a\\x00b"
                           << "1 B" << "1 bytes" << "2024-05-01 14:03" << "rw-r--r--" << false;
    // The entry counts as a folder because isDirectory says so, although its mode is that of a
    // link; its size of 7 therefore stays hidden like any folder's.
    RemoteEntry link = remoteEntry("/d", "to-src", true, 7, when, 0120777);
    link.isLink = true;
    QTest::newRow("link to a folder") << link << "to-src" << "" << "" << "2024-05-01 14:03" << "rwxrwxrwx" << true;
}

void EntryListModelTest::rowsShowTheirEntry()
{
    QFETCH(RemoteEntry, entry);
    EntryListModel model;
    list(model, "/d", {entry});
    QCOMPARE(model.rowCount(), 1);
    // Reads a cell of the single row; QTEST then compares it with the column of the data table
    // that has the given name.
    const auto cell = [&](int column, int role = Qt::DisplayRole) { return model.index(0, column).data(role); };
    QTEST(cell(EntryListModel::NameColumn).toString(), "name");
    QTEST(cell(EntryListModel::SizeColumn).toString(), "size");
    QTEST(cell(EntryListModel::SizeColumn, Qt::ToolTipRole).toString(), "sizeTip");
    QTEST(cell(EntryListModel::ModifiedColumn).toString(), "modified");
    QTEST(cell(EntryListModel::PermissionsColumn).toString(), "permissions");
    QTEST(cell(EntryListModel::NameColumn, kIsDirectoryRole).toBool(), "isDirectory");
    QTEST(model.entryAt(0).isDirectory(), "isDirectory");
    QCOMPARE(cell(EntryListModel::SizeColumn, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // The path is the bytes the server sent, in the form transfers turn back into them.
    QCOMPARE(cell(EntryListModel::NameColumn, kPathRole).toString(), entry.path);
    QCOMPARE(model.pathAt(0), entry.path);
    QCOMPARE(remoteBytes(model.pathAt(0)), remoteBytes(entry.path));
    // mid(3) cuts off "/d/", so the row is looked up by its name as the path has it, not by the
    // display name. A name that is not listed gives -1.
    QCOMPARE(model.rowOfName(entry.path.mid(3)), 0);
    QCOMPARE(model.rowOfName(u"nothing like it"), -1);
}

void EntryListModelTest::pathsKeepTheFormTheyCameIn_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");

    // The two cases with folder "/" show why a path can't simply be rebuilt from folder and name:
    // one must come back as "//etc", the other as "/bin". In the last case the path "/abc" begins
    // with the text of its folder "/ab" without lying inside it, so comparing the beginnings is
    // not enough either.
    QTest::newRow("remote folder") << "/home/u" << "a.txt" << "/home/u/a.txt";
    QTest::newRow("remote root: a path with two slashes") << "/" << "etc" << "//etc";
    QTest::newRow("local root") << "/" << "bin" << "/bin";
    QTest::newRow("path outside the folder") << "/a" << "x" << "/elsewhere/x";
    QTest::newRow("folder named like a prefix") << "/ab" << "abc" << "/abc";
}

void EntryListModelTest::pathsKeepTheFormTheyCameIn()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    // Filled in by hand because remoteEntry() would join folder and name itself, and here the path
    // has to be independent of both.
    RemoteEntry entry;
    entry.name = name;
    entry.path = path;
    EntryListModel model;
    // The second entry makes the row number uncertain, so the row has to be found by name.
    list(model, folder, {entry, file("other")});
    const int row = model.rowOfName(name);
    QVERIFY(row >= 0);
    QCOMPARE(model.index(row, 0).data().toString(), name);
    QCOMPARE(model.pathAt(row), path);
    QCOMPARE(model.index(row, 0).data(kPathRole).toString(), path);
}

void EntryListModelTest::headerAndIcons()
{
    EntryListModel model;
    QCOMPARE(model.columnCount(), 4);
    const QStringList titles = {"Name", "Size", "Modified", "Permissions"};
    for (int column = 0; column < 4; ++column)
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), titles[column]);
    QCOMPARE(model.headerData(EntryListModel::SizeColumn, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight | Qt::AlignVCenter));

    list(model, "/d", {file("f"), folder("g")});
    // Until an icon function is set the decoration is an invalid QVariant, so a view draws none.
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
    // The function returns a QVariant, so a string does as the icon here and can be compared
    // directly. It is asked for the name column; the size column keeps no decoration.
    model.setIconFunction([](const ListedEntry &entry) { return QVariant(entry.isDirectory() ? "folder" : "file"); });
    QCOMPARE(model.index(model.rowOfName(u"g"), 0).data(Qt::DecorationRole).toString(), "folder");
    QCOMPARE(model.index(model.rowOfName(u"f"), 0).data(Qt::DecorationRole).toString(), "file");
    QVERIFY(!model.index(0, EntryListModel::SizeColumn).data(Qt::DecorationRole).isValid());
}

void EntryListModelTest::orderIsTheWindowsOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<EntryOrder>("order");
    // Two lengths, folders first or not, two directions and three keys make 24 cases.
    for (const int count : {int(mixedEntries().size()), kLongList}) {
        const char *length = count == kLongList ? "long" : "short";
        for (const bool foldersFirst : {false, true}) {
            for (const bool descending : {false, true}) {
                const struct { EntryOrder::Key key; const char *name; } keys[] = {
                    {EntryOrder::Key::Name, "name"}, {EntryOrder::Key::Size, "size"},
                    {EntryOrder::Key::Modified, "date"}};
                for (const auto &key : keys) {
                    QTest::addRow("%s, %s %s, %s", length, key.name, descending ? "descending" : "ascending",
                                  foldersFirst ? "folders first" : "mixed")
                        << count << makeOrder(key.key, descending, foldersFirst);
                }
            }
        }
    }
}

// Whether on the spot or from collation keys on the model's thread, the rows stand as
// entryLessThan() puts them.
void EntryListModelTest::orderIsTheWindowsOrder()
{
    QFETCH(int, count);
    QFETCH(EntryOrder, order);
    // The short count is the number of mixed entries, so longEntries() adds nothing to them.
    const QList<RemoteEntry> entries = longEntries(count);
    EntryListModel model;
    list(model, "/d", entries);
    // Set after the listing, so rows that already stand in the default order have to be moved.
    // orderOfNamedCases() does it the other way round and sets the order before any row is there.
    model.setOrder(order);
    QVERIFY(settle(model));
    QCOMPARE(shownNames(model), expectedNames(entries, order));
    QVERIFY(!model.isOrdering());
}

void EntryListModelTest::orderOfNamedCases_data()
{
    QTest::addColumn<QList<RemoteEntry>>("entries");
    QTest::addColumn<EntryOrder>("order");
    QTest::addColumn<QStringList>("names");

    // The dots come last and in the wrong order, so they have to be moved to the top in either
    // direction.
    const QList<RemoteEntry> numbered = {file("file10"), file("file2"), file("file1"), folder("."), folder("..")};
    QTest::newRow("natural order, dots first") << numbered << makeOrder(EntryOrder::Key::Name, false, false)
                                               << QStringList{"..", ".", "file1", "file2", "file10"};
    QTest::newRow("descending: dots still first") << numbered << makeOrder(EntryOrder::Key::Name, true, false)
                                                  << QStringList{"..", ".", "file10", "file2", "file1"};
    const QList<RemoteEntry> kinds = {file("a"), folder("b"), file("c"), folder("d")};
    QTest::newRow("folders first") << kinds << makeOrder(EntryOrder::Key::Name, false, true)
                                   << QStringList{"b", "d", "a", "c"};
    QTest::newRow("mixed") << kinds << makeOrder(EntryOrder::Key::Name, false, false)
                           << QStringList{"a", "b", "c", "d"};
    // The folder has 4096 bytes, more than "big", and still comes first: its size is not used even
    // though folders are not put first in this order. It ties with "unknown", and the name puts
    // "dir" ahead. same-b is listed before same-a, so leaving ties as they came would fail.
    const QList<RemoteEntry> sized = {file("big", 900), file("unknown", -1), folder("dir"), file("small", 1),
                                      file("same-b", 5), file("same-a", 5)};
    QTest::newRow("size: folders and unknown sizes lowest, ties by name")
        << sized << makeOrder(EntryOrder::Key::Size, false, false)
        << QStringList{"dir", "unknown", "small", "same-a", "same-b", "big"};
    // The unknown date ranks below the known ones, so it moves from first to last when the order
    // is turned round.
    const QList<RemoteEntry> dated = {file("new", 1, 2000), file("unknown", 1, -1), file("old", 1, 1000)};
    QTest::newRow("date: unknown first") << dated << makeOrder(EntryOrder::Key::Modified, false, false)
                                         << QStringList{"unknown", "old", "new"};
    QTest::newRow("date descending") << dated << makeOrder(EntryOrder::Key::Modified, true, false)
                                     << QStringList{"new", "old", "unknown"};
}

void EntryListModelTest::orderOfNamedCases()
{
    QFETCH(QList<RemoteEntry>, entries);
    QFETCH(EntryOrder, order);
    EntryListModel model;
    model.setOrder(order);
    // Batches of two make later rows find their place among rows already in order, as with file1
    // arriving after file10 and file2.
    list(model, "/d", entries, 2);
    QTEST(shownNames(model), "names");
}

void EntryListModelTest::filter_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("showHidden");
    QTest::addColumn<QStringList>("names");

    // A count of 0 adds no filler and leaves the seven named entries.
    for (const int count : {0, kLongList}) {
        const QByteArray length = count ? "long, " : "short, ";
        QTest::newRow(length + "no filter, hidden shown")
            << count << "" << true << QStringList{"..", ".", ".bashrc", ".cache", "caf\\xE9", "notes.txt", "Readme.TXT"};
        QTest::newRow(length + "hidden off: dots stay")
            << count << "" << false << QStringList{"..", ".", "caf\\xE9", "notes.txt", "Readme.TXT"};
        QTest::newRow(length + "any case") << count << "TXT" << true << QStringList{"..", ".", "notes.txt", "Readme.TXT"};
        // The filter sees the escaped text, so "xe9" finds the byte shown as \xE9, in either case
        // of letters.
        QTest::newRow(length + "on the display name") << count << "xe9" << true << QStringList{"..", ".", "caf\\xE9"};
        QTest::newRow(length + "hidden name matching") << count << "bash" << true << QStringList{"..", ".", ".bashrc"};
        // A match does not bring back a hidden name while hidden names are off; both conditions
        // have to hold.
        QTest::newRow(length + "hidden name matching, hidden off") << count << "bash" << false << QStringList{"..", "."};
        QTest::newRow(length + "nothing matches: dots stay") << count << "zzz" << true << QStringList{"..", "."};
    }
}

void EntryListModelTest::filter()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QFETCH(bool, showHidden);
    QList<RemoteEntry> entries = {folder(".."), folder("."), file(".bashrc"), folder(".cache"),
                                  remoteEntry("/d", "caf\xe9"), file("notes.txt"), file("Readme.TXT")};
    // Filler the filters above hide, unless nothing is filtered.
    for (int i = 0; entries.size() < count; ++i)
        entries.append(file(QStringLiteral("fill-%1").arg(i)));
    EntryListModel model;
    // Created before the listing, so it also records the changes in the counts that the arriving
    // rows cause.
    QSignalSpy counts(&model, &EntryListModel::countsChanged);
    list(model, "/d", entries);
    model.setFilterText(text);
    model.setShowHidden(showHidden);
    QVERIFY(settle(model));
    QFETCH(QStringList, names);
    // The pattern keeps the names that do not begin with "fill-", so one list of expected names
    // serves both lengths.
    QStringList shown = shownNames(model).filter(QRegularExpression("^(?!fill-)"));
    QCOMPARE(shown, names);
    // The two are .bashrc and .cache; the entries "." and ".." are not hidden names. They are part
    // of both counts: the short list without a filter text shows 7 rows, or 5 with hidden names
    // off, while totalCount() stays at 7.
    const qsizetype hidden = showHidden ? 0 : 2;
    QCOMPARE(model.shownCount(), text.isEmpty() ? entries.size() - hidden : names.size());
    QCOMPARE(model.totalCount(), entries.size());
    QVERIFY(!counts.isEmpty());
    // Back to no filter: every row again.
    model.setFilterText(QString());
    model.setShowHidden(true);
    QVERIFY(settle(model));
    QCOMPARE(model.shownCount(), entries.size());
}

void EntryListModelTest::rowsArrivingWhileFiltered_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("short") << 10;
    QTest::newRow("long") << kLongList;
}

// Rows that come while a filter is set are filtered as they come, on the spot or while the
// model's thread filters the rows before them.
void EntryListModelTest::rowsArrivingWhileFiltered()
{
    QFETCH(int, count);
    QList<RemoteEntry> first;
    // Odd numbers make the "keep" names, which is count / 2 of them: 10 rows give 1, 3, 5, 7 and
    // 9.
    for (int i = 0; i < count; ++i)
        first.append(file(QStringLiteral("%1-%2").arg(i % 2 ? "keep" : "drop").arg(i)));
    EntryListModel model;
    model.startListing("/d");
    model.addRows(QList<RemoteEntry>(first));
    // Waits until the first rows are in, so the filter meets rows that are already there. From
    // here to settle() the event loop does not run, so the late rows are handed over before any
    // outcome of the filter can be taken in.
    QTRY_COMPARE(model.totalCount(), count);
    model.setFilterText("KEEP");
    model.addRows({file("keep-late"), file("drop-late"), file(".keep-hidden")});
    model.finishListing();
    QVERIFY(settle(model));
    const QStringList shown = shownNames(model);
    // Two of the three late rows pass. .keep-hidden is one of them because nothing here turns
    // hidden names off. For 10 rows that makes 5 + 2 = 7.
    QCOMPARE(shown.size(), count / 2 + 2);
    QVERIFY(shown.contains("keep-late"));
    QVERIFY(shown.contains(".keep-hidden"));
    QCOMPARE(shown.filter("drop").size(), 0);
    QCOMPARE(model.totalCount(), count + 3);
}

void EntryListModelTest::selectionSurvivesOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("short") << int(mixedEntries().size());
    QTest::newRow("long") << kLongList;
}

void EntryListModelTest::selectionSurvivesOrder()
{
    QFETCH(int, count);
    EntryListModel model;
    list(model, "/d", longEntries(count));
    QItemSelectionModel selection(&model);
    selectByName(model, selection, "file2");
    selectByName(model, selection, "zeta");
    // NoUpdate moves the current index without touching the selection. Column 2 is used so that a
    // column lost on the way would show.
    selection.setCurrentIndex(model.index(model.rowOfName(u"src"), 2), QItemSelectionModel::NoUpdate);
    const int rowBefore = model.rowOfName(u"zeta");
    // Created after the listing, so it counts just the signal for the order set next.
    QSignalSpy applied(&model, &EntryListModel::orderApplied);

    model.setOrder(makeOrder(EntryOrder::Key::Size, true, true));
    QVERIFY(settle(model));
    QCOMPARE(applied.size(), 1);
    // Makes sure the new order really moved the row; otherwise the checks on the selection would
    // prove nothing.
    QVERIFY(model.rowOfName(u"zeta") != rowBefore);
    QCOMPARE(selectedNames(selection), QStringList({"file2", "zeta"}));
    QCOMPARE(selection.currentIndex().siblingAtColumn(0).data().toString(), "src");
    QCOMPARE(selection.currentIndex().column(), 2);
    QCOMPARE(selection.currentIndex().row(), model.rowOfName(u"src"));
}

void EntryListModelTest::selectionSurvivesFilter_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("short") << int(mixedEntries().size());
    QTest::newRow("long") << kLongList;
}

// Rows that stay keep their selection; a hidden row leaves it, and the current index with it.
void EntryListModelTest::selectionSurvivesFilter()
{
    QFETCH(int, count);
    EntryListModel model;
    list(model, "/d", longEntries(count));
    QItemSelectionModel selection(&model);
    selectByName(model, selection, "file2");
    selectByName(model, selection, "file10");
    selectByName(model, selection, "zeta");
    selection.setCurrentIndex(model.index(model.rowOfName(u"file10"), 0), QItemSelectionModel::NoUpdate);
    // A persistent index follows its row through changes and turns invalid once the row leaves the
    // model's shown rows.
    const QPersistentModelIndex zeta = model.index(model.rowOfName(u"zeta"), 0);

    model.setFilterText("file");
    QVERIFY(settle(model));
    QCOMPARE(selectedNames(selection), QStringList({"file10", "file2"}));
    QCOMPARE(selection.currentIndex().data().toString(), "file10");
    QVERIFY(!zeta.isValid());

    // Goes from one filter straight to another. file10 was current and has no 2 in its name, so
    // the current index has to become invalid and not move on to a neighbouring row.
    model.setFilterText("2");
    QVERIFY(settle(model));
    QCOMPARE(selectedNames(selection), QStringList({"file2"}));
    QVERIFY(!selection.currentIndex().isValid());

    model.setFilterText(QString());
    QVERIFY(settle(model));
    QCOMPARE(model.shownCount(), count);
    // The rows are back but their selection is not: file10 and zeta were dropped from it when they
    // were hidden.
    QCOMPARE(selectedNames(selection), QStringList({"file2"}));
}

void EntryListModelTest::selectionSurvivesArrivingRows_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("short: ordered as they come") << int(mixedEntries().size());
    QTest::newRow("long: ordered once more") << kLongList;
}

void EntryListModelTest::selectionSurvivesArrivingRows()
{
    QFETCH(int, count);
    const QList<RemoteEntry> entries = longEntries(count);
    EntryListModel model;
    list(model, "/d", entries);
    QItemSelectionModel selection(&model);
    selectByName(model, selection, "zeta");
    selection.setCurrentIndex(model.index(model.rowOfName(u"file2"), 0), QItemSelectionModel::NoUpdate);

    // One name sorts before the selected and current rows, one between them and one after. The
    // first shifts both rows down, so a selection kept by row number would end up on other
    // entries.
    const QList<RemoteEntry> later = {file("aaa-first"), file("file3"), file("zz-last")};
    // A copy is handed over because the list is needed again for the expected order. The listing
    // has already finished, and the rows still join the ones shown.
    model.addRows(QList<RemoteEntry>(later));
    QVERIFY(settle(model));
    QCOMPARE(shownNames(model), expectedNames(entries + later, model.order()));
    QCOMPARE(selectedNames(selection), QStringList({"zeta"}));
    QCOMPARE(selection.currentIndex().data().toString(), "file2");
}

void EntryListModelTest::batchesOfOneTurnGoInOnce()
{
    EntryListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.startListing("/d");
    for (int batch = 0; batch < 3; ++batch) {
        QList<RemoteEntry> rows;
        for (int i = 0; i < 1000; ++i)
            rows.append(file(QStringLiteral("f-%1-%2").arg(batch).arg(i)));
        model.addRows(std::move(rows));
    }
    // The event loop has not run yet, so the batches are waiting and no row is visible.
    QCOMPARE(model.rowCount(), 0);
    QTRY_COMPARE(inserted.size(), 1);
    // The arguments of rowsInserted are parent, first and last row. Three batches of 1000 make one
    // range, from 0 to 2999.
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2999);
    QCOMPARE(model.rowCount(), 3000);
    model.finishListing();
    QVERIFY(settle(model));
    // Finishing may put the rows in order but must not insert them a second time.
    QCOMPARE(inserted.size(), 1);
}

// The rows changed under a running sort: its outcome is thrown away and the rows are sorted again.
void EntryListModelTest::sortRedoneWhenRowsArrive()
{
    const QList<RemoteEntry> entries = longEntries();
    EntryListModel model;
    list(model, "/d", entries);
    const EntryOrder order = makeOrder(EntryOrder::Key::Name, true, false);
    model.setOrder(order);
    // True straight after setOrder(): a list of this length is sorted on the model's thread, so
    // the rows still stand in the old order.
    QVERIFY(model.isOrdering());
    // Still this turn: the sort cannot have landed yet.
    model.addRows({file("aaa-late"), file("mmm-late")});
    QVERIFY(settle(model));
    QVERIFY(!model.isOrdering());
    QCOMPARE(shownNames(model), expectedNames(entries + QList<RemoteEntry>{file("aaa-late"), file("mmm-late")}, order));
}

void EntryListModelTest::sortDroppedWhenAnotherListingArrives()
{
    EntryListModel model;
    // Checks the signals and indexes of the model as they happen and reports a broken rule as a
    // failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list(model, "/d", longEntries());
    model.setOrder(makeOrder(EntryOrder::Key::Size, false, false));
    QVERIFY(model.isOrdering());
    const QList<RemoteEntry> next = {file("y"), file("x")};
    // Nothing ran the event loop since setOrder(), so the sort of the old rows is still open when
    // the new listing takes over. Its outcome refers to rows that are about to go and must not be
    // applied to the two new ones.
    model.startListing("/e");
    model.addRows(QList<RemoteEntry>(next));
    model.finishListing();
    QVERIFY(settle(model));
    // Give a stale outcome every chance to land.
    QTest::qWait(200);
    QCOMPARE(model.folder(), "/e");
    // The order by size stays set for the new folder. Both files have 100 bytes, so the name
    // decides and x comes before y.
    QCOMPARE(shownNames(model), expectedNames(next, model.order()));
    QVERIFY(!model.isOrdering());
}

void EntryListModelTest::nextListingReplacesRowsAtItsFirstBatch()
{
    EntryListModel model;
    list(model, "/d", {file("old-1"), file("old-2")});
    // Starting a listing leaves the old rows in place, together with their folder, since their
    // paths still have to come out right.
    model.startListing("/e");
    QCoreApplication::processEvents();
    QCOMPARE(shownNames(model), QStringList({"old-1", "old-2"}));
    QCOMPARE(model.folder(), "/d");
    QCOMPARE(model.pathAt(0), "/d/old-1");
    model.addRows({remoteEntry("/e", "new")});
    // Handing over the batch is not enough: rows and folder change together when the batch goes in
    // at the next turn of the event loop.
    QCOMPARE(shownNames(model), QStringList({"old-1", "old-2"}));
    QTRY_COMPARE(shownNames(model), QStringList({"new"}));
    QCOMPARE(model.folder(), "/e");
    QCOMPARE(model.pathAt(0), "/e/new");
    model.finishListing();

    // An empty folder sends no rows: its end clears the list.
    model.startListing("/empty");
    QCoreApplication::processEvents();
    QCOMPARE(model.rowCount(), 1);
    model.finishListing();
    // Checked without running the event loop in between, so finishListing() has to empty the list
    // before it returns.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.folder(), "/empty");

    model.clear();
    QCOMPARE(model.folder(), QString());
    QCOMPARE(model.totalCount(), 0);
}

// A long listing that paused was put in order; going on, its further rows join it (none replaces
// it), and the whole list is put in order again at the end.
void EntryListModelTest::pausedListingGoesOn()
{
    EntryListModel model;
    const QList<RemoteEntry> entries = longEntries(2 * kLongList);
    const EntryOrder order = model.order();
    list(model, "/d", entries.mid(0, kLongList));
    QCOMPARE(shownNames(model), expectedNames(entries.mid(0, kLongList), order));

    // Unlike startListing(), this treats the rows shown as the listing's own, so the next batch is
    // added to them.
    model.resumeListing();
    QVERIFY(model.isListing());
    QVERIFY(model.showsListingRows());
    for (qsizetype at = kLongList; at < entries.size(); at += 700) {
        model.addRows(entries.mid(at, 700));
        QCoreApplication::processEvents();
    }
    model.finishListing();
    QVERIFY(settle(model));
    QCOMPARE(model.totalCount(), entries.size());
    QCOMPARE(model.folder(), "/d");
    QCOMPARE(shownNames(model), expectedNames(entries, order));
}

// The model keeps the rules of QAbstractItemModel through a listing, orders, filters and a clear.
void EntryListModelTest::modelStaysConsistent()
{
    EntryListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Attached before any rows come, so there are selection and current indexes to be kept right
    // through the changes below.
    QItemSelectionModel selection(&model);
    list(model, "/d", longEntries());
    selectByName(model, selection, "zeta");
    // Order, filter and a new row come in one turn, so the model has to bring them together: the
    // late row matches the filter and must be found once it has settled.
    model.setOrder(makeOrder(EntryOrder::Key::Modified, false, true));
    model.setFilterText("item-1");
    model.addRows({file("item-1-late")});
    QVERIFY(settle(model));
    QVERIFY(model.rowOfName(u"item-1-late") >= 0);
    // Two changes again without a wait between them, one that hides rows and one that brings rows
    // back.
    model.setShowHidden(false);
    model.setFilterText(QString());
    QVERIFY(settle(model));
    // Listing the same folder again replaces its rows as another folder would.
    list(model, "/d", mixedEntries());
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

// The memory the model says it holds is what the heap holds for it, whatever the names' length:
// while the rows come (their collation keys made meanwhile), once they are in order, with a
// filter that hides rows; and leaving the list gives it all back.
void EntryListModelTest::bytesHeldIsWhatTheHeapHolds_data()
{
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<QString>("filter");
    QTest::newRow("8 characters") << 8 << QString();
    QTest::newRow("56 characters") << 56 << QString();
    QTest::newRow("200 characters") << 200 << QString();
    QTest::newRow("56 characters, filtered") << 56 << QStringLiteral("7");
}

void EntryListModelTest::bytesHeldIsWhatTheHeapHolds()
{
    QFETCH(int, nameLength);
    QFETCH(QString, filter);
    constexpr int kRows = 200000;
    constexpr int kBatch = 5000;
    EntryListModel model;
    // Set and settled before the baseline is taken, so what the model needs for the filter itself
    // is not counted as memory of the rows.
    model.setFilterText(filter);
    QVERIFY(settle(model));
    const qint64 before = heapInUse();
    // Accepts a difference of up to a twentieth of what the heap gained: for 100 MB held, the
    // count may be off by 5 MB either way. The message gives both figures when it fails.
    const auto near = [&](qint64 counted) {
        const qint64 held = heapInUse() - before;
        const bool close = std::abs(counted - held) <= held / 20;
        if (!close)
            qWarning("counted %lld bytes, the heap holds %lld more", counted, held);
        return close;
    };

    model.startListing("/d");
    for (int at = 0; at < kRows; at += kBatch) {
        QList<RemoteEntry> batch;
        for (int number = at; number < at + kBatch; ++number)
            batch.append(file(nameOfLength(number, nameLength)));
        // Moved, not copied, so that the test keeps no rows of its own that the heap would count
        // as well.
        model.addRows(std::move(batch));
        QCoreApplication::processEvents();
    }
    // Measured before finishListing(), while the listing is still open.
    QVERIFY(settle(model));
    const qint64 listed = model.bytesHeld();
    // A lower limit from the names alone, at two bytes a character: 200000 names of 8 characters
    // take 3.2 MB. It keeps a count close to nothing from passing.
    QVERIFY2(listed > kRows * qint64(2 * nameLength), qPrintable(QString::number(listed)));
    QVERIFY(near(listed));

    model.finishListing();
    QVERIFY(settle(model));
    QVERIFY(near(model.bytesHeld()));

    model.clear();
    // The count drops to zero at once, while the heap gets time to follow. Under one hundredth of
    // the listed size may remain, as the allocator's figure also covers small blocks that have
    // nothing to do with the rows.
    QCOMPARE(model.bytesHeld(), 0);
    QVERIFY(QTest::qWaitFor([&] { return heapInUse() - before < listed / 100; }, kWaitMs));
}

// Rows handed over wait for the next turn of the event loop: they count meanwhile, and the model
// says when they went in (the reader's pace), or were dropped with a listing left for another.
void EntryListModelTest::rowsWaitingToGoInAreCounted()
{
    EntryListModel model;
    QSignalSpy taken(&model, &EntryListModel::pendingRowsTaken);
    model.startListing("/d");
    QList<RemoteEntry> batch;
    for (int number = 0; number < 1000; ++number)
        batch.append(file(nameOfLength(number, 40)));
    model.addRows(QList<RemoteEntry>(batch));
    // A waiting row counts at least its structure, 40 characters of name and 43 of path ("/d/" and
    // the name), at two bytes each: 80 + 86 = 166 bytes on top of the structure.
    QVERIFY(model.bytesHeld() >= batch.size() * qint64(sizeof(RemoteEntry) + 2 * 40 + 2 * 43));
    // The signal has to wait for the rows to go in; a reader that takes its pace from it would
    // otherwise run ahead.
    QCOMPARE(taken.size(), 0);
    QTRY_COMPARE(taken.size(), 1);
    QCOMPARE(model.totalCount(), 1000);

    // This batch is still waiting when the next listing starts. It is dropped and the signal comes
    // within startListing(), so a reader waiting for it is not left hanging. The 1000 rows that
    // went in before stay until the new listing brings its own.
    model.addRows(QList<RemoteEntry>(batch));
    model.startListing("/e");
    QCOMPARE(taken.size(), 2);
    QCOMPARE(model.totalCount(), 1000);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(EntryListModelTest)
#include "tst_entrylistmodel.moc"

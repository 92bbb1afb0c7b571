// What the lists show for an entry and in which order the rows come: sizes, times, permission
// strings, cleaned paths, the natural name order and the remembered choice of order.

#include "texts/entrypresentation.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>

using namespace tarnwick;

// Lets a test table hold an EntryOrder: rowOrder and orderSurvivesSettings name it in addColumn
// and QFETCH, which carry values by their Qt meta type. The macro specialises a Qt template, so it
// stands outside any namespace and spells the type in full.
Q_DECLARE_METATYPE(tarnwick::EntryOrder)

namespace {

RemoteEntry entry(const QString &name, bool isDirectory, qint64 size, qint64 modified)
{
    RemoteEntry e;
    e.name = name;
    e.path = QStringLiteral("/d/") + name;
    e.isDirectory = isDirectory;
    e.size = size;
    e.modified = modified;
    return e;
}

// Reduces the sorted rows to their names, so that an expected order can be written as a plain
// list.
QStringList names(const QList<RemoteEntry> &entries)
{
    QStringList list;
    for (const RemoteEntry &e : entries)
        list.append(e.name);
    return list;
}

// The two flags stand side by side as bare bools in the tables below: order(Key::Name, true,
// false) is descending and mixed, order(Key::Name, false, true) ascending with the folders first.
EntryOrder order(EntryOrder::Key key, bool descending, bool foldersFirst)
{
    EntryOrder o;
    o.key = key;
    o.descending = descending;
    o.foldersFirst = foldersFirst;
    return o;
}

} // namespace

// Qt Test finds the tests through the private slots. A slot ending in _data fills a table, and the
// slot of the same name without the ending runs once for each row of it.
class EntryPresentationTest : public QObject
{
    Q_OBJECT

private slots:
    void humanSizes_data();
    void humanSizes();
    void permissionStrings_data();
    void permissionStrings();
    void localModeBits();
    void modifiedIsLocalTime();
    void displayPaths_data();
    void displayPaths();
    void fileInFolder_data();
    void fileInFolder();
    void rowOrder_data();
    void rowOrder();
    void orderSurvivesSettings_data();
    void orderSurvivesSettings();
};

void EntryPresentationTest::humanSizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("below a KiB") << qint64(1023) << "1023 B";
    QTest::newRow("one KiB") << qint64(1024) << "1.0 KiB";
    // 3000 / 1024 = 2.93, shown with one decimal. From ten units on the decimal goes: 15 * 1024 +
    // 300 bytes are 15.29 KiB and show as 15.
    QTest::newRow("3000 bytes") << qint64(3000) << "2.9 KiB";
    QTest::newRow("ten and more: no decimal") << qint64(15 * 1024 + 300) << "15 KiB";
    // 1048575 / 1024 = 1023.999, which would round to "1024 KiB"; the unit has to be chosen with
    // the rounding in mind, so this shows as 1.0 MiB.
    QTest::newRow("just below a MiB: the next unit") << qint64(1024 * 1024 - 1) << "1.0 MiB";
    QTest::newRow("MiB") << qint64(5 * 1024 * 1024 + 512 * 1024) << "5.5 MiB";
    // Widened before the multiplication: 3221225472 does not fit a 32-bit int.
    QTest::newRow("GiB") << qint64(3) * 1024 * 1024 * 1024 << "3.0 GiB";
}

void EntryPresentationTest::humanSizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(humanSize(bytes), text);
    // The same rows check the exact size, in plain digits without group separators: 1048575 gives
    // "1048575 bytes".
    QCOMPARE(exactSize(bytes), QStringLiteral("%1 bytes").arg(bytes));
}

void EntryPresentationTest::permissionStrings_data()
{
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<QString>("text");
    // A mode of 0 shows nothing at all, unlike 0100000 below, which has a file type but no
    // permission bits and shows nine dashes.
    QTest::newRow("unknown") << quint32(0) << "";
    QTest::newRow("folder 755") << quint32(040755) << "rwxr-xr-x";
    QTest::newRow("file 644") << quint32(0100644) << "rw-r--r--";
    QTest::newRow("none") << quint32(0100000) << "---------";
    // The special bits take the place of an x: small when the execute bit under it is set, capital
    // when it is not. 04755 has the owner's x and gives rws; 02644 lacks the group's and gives
    // r-S.
    QTest::newRow("setuid with x") << quint32(0104755) << "rwsr-xr-x";
    QTest::newRow("setgid without x") << quint32(0102644) << "rw-r-Sr--";
    QTest::newRow("sticky folder") << quint32(041777) << "rwxrwxrwt";
    // The last digit 6 is rw without x, so the sticky bit shows as a capital T; with 7 in the row
    // above it is a small one.
    QTest::newRow("sticky without x") << quint32(041776) << "rwxrwxrwT";
}

void EntryPresentationTest::permissionStrings()
{
    QFETCH(quint32, mode);
    QFETCH(QString, text);
    QCOMPARE(permissionsText(mode), text);
}

void EntryPresentationTest::localModeBits()
{
    const QFileDevice::Permissions rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther;
    // Read and write for the owner and read for the others make 0644; with both flags false the
    // type bits of a regular file, 0100000, are added.
    QCOMPARE(modeFromPermissions(rw, false, false), quint32(0100644));
    QCOMPARE(modeFromPermissions(rw | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther, true, false),
             quint32(040755));
    // With both flags set the link type wins over the folder type. The mask keeps the type bits
    // only, so the permission bits are not compared here.
    QCOMPARE(modeFromPermissions(rw, true, true) & 0170000u, quint32(0120000));
}

void EntryPresentationTest::modifiedIsLocalTime()
{
    // Built in local time and turned into seconds since the epoch, so the test holds in whatever
    // time zone it runs. The 59 seconds must be cut off, not rounded up to 14:04.
    const QDateTime local(QDate(2024, 5, 1), QTime(14, 3, 59));
    QCOMPARE(modifiedText(local.toSecsSinceEpoch()), QStringLiteral("2024-05-01 14:03"));
    QCOMPARE(modifiedText(-1), QString());
}

void EntryPresentationTest::displayPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "/home/alice" << "/home/alice";
    QTest::newRow("up") << "/home/alice/.." << "/home";
    QTest::newRow("up and down again") << "/home/alice/../alice/./docs" << "/home/alice/docs";
    QTest::newRow("root listed with its slash") << "//etc" << "/etc";
    QTest::newRow("above the root") << "/.." << "/";
    // A relative path has no root to be resolved against, so the dot stays instead of turning into
    // an empty text.
    QTest::newRow("relative home") << "." << ".";
}

void EntryPresentationTest::displayPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(displayPath(path), shown);
}

void EntryPresentationTest::fileInFolder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("inside");
    QTest::newRow("directly") << "/home/a/Downloads/x.txt" << "/home/a/Downloads" << true;
    // The folder is cleaned before the comparison: /home/a/b/../Downloads is /home/a/Downloads.
    QTest::newRow("folder reached through ..") << "/home/a/Downloads/x.txt" << "/home/a/b/../Downloads" << true;
    QTest::newRow("folder listed as .") << "/home/a/x.txt" << "/home/a/." << true;
    // Only the direct parent counts; a file further down is not in the folder.
    QTest::newRow("deeper") << "/home/a/Downloads/sub/x.txt" << "/home/a/Downloads" << false;
    QTest::newRow("elsewhere") << "/home/b/x.txt" << "/home/a" << false;
    QTest::newRow("in the root") << "/x.txt" << "//" << true;
    // An empty folder must not pass for the root, although the file lies there.
    QTest::newRow("nothing listed") << "/x.txt" << "" << false;
}

void EntryPresentationTest::fileInFolder()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QFETCH(bool, inside);
    QCOMPARE(isInFolder(file, folder), inside);
}

void EntryPresentationTest::rowOrder_data()
{
    QTest::addColumn<EntryOrder>("order");
    QTest::addColumn<QStringList>("expected");
    using Key = EntryOrder::Key;
    // Folders: "dir10", "Dir2"; files: file10 (10 B, oldest), file2 (300 B), File1 (20 B, newest).
    QTest::newRow("name ascending, mixed")
        << order(Key::Name, false, false) << QStringList{"..", ".", "Dir2", "dir10", "File1", "file2", "file10"};
    // The exact reverse of the ascending order, apart from the two dot rows, which keep their
    // places at the top in each row of this table.
    QTest::newRow("name descending, mixed")
        << order(Key::Name, true, false) << QStringList{"..", ".", "file10", "file2", "File1", "dir10", "Dir2"};
    QTest::newRow("name ascending, folders first")
        << order(Key::Name, false, true) << QStringList{"..", ".", "Dir2", "dir10", "File1", "file2", "file10"};
    // Descending turns the order round inside the folders and inside the files, but does not move
    // the folders behind the files.
    QTest::newRow("name descending, folders first")
        << order(Key::Name, true, true) << QStringList{"..", ".", "dir10", "Dir2", "file10", "file2", "File1"};
    QTest::newRow("size ascending, folders first")
        << order(Key::Size, false, true) << QStringList{"..", ".", "Dir2", "dir10", "file10", "File1", "file2"};
    // Folders do not take part with their 4096 bytes, or they would come before the 300 of file2.
    // They rank below the files, and among themselves by name.
    QTest::newRow("size descending, mixed")
        << order(Key::Size, true, false) << QStringList{"..", ".", "file2", "File1", "file10", "dir10", "Dir2"};
    // Dir2 and dir10 share the time 1500, so the name decides between them.
    QTest::newRow("date ascending, mixed")
        << order(Key::Modified, false, false) << QStringList{"..", ".", "file10", "Dir2", "dir10", "file2", "File1"};
    QTest::newRow("date descending, folders first")
        << order(Key::Modified, true, true) << QStringList{"..", ".", "dir10", "Dir2", "File1", "file2", "file10"};
}

void EntryPresentationTest::rowOrder()
{
    QFETCH(EntryOrder, order);
    QFETCH(QStringList, expected);
    // Deliberately out of order. dir10 stands before Dir2, so a comparison without the name as
    // tie-breaker would leave them that way round and fail the ascending date row.
    QList<RemoteEntry> entries = {
        entry("file2", false, 300, 2000), entry(".", true, 4096, 500), entry("dir10", true, 4096, 1500),
        entry("File1", false, 20, 3000), entry("..", true, 4096, 100), entry("file10", false, 10, 1000),
        entry("Dir2", true, 4096, 1500),
    };
    std::stable_sort(entries.begin(), entries.end(), [&order](const RemoteEntry &left, const RemoteEntry &right) {
        return entryLessThan(left, right, order);
    });
    QCOMPARE(names(entries), expected);
}

void EntryPresentationTest::orderSurvivesSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<EntryOrder>("expected");
    // Must equal the fallback that orderSurvivesSettings passes in. It is descending, so a
    // half-read "name,ascending" cannot be mistaken for it.
    const EntryOrder fallback = order(EntryOrder::Key::Name, true, false);
    QTest::newRow("round trip") << orderToText(order(EntryOrder::Key::Size, false, true))
                                << order(EntryOrder::Key::Size, false, true);
    // Pins the spelling of the stored text, which the round trip above would not notice changing.
    QTest::newRow("date") << "modified,descending,mixed" << order(EntryOrder::Key::Modified, true, false);
    QTest::newRow("empty") << "" << fallback;
    QTest::newRow("unknown key") << "colour,ascending,mixed" << fallback;
    QTest::newRow("unknown direction") << "name,up,mixed" << fallback;
    QTest::newRow("too short") << "name,ascending" << fallback;
}

void EntryPresentationTest::orderSurvivesSettings()
{
    QFETCH(QString, text);
    QFETCH(EntryOrder, expected);
    QCOMPARE(orderFromText(text, order(EntryOrder::Key::Name, true, false)), expected);
}

QTEST_GUILESS_MAIN(EntryPresentationTest)
#include "tst_entrypresentation.moc"

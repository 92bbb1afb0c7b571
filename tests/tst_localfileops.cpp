/*
 * Checks local file operations that return their outcome directly, with no signals to wait for:
 * the tests lay out files, folders and links, make the call, then compare the LocalFileResult with
 * what the disk holds. Refusals matter as much as successes, so files that should be untouched are
 * looked at too. Two further tests cover the part file that one transfer holds against another,
 * and the check of a name before a local file gets it. init() gives every data row an empty work
 * folder, so fixed names can be used again.
 */
#include "local/localfileops.h"
#include "base/remotenames.h"
#include "local/localnames.h"
#include "local/localpartfile.h"
#include "testenvironment.h"
#include "texts/usermessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;
using Problem = LocalFileResult::Problem;

namespace {

// Replaces what the file held. Comparing the byte count makes a short write fail; empty content
// passes, as 0 equals 0.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // The marker is content no test writes, so a file that cannot be opened fails the comparison
    // instead of looking empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString &folder)
{
    // Hidden brings in dot files and System the dangling links, so nothing left behind goes
    // unseen; sorting by name lets callers compare with a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray describe(const LocalFileResult &result)
{
    return localFileOperationFailedMessage(result).text.toUtf8();
}

} // namespace

// Creating, renaming, counting and deleting on the local disk, in a temporary folder.
class LocalFileOpsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void makesFolders_data();
    void makesFolders();
    void renames_data();
    void renames();
    void countsAndDeletesWithoutFollowingLinks();
    void deletesSeveralPaths();
    void reportsTheFailedPath();
    void partFileHeldByAnotherTransfer_data();
    void partFileHeldByAnotherTransfer();
    void namesNoLocalFileTakes_data();
    void namesNoLocalFileTakes();

private:
    TestEnvironment m_environment;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_work;
};

// Qt Test calls this before every test function and every data row. Assigning the new folder
// destroys the one before, which removes its contents.
void LocalFileOpsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_work = m_dir->path();
}

void LocalFileOpsTest::makesFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("new") << "fresh" << true;
    // A leading dash, quotes and a line break: the name must reach the file system as it is, not
    // be read as an option or be split.
    QTest::newRow("awkward name") << "-it's \"new\"\nline" << true;
    QTest::newRow("existing") << "taken" << false;
    // Only the last level may be made: the parent is not created on the way, as mkpath() would do.
    QTest::newRow("missing parent") << "missing/inner" << false;
}

void LocalFileOpsTest::makesFolders()
{
    QFETCH(QString, name);
    QFETCH(bool, succeeds);
    QVERIFY(QDir().mkpath(m_work + "/taken"));
    const QString path = m_work + '/' + name;

    const LocalFileResult result = makeLocalFolder(path);

    QVERIFY2(result.succeeded == succeeds, describe(result));
    QCOMPARE(result.operation, LocalFileOperation::MakeFolder);
    if (succeeds) {
        QVERIFY(QFileInfo(path).isDir());
    } else {
        QCOMPARE(int(result.problem), int(Problem::System));
        QCOMPARE(result.failedPath, path);
        QVERIFY(!result.error.isEmpty());
    }
}

void LocalFileOpsTest::renames_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<int>("problem");

    QTest::newRow("plain") << "new name.txt" << false << true << int(Problem::None);
    // Without leave to replace, the kind of destination makes no difference. With it, a file is
    // overwritten but a folder is still refused, under a problem of its own.
    QTest::newRow("onto a file, not told to replace") << "other.txt" << false << false << int(Problem::DestinationExists);
    QTest::newRow("onto a file, told to replace") << "other.txt" << true << true << int(Problem::None);
    QTest::newRow("onto a folder, not told to replace") << "folder" << false << false << int(Problem::DestinationExists);
    QTest::newRow("onto a folder, told to replace") << "folder" << true << false << int(Problem::FolderNotReplaced);
    QTest::newRow("onto a link, not told to replace") << "link" << false << false << int(Problem::DestinationExists);
}

void LocalFileOpsTest::renames()
{
    QFETCH(QString, to);
    QFETCH(bool, replace);
    QFETCH(bool, renamed);
    QFETCH(int, problem);
    const QString from = m_work + "/source.txt";
    const QString destination = m_work + '/' + to;
    QVERIFY(writeFile(from, "source"));
    QVERIFY(writeFile(m_work + "/other.txt", "other"));
    QVERIFY(QDir().mkpath(m_work + "/folder"));
    QVERIFY(writeFile(m_work + "/folder/inside.txt", "inside"));
    QVERIFY(QFile::link(m_work + "/folder", m_work + "/link"));

    const LocalFileResult result = renameLocal(from, destination, replace);

    QVERIFY2(result.succeeded == renamed, describe(result));
    QCOMPARE(int(result.problem), problem);
    if (renamed) {
        QVERIFY(!QFileInfo::exists(from));
        QCOMPARE(contentOf(destination), QByteArray("source"));
        return;
    }
    // A refusal names the destination, since that is what stood in the way, and all that was there
    // before must be as it was.
    QCOMPARE(result.failedPath, destination);
    QCOMPARE(contentOf(from), QByteArray("source"));
    QCOMPARE(contentOf(m_work + "/other.txt"), QByteArray("other"));
    QCOMPARE(entriesOf(m_work + "/folder"), QStringList{"inside.txt"});
    QVERIFY(QFileInfo(m_work + "/link").isSymLink());
}

// A link to a folder outside the tree is counted and removed as a file; the folder it leads
// to and what it holds survive.
void LocalFileOpsTest::countsAndDeletesWithoutFollowingLinks()
{
    const QString top = m_work + "/tree";
    const QString outside = m_work + "/outside";
    QVERIFY(QDir().mkpath(top + "/sub/deeper"));
    // Default directory filters leave out a dot folder; if it were missed, the counts would be
    // short and the tree could not be removed.
    QVERIFY(QDir().mkpath(top + "/.hidden"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(top + "/a.txt", "a"));
    QVERIFY(writeFile(top + "/sub/deeper/b.txt", "b"));
    QVERIFY(writeFile(outside + "/keep.txt", "keep"));
    QVERIFY(QFile::link(outside, top + "/sub/link to folder"));
    QVERIFY(QFile::link(outside + "/keep.txt", top + "/link to file"));
    QVERIFY(QFile::link(m_work + "/nowhere", top + "/dangling"));

    const LocalFileResult counted = countLocal({top});
    QVERIFY2(counted.succeeded, describe(counted));
    QCOMPARE(counted.files, qint64(5));    // two files, three links
    QCOMPARE(counted.folders, qint64(4));  // tree, sub, deeper, .hidden
    QVERIFY(QFileInfo::exists(top + "/a.txt"));

    // Nothing has changed since the count, so the delete must report the same totals.
    const LocalFileResult deleted = deleteLocal({top});
    QVERIFY2(deleted.succeeded, describe(deleted));
    QCOMPARE(deleted.files, qint64(5));
    QCOMPARE(deleted.folders, qint64(4));
    QVERIFY(!QFileInfo::exists(top));
    QCOMPARE(contentOf(outside + "/keep.txt"), QByteArray("keep"));

    // A link given as a path of its own goes as a link.
    QVERIFY(QFile::link(outside, m_work + "/lone link"));
    const LocalFileResult link = deleteLocal({m_work + "/lone link"});
    QVERIFY2(link.succeeded, describe(link));
    QCOMPARE(link.files, qint64(1));
    QCOMPARE(link.folders, qint64(0));
    QCOMPARE(entriesOf(outside), QStringList{"keep.txt"});
}

void LocalFileOpsTest::deletesSeveralPaths()
{
    QVERIFY(QDir().mkpath(m_work + "/one/inner"));
    QVERIFY(writeFile(m_work + "/two.txt", "2"));
    QVERIFY(writeFile(m_work + "/stays.txt", "s"));

    const LocalFileResult result = deleteLocal({m_work + "/one", m_work + "/two.txt"});

    QVERIFY2(result.succeeded, describe(result));
    // The totals run over all the paths given: two.txt is the file, one and inner are the folders.
    QCOMPARE(result.files, qint64(1));
    QCOMPARE(result.folders, qint64(2));
    QCOMPARE(entriesOf(m_work), QStringList{"stays.txt"});
}

// The delete stops at the path that cannot go, names it, and says what went before.
void LocalFileOpsTest::reportsTheFailedPath()
{
    QVERIFY(writeFile(m_work + "/first.txt", "1"));
    const QString missing = m_work + "/missing";

    // The missing path stands second, so one deletion has succeeded before the failure. never.txt
    // does not exist either: a delete that went on and kept the last failure would name it
    // instead.
    const LocalFileResult result = deleteLocal({m_work + "/first.txt", missing, m_work + "/never.txt"});

    QVERIFY(!result.succeeded);
    QCOMPARE(int(result.problem), int(Problem::System));
    QCOMPARE(result.failedPath, missing);
    QCOMPARE(result.files, qint64(1));
    const QString text = localFileOperationFailedMessage(result).text;
    QVERIFY2(text.contains(missing) && text.contains("No such file") && text.contains("1 file and 0 folders"),
             qPrintable(text));
}

// Shared holders may sit side by side. In the other three pairings at least one of the two wants
// the file alone, and the second open must fail whichever side that is.
void LocalFileOpsTest::partFileHeldByAnotherTransfer_data()
{
    QTest::addColumn<bool>("firstShared");
    QTest::addColumn<bool>("secondShared");
    QTest::addColumn<bool>("secondOpens");

    QTest::newRow("whole file while another writes it") << false << false << false;
    QTest::newRow("ranges while a whole file is written") << false << true << false;
    QTest::newRow("whole file while ranges are written") << true << false << false;
    QTest::newRow("ranges beside ranges") << true << true << true;
}

// A second transfer into the same destination must not write into the first one's part file.
void LocalFileOpsTest::partFileHeldByAnotherTransfer()
{
    QFETCH(bool, firstShared);
    QFETCH(bool, secondShared);
    QFETCH(bool, secondOpens);
    const QString destination = m_work + "/file.bin";
    auto openPart = [](LocalPartFile &part, bool shared) { return shared ? part.openShared() : part.open(); };

    {
        // This object must stay in scope while the second one tries, as its life is what keeps the
        // part file held.
        LocalPartFile first(destination);
        QVERIFY2(openPart(first, firstShared), qPrintable(partFileErrorText(first)));
        LocalPartFile second(destination);
        QCOMPARE(openPart(second, secondShared), secondOpens);
        QCOMPARE(second.inUse(), !secondOpens);
        if (!secondOpens)
            QCOMPARE(partFileErrorText(second), QStringLiteral("another transfer is writing this file"));
    }
    // Both holders are gone by now, so even an exclusive open must succeed: a hold ends with its
    // object and needs no call to release it.
    LocalPartFile later(destination);
    QVERIFY2(later.open(), qPrintable(partFileErrorText(later)));
    QVERIFY(!later.inUse());
}

// What a download asks before it names a local file after a remote entry. The length counts
// the name's bytes (the test folder's file system takes 255), in a folder yet to be made too.
void LocalFileOpsTest::namesNoLocalFileTakes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inFolderToBeMade");
    QTest::addColumn<int>("problem");
    QTest::newRow("a plain name") << "report.pdf" << false << int(LocalNameProblem::None);
    QTest::newRow("255 bytes") << QString(255, 'n') << false << int(LocalNameProblem::None);
    QTest::newRow("256 bytes") << QString(256, 'n') << false << int(LocalNameProblem::TooLong);
    // 0xE9 takes two bytes in UTF-8, so 128 letters make 256 bytes, one over the limit. A check on
    // the string's own length, 128, would let the name through.
    QTest::newRow("128 letters of 2 bytes") << QString(128, QChar(0xE9)) << false << int(LocalNameProblem::TooLong);
    QTest::newRow("256 bytes, folder not there yet") << QString(256, 'n') << true << int(LocalNameProblem::TooLong);
    // The byte 0xE9 at the end of a name is not valid UTF-8, yet the name must be accepted.
    QTest::newRow("a byte that is not UTF-8") << remoteString("caf\xe9") << false << int(LocalNameProblem::None);
    // Joined from parts because a NUL inside a plain literal would end the string early.
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << false << int(LocalNameProblem::Nul);
    QTest::newRow("slash") << "a/b" << false << int(LocalNameProblem::Slash);
    QTest::newRow("dot") << "." << false << int(LocalNameProblem::Dots);
    QTest::newRow("dot dot") << ".." << false << int(LocalNameProblem::Dots);
    QTest::newRow("empty") << "" << false << int(LocalNameProblem::Empty);
}

void LocalFileOpsTest::namesNoLocalFileTakes()
{
    QFETCH(QString, name);
    QFETCH(bool, inFolderToBeMade);
    QFETCH(int, problem);
    // Neither level exists, so the length limit cannot be asked of the folder itself.
    const QString folder = inFolderToBeMade ? m_work + "/not/yet" : m_work;
    QCOMPARE(int(localNameProblem(folder, name)), problem);
    // A path cannot show these two cases: folder/a/b ends in the plain name b, and an empty name
    // leaves just the folder. For the other names both functions must agree.
    if (!name.isEmpty() && !name.contains('/'))
        QCOMPARE(int(localPathNameProblem(folder + "/" + name)), problem);
}

QTEST_GUILESS_MAIN(LocalFileOpsTest)
#include "tst_localfileops.moc"

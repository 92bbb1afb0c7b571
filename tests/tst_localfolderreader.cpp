/*
 * Lists real folders through LocalFolderReader and checks the rows, the pacing and the ways a
 * listing ends. A Receiver takes the place of a window: it stores each rowsRead() batch under the
 * listing's id, answers with rowsShown() at once or holds the answer back, and keeps the final
 * LocalListing. Holding back stops a listing at a known point, which the tests of waiting, leaving
 * and replacing need. The folder of 20,000 files is built once and shared, so the tests must leave
 * it unchanged.
 */
#include "local/localfolderreader.h"
#include "testenvironment.h"
#include "texts/entrypresentation.h"
#include "texts/usermessages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

constexpr int kWaitMs = 60000;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An empty file, quicker than QFile for thousands of them.
bool touch(const QString &path)
{
    // O_EXCL refuses a name that is already there, so a repeated name in the set-up fails rather
    // than lowering the number of files.
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_EXCL, 0640);
    return fd >= 0 && ::close(fd) == 0;
}

// A row as the window built it from QFileInfo before the reader existed.
RemoteEntry rowFromFileInfo(const QFileInfo &info)
{
    RemoteEntry entry;
    entry.name = info.fileName();
    entry.path = info.filePath();
    // isDir() follows links and isSymLink() does not, so a link to a folder has both flags set.
    entry.isDirectory = info.isDir();
    entry.isLink = info.isSymLink();
    entry.size = info.size();
    entry.modified = info.lastModified().isValid() ? info.lastModified().toSecsSinceEpoch() : -1;
    entry.permissions = modeFromPermissions(info.permissions(), entry.isDirectory, entry.isLink);
    return entry;
}

// All seven fields go into one string, so one comparison covers them and a failure shows both rows
// in full; the mode is in octal.
QString describe(const RemoteEntry &entry)
{
    return QStringLiteral("%1 path=%2 dir=%3 link=%4 size=%5 modified=%6 mode=%7")
        .arg(entry.name, entry.path)
        .arg(entry.isDirectory)
        .arg(entry.isLink)
        .arg(entry.size)
        .arg(entry.modified)
        .arg(entry.permissions, 0, 8);
}

// What the reader's signals brought, listing by listing; it can hold back the rowsShown()
// answers to see the reader wait.
class Receiver : public QObject
{
public:
    // The connections use this object as context, so rows from the reader's threads are stored in
    // the receiver's own thread while its event loop runs. The reader is kept by reference and
    // must outlive the receiver; the tests declare it first.
    explicit Receiver(LocalFolderReader &reader) : m_reader(reader)
    {
        connect(&reader, &LocalFolderReader::rowsRead, this, [this](quint64 id, const QString &, const QList<RemoteEntry> &rows) {
            batches[id].append(rows);
            // One answer is owed for each batch, so an id goes into unanswered as many times as it
            // had batches held back.
            if (answering)
                m_reader.rowsShown(id);
            else
                unanswered.append(id);
        });
        connect(&reader, &LocalFolderReader::listed, this,
                [this](quint64 id, const LocalListing &listing) { results.insert(id, listing); });
    }

    void answerHeldBack()
    {
        // Set first, so that batches still to come are answered as they arrive. The exchange
        // empties the list before the loop, so no held batch is answered twice.
        answering = true;
        for (quint64 id : std::exchange(unanswered, {}))
            m_reader.rowsShown(id);
    }

    qsizetype rowCount(quint64 id) const
    {
        qsizetype rows = 0;
        for (const QList<RemoteEntry> &batch : batches.value(id))
            rows += batch.size();
        return rows;
    }

    // A hash alone would hide an entry sent twice, so repeated names are added to the caller's
    // list, which must not be null; the later row wins.
    QHash<QString, RemoteEntry> rowsByName(quint64 id, QStringList *repeated) const
    {
        QHash<QString, RemoteEntry> rows;
        for (const QList<RemoteEntry> &batch : batches.value(id)) {
            for (const RemoteEntry &entry : batch) {
                if (rows.contains(entry.name))
                    repeated->append(entry.name);
                rows.insert(entry.name, entry);
            }
        }
        return rows;
    }

    bool answering = true;
    QHash<quint64, QList<QList<RemoteEntry>>> batches;
    QList<quint64> unanswered;
    QHash<quint64, LocalListing> results;

private:
    LocalFolderReader &m_reader;
};

} // namespace

// Local folders listed on the reader's own threads, in batches the receiver paces.
class LocalFolderReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listsEveryEntryOnceWithItsFields();
    void holdsBackUntilRowsAreShown();
    void leaveEndsTheListingWithTheRowsSoFar();
    void aNewListingLeavesTheRunningOnes();
    void reportsAFolderThatCannotBeRead_data();
    void reportsAFolderThatCannotBeRead();

private:
    TestEnvironment m_environment;
    QTemporaryDir m_dir;
    QString m_many;   // 20,000 files and a few of every other kind
    QString m_small;  // three files
};

// Runs once, before the tests. Besides the numbered files it adds six entries that are listed (a
// hidden file, a non-ASCII name, a folder, two working links and a dangling one) and a FIFO that
// is not; with "." and ".." that makes 20,008 rows.
void LocalFolderReaderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_many = m_dir.path() + "/many";
    m_small = m_dir.path() + "/small";
    QVERIFY(QDir().mkpath(m_many + "/sub folder"));
    QVERIFY(QDir().mkpath(m_small));
    for (int i = 0; i < 20000; ++i)
        QVERIFY(touch(QStringLiteral("%1/file %2").arg(m_many).arg(i)));
    QVERIFY(writeFile(m_many + "/.hidden", "hidden"));
    QVERIFY(writeFile(m_many + "/größe – ½.txt", QByteArray(1234, 'x')));
    QVERIFY(writeFile(m_many + "/sub folder/inner", "inner"));
    // Owner read and execute plus read for others, 0504, is an unlikely default, so a reader that
    // made up permissions would be caught.
    QVERIFY(QFile::setPermissions(m_many + "/.hidden", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther));
    QVERIFY(QFile::link(m_many + "/sub folder", m_many + "/link to folder"));
    QVERIFY(QFile::link(m_many + "/größe – ½.txt", m_many + "/link to file"));
    QVERIFY(QFile::link(m_dir.path() + "/nowhere", m_many + "/dangling"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_many + "/fifo").constData(), 0644), 0);
    for (const char *name : {"a", "b", "c"})
        QVERIFY(touch(m_small + '/' + name));
}

// Every entry comes once, with the fields QFileInfo gives it; "." and ".." come too, a
// dangling link is a link of size 0, and the FIFO is left out.
void LocalFolderReaderTest::listsEveryEntryOnceWithItsFields()
{
    LocalFolderReader reader;
    Receiver receiver(reader);

    // Asked for with a trailing slash: the listing must give the folder back as asked, while the
    // rows' paths must still have a single slash before the name, as QDir's do below.
    const quint64 id = reader.list(m_many + '/');

    QVERIFY(QTest::qWaitFor([&] { return receiver.results.contains(id); }, kWaitMs));
    const LocalListing listing = receiver.results.value(id);
    QVERIFY2(listing.complete(), qPrintable(listing.error));
    QCOMPARE(listing.folder, m_many + '/');
    QStringList repeated;
    const QHash<QString, RemoteEntry> rows = receiver.rowsByName(id, &repeated);
    QCOMPARE(repeated, QStringList());
    QCOMPARE(listing.entryCount, receiver.rowCount(id));

    QHash<QString, RemoteEntry> expected;
    // Without NoDotAndDotDot the two dot entries are included; System brings in the dangling link
    // and also the FIFO, which the loop drops.
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System;
    for (const QFileInfo &info : QDir(m_many).entryInfoList(everything, QDir::NoSort)) {
        if (info.fileName() != QLatin1String("fifo"))
            expected.insert(info.fileName(), rowFromFileInfo(info));
    }
    QCOMPARE(expected.size(), 20000 + 8);
    // Equal sizes, with every expected name found below, mean that no extra row came.
    QCOMPARE(rows.size(), expected.size());
    for (const RemoteEntry &want : std::as_const(expected)) {
        QVERIFY2(rows.contains(want.name), qPrintable(want.name));
        QCOMPARE(describe(rows.value(want.name)), describe(want));
    }
    QVERIFY(rows.value("link to folder").isDirectory && rows.value("link to folder").isLink);
    // The file type bits of a symbolic link, with no permission bits.
    QCOMPARE(rows.value("dangling").permissions, 0120000u);
}

// With no rowsShown() answer the reader stops at kBatchesInFlight batches and waits, however
// many rows are left; the answers let the rest come.
void LocalFolderReaderTest::holdsBackUntilRowsAreShown()
{
    LocalFolderReader reader;
    Receiver receiver(reader);
    receiver.answering = false;

    const quint64 id = reader.list(m_many);

    QVERIFY(QTest::qWaitFor([&] { return receiver.batches.value(id).size() == LocalFolderReader::kBatchesInFlight; },
                            kWaitMs));
    QTest::qWait(300);  // time for a batch too many to arrive, were one sent
    QCOMPARE(receiver.batches.value(id).size(), LocalFolderReader::kBatchesInFlight);
    QVERIFY(!receiver.results.contains(id));

    receiver.answerHeldBack();
    QVERIFY(QTest::qWaitFor([&] { return receiver.results.contains(id); }, kWaitMs));
    QVERIFY(receiver.results.value(id).complete());
    QCOMPARE(receiver.rowCount(id), qsizetype(20000 + 8));
}

void LocalFolderReaderTest::leaveEndsTheListingWithTheRowsSoFar()
{
    LocalFolderReader reader;
    Receiver receiver(reader);
    receiver.answering = false;
    const quint64 id = reader.list(m_many);
    // Waiting for the full number of unanswered batches makes sure the listing is under way and
    // held, so leave() cannot come after its end.
    QVERIFY(QTest::qWaitFor([&] { return receiver.batches.value(id).size() == LocalFolderReader::kBatchesInFlight; },
                            kWaitMs));

    reader.leave();

    QVERIFY(QTest::qWaitFor([&] { return receiver.results.contains(id); }, kWaitMs));
    const LocalListing listing = receiver.results.value(id);
    QVERIFY(listing.left);
    QVERIFY(!listing.complete());
    // This tells a listing that was left from one whose folder could not be opened.
    QVERIFY(listing.opened);
    QCOMPARE(listing.entryCount, receiver.rowCount(id));
    QVERIFY(listing.entryCount < 20000);
}

// Two listings held back by an unanswering receiver are left by the next: it runs to its
// end (it would wait for ever were their threads still taken), and none of their signals
// comes after it was asked for.
void LocalFolderReaderTest::aNewListingLeavesTheRunningOnes()
{
    LocalFolderReader reader;
    Receiver receiver(reader);
    receiver.answering = false;
    const quint64 first = reader.list(m_many);
    QVERIFY(QTest::qWaitFor([&] { return !receiver.batches.value(first).isEmpty(); }, kWaitMs));
    const quint64 second = reader.list(m_many);
    // Taken right after list(), with no event loop run in between, so a batch of the first listing
    // delivered later would raise the number.
    const int firstBatches = receiver.batches.value(first).size();
    QVERIFY(QTest::qWaitFor([&] { return !receiver.batches.value(second).isEmpty(); }, kWaitMs));
    const int secondBatches = receiver.batches.value(second).size();
    // Only the third listing is answered. The ids held back from the first two stay unanswered, so
    // rowsShown() cannot be what frees their threads.
    receiver.answering = true;

    const quint64 third = reader.list(m_small);

    QVERIFY(QTest::qWaitFor([&] { return receiver.results.contains(third); }, kWaitMs));
    QVERIFY(receiver.results.value(third).complete());
    QStringList repeated;
    QStringList names = receiver.rowsByName(third, &repeated).keys();
    names.sort();
    QCOMPARE(names, (QStringList{".", "..", "a", "b", "c"}));
    for (const RemoteEntry &entry : receiver.batches.value(third).first())
        QCOMPARE(entry.path, m_small + '/' + entry.name);
    QCOMPARE(receiver.batches.value(first).size(), firstBatches);
    QCOMPARE(receiver.batches.value(second).size(), secondBatches);
    // Unlike after leave(), not even a result comes for a listing that a newer one replaced.
    QVERIFY(!receiver.results.contains(first));
    QVERIFY(!receiver.results.contains(second));
}

void LocalFolderReaderTest::reportsAFolderThatCannotBeRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing" << ENOENT << "No such file or directory";
    QTest::newRow("a file") << "small/a" << ENOTDIR << "Not a directory";
    QTest::newRow("no permission") << "locked" << EACCES << "Permission denied";
}

void LocalFolderReaderTest::reportsAFolderThatCannotBeRead()
{
    QFETCH(QString, name);
    QFETCH(int, errorCode);
    QFETCH(QString, reason);
    const QString folder = m_dir.path() + '/' + name;
    if (errorCode == EACCES) {
        // Permission bits do not keep root from reading, so the listing would succeed where this
        // row expects a failure.
        if (::geteuid() == 0)
            QSKIP("root reads a folder whatever its permissions say");
        QVERIFY(QDir().mkpath(folder));
        // Write and search without read: listing a folder needs the read bit.
        QVERIFY(QFile::setPermissions(folder, QFile::WriteOwner | QFile::ExeOwner));
    }
    LocalFolderReader reader;
    Receiver receiver(reader);

    const quint64 id = reader.list(folder);

    QVERIFY(QTest::qWaitFor([&] { return receiver.results.contains(id); }, kWaitMs));
    const LocalListing listing = receiver.results.value(id);
    QVERIFY(!listing.opened);
    QVERIFY(!listing.complete());
    QCOMPARE(listing.errorCode, errorCode);
    QCOMPARE(listing.entryCount, qsizetype(0));
    // A folder that did not open brings a result but no rowsRead() signal, not even with an empty
    // batch.
    QVERIFY(receiver.batches.value(id).isEmpty());
    const UserMessage message = localListingFailedMessage(listing);
    QCOMPARE(message.text, QStringLiteral("Unable to open local folder: %1\n%2").arg(folder, reason));
}

QTEST_GUILESS_MAIN(LocalFolderReaderTest)
#include "tst_localfolderreader.moc"

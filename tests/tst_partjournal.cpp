// The record beside a split file's part file: what is written reads back, and anything torn,
// altered or inconsistent reads as no record at all.

#include "transfer/partjournal.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using tarnwick::PartJournal;
using tarnwick::PartRange;

// Builds a small PartJournal, sends it through encoding and decoding or through a file in a
// temporary folder, and checks what comes back. Most tests start from a 300-byte file in three
// ranges of 100, which keeps the expected offsets easy to work out by hand. Decoding and reading
// return an optional, and an empty one stands for every kind of unusable record. The metatype
// declaration lets a data table carry a function that damages the encoded bytes.
Q_DECLARE_METATYPE(std::function<void(QByteArray &)>)

namespace {

// Gives a journal for a transfer that has not begun; tests set the progress they need on single
// ranges afterwards.
PartJournal journalOf(qint64 size, int count)
{
    PartJournal journal;
    journal.fileSize = size;
    journal.sourceModified = 1700000000;
    journal.ranges = tarnwick::planRanges(size, count);
    return journal;
}

} // namespace

class PartJournalTest : public QObject
{
    Q_OBJECT

private slots:
    void rangesCoverTheFile_data();
    void rangesCoverTheFile();
    void recordReadsBack();
    void damagedRecordIsNone_data();
    void damagedRecordIsNone();
    void slotRewrittenInPlace();
    void fitsOnlyItsPartAndSource_data();
    void fitsOnlyItsPartAndSource();
};

void PartJournalTest::rangesCoverTheFile_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");
    QTest::newRow("even") << qint64(200) << 2;
    // 104869945 bytes leave a remainder of 1 when divided by 3, so the ranges cannot all be equal
    // and the odd byte must still be covered.
    QTest::newRow("uneven") << qint64(100 * 1024 * 1024 + 12345) << 3;
    QTest::newRow("more ranges than allowed") << qint64(1000000) << 100;
}

void PartJournalTest::rangesCoverTheFile()
{
    QFETCH(qint64, size);
    QFETCH(int, count);
    const QList<PartRange> ranges = tarnwick::planRanges(size, count);
    // Asking for too many ranges is no error: the count is cut to the limit, and the fewer ranges
    // must still cover the file.
    QCOMPARE(ranges.size(), std::min(count, tarnwick::kMostJournalRanges));
    // Holds where the next range must start. A gap or overlap fails inside the loop, a missing or
    // surplus tail at the final comparison.
    qint64 next = 0;
    for (const PartRange &range : ranges) {
        QCOMPARE(range.offset, next);
        QVERIFY(range.length > 0);
        next += range.length;
    }
    QCOMPARE(next, size);
}

void PartJournalTest::recordReadsBack()
{
    PartJournal journal = journalOf(300, 3);
    journal.ranges[0].done = 100;
    journal.ranges[1].done = 40;
    journal.ranges[1].resumedFrom = 20;
    const std::optional<PartJournal> read = tarnwick::decodeJournal(tarnwick::encodeJournal(journal));
    QVERIFY(read);
    QCOMPARE(read->fileSize, 300);
    QCOMPARE(read->sourceModified, 1700000000);
    QCOMPARE(read->ranges.size(), 3);
    QCOMPARE(read->ranges[1].done, 40);
    QCOMPARE(read->ranges[1].resumedFrom, 20);
    // 100 + 40 + 0 bytes from the three ranges.
    QCOMPARE(read->bytesHeld(), 140);
    QVERIFY(!read->isComplete());
    // Where the ranges meet, where one went on and where one stopped.
    QCOMPARE(read->boundaries(), QList<qint64>({0, 100, 120, 140, 200}));
}

void PartJournalTest::damagedRecordIsNone_data()
{
    QTest::addColumn<std::function<void(QByteArray &)>>("damage");
    // Flipping one bit guarantees a changed byte whatever was there. The position is captured by
    // value because the returned function runs long after flip() has returned.
    const auto flip = [](qint64 at) { return [at](QByteArray &bytes) { bytes[at] = char(bytes[at] ^ 0x01); }; };
    // Wrapped explicitly because a data column takes only its exact type, and each lambda has a
    // type of its own.
    QTest::newRow("empty") << std::function<void(QByteArray &)>([](QByteArray &bytes) { bytes.clear(); });
    QTest::newRow("cut short") << std::function<void(QByteArray &)>([](QByteArray &bytes) { bytes.chop(1); });
    QTest::newRow("a byte more") << std::function<void(QByteArray &)>([](QByteArray &bytes) { bytes.append('x'); });
    QTest::newRow("header altered") << std::function<void(QByteArray &)>(flip(9));
    QTest::newRow("a range's count altered") << std::function<void(QByteArray &)>(
        flip(tarnwick::journalSlotOffset(1) + 16));
    QTest::newRow("a slot moved to another index") << std::function<void(QByteArray &)>([](QByteArray &bytes) {
        // Copies slot 0 over slot 1. The total length stays right and the copied slot is undamaged
        // in itself, so decoding has to notice that it stands at the wrong index.
        const qint64 first = tarnwick::journalSlotOffset(0);
        const qint64 second = tarnwick::journalSlotOffset(1);
        bytes.replace(second, second - first, bytes.mid(first, second - first));
    });
    QTest::newRow("not a record") << std::function<void(QByteArray &)>([](QByteArray &bytes) {
        bytes.fill('A');
    });
}

void PartJournalTest::damagedRecordIsNone()
{
    QFETCH(std::function<void(QByteArray &)>, damage);
    PartJournal journal = journalOf(300, 3);
    journal.ranges[1].done = 50;
    QByteArray bytes = tarnwick::encodeJournal(journal);
    // Changes the bytes in place, so the encoded record must be a modifiable copy.
    damage(bytes);
    QVERIFY(!tarnwick::decodeJournal(bytes));
}

// Each range rewrites only its own slot; the others stay as they were.
void PartJournalTest::slotRewrittenInPlace()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("record");
    QString error;
    QVERIFY2(tarnwick::writeLocalJournal(path, journalOf(300, 3), &error), qPrintable(error));
    // Qt reports the owner's rights twice, as Owner and as User, when the process owns the file.
    // The exact comparison means that group and others get nothing.
    QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Offset and length repeat what the plan gave range 1, bytes 100 to 199; only the progress is
    // new.
    PartRange second{100, 100, 60, 10};
    QVERIFY2(tarnwick::updateLocalJournalSlot(path, 1, second, &error), qPrintable(error));
    const std::optional<PartJournal> read = tarnwick::readLocalJournal(path);
    QVERIFY(read);
    QCOMPARE(read->ranges[0].done, 0);
    QCOMPARE(read->ranges[1].done, 60);
    QCOMPARE(read->ranges[2].done, 0);
    QVERIFY(!tarnwick::readLocalJournal(folder.filePath("missing")));
    // Without a record there is nothing to update, so the call must report failure.
    QVERIFY(!tarnwick::updateLocalJournalSlot(folder.filePath("missing"), 1, second, &error));
}

void PartJournalTest::fitsOnlyItsPartAndSource_data()
{
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<qint64>("sourceSize");
    QTest::addColumn<qint64>("sourceModified");
    QTest::addColumn<bool>("fits");
    // A part file shorter than the source still fits, as long as it reaches the furthest byte the
    // journal claims.
    QTest::newRow("as written") << qint64(260) << qint64(300) << qint64(1700000000) << true;
    QTest::newRow("part shorter than a range's bytes") << qint64(250) << qint64(300) << qint64(1700000000) << false;
    QTest::newRow("source grew") << qint64(260) << qint64(301) << qint64(1700000000) << false;
    QTest::newRow("source changed since") << qint64(260) << qint64(300) << qint64(1700000001) << false;
}

void PartJournalTest::fitsOnlyItsPartAndSource()
{
    QFETCH(qint64, partSize);
    QFETCH(qint64, sourceSize);
    QFETCH(qint64, sourceModified);
    QFETCH(bool, fits);
    PartJournal journal = journalOf(300, 3);
    journal.ranges[0].done = 100;
    // Range 2 starts at 200 and holds 60 bytes, hence 260. Range 1 is still empty, so only 160
    // bytes are held: the part file's size must be measured against the furthest position, not
    // against the sum.
    journal.ranges[2].done = 60;  // the part file reaches byte 260
    QCOMPARE(tarnwick::journalFits(journal, partSize, sourceSize, sourceModified), fits);
}

QTEST_MAIN(PartJournalTest)
#include "tst_partjournal.moc"

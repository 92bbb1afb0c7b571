/*
 * Drives LocalFileJob against real trees in a temporary folder and compares its totals with what
 * is left on disk. Each test connects a JobRecord through record(), asks for a job and keeps the
 * id it gets back; qWaitFor() then runs the event loop until a result under that id has arrived.
 * Cancels are given from directly connected progress handlers, so they land while a job is busy.
 * init() gives every data row a new work folder, so no row sees what an earlier one deleted or
 * left behind.
 */
#include "local/localfilejob.h"
#include "namedtree.h"
#include "testenvironment.h"
#include "texts/usermessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;
using namespace namedtree;
using Problem = LocalFileResult::Problem;

namespace {

constexpr int kWaitMs = 60000;
constexpr namedtree::Shape kTree;  // 5,000 files in 61 folders
constexpr int kTreeFiles = kTree.files;
constexpr int kTreeFolders = kTree.folders();

// What a job's signals brought.
struct JobRecord {
    QList<LocalFileProgress> reports;
    QHash<quint64, LocalFileResult> results;
};

// With the job as context object, both handlers run in the thread the job object lives in, so the
// record fills only while that thread runs its event loop and needs no lock. The record is held by
// reference, and a second result under one id would replace the first.
void record(LocalFileJob &job, JobRecord &into)
{
    QObject::connect(&job, &LocalFileJob::progress, &job,
                     [&into](const LocalFileProgress &progress) { into.reports.append(progress); });
    QObject::connect(&job, &LocalFileJob::finished, &job,
                     [&into](quint64 id, const LocalFileResult &result) { into.results.insert(id, result); });
}

QByteArray describe(const LocalFileResult &result)
{
    return localFileOperationFailedMessage(result).text.toUtf8();
}

} // namespace

// Counts and deletes on the job's own thread, cancelled part-way.
class LocalFileJobTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void countsAndDeletesATree_data();
    void countsAndDeletesATree();
    void cancelStopsPartWayAndLeavesTheRest_data();
    void cancelStopsPartWayAndLeavesTheRest();
    void cancelStopsTheJobsAskedForBeforeIt();
    void deletesLinksNeverWhatTheyLeadTo_data();
    void deletesLinksNeverWhatTheyLeadTo();

private:
    TestEnvironment m_environment;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_work;
};

void LocalFileJobTest::init()
{
    // The new folder is made before the old pointer is released; the old QTemporaryDir then
    // removes the previous row's tree from the disk.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_work = m_dir->path();
}

void LocalFileJobTest::countsAndDeletesATree_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("count") << int(LocalFileOperation::Count);
    QTest::newRow("delete") << int(LocalFileOperation::Delete);
}

void LocalFileJobTest::countsAndDeletesATree()
{
    QFETCH(int, operation);
    const bool deleting = LocalFileOperation(operation) == LocalFileOperation::Delete;
    const QString top = m_work + "/tree";
    QVERIFY(makeTree(top, kTree));
    LocalFileJob job;
    // This variable hides the helper function of the same name, hence the :: in the call.
    JobRecord record;
    ::record(job, record);

    const quint64 id = deleting ? job.deletePaths({top}) : job.count({top});

    QVERIFY(QTest::qWaitFor([&] { return record.results.contains(id); }, kWaitMs));
    const LocalFileResult result = record.results.value(id);
    QVERIFY2(result.succeeded, describe(result));
    QCOMPARE(int(result.operation), operation);
    QCOMPARE(result.files, qint64(kTreeFiles));
    QCOMPARE(result.folders, qint64(kTreeFolders));
    QCOMPARE(QFileInfo::exists(top), !deleting);
    // Without this, a job that reported nothing would pass, since the loop below would have
    // nothing to check.
    QVERIFY(!record.reports.isEmpty());
    qint64 lastFiles = 0;
    for (const LocalFileProgress &report : std::as_const(record.reports)) {
        QCOMPARE(report.jobId, id);
        QCOMPARE(int(report.operation), operation);
        // The total may stand still between two reports, but not fall or pass 5,000.
        QVERIFY(report.files >= lastFiles && report.files <= kTreeFiles);
        QVERIFY2(report.currentPath.startsWith(top), qPrintable(report.currentPath));
        lastFiles = report.files;
    }
}

void LocalFileJobTest::cancelStopsPartWayAndLeavesTheRest_data()
{
    countsAndDeletesATree_data();
}

// The cancel comes from the first progress report, on the job's thread, so the job is surely
// under way: it stops between two entries, says how far it got, and what it had not reached
// is there as it was.
void LocalFileJobTest::cancelStopsPartWayAndLeavesTheRest()
{
    QFETCH(int, operation);
    const bool deleting = LocalFileOperation(operation) == LocalFileOperation::Delete;
    const QString top = m_work + "/tree";
    QVERIFY(makeTree(top, kTree));
    LocalFileJob job;
    JobRecord record;
    ::record(job, record);
    // A queued cancel would wait for the test's event loop and could come after the job's end; a
    // direct one runs inside the emit. Later reports call cancel() again.
    connect(&job, &LocalFileJob::progress, &job, [&job] { job.cancel(); }, Qt::DirectConnection);

    const quint64 id = deleting ? job.deletePaths({top}) : job.count({top});

    QVERIFY(QTest::qWaitFor([&] { return record.results.contains(id); }, kWaitMs));
    const LocalFileResult result = record.results.value(id);
    QVERIFY(!result.succeeded);
    QCOMPARE(int(result.problem), int(Problem::Cancelled));
    QVERIFY(result.files >= 1);
    QVERIFY(result.files < kTreeFiles);
    // For a delete, this shows that the path named was not among those removed.
    QVERIFY2(QFileInfo::exists(result.failedPath), qPrintable(result.failedPath));
    const Survivors left = survivorsUnder(top);
    QCOMPARE(left.changed, QStringList());
    // What was deleted and what is left must add up: with 120 files reported gone, 4,880 must
    // remain. A count leaves all 5,000, however far it got.
    QCOMPARE(left.files, deleting ? kTreeFiles - result.files : qint64(kTreeFiles));
    QCOMPARE(left.folders, deleting ? kTreeFolders - result.folders : qint64(kTreeFolders));
    if (deleting) {
        const QString text = deleteCancelledMessage({top}, result.files, result.folders).text;
        // The singular matches both forms: 120 gives "120 file", which is found inside "120
        // files".
        QVERIFY2(text.contains(top) && text.contains(QStringLiteral("%1 file").arg(result.files)), qPrintable(text));
    }
}

// A cancel stops the running job and the ones waiting behind it, which touch nothing; a job
// asked for after the cancel runs to its end.
void LocalFileJobTest::cancelStopsTheJobsAskedForBeforeIt()
{
    QVERIFY(makeTree(m_work + "/first", kTree));
    QVERIFY(makeTree(m_work + "/second", kTree));
    QVERIFY(makeTree(m_work + "/third", kTree));
    LocalFileJob job;
    JobRecord record;
    ::record(job, record);
    std::atomic<bool> cancelled{false};
    // Atomic because the test's thread writes it while the job's thread reads it.
    std::atomic<bool> secondAsked{false};
    connect(
        &job, &LocalFileJob::progress, &job,
        [&](const LocalFileProgress &) {
            // The first job may report before the second is asked for: the cancel waits for it.
            QDeadlineTimer deadline(kWaitMs);
            // Holding the job's thread here keeps the first job unfinished until the second has
            // been asked for; the deadline keeps the loop from spinning for ever.
            while (!secondAsked && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            // Only the first report cancels. The handler stays connected, so without the exchange
            // the third job's reports would cancel that job too.
            if (!cancelled.exchange(true))
                job.cancel();
        },
        Qt::DirectConnection);
    const quint64 first = job.deletePaths({m_work + "/first"});
    const quint64 second = job.deletePaths({m_work + "/second"});
    secondAsked = true;

    // The second job's result comes after the first's, so one wait serves both.
    QVERIFY(QTest::qWaitFor([&] { return record.results.contains(second); }, kWaitMs));
    const quint64 third = job.deletePaths({m_work + "/third"});
    QVERIFY(QTest::qWaitFor([&] { return record.results.contains(third); }, kWaitMs));

    QCOMPARE(int(record.results.value(first).problem), int(Problem::Cancelled));
    const LocalFileResult waiting = record.results.value(second);
    QCOMPARE(int(waiting.problem), int(Problem::Cancelled));
    QCOMPARE(waiting.files + waiting.folders, qint64(0));
    QCOMPARE(survivorsUnder(m_work + "/second").files, qint64(kTreeFiles));
    QVERIFY2(record.results.value(third).succeeded, describe(record.results.value(third)));
    QVERIFY(!QFileInfo::exists(m_work + "/third"));
}

void LocalFileJobTest::deletesLinksNeverWhatTheyLeadTo_data()
{
    QTest::addColumn<QString>("deleted");  // relative to the work folder
    QTest::addColumn<qint64>("files");
    QTest::addColumn<qint64>("folders");

    QTest::newRow("a link to a folder, given") << "link to outside" << qint64(1) << qint64(0);
    // The files are own and the links to outside, to kept and dangling; the folders are tree and
    // sub.
    QTest::newRow("a tree holding links") << "tree" << qint64(4) << qint64(2);
}

// The links go; the folder and the file they lead to, outside what was deleted, stay whole.
void LocalFileJobTest::deletesLinksNeverWhatTheyLeadTo()
{
    QFETCH(QString, deleted);
    QFETCH(qint64, files);
    QFETCH(qint64, folders);
    const QString outside = m_work + "/outside";
    QVERIFY(QDir().mkpath(outside + "/deeper"));
    QVERIFY(writeNamedFile(outside + "/kept"));
    QVERIFY(writeNamedFile(outside + "/deeper/kept too"));
    QVERIFY(QDir().mkpath(m_work + "/tree/sub"));
    QVERIFY(writeNamedFile(m_work + "/tree/own"));
    QVERIFY(QFile::link(outside, m_work + "/tree/sub/to outside"));
    QVERIFY(QFile::link(outside + "/kept", m_work + "/tree/to kept"));
    QVERIFY(QFile::link(m_work + "/nowhere", m_work + "/tree/dangling"));
    QVERIFY(QFile::link(outside, m_work + "/link to outside"));
    LocalFileJob job;
    JobRecord record;
    ::record(job, record);

    const quint64 id = job.deletePaths({m_work + '/' + deleted});

    QVERIFY(QTest::qWaitFor([&] { return record.results.contains(id); }, kWaitMs));
    const LocalFileResult result = record.results.value(id);
    QVERIFY2(result.succeeded, describe(result));
    QCOMPARE(result.files, files);
    QCOMPARE(result.folders, folders);
    // exists() follows a link and is false for a dangling one, so isSymLink() is asked too, to
    // show that the name itself is gone.
    QVERIFY(!QFileInfo(m_work + '/' + deleted).exists() && !QFileInfo(m_work + '/' + deleted).isSymLink());
    const Survivors kept = survivorsUnder(outside);
    QCOMPARE(kept.files, qint64(2));
    QCOMPARE(kept.folders, qint64(2));
    QCOMPARE(kept.changed, QStringList());
}

// The main() made here sets up a QCoreApplication, whose event loop delivers the queued signals.
// The moc file has to be included because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(LocalFileJobTest)
#include "tst_localfilejob.moc"

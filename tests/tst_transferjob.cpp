/*
 * Prepares files on disk, runs folder jobs and single asking transfers over an SSH session, then
 * compares the returned result and the files on both sides with what was prepared. The server
 * works on folders of the same machine, so "remote" files are written and read directly through
 * the file system, without the code under test. One session is opened before the first test and
 * shared by the tests, except that the hostile-name test opens its own to another server. A fresh
 * pair of numbered folders per test keeps their files apart. Requests go through runJob() or
 * straight to the transfer functions, and manifest() and leftovers() supply most of the
 * comparisons of trees.
 */
#include "hostileserverfixture.h"
#include "transfer/overwritechoices.h"
#include "base/remotenames.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "transfer/transferjob.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

// The data table keeps enum values in columns that go through Qt's meta-type system. The macro has
// to stand at global scope, outside any namespace, and before the first use of the type in
// addColumn or QFETCH.
Q_DECLARE_METATYPE(tarnwick::OverwriteChoice)
Q_DECLARE_METATYPE(tarnwick::TransferOutcome::Failure)

namespace {

using Direction = TransferRequest::Direction;
using Failure = TransferOutcome::Failure;

// Every entry under a folder by its relative path (bytes), with what must survive a copy:
// folders as "dir", files as size, SHA-256, modification time and permission bits.
QMap<QByteArray, QByteArray> manifest(const QByteArray &top, const QByteArray &relative = {})
{
    // QMap keeps its keys sorted, so two trees compare equal whatever order readdir returns their
    // entries in, and keys() can be compared with a fixed list.
    QMap<QByteArray, QByteArray> entries;
    // With top "/t" the first call opens "/t", and the call for relative "sub" opens "/t/sub".
    const QByteArray folder = relative.isEmpty() ? top : top + '/' + relative;
    DIR *dir = ::opendir(folder.constData());
    // A folder that can't be opened gives the same result as an empty one; when it is nested, its
    // own "dir" entry is still there, added by the caller.
    if (!dir)
        return entries;
    // The folder stays open while its subfolders are walked, so each level of depth holds one
    // descriptor.
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Without this the recursion would enter the folder itself and its parent again and again.
        if (name == "." || name == "..")
            continue;
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        // lstat describes the link itself. With stat, a link to a parent folder would pass for a
        // folder and the walk would go round the loop.
        struct stat status {};
        ::lstat((top + '/' + path).constData(), &status);
        if (S_ISLNK(status.st_mode)) {
            entries.insert(path, "link");
        } else if (S_ISDIR(status.st_mode)) {
            entries.insert(path, "dir");
            // The recursive call returns keys that already start at top, such as "sub/a.bin", so
            // they are merged without a prefix.
            entries.insert(manifest(top, path));
        } else {
            // A file holding "plain\n" with mode 0644 becomes "6 <hash> 1500003600 644": the size
            // in bytes, the hash, whole seconds and the mode in octal. Fractions of a second are
            // left out, so they can't make two copies differ.
            entries.insert(path, QByteArray::number(qint64(status.st_size)) + ' '
                                     + testfiles::sha256OfFile(remoteString(top + '/' + path)).toHex() + ' '
                                     + QByteArray::number(qint64(status.st_mtim.tv_sec)) + ' '
                                     + QByteArray::number(status.st_mode & 0777, 8));
        }
    }
    ::closedir(dir);
    return entries;
}

// Creates or empties a file and gives it exact contents, mode and, if modified is not negative,
// date. The default of -1 leaves the time of writing in place. The path is raw bytes, so names
// that are not valid UTF-8 can be created too.
bool writeBytes(const QByteArray &path, const QByteArray &content, qint64 modified = -1, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        return false;
    // A short write counts as failure, as there is no loop to write the rest. The fchmod that
    // follows is needed because open() reduces the mode by the umask and ignores it when the file
    // already exists.
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::fchmod(fd, mode);
    // The date is set after the write, which would otherwise move it to the present.
    if (modified >= 0) {
        const timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
        ::futimens(fd, times);
    }
    ::close(fd);
    return ok;
}

// Gives a marker text for a file that can't be opened, so a comparison with expected contents
// fails readably and an absent file is not mistaken for an empty one.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Part files a transfer left behind anywhere under a folder.
QStringList leftovers(const QString &folder)
{
    QStringList found;
    // Hidden and System widen the search to dot files and dangling links. Links to folders are not
    // entered, as FollowSymlinks is not set, so the link loop in the test tree doesn't trap the
    // iterator.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The whole path is searched, so whatever lies below a folder with such a name is listed
        // as well.
        const QString path = it.next();
        if (path.contains(".tarnwick-part") || path.contains(".tarnwick-old"))
            found.append(path);
    }
    return found;
}

// Turns the problems into text for failure messages, one line each, with the kind and the failure
// code as enum numbers.
QStringList problemSummary(const TransferJobResult &result)
{
    QStringList lines;
    for (const TransferJobProblem &problem : result.problems)
        lines.append(QString::number(int(problem.kind)) + ' ' + problem.path + ' ' + problem.localError + ' '
                     + problem.remote.message + ' ' + QString::number(int(problem.outcome.failure)));
    return lines;
}

} // namespace

// Whole-folder jobs and overwrite choices against a real sshd (and a lying server).
class TransferJobTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() before every test function and again before
    // every row of a data table. A slot ending in _data fills the table for the slot of the same
    // name without that ending.
    void initTestCase();
    void init();
    void keepBothNames_data();
    void keepBothNames();
    void treeArrivesIdenticalBothWays();
    void existingDestination_data();
    void existingDestination();
    void oneAnswerForAll();
    void failedFileIsReportedAndTheRestArrive();
    void cancelLeavesNothingHalfWritten();
    void hostileNamesStayInsideTheChosenFolder();
    void remoteLinksFollowedOnlyToFiles_data();
    void remoteLinksFollowedOnlyToFiles();
    // Stays last because slots run in the order of declaration: it cuts the shared session, and a
    // check that fails on the way returns before the session is opened again.
    void lostConnectionEndsTheJob();

private:
    TransferJobResult runJob(Direction direction, const QStringList &sources, const QString &destination,
                             const OverwriteAsker &ask = {}, const std::atomic<bool> *cancel = nullptr,
                             const std::function<void(const TransferJobProgress &)> &progress = {});
    // Built afresh for each job, so that after the session is reopened the next job gets its
    // current handles rather than old ones.
    JobConnection connection() const
    {
        return JobConnection{m_session.session(), m_session.sftp(), m_session.socketDescriptor(), 30000};
    }

    // Members are destroyed in reverse order, so the session goes before the server it talks to,
    // and the environment goes last.
    TestEnvironment m_environment;
    SshdFixture m_sshd;
    SshTestSession m_session;
    QString m_local;   // a fresh local folder per test
    QString m_remote;  // a fresh folder on the server per test
    // Raised by init(), so the first folders are "local1" and "remote1"; a table with 16 rows uses
    // up 16 numbers.
    int m_round = 0;
};

// The server has to be running before the session can connect. If either check fails, Qt Test runs
// none of the test functions.
void TransferJobTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY2(m_session.open(m_sshd), qPrintable(m_session.errorString()));
}

void TransferJobTest::init()
{
    ++m_round;
    m_local = m_environment.home() + QStringLiteral("/local%1").arg(m_round);
    m_remote = m_sshd.home() + QStringLiteral("/remote%1").arg(m_round);
    QVERIFY(QDir().mkpath(m_local));
    QVERIFY(QDir().mkpath(m_remote));
    // The folder was made by the test process, while the server may work under another user id.
    // Tests that later put files there themselves repeat this call before they start a transfer.
    m_sshd.giveToUser(m_remote);
}

// Packs the arguments into a request and its callbacks and returns when the job has ended. The
// cancel flag is passed as a pointer, so the caller's variable has to live until then. Tests that
// need further request fields, such as followRemoteFileLinks, fill in a request themselves.
TransferJobResult TransferJobTest::runJob(Direction direction, const QStringList &sources, const QString &destination,
                                          const OverwriteAsker &ask, const std::atomic<bool> *cancel,
                                          const std::function<void(const TransferJobProgress &)> &progress)
{
    TransferJobRequest request;
    request.id = 1;
    request.direction = direction;
    request.sources = sources;
    request.destinationFolder = destination;
    JobCallbacks callbacks;
    callbacks.ask = ask;
    callbacks.cancel = cancel;
    callbacks.progress = progress;
    return runTransferJob(connection(), request, callbacks);
}

// The number goes before the last dot of the file name, or at the end when there is no extension.
void TransferJobTest::keepBothNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");

    QTest::newRow("extension") << "/d/report.pdf" << 1 << "/d/report (1).pdf";
    QTest::newRow("second") << "/d/report.pdf" << 2 << "/d/report (2).pdf";
    QTest::newRow("no extension") << "/d/README" << 1 << "/d/README (1)";
    // A dot at the very start belongs to the name; treated as an extension it would give "
    // (1).bashrc".
    QTest::newRow("leading dot only") << "/d/.bashrc" << 1 << "/d/.bashrc (1)";
    // Looking for the dot in the whole path would give "/d (1).x/name", a name in another folder.
    QTest::newRow("dot in the folder") << "/d.x/name" << 1 << "/d.x/name (1)";
    // Just the last suffix counts as the extension, so the number lands between "tar" and "gz".
    QTest::newRow("two extensions") << "/d/a.tar.gz" << 1 << "/d/a.tar (1).gz";
}

void TransferJobTest::keepBothNames()
{
    QFETCH(QString, path);
    QFETCH(int, number);
    QFETCH(QString, expected);
    QCOMPARE(keepBothName(path, number), expected);
}

// Awkward names, a name that is not UTF-8, an empty folder, a private file, a symlink loop and
// a 20 MiB file go up and come back byte for byte, with their dates; the loop is reported.
void TransferJobTest::treeArrivesIdenticalBothWays()
{
    // Paths are built as bytes because the name with \xe9 has no valid UTF-8 form.
    const QByteArray top = QFile::encodeName(m_local) + "/tree";
    // mkdir makes one level at a time, so parents stand before their children; the empty entry
    // makes the top folder itself.
    const QList<QByteArray> folders = {"", "/empty", "/sub", "/sub/deeper", "/-dash folder"};
    for (const QByteArray &folder : folders)
        QVERIFY(::mkdir((top + folder).constData(), 0755) == 0);
    const struct { QByteArray path; QByteArray content; mode_t mode; } files[] = {
        {"/plain.txt", "plain\n", 0644},
        {"/with space 'quote' \"double\".txt", "quotes\n", 0644},
        {"/new\nline", "newline\n", 0644},
        {"/-leading-dash", "dash\n", 0644},
        {"/caf\xe9.txt", "latin-1 name\n", 0644},
        {"/private.key", "secret-ish\n", 0600},
        {"/sub/a.bin", QByteArray(5000, 'a'), 0644},
        {"/sub/deeper/b.bin", QByteArray(70000, 'b'), 0755},
        {"/-dash folder/c", "", 0644},
    };
    // Dates lie an hour apart, from 1500003600 for the first file to 1500032400 for the ninth, so
    // a date that was lost or given to the wrong file shows up in the manifest.
    qint64 modified = 1500000000;
    for (const auto &file : files)
        QVERIFY2(writeBytes(top + file.path, file.content, modified += 3600, file.mode), file.path.constData());
    QVERIFY(testfiles::writeRandomFile(remoteString(top + "/sub/large.bin"), 20 * 1024 * 1024));
    // Seen from "sub", ".." is the tree itself, so a walk that followed this link would start over
    // at the top.
    QVERIFY(::symlink("..", (top + "/sub/loop").constData()) == 0);

    const TransferJobResult up = runJob(Direction::Upload, {remoteString(top)}, m_remote);
    QVERIFY2(!up.cancelled && !up.connectionLost, qPrintable(problemSummary(up).join('\n')));
    // The nine files of the table and large.bin make 10; folders and the link are not counted.
    QCOMPARE(up.filesDone, qint64(std::size(files)) + 1);
    QCOMPARE(up.problems.size(), 1);
    QCOMPARE(up.problems.first().kind, TransferJobProblem::Kind::LinkNotFollowed);

    // The link is in the source but is not copied, so it is taken out before comparing. The same
    // map then serves as the yardstick for the way back.
    QMap<QByteArray, QByteArray> expected = manifest(top);
    expected.remove("sub/loop");
    QCOMPARE(manifest(QFile::encodeName(m_remote) + "/tree"), expected);

    QVERIFY(QDir().mkpath(m_local + "/back"));
    // The source is now the uploaded copy, yet the result is compared with the original tree, so a
    // loss in either direction is caught. The copy holds no link, hence no problem is expected
    // this time.
    const TransferJobResult down = runJob(Direction::Download, {m_remote + "/tree"}, m_local + "/back");
    QVERIFY2(down.problems.isEmpty(), qPrintable(problemSummary(down).join('\n')));
    QCOMPARE(down.filesDone, qint64(std::size(files)) + 1);
    QCOMPARE(manifest(QFile::encodeName(m_local) + "/back/tree"), expected);
    QCOMPARE(leftovers(m_local), QStringList());
    QCOMPARE(leftovers(m_remote), QStringList());
}

// Eight cases for each of the two directions make 16 rows. The failure and destinationAfter
// columns describe the outcome and the file that was already there; newName is empty unless a
// second file has to appear.
void TransferJobTest::existingDestination_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<OverwriteChoice>("choice");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QByteArray>("destinationBefore");
    QTest::addColumn<qint64>("destinationAge");  // seconds before the source's date
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QByteArray>("destinationAfter");
    QTest::addColumn<QString>("newName");         // Keep both: where the source went

    const QByteArray source = "0123456789abcdefghij";
    for (const Direction direction : {Direction::Upload, Direction::Download}) {
        const char *side = direction == Direction::Upload ? "upload" : "download";
        // The reference return type is spelled out because a lambda would otherwise try to return
        // the row by value. Names come out as "upload, skip".
        const auto row = [side](const char *name) -> QTestData & { return QTest::addRow("%s, %s", side, name); };
        row("replace") << direction << OverwriteChoice::Replace << false << QByteArray("old") << qint64(60)
                       << Failure::None << source << QString();
        row("replace if newer, older destination")
            << direction << OverwriteChoice::ReplaceIfNewer << false << QByteArray("old") << qint64(60)
            << Failure::None << source << QString();
        // An age of -60 puts the destination at 1600000060, one minute after the source's
        // 1600000000, so it is left alone. The row before has it at 1599999940 and gets replaced.
        row("replace if newer, newer destination")
            << direction << OverwriteChoice::ReplaceIfNewer << false << QByteArray("newer") << qint64(-60)
            << Failure::Skipped << QByteArray("newer") << QString();
        row("skip") << direction << OverwriteChoice::Skip << false << QByteArray("old") << qint64(60)
                    << Failure::Skipped << QByteArray("old") << QString();
        row("keep both") << direction << OverwriteChoice::KeepBoth << false << QByteArray("old") << qint64(60)
                         << Failure::None << QByteArray("old") << QString("file (1).txt");
        // These are the first 7 of the source's 20 bytes, so adding the other 13 completes the
        // file.
        row("resume a prefix") << direction << OverwriteChoice::Resume << false << QByteArray("0123456")
                               << qint64(60) << Failure::None << source << QString();
        // As long as the prefix in the row before but different from the fifth byte on, so its
        // size alone can't show that resuming would give a mixed file.
        row("resume refused for other bytes")
            << direction << OverwriteChoice::Resume << false << QByteArray("0123XYZ") << qint64(60)
            << Failure::ResumeRefused << QByteArray("0123XYZ") << QString();
        // The choice is Replace on purpose: a cancelled answer has to win over whatever choice
        // comes with it.
        row("question closed") << direction << OverwriteChoice::Replace << true << QByteArray("old") << qint64(60)
                               << Failure::Cancelled << QByteArray("old") << QString();
    }
}

// A single transfer that asks first: each answer does what it says to the existing file.
void TransferJobTest::existingDestination()
{
    QFETCH(Direction, direction);
    QFETCH(OverwriteChoice, choice);
    QFETCH(bool, cancelled);
    QFETCH(QByteArray, destinationBefore);
    QFETCH(qint64, destinationAge);
    QFETCH(Failure, failure);
    QFETCH(QByteArray, destinationAfter);
    QFETCH(QString, newName);

    // Has to stay equal to source in the data function, as the expected contents and the prefix
    // for resuming are taken from there.
    const QByteArray content = "0123456789abcdefghij";
    const qint64 sourceDate = 1600000000;
    const bool upload = direction == Direction::Upload;
    const QString sourceFolder = upload ? m_local : m_remote;
    const QString destinationFolder = upload ? m_remote : m_local;
    QVERIFY(writeBytes(QFile::encodeName(sourceFolder + "/file.txt"), content, sourceDate));
    // The age is subtracted, so a positive value makes the destination older than the source.
    QVERIFY(writeBytes(QFile::encodeName(destinationFolder + "/file.txt"), destinationBefore,
                       sourceDate - destinationAge));
    m_sshd.giveToUser(m_remote);

    TransferRequest request;
    request.direction = direction;
    request.localPath = m_local + "/file.txt";
    request.remotePath = m_remote + "/file.txt";
    request.askBeforeReplacing = true;
    int questions = 0;
    OverwriteQuestion asked;
    // Keeps the question for the checks below and answers with the row's values. It captures by
    // reference, which holds because the transfer ends before these locals do.
    const auto ask = [&](const OverwriteQuestion &question) {
        ++questions;
        asked = question;
        OverwriteAnswer answer;
        answer.cancelled = cancelled;
        answer.choice = choice;
        return answer;
    };
    const TransferOutcome outcome =
        runTransferAsking(m_session.sftp(), m_session.session(), request, TransferStep{}, {}, ask, nullptr);

    // One question is enough in the "keep both" rows too: the free name is used without asking
    // again.
    QCOMPARE(questions, 1);
    QCOMPARE(asked.source.size, qint64(content.size()));
    QCOMPARE(asked.destination.size, qint64(destinationBefore.size()));
    // The existing files hold 3, 5 or 7 bytes against 20, so resuming is offered in every row,
    // whatever the answer will be.
    QCOMPARE(asked.resumeOffered, destinationBefore.size() < content.size());
    QVERIFY(!asked.partOfJob);
    QCOMPARE(outcome.failure, failure);
    QCOMPARE(readBytes(destinationFolder + "/file.txt"), destinationAfter);
    if (!newName.isEmpty())
        QCOMPARE(readBytes(destinationFolder + '/' + newName), content);
    // Hidden files are counted as well, so a part file left beside the destination would raise the
    // number above 1, or above 2 for "keep both".
    QCOMPARE(QDir(destinationFolder).entryList(QDir::Files | QDir::Hidden).size(), newName.isEmpty() ? 1 : 2);
}

// A folder job into a folder that holds some of its files asks once when told "for all".
void TransferJobTest::oneAnswerForAll()
{
    QVERIFY(QDir().mkpath(m_local + "/batch"));
    QVERIFY(QDir().mkpath(m_remote + "/batch"));
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        QVERIFY(writeBytes(QFile::encodeName(m_local + "/batch/" + name), "new content\n"));
    // Three of the four names clash, while d.txt is missing on the server and should arrive
    // without a question.
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(writeBytes(QFile::encodeName(m_remote + "/batch/" + name), "old\n"));
    m_sshd.giveToUser(m_remote);

    int questions = 0;
    const auto ask = [&](const OverwriteQuestion &question) {
        ++questions;
        // On failure QVERIFY runs a plain return, which doesn't compile in a lambda that returns
        // an answer. The inner void lambda takes that return; the failure is recorded and the job
        // still gets its answer.
        [&] { QVERIFY(question.partOfJob); }();
        OverwriteAnswer answer;
        answer.cancelled = false;
        answer.choice = OverwriteChoice::KeepBoth;
        answer.applyToAll = true;
        return answer;
    };
    const TransferJobResult result = runJob(Direction::Upload, {m_local + "/batch"}, m_remote, ask);

    // The clash that comes first is asked about and its answer covers the other two; without
    // applyToAll there would be three questions.
    QCOMPARE(questions, 1);
    // Files stored under a new name count as done too: three renamed ones and d.txt.
    QCOMPARE(result.filesDone, qint64(4));
    QVERIFY(result.problems.isEmpty());
    QCOMPARE(readBytes(m_remote + "/batch/a.txt"), QByteArray("old\n"));
    QCOMPARE(readBytes(m_remote + "/batch/a (1).txt"), QByteArray("new content\n"));
    QCOMPARE(readBytes(m_remote + "/batch/d.txt"), QByteArray("new content\n"));
}

// A file the server will not give is listed in the summary; the others arrive.
void TransferJobTest::failedFileIsReportedAndTheRestArrive()
{
    // Root reads files whatever their mode bits say, so the locked file would simply arrive.
    if (m_sshd.userId() == 0)
        QSKIP("The sshd user is root, so no file is unreadable to it");
    QVERIFY(QDir().mkpath(m_remote + "/mixed"));
    for (const char *name : {"first.txt", "locked.txt", "last.txt"})
        QVERIFY(writeBytes(QFile::encodeName(m_remote + "/mixed/" + name), QByteArray(name) + '\n'));
    m_sshd.giveToUser(m_remote);
    // An empty set of permissions is mode 0, which shuts out the owner as well, so the server's
    // open fails.
    QVERIFY(QFile::setPermissions(m_remote + "/mixed/locked.txt", {}));

    const TransferJobResult result = runJob(Direction::Download, {m_remote + "/mixed"}, m_local);

    QCOMPARE(result.filesDone, qint64(2));
    QCOMPARE(result.problems.size(), 1);
    const TransferJobProblem &problem = result.problems.first();
    QCOMPARE(problem.kind, TransferJobProblem::Kind::Transfer);
    QCOMPARE(problem.outcome.failure, Failure::RemoteOpen);
    QCOMPARE(problem.path, m_remote + "/mixed/locked.txt");
    // Shows that the refusal came as a status from the server and that it is kept in the outcome
    // for the summary.
    QVERIFY(problem.outcome.remote.hasSftpStatus);
    QCOMPARE(readBytes(m_local + "/mixed/first.txt"), QByteArray("first.txt\n"));
    QCOMPARE(readBytes(m_local + "/mixed/last.txt"), QByteArray("last.txt\n"));
    QVERIFY(!QFile::exists(m_local + "/mixed/locked.txt"));
    QCOMPARE(leftovers(m_local), QStringList());
    QFile::setPermissions(m_remote + "/mixed/locked.txt", QFile::ReadOwner | QFile::WriteOwner);
}

// Cancel in the middle: what arrived is whole, nothing half-written stays on either side.
void TransferJobTest::cancelLeavesNothingHalfWritten()
{
    QVERIFY(QDir().mkpath(m_local + "/many"));
    // Numbers are padded to three digits, "000.bin" to "199.bin", and the fill letter changes from
    // file to file.
    for (int i = 0; i < 200; ++i)
        QVERIFY(writeBytes(QFile::encodeName(m_local + QStringLiteral("/many/%1.bin").arg(i, 3, 10, QLatin1Char('0'))),
                           QByteArray(40000, char('a' + i % 26))));
    QVERIFY(testfiles::writeRandomFile(m_local + "/many/zz-large.bin", 64 * 1024 * 1024));

    std::atomic<bool> cancel{false};
    // Raises the flag from inside the running job once 50 files are done, which is well before the
    // end of the 201.
    const auto progress = [&](const TransferJobProgress &now) {
        if (now.filesDone >= 50)
            cancel = true;
    };
    const TransferJobResult result = runJob(Direction::Upload, {m_local + "/many"}, m_remote, {}, &cancel, progress);

    QVERIFY(result.cancelled);
    QVERIFY(result.filesDone < 201);
    const QFileInfoList arrived = QDir(m_remote + "/many").entryInfoList(QDir::Files | QDir::Hidden);
    // Hidden files are included, so a half-written file under any name would make the folder hold
    // more files than the job counted.
    QCOMPARE(arrived.size(), int(result.filesDone));
    for (const QFileInfo &file : arrived)
        QCOMPARE(file.size(), QFileInfo(m_local + "/many/" + file.fileName()).size());
    QCOMPARE(leftovers(m_remote), QStringList());
}

// Names that hold "/" or NUL, or are "." or ".." where a file is, are reported and never
// joined to a local path; the rest, a Latin-1 name among them, arrive inside the folder.
void TransferJobTest::hostileNamesStayInsideTheChosenFolder()
{
    // This test talks to a server of its own over a session of its own, so the shared one is not
    // touched.
    HostileServerFixture server;
    HostileServerFixture::Options options;
    options.entryCount = 10;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(server.port(), server.user(), server.password()), qPrintable(session.errorString()));
    QVERIFY(QDir().mkpath(m_local + "/inside"));

    TransferJobRequest request;
    request.direction = Direction::Download;
    request.sources = {"/hostile-names"};
    request.destinationFolder = m_local + "/inside";
    const TransferJobResult result = runTransferJob(
        JobConnection{session.session(), session.sftp(), session.socketDescriptor(), 30000}, request, JobCallbacks());

    QCOMPARE(result.filesDone, qint64(2));
    int unsafe = 0;
    for (const TransferJobProblem &problem : result.problems)
        unsafe += problem.kind == TransferJobProblem::Kind::UnsafeName;
    // Together with the next check this says that there are five problems and that none is of
    // another kind.
    QCOMPARE(unsafe, 5);
    QCOMPARE(result.problems.size(), 5);
    // The destination is one level below m_local, so a name that climbed out through ".." would
    // appear here beside "inside".
    QCOMPARE(QDir(m_local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"inside"});
    const QMap<QByteArray, QByteArray> arrived = manifest(QFile::encodeName(m_local + "/inside"));
    // The names are compared as raw bytes and in sorted order; the first key is the folder itself.
    QCOMPARE(arrived.keys(), (QList<QByteArray>{"hostile-names", "hostile-names/caf\xe9.txt", "hostile-names/normal.txt"}));

    // An entry with an empty name is reported; the entries after it still arrive.
    request.sources = {"/emptyname"};
    // Runs on the same session as the job before, which therefore has to leave the connection
    // usable after the odd names.
    const TransferJobResult empty = runTransferJob(
        JobConnection{session.session(), session.sftp(), session.socketDescriptor(), 30000}, request, JobCallbacks());
    QCOMPARE(empty.filesDone, qint64(4));
    QCOMPARE(empty.problems.size(), 1);
    QCOMPARE(empty.problems.first().kind, TransferJobProblem::Kind::UnsafeName);
    QCOMPARE(manifest(QFile::encodeName(m_local + "/inside/emptyname")).keys(), (QList<QByteArray>{"a", "b", "c", "d"}));
}

void TransferJobTest::remoteLinksFollowedOnlyToFiles_data()
{
    QTest::addColumn<bool>("follow");
    QTest::newRow("links not followed") << false;
    QTest::newRow("links to files followed") << true;
}

// A link to a file becomes a copy of the file only when asked for; a link to a folder (here a
// loop back to the parent) is never followed, so the walk ends.
void TransferJobTest::remoteLinksFollowedOnlyToFiles()
{
    QFETCH(bool, follow);
    QVERIFY(QDir().mkpath(m_remote + "/linked"));
    QVERIFY(writeBytes(QFile::encodeName(m_remote + "/linked/target.txt"), "target\n"));
    // The link text is relative, so it resolves inside "linked" on the server's side.
    QVERIFY(QFile::link("target.txt", m_remote + "/linked/to-file"));
    QVERIFY(QFile::link("..", m_remote + "/linked/loop"));
    m_sshd.giveToUser(m_remote);

    TransferJobRequest request;
    request.direction = Direction::Download;
    request.sources = {m_remote + "/linked"};
    request.destinationFolder = m_local;
    request.followRemoteFileLinks = follow;
    const TransferJobResult result = runTransferJob(connection(), request, JobCallbacks());

    // With following on, target.txt and the copy made from to-file give 2; otherwise target.txt
    // alone counts.
    QCOMPARE(result.filesDone, qint64(follow ? 2 : 1));
    // The loop is reported in both rows, and to-file joins it when links are not followed.
    QCOMPARE(result.problems.size(), follow ? 1 : 2);
    for (const TransferJobProblem &problem : result.problems)
        QCOMPARE(problem.kind, TransferJobProblem::Kind::LinkNotFollowed);
    // isFile() looks through links, so a link created locally would pass it; the second half
    // demands a real file. When nothing arrived both sides are false.
    QCOMPARE(QFileInfo(m_local + "/linked/to-file").isFile() && !QFileInfo(m_local + "/linked/to-file").isSymLink(),
             follow);
    if (follow)
        QCOMPARE(readBytes(m_local + "/linked/to-file"), QByteArray("target\n"));
    QVERIFY(!QFileInfo::exists(m_local + "/linked/loop"));
}

// The server goes away in the middle: the job ends at once as lost, keeps the files that
// arrived whole, and leaves no part file behind.
void TransferJobTest::lostConnectionEndsTheJob()
{
    QVERIFY(QDir().mkpath(m_remote + "/doomed"));
    for (int i = 0; i < 300; ++i)
        QVERIFY(writeBytes(QFile::encodeName(m_remote + QStringLiteral("/doomed/%1.bin").arg(i, 3, 10, QLatin1Char('0'))),
                           QByteArray(20000, char('a' + i % 26))));
    m_sshd.giveToUser(m_remote);

    // Makes the drop happen once, though progress may be reported again after 20 files, and proves
    // further down that it happened at all.
    bool dropped = false;
    const auto progress = [&](const TransferJobProgress &now) {
        if (!dropped && now.filesDone >= 20) {
            dropped = true;
            m_sshd.dropConnections();
        }
    };
    QElapsedTimer clock;
    clock.start();
    const TransferJobResult result = runJob(Direction::Download, {m_remote + "/doomed"}, m_local, {}, nullptr, progress);

    QVERIFY(dropped);
    QVERIFY(result.connectionLost);
    // The bound of 20 seconds lies below the 30000 handed over in connection(), so a job that
    // noticed the loss just by timing out would fail here.
    QVERIFY2(clock.elapsed() < 20000, "the job waited out the time limit on a dead connection");
    QVERIFY(result.filesDone < 300);
    const QFileInfoList arrived = QDir(m_local + "/doomed").entryInfoList(QDir::Files | QDir::Hidden);
    // The count of arrived files has to match the result exactly: a file cut off by the drop may
    // neither be counted nor stay in the folder.
    QCOMPARE(arrived.size(), int(result.filesDone));
    for (const QFileInfo &file : arrived)
        QCOMPARE(file.size(), qint64(20000));
    QCOMPARE(leftovers(m_local), QStringList());
    QVERIFY2(m_session.open(m_sshd), qPrintable(m_session.errorString()));  // for any test after this one
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TransferJobTest)
#include "tst_transferjob.moc"

// A search on a real sshd: the server's find over an exec channel, its output read as it comes,
// and the walk over SFTP where the server runs no commands. The results are compared with what
// the local find (the same tree, on this machine) lists; a cancelled search leaves no process.

#include "base/remotenames.h"
#include "sftp/findcommand.h"
#include "sftp/pipelinedlisting.h"
#include "sftp/remotefind.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// The hostile names of the tree: quotes, command substitution, a leading dash, a newline.
const QList<QByteArray> kHostileNames = {
    "single'quote", "double\"quote", "$(touch pwned)", "`touch pwned2`", "; touch pwned3", "-leading-dash",
    "new\nline", "ends in a newline\n", "semi;colon", "with space", "back\\slash", "Grüße 日本", "not UTF-8 \xff",
    "star*and?mark", "[brackets]",
};
// The files that the touch commands in the names above would create. If one of them exists, some
// shell has run part of a name.
const QStringList kInjectedMarkers = {"pwned", "pwned2", "pwned3"};
// 50 folders with 1000 files each give 50,000 paths. The 120 letters in each folder name alone add
// 50,000 * 120 = 6,000,000 bytes to the output.
constexpr int kBulkFolders = 50;
constexpr int kBulkFilesEach = 1000;
// Long folder names make the bulk results many megabytes: more than the channel and the server
// hold while nobody reads, so an unread search stays running.
const QByteArray kLongName = QByteArray(120, 'l');

// Works on raw bytes through POSIX calls, because a name such as the one ending in \xff would not
// survive the way through a QString.
bool writeBytes(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    // close stands first in the condition, so the descriptor is given back even after a failed
    // write. Empty content writes 0 of 0 bytes and counts as success, which the bulk files need.
    return ::close(fd) == 0 && written;
}

// What GNU find lists here for the same search, run without a shell: the oracle. A folder whose
// name is not UTF-8 cannot be an argument of QProcess: its parent is searched, and what lies
// below the folder kept.
QSet<QByteArray> localFind(const QByteArray &folder, const FindRequest &request)
{
    // The name goes to QString and back. A byte such as \xff is replaced on the way, so the result
    // differs and QProcess could not pass the name on unchanged.
    if (QFile::encodeName(QFile::decodeName(folder)) != folder) {
        QSet<QByteArray> below;
        // The parent may be affected too, in which case the call climbs once more. The slash in
        // the comparison keeps out the folder itself and siblings whose names merely begin the
        // same way.
        for (const QByteArray &path : localFind(folder.left(folder.lastIndexOf('/')), request)) {
            if (path.startsWith(folder + '/'))
                below.insert(path);
        }
        return below;
    }
    // With a minimum depth of 1 the searched folder is not among its own results.
    QStringList arguments{QFile::decodeName(folder), "-mindepth", "1"};
    // Only regular files can hold the text, so folders and links drop out before grep is started.
    if (!request.containing.isEmpty())
        arguments << "-type" << "f";
    // An empty pattern stands for every name and becomes a star, as find would match an empty
    // pattern against no name.
    arguments << (request.matchCase ? "-name" : "-iname")
              << (request.namePattern.isEmpty() ? QStringLiteral("*") : request.namePattern);
    if (!request.containing.isEmpty()) {
        // With -q grep answers through its exit status alone, and find treats that as a condition:
        // only a file with a match reaches -print0. With -F the text is taken literally and not as
        // a regular expression.
        arguments << "-exec" << "grep" << "-q" << "-F";
        if (!request.matchCase)
            arguments << "-i";
        // After -e even a text with a leading dash is a pattern, and after the double dash the
        // path cannot be read as an option. The semicolon needs no escape, as no shell sees it.
        arguments << "-e" << request.containing << "--" << "{}" << ";";
    }
    // Records end in NUL because a file name can contain a newline but never a NUL.
    arguments << "-print0";
    QProcess find;
    find.start("find", arguments);
    find.waitForFinished(120000);
    QSet<QByteArray> paths;
    // The output ends with a NUL, so split gives an empty last piece, which is skipped.
    for (const QByteArray &path : find.readAllStandardOutput().split('\0')) {
        if (!path.isEmpty())
            paths.insert(path);
    }
    return paths;
}

// Turns the rows' paths back into server bytes, for comparison with localFind. A set drops
// duplicates, so a caller that cares about them has to compare sizes as well.
QSet<QByteArray> pathsOf(const QList<RemoteEntry> &rows)
{
    QSet<QByteArray> paths;
    for (const RemoteEntry &row : rows)
        paths.insert(remoteBytes(row.path));
    return paths;
}

// Processes on this machine (the fixture's sshd runs here) whose command line matches.
int processesMatching(const QString &pattern)
{
    QProcess pgrep;
    // With -f the whole command line is matched, so a process is found by the path or argument it
    // was started with; with -c only the number is printed. pgrep does not count itself.
    pgrep.start("pgrep", {"-f", "-c", pattern});
    pgrep.waitForFinished(10000);
    return pgrep.readAllStandardOutput().trimmed().toInt();
}

} // namespace

// The tree is built once and only read by the tests, so they do not depend on each other's order.
// Where a server has to behave differently, a test starts another sshd on this machine and
// searches the same tree through it.
class RemoteFindTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void quotesEveryArgumentAndReadsEveryRecord_data();
    void quotesEveryArgumentAndReadsEveryRecord();
    void findsExactlyWhatFindFinds_data();
    void findsExactlyWhatFindFinds();
    void stopsAtTheMostResults_data();
    void stopsAtTheMostResults();
    void cancelLeavesNoProcess_data();
    void cancelLeavesNoProcess();
    void walksOverSftpWhereNoCommandRuns_data();
    void walksOverSftpWhereNoCommandRuns();
    void unreadableFolderIsSaid();

private:
    // The path is kept as bytes so that names which are not UTF-8 can be appended to it.
    QByteArray treePath() const { return QFile::encodeName(m_sshd.home()) + "/tree"; }
    FindRequest requestFor(const QByteArray &folder, const QString &pattern, const QString &text = {},
                           bool matchCase = false) const;
    // Steps the search to its end (or `steps` steps); the rows it found.
    QList<RemoteEntry> run(RemoteFind &find, SshTestSession &session, int steps = -1) const;

    TestEnvironment m_environment;
    SshdFixture m_sshd;
    // Declared after m_sshd and so destroyed before it: the session goes while its server is still
    // there.
    SshTestSession m_session;
    int m_sessionProcesses = 0;  // the session's own processes on the server, with no search running
};

void RemoteFindTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    const QByteArray hostile = treePath() + "/hostile";
    QVERIFY(QDir().mkpath(QFile::decodeName(hostile)));
    for (const QByteArray &name : kHostileNames) {
        // Each hostile name is used for a folder and for a file inside it, so a pattern that fits
        // the name finds at least two entries. mkdir takes the bytes as they are.
        QVERIFY(::mkdir((hostile + '/' + name).constData(), 0755) == 0);
        QVERIFY(writeBytes(hostile + '/' + name + '/' + name, "a needle in " + name + "\n"));
        // Holds the word in capitals, while the file above holds it in small letters. Searching
        // for needle finds both when case is ignored, but only the first when it is matched.
        QVERIFY(writeBytes(hostile + '/' + name + "/it's -e NEEDLE.txt", "it's -e NEEDLE\n"));
        QVERIFY(writeBytes(hostile + '/' + name + "/plain.txt", "nothing here\n"));
    }
    // The target is relative to the link's own folder. A search that followed the link would list
    // the content of single'quote twice.
    QVERIFY(::symlink("single'quote", (hostile + "/link to a folder").constData()) == 0);
    for (int folder = 0; folder < kBulkFolders; ++folder) {
        const QByteArray path = treePath() + "/bulk/" + kLongName + QByteArray::number(folder);
        QVERIFY(QDir().mkpath(QFile::decodeName(path)));
        // The number is padded to five digits, so file 42 becomes f00042.dat. The files are empty,
        // as only their names and number matter.
        for (int file = 0; file < kBulkFilesEach; ++file)
            QVERIFY(writeBytes(path + "/f" + QByteArray::number(file).rightJustified(5, '0') + ".dat", {}));
    }
    m_sshd.giveToUser(m_sshd.home());
    QVERIFY2(m_session.open(m_sshd), qPrintable(m_session.errorString()));
    // Taken with the session open and no search started. It is the level to which the process
    // count has to return after a search.
    m_sessionProcesses = m_sshd.sessionProcessCount();
}

// Only the pattern and the text are given as QString; the folder is bytes and goes through
// remoteString, which remoteBytes undoes when paths are compared.
FindRequest RemoteFindTest::requestFor(const QByteArray &folder, const QString &pattern, const QString &text,
                                       bool matchCase) const
{
    FindRequest request;
    request.folder = remoteString(folder);
    request.namePattern = pattern;
    request.containing = text;
    request.matchCase = matchCase;
    return request;
}

QList<RemoteEntry> RemoteFindTest::run(RemoteFind &find, SshTestSession &session, int steps) const
{
    QList<RemoteEntry> rows;
    // A negative count means no limit, so the loop then ends only when the search says Done. With
    // steps set to 1 a caller can look at the state between two steps.
    for (int step = 0; steps < 0 || step < steps; ++step) {
        const RemoteFind::Next next = find.step(session.session(), &rows);
        if (next == RemoteFind::Next::Done)
            break;
        // Soon means that nothing is ready yet, and the pause keeps the loop from spinning. After
        // other answers the next step follows at once.
        if (next == RemoteFind::Next::Soon)
            QThread::msleep(5);
    }
    return rows;
}

void RemoteFindTest::quotesEveryArgumentAndReadsEveryRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("modified");
    QTest::addColumn<bool>("folder");

    // A record holds the size, the time with its fraction, a type letter and the path, parted by
    // single spaces. The path comes last, so that it can contain spaces itself.
    QTest::newRow("file") << QByteArray("12 1700000000.5000000000 f /srv/a b") << true << QByteArray("/srv/a b")
                          << qint64(12) << qint64(1700000000) << false;
    QTest::newRow("folder") << QByteArray("4096 1700000001.0 d /srv/d") << true << QByteArray("/srv/d") << qint64(4096)
                            << qint64(1700000001) << true;
    // Everything after the third space belongs to the path, trailing space and newline included.
    // The time 5.9 becomes 5, as the fraction is cut off and not rounded.
    QTest::newRow("spaces and a newline in the name") << QByteArray("0 5.9 f /srv/x y \nz ") << true
                                                      << QByteArray("/srv/x y \nz ") << qint64(0) << qint64(5) << false;
    // Times are rounded down, not towards zero: -5.5 is half a second after -6, so the whole
    // second is -6. lstat splits times before 1970 the same way.
    QTest::newRow("before 1970") << QByteArray("1 -5.5 f /srv/old") << true << QByteArray("/srv/old") << qint64(1)
                                 << qint64(-6) << false;
    // The type letter is followed by an empty path, so the record names nothing and is refused.
    QTest::newRow("no path") << QByteArray("1 5.0 f ") << false << QByteArray() << qint64(0) << qint64(0) << false;
    QTest::newRow("not a size") << QByteArray("x 5.0 f /srv/a") << false << QByteArray() << qint64(0) << qint64(0) << false;
    // An error text that gets among the records has no leading size and must not turn into a row.
    QTest::newRow("other words") << QByteArray("find: '/srv': Permission denied") << false << QByteArray() << qint64(0)
                                 << qint64(0) << false;
}

// The parser alone, and the command through a real shell: every argument arrives as it was.
void RemoteFindTest::quotesEveryArgumentAndReadsEveryRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, readable);
    QFETCH(QByteArray, path);
    QFETCH(qint64, size);
    QFETCH(qint64, modified);
    QFETCH(bool, folder);
    RemoteEntry entry;
    QCOMPARE(parseFindRecord(record, "/srv", &entry), readable);
    if (readable) {
        QCOMPARE(remoteBytes(entry.path), path);
        // "/srv/" is five bytes long, so mid(5) leaves the part below the searched folder: "/srv/a
        // b" gives "a b".
        QCOMPARE(entry.name, remoteString(path.mid(5)));
        QCOMPARE(entry.size, size);
        QCOMPARE(entry.modified, modified);
        QCOMPARE(entry.isDirectory, folder);
    }
    // The whole output as it comes in pieces of one byte reads the same as in one piece.
    FindOutput whole("/srv");
    FindOutput bytewise("/srv");
    // The length is given because the literal contains a NUL: 13 letters and dash, one space, four
    // digits and the NUL make 19. Without it the header would lose its end mark and run into the
    // record.
    const QByteArray output = QByteArray("tarnwick-find 4242\0", 19) + record + '\0';
    whole.add(output.constData(), output.size());
    // Every possible break is tried this way, in the middle of the header, of a number and just
    // before a NUL.
    for (const char byte : output)
        bytewise.add(&byte, 1);
    QCOMPARE(int(whole.header()), int(FindOutput::Header::Started));
    QCOMPARE(whole.pid(), qint64(4242));
    // An unreadable record is passed over: it adds no row and leaves the header and the process id
    // valid.
    QCOMPARE(whole.pendingCount(), readable ? 1 : 0);
    QCOMPARE(bytewise.pendingCount(), whole.pendingCount());
}

void RemoteFindTest::findsExactlyWhatFindFinds_data()
{
    QTest::addColumn<QByteArray>("folder");  // below the tree
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<int>("least");          // results at least, so that no case passes empty

    QTest::newRow("every name, 50,000 files") << QByteArray("") << "" << "" << false << kBulkFolders * kBulkFilesEach;
    // Each of the 15 hostile folders holds two files ending in .txt, so 2 * 15 = 30 entries match
    // when case is ignored.
    QTest::newRow("a glob in any case") << QByteArray("/hostile") << "*.TXT" << "" << false << 2 * int(kHostileNames.size());
    // No name ends in capital .TXT, so both searches must come back empty here.
    QTest::newRow("a glob matching case") << QByteArray("/hostile") << "*.TXT" << "" << true << 0;
    QTest::newRow("command substitution as a name") << QByteArray("/hostile") << "$(touch pwned)" << "" << false << 2;
    QTest::newRow("a leading dash") << QByteArray("/hostile") << "-leading-dash" << "" << false << 2;
    QTest::newRow("? matches a newline") << QByteArray("/hostile") << "new?line" << "" << false << 2;
    // The folder single'quote and its file match, and so does the file in every hostile folder
    // whose name begins with it's.
    QTest::newRow("quotes") << QByteArray("/hostile") << "*'*" << "" << false << 4;
    QTest::newRow("escaped star") << QByteArray("/hostile") << "star\\*and\\?mark" << "" << false << 2;
    QTest::newRow("a set and its complement") << QByteArray("/hostile") << "[!a-p]*" << "" << false << 10;
    QTest::newRow("an unclosed bracket is a plain one") << QByteArray("/hostile") << "[brackets*" << "" << false << 2;
    // The three files inside are the result. The folder is the starting point and is not counted.
    QTest::newRow("folder with a leading dash") << QByteArray("/hostile/-leading-dash") << "*" << "" << false << 3;
    QTest::newRow("folder with a newline") << QByteArray("/hostile/new\nline") << "*" << "" << false << 3;
    QTest::newRow("folder with a quote") << QByteArray("/hostile/single'quote") << "*" << "" << false << 3;
    // The one row that makes localFind search the parent folder and filter, as this name cannot be
    // an argument of QProcess.
    QTest::newRow("folder not UTF-8") << QByteArray("/hostile/not UTF-8 \xff") << "*" << "needle" << false << 1;
    // Two files in each folder hold the word in some case, 2 * 15 = 30. With matching case the
    // next row has only 15.
    QTest::newRow("containing a text") << QByteArray("/hostile") << "*" << "needle" << false << 2 * int(kHostileNames.size());
    QTest::newRow("containing a text, matching case") << QByteArray("/hostile") << "*" << "needle" << true << int(kHostileNames.size());
    // The text contains a space, a quote and something like an option. It must reach grep as one
    // argument, and is in one .txt file of each of the 15 folders.
    QTest::newRow("containing a text with a dash and a quote") << QByteArray("/hostile") << "*.txt" << "it's -e" << false
                                                              << int(kHostileNames.size());
    QTest::newRow("containing a text none holds") << QByteArray("/hostile") << "*" << "no such text" << false << 0;
}

void RemoteFindTest::findsExactlyWhatFindFinds()
{
    QFETCH(QByteArray, folder);
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(int, least);
    const FindRequest request = requestFor(treePath() + folder, pattern, text, matchCase);
    const QSet<QByteArray> expected = localFind(treePath() + folder, request);
    // Checks the oracle first: if the local find had failed or the tree were incomplete, two empty
    // sets would compare equal.
    QVERIFY2(expected.size() >= least, qPrintable(QString::number(expected.size())));

    // Nothing sets this flag here; the search asks it through its second callback.
    std::atomic<bool> cancelled{false};
    PipelinedLister lister;
    RemoteFind find(request, [&](const QString &path, const ListingStream &stream) {
        return lister.list(m_session.session(), m_session.sftp(), path, stream);
    }, [&cancelled] { return cancelled.load(); });
    const QList<RemoteEntry> rows = run(find, m_session);
    lister.close();
    QVERIFY(find.isOver());
    const FindResult &result = find.result();
    // The tree has to come from the server's own find. A silent change to the SFTP walk could give
    // the same rows, so the way is checked by itself.
    QCOMPARE(int(result.way), int(FindResult::Way::Command));
    QCOMPARE(int(result.problem), int(FindResult::Problem::None));
    QVERIFY2(result.lastErrorLine.isEmpty(), qPrintable(result.lastErrorLine));
    QVERIFY(!result.moreThanShown && !result.cancelled);
    QCOMPARE(result.found, qsizetype(rows.size()));
    QCOMPARE(pathsOf(rows), expected);
    // The comparison of sets above does not see a path that was reported twice; equal sizes show
    // that each row has a path of its own.
    QCOMPARE(qsizetype(pathsOf(rows).size()), qsizetype(rows.size()));
    // Each row's facts are the file's own (lstat, as find does not follow links).
    for (const RemoteEntry &row : rows.mid(0, 200)) {
        // Checking the first 200 rows is enough for the large search, and mid returns fewer when
        // there are not that many.
        struct stat info {};
        QVERIFY(::lstat(remoteBytes(row.path).constData(), &info) == 0);
        QCOMPARE(row.size, qint64(info.st_size));
        QCOMPARE(row.modified, qint64(info.st_mtime));
        QCOMPARE(row.isDirectory, S_ISDIR(info.st_mode));
        QCOMPARE(row.isLink, S_ISLNK(info.st_mode));
        // The name of a row is its path below the searched folder, not just the last part: folder,
        // slash and name together give the full path.
        QCOMPARE(remoteBytes(row.path), remoteBytes(request.folder) + '/' + remoteBytes(row.name));
    }
    for (const QString &marker : kInjectedMarkers) {
        // A relative touch creates its file in the current folder of the shell that runs it, so
        // both the login's home and the searched folder are looked at.
        QVERIFY2(!QFile::exists(m_sshd.home() + '/' + marker), qPrintable(marker));
        QVERIFY2(!QFile::exists(QFile::decodeName(treePath()) + "/hostile/" + marker), qPrintable(marker));
    }
    // Nothing of the search stays behind on the server, its watcher neither.
    QTRY_COMPARE_WITH_TIMEOUT(processesMatching(QFile::decodeName(treePath())), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_sshd.sessionProcessCount(), m_sessionProcesses, 5000);
}

void RemoteFindTest::stopsAtTheMostResults_data()
{
    QTest::addColumn<bool>("walk");
    QTest::newRow("the server's find") << false;
    QTest::newRow("the walk over SFTP") << true;
}

// A search that would give more than the most results shows that many and says there are more;
// the server's find is ended, not left to write into a closed channel.
void RemoteFindTest::stopsAtTheMostResults()
{
    QFETCH(bool, walk);
    // Declared outside the branch so that server and session live as long as the search. The
    // server is started only for the walk.
    SshdFixture sftpOnly;
    SshTestSession sftpSession;
    SshTestSession *session = &m_session;
    if (walk) {
        SshdFixture::Options options;
        options.sftpOnly = true;
        QVERIFY2(sftpOnly.start(options), qPrintable(sftpOnly.errorString()));
        QVERIFY2(sftpSession.open(sftpOnly), qPrintable(sftpSession.errorString()));
        session = &sftpSession;
    }
    // The tree belongs to the first fixture, but its absolute path is valid through either server,
    // as both run on this machine.
    FindRequest request = requestFor(treePath() + "/bulk", "*.dat");
    // 1000 of 50,000 matches, so the limit is reached long before the search would end by itself.
    request.mostResults = 1000;
    std::atomic<bool> cancelled{false};
    PipelinedLister lister;
    RemoteFind find(request, [&](const QString &path, const ListingStream &stream) {
        return lister.list(session->session(), session->sftp(), path, stream);
    }, [&cancelled] { return cancelled.load(); });
    const QList<RemoteEntry> rows = run(find, *session);
    lister.close();
    QCOMPARE(int(find.result().way), int(walk ? FindResult::Way::SftpWalk : FindResult::Way::Command));
    QCOMPARE(rows.size(), 1000);
    QCOMPARE(find.result().found, qsizetype(1000));
    QVERIFY(find.result().moreThanShown);
    // Reaching the limit is a normal end and must not be reported as a cancel, although the
    // server's find is stopped early in both cases.
    QVERIFY(!find.result().cancelled);
    QTRY_COMPARE_WITH_TIMEOUT(processesMatching(QFile::decodeName(treePath())), 0, 10000);
    // The session goes on serving.
    QCOMPARE(sftpRealPath(session->sftp(), "."), walk ? sftpOnly.home() : m_sshd.home());
}

void RemoteFindTest::cancelLeavesNoProcess_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("maxSessions");
    // Results wait in a full channel: find stays blocked on its next write.
    QTest::newRow("a find that writes") << false << 0;
    // grep takes its time over a file and writes nothing meanwhile.
    QTest::newRow("a grep that writes nothing") << true << 0;
    // No channel is left for the kill: the closed channel ends the search through its input.
    QTest::newRow("a grep that writes nothing, no channel for the kill") << true << 2;
}

void RemoteFindTest::cancelLeavesNoProcess()
{
    QFETCH(bool, silent);
    QFETCH(int, maxSessions);
    SshdFixture slowGrep;
    SshTestSession slowSession;
    SshTestSession *session = &m_session;
    if (silent) {
        SshdFixture::Options options;
        options.maxSessions = maxSessions;
        // Takes the place of grep on this server and sleeps for about an hour without output. Its
        // unusual argument is the text by which processesMatching finds the process below.
        options.programScripts = {{"grep", "#!/bin/sh\n/usr/bin/sleep 3599.5\n"}};
        QVERIFY2(slowGrep.start(options), qPrintable(slowGrep.errorString()));
        QVERIFY2(slowSession.open(slowGrep), qPrintable(slowSession.errorString()));
        session = &slowSession;
    }
    // Only a search for a text starts grep. The other one asks for every bulk entry, whose output
    // is more than the channel takes in while nobody reads.
    const FindRequest request = silent ? requestFor(treePath() + "/hostile", "*", "needle")
                                       : requestFor(treePath() + "/bulk", "*");
    std::atomic<bool> cancelled{false};
    // The listing callback is a stub that returns an empty listing, since this search is to run as
    // a command and not as a walk.
    RemoteFind find(request, [](const QString &, const ListingStream &) { return RemoteListing(); }, [&cancelled] { return cancelled.load(); });
    QList<RemoteEntry> rows;
    QElapsedTimer waiting;
    waiting.start();
    // The first results, or for the silent one half a second of nothing.
    while (silent ? waiting.elapsed() < 500 : rows.isEmpty() && waiting.elapsed() < 20000)
        rows += run(find, *session, 1);
    // The cancel has to meet a running search. One that was already over would leave no process
    // either and the test would pass for nothing.
    QVERIFY(!find.isOver());
    QVERIFY(silent ? rows.isEmpty() : !rows.isEmpty());
    const QString running = QFile::decodeName(treePath());
    QTRY_VERIFY_WITH_TIMEOUT(processesMatching(running) > 0, 10000);
    if (silent)
        QTRY_VERIFY_WITH_TIMEOUT(processesMatching("sleep 3599.5") > 0, 10000);
    // A pause without a step: nobody reads the channel meanwhile, and the processes must still be
    // there after it. Their later absence is then the work of the cancel.
    QThread::msleep(300);
    QVERIFY2(processesMatching(running) > 0, "the search ended by itself before the cancel");

    // The flag is raised before cancel is called, so the search's callback already answers true
    // while cancel is working. Afterwards the search must be over without another step.
    cancelled = true;
    find.cancel(session->session());
    QVERIFY(find.isOver());
    QVERIFY(find.result().cancelled);
    QTRY_COMPARE_WITH_TIMEOUT(processesMatching(running), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(processesMatching("sleep 3599.5"), 0, 5000);
    // Running another command needs a new channel, so this shows that the session survived. With
    // two sessions allowed it also shows that the search gave its channel back.
    QCOMPARE(session->run("echo still here").output, QByteArray("still here\n"));
    // Proves that the limit was really met: the server's log must mention the refused channel in
    // one of these wordings. Otherwise the row would only repeat the one before it.
    if (maxSessions > 0)
        QVERIFY2(slowGrep.log().contains("open failed") || slowGrep.log().contains("MaxSessions")
                     || slowGrep.log().contains("no more sessions"), slowGrep.log().constData());
}

void RemoteFindTest::walksOverSftpWhereNoCommandRuns_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("fallback");

    const int noCommands = int(FindResult::Fallback::NoCommands);
    const int noGnuFind = int(FindResult::Fallback::NoGnuFind);
    // Seven patterns on two kinds of server give 14 rows. Without the server's find the patterns
    // have to be matched on this side, so each special character is tried again.
    for (const char *pattern : {"*", "*.TXT", "new?line", "star\\*and\\?mark", "[!a-p]*", "[brackets*", "*'*"}) {
        QTest::addRow("exec starts the SFTP server, %s", pattern) << "sftp-only" << pattern << noCommands;
        QTest::addRow("a find without -printf, %s", pattern) << "busybox-like find" << pattern << noGnuFind;
    }
    QTest::newRow("the login shell refuses commands") << "nologin" << "*" << noCommands;
}

// The same search walks the tree over SFTP and gives what find gives; the text of a search
// cannot be looked for there.
void RemoteFindTest::walksOverSftpWhereNoCommandRuns()
{
    QFETCH(QString, server);
    QFETCH(QString, pattern);
    QFETCH(int, fallback);
    // Each choice of server spoils the command in another way: exec gives the SFTP server, the
    // login shell prints a notice and exits, or find itself refuses -printf. The expected fallback
    // tells these causes apart.
    SshdFixture::Options options;
    if (server == "sftp-only")
        options.sftpOnly = true;
    else if (server == "nologin")
        options.loginShellScript = "#!/bin/sh\necho 'This account is currently not available.'\nexit 1\n";
    else
        options.programScripts = {{"find", "#!/bin/sh\necho \"find: unrecognized: -printf\" >&2\nexit 1\n"}};
    SshdFixture fixture;
    QVERIFY2(fixture.start(options), qPrintable(fixture.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));

    // The folder is the first fixture's tree, which this server reaches by its absolute path.
    // localFind below searches it directly.
    const FindRequest request = requestFor(treePath() + "/hostile", pattern);
    std::atomic<bool> cancelled{false};
    PipelinedLister lister;
    RemoteFind find(request, [&](const QString &path, const ListingStream &stream) {
        return lister.list(session.session(), session.sftp(), path, stream);
    }, [&cancelled] { return cancelled.load(); });
    const QList<RemoteEntry> rows = run(find, session);
    QCOMPARE(int(find.result().way), int(FindResult::Way::SftpWalk));
    QCOMPARE(int(find.result().fallback), fallback);
    QCOMPARE(int(find.result().problem), int(FindResult::Problem::None));
    const QSet<QByteArray> expected = localFind(treePath() + "/hostile", request);
    // The difference is taken in both directions, so a failure shows whether rows were invented or
    // missed.
    QCOMPARE(pathsOf(rows) - expected, QSet<QByteArray>());
    QCOMPARE(expected - pathsOf(rows), QSet<QByteArray>());
    for (const RemoteEntry &row : rows) {
        struct stat info {};
        QVERIFY(::lstat(remoteBytes(row.path).constData(), &info) == 0);
        QCOMPARE(row.modified, qint64(info.st_mtime));
        QCOMPARE(row.isLink, S_ISLNK(info.st_mode));
        // Sizes are compared for regular files only; for folders and links the time and the kind
        // of entry are enough here.
        if (S_ISREG(info.st_mode))
            QCOMPARE(row.size, qint64(info.st_size));
    }

    // Uses the same server and lister again and changes only the text, so the text alone is the
    // cause of the different outcome.
    FindRequest withText = request;
    withText.containing = "needle";
    RemoteFind text(withText, [&](const QString &path, const ListingStream &stream) {
        return lister.list(session.session(), session.sftp(), path, stream);
    }, [&cancelled] { return cancelled.load(); });
    // The walk sees names and attributes but no content. Rows that match by name alone would be
    // wrong answers, so the search returns none and says why.
    QVERIFY(run(text, session).isEmpty());
    QCOMPARE(int(text.result().problem), int(FindResult::Problem::TextNeedsCommands));
    lister.close();
}

// A folder that is not there: find says so on standard error; the walk cannot list it.
void RemoteFindTest::unreadableFolderIsSaid()
{
    const FindRequest request = requestFor(treePath() + "/no such folder", "*");
    std::atomic<bool> cancelled{false};
    PipelinedLister lister;
    RemoteFind find(request, [&](const QString &path, const ListingStream &stream) {
        return lister.list(m_session.session(), m_session.sftp(), path, stream);
    }, [&cancelled] { return cancelled.load(); });
    // The search runs to its end although its folder is missing: no rows come, and the failure is
    // told through the result.
    QVERIFY(run(find, m_session).isEmpty());
    lister.close();
    // The missing folder counts as one unreadable place, and the last error line keeps the words
    // that find wrote about it.
    QCOMPARE(find.result().unreadable, qsizetype(1));
    QVERIFY2(find.result().lastErrorLine.contains("No such file or directory"), qPrintable(find.result().lastErrorLine));
}

// The search is stepped by hand in run and needs no windows, so an application without a GUI is
// enough.
QTEST_GUILESS_MAIN(RemoteFindTest)
#include "tst_remotefind.moc"

/*
 * Writes small trees from a compact text notation into a local folder and a server's folder, runs
 * CompareRun over a RemoteConnection, and compares the state of each path with an expected line of
 * text. Most tests share one server and one connection, opened in initTestCase(); those that need
 * a restricted server start their own. Rights are taken away only after a tree is written, and
 * must be given back before it is removed. Other tests ask the digest reader and the check for a
 * disk that folds case directly, and one starts a second search in the middle of a comparison.
 */
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "treelayout.h"
#include "windowtesting.h"

#include "connection/remoteconnection.h"
#include "sync/comparerun.h"
#include "sync/localtree.h"
#include "sync/remotedigests.h"
#include "sync/remotetree.h"
#include "base/remotenames.h"

#include <QCryptographicHash>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace tarnwick;

// Lets SameBy be a column of a test table and be read back with QFETCH. It has to stand outside
// any namespace and ahead of its first use.
Q_DECLARE_METATYPE(tarnwick::SameBy)

namespace {

// The lowest qint64 marks "no offset given". 0 could not serve, as it is a real offset that most
// rows pass on.
constexpr qint64 kMeasure = std::numeric_limits<qint64>::min();  // the clock is measured, not given

} // namespace

// Comparing a local folder with a remote one on a real sshd: a table of trees, each written on
// both sides, read by the comparison as the window starts it, and the result checked path by path.
class FolderCompareTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void comparesTrees_data();
    void comparesTrees();
    void contentNeedsTheServersDigests_data();
    void contentNeedsTheServersDigests();
    void clockIsMeasuredOnce();
    void serverHashesManyFilesInFewCommands_data();
    void serverHashesManyFilesInFewCommands();
    void comparesWhereTheServerRunsNoCommands_data();
    void comparesWhereTheServerRunsNoCommands();
    void anotherSearchNeverPassesForAWholeTree();
    void localDiskIsAskedWhetherItFoldsCase();

private:
    // Runs a comparison over `connection` to its end.
    Comparison compare(RemoteConnection &connection, SameBy sameBy, qint64 clockOffset = kMeasure,
                       std::optional<bool> foldsCase = std::nullopt, bool *measured = nullptr);
    std::unique_ptr<RemoteConnection> connectTo(const SshdFixture &sshd);
    // Both roots are plain folders on this machine, so a test writes the remote tree directly on
    // disk and only the comparison goes through the server.
    QString localRoot() const { return m_env.home() + "/compare/local"; }
    QString remoteRoot(const SshdFixture &sshd) const { return sshd.home() + "/compare/remote"; }
    void writeBoth(const SshdFixture &sshd, const QString &local, const QString &remote);

    TestEnvironment m_env;
    SshdFixture m_sshd;
    // Declared after m_sshd, so it is destroyed first and the connection is gone before its
    // server.
    std::unique_ptr<RemoteConnection> m_connection;
    QString m_remoteLayout;  // to give the rights back at cleanup
};

void FolderCompareTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(windowtesting::trustHost(m_env, m_sshd));
    m_connection = connectTo(m_sshd);
    QVERIFY(m_connection);
}

std::unique_ptr<RemoteConnection> FolderCompareTest::connectTo(const SshdFixture &sshd)
{
    auto connection = std::make_unique<RemoteConnection>();
    // The spy exists before the connection is started, so the signal cannot slip past it.
    QSignalSpy connected(connection.get(), &RemoteConnection::connected);
    connection->connectToServer(passwordLoginTo(sshd, m_env.knownHostsPath()));
    if (!connected.wait(30000))
        return nullptr;
    return connection;
}

void FolderCompareTest::cleanup()
{
    // Rights come back before the removal, since a folder that cannot be read cannot be emptied.
    // The layout is empty when no test wrote one through writeBoth().
    treelayout::unlock(remoteRoot(m_sshd), m_remoteLayout);
    m_remoteLayout.clear();
    // Both trees go after every data row; a file left over would show up in the next row as
    // only-here or only-there.
    QDir(localRoot()).removeRecursively();
    QDir(remoteRoot(m_sshd)).removeRecursively();
}

// A QVERIFY that fails here marks the test as failed but returns only from this helper; the
// calling test runs on.
void FolderCompareTest::writeBoth(const SshdFixture &sshd, const QString &local, const QString &remote)
{
    QVERIFY(treelayout::write(localRoot(), local));
    QVERIFY(treelayout::write(remoteRoot(sshd), remote));
    sshd.giveToUser(sshd.home() + "/compare");
    // Noted before the lock, so that cleanup() can undo a lock that was only partly applied. The
    // lock itself comes last, when nothing more has to be written into the folders.
    m_remoteLayout = remote;
    QVERIFY(treelayout::lock(remoteRoot(sshd), remote));
}

Comparison FolderCompareTest::compare(RemoteConnection &connection, SameBy sameBy, qint64 clockOffset,
                                      std::optional<bool> foldsCase, bool *measured)
{
    CompareRun run(&connection);
    // Without an offset the run is left to measure the server's clock by itself, and without
    // foldsCase to find out how the local disk treats names.
    if (clockOffset != kMeasure)
        run.useClockOffset(clockOffset);
    if (foldsCase)
        run.assumeLocalFoldsCase(*foldsCase);
    QSignalSpy finished(&run, &CompareRun::finished);
    QSignalSpy failed(&run, &CompareRun::failed);
    // The remote side is always m_sshd's folder, so the connection passed in has to lead to that
    // server.
    run.start(localRoot(), remoteRoot(m_sshd), sameBy);
    // wait() sees only signals that arrive while it waits, so a false result still counts as
    // success if the spy has already recorded one. With no result the caller gets an empty
    // Comparison, and the reason is printed.
    if (!finished.wait(60000) && finished.isEmpty()) {
        qWarning() << "no comparison:" << failed;
        return {};
    }
    const Comparison comparison = finished.first().first().value<Comparison>();
    if (measured)
        *measured = comparison.clockMeasured;
    return comparison;
}

void FolderCompareTest::comparesTrees_data()
{
    // In the layouts "a=xx@10" is a file a with content xx and a time 10 seconds after the common
    // base, "d/" is a folder and "u/!" makes u unreadable. The expected text lists path:state
    // pairs sorted by path, capitals first.
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<SameBy>("sameBy");
    QTest::addColumn<qint64>("clockOffset");
    QTest::addColumn<bool>("foldsCase");
    QTest::addColumn<QString>("expected");

    const SameBy time = SameBy::SizeAndTime;
    const SameBy content = SameBy::Content;
    QTest::newRow("only here, only there") << "a=1 d/ d/x=2" << "b=3 e/" << time << qint64(0) << false
                                           << "a:only-here b:only-there d:only-here d/x:only-here e:only-there";
    QTest::newRow("same") << "a=xx@10 d/ d/e=y@-40" << "a=xx@10 d/ d/e=y@-40" << time << qint64(0) << false
                          << "a:same d:same d/e:same";
    QTest::newRow("newer either side") << "a=1@100 b=1" << "a=1 b=1@100" << time << qint64(0) << false
                                       << "a:newer-here b:newer-there";
    // The limit is inclusive: 2 seconds apart either way is still the same, while c at 3 seconds
    // counts as newer.
    QTest::newRow("within the tolerance of 2 s") << "a=1 b=1 c=1@3" << "a=1@2 b=1@-2 c=1" << time << qint64(0)
                                                 << false << "a:same b:same c:newer-here";
    QTest::newRow("same time, other size") << "a=abc" << "a=abcd" << time << qint64(0) << false << "a:differs";
    QTest::newRow("same size and time, other content, by time") << "a=abc" << "a=xyz" << time << qint64(0) << false
                                                                << "a:same";
    QTest::newRow("same size and time, other content, by content") << "a=abc" << "a=xyz" << content << qint64(0)
                                                                   << false << "a:differs";
    // Content decides first, then time: a is the same though its times lie 500 seconds apart,
    // while b has other content of equal size and its 50 seconds make it newer here. With equal
    // times, as in the row above, it only "differs".
    QTest::newRow("same content, other time, by content") << "a=abc b=abc@50" << "a=abc@500 b=xyz" << content
                                                          << qint64(0) << false << "a:same b:newer-here";
    // The mismatch covers everything below it: x/in and y/z exist on one side only, yet take the
    // state of their parent.
    QTest::newRow("file here, folder there") << "x=1 y/ y/z=1" << "x/ x/in=2 y=3" << time << qint64(0) << false
                                             << "x:kind-differs x/in:kind-differs y:kind-differs y/z:kind-differs";
    // u/b exists only here, but the server's folder could not be read, so it must not be called
    // only-here: nobody knows whether the server has it.
    QTest::newRow("unreadable folder there") << "open=1 u/ u/a=1 u/b=2" << "open=1 u/! u/a=1" << time << qint64(0)
                                             << false << "open:same u:unreadable u/a:unreadable u/b:unreadable";
    QTest::newRow("names differing in case, disk keeps case") << "readme=1" << "README=1 Readme=22" << time
                                                              << qint64(0) << false
                                                              << "README:only-there Readme:only-there readme:only-here";
    // On such a disk the three spellings are one name, so none of them can be paired with
    // certainty and all are conflicts. The unrelated file is still compared as usual.
    QTest::newRow("names differing in case, disk folds case") << "readme=1 other=1" << "README=1 Readme=22 other=1"
                                                              << time << qint64(0) << true
                                                              << "README:name-conflict Readme:name-conflict "
                                                                 "other:same readme:name-conflict";
    // Written by the server's clock an hour ahead (a), changed there later (b), copied with its
    // time kept (c), changed here after the server's copy was written (d).
    QTest::newRow("server clock one hour ahead") << "a=1 b=1 c=1 d=1@4000" << "a=1@3600 b=1@7200 c=1 d=1@3600"
                                                 << time << qint64(3600) << false
                                                 << "a:same b:newer-there c:same d:newer-here";
    // Here the correction adds an hour: -3600 + 3600 = 0, so a matches and b, at 100 locally, is
    // newer here.
    QTest::newRow("server clock one hour behind") << "a=1 b=1@100" << "a=1@-3600 b=1@-3600" << time << qint64(-3600)
                                                  << false << "a:same b:newer-here";
    // The leftovers are skipped on either side and at any depth tried here: d is reported, but
    // neither of the two files inside it.
    QTest::newRow("a cut transfer's part files are not compared")
        << "a=1 .c.tarnwick-part=1" << "a=1 .b.tarnwick-part=xx d/ d/.e.tarnwick-ranges=1 d/.e.tarnwick-ranges-journal=1"
        << time << qint64(0) << false << "a:same d:only-there";
    QTest::newRow("empty on both sides") << "" << "" << time << qint64(0) << false << "";
}

void FolderCompareTest::comparesTrees()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(SameBy, sameBy);
    QFETCH(qint64, clockOffset);
    QFETCH(bool, foldsCase);
    QFETCH(QString, expected);
    writeBoth(m_sshd, local, remote);
    const Comparison comparison = compare(*m_connection, sameBy, clockOffset, foldsCase);
    QCOMPARE(treelayout::statesOf(comparison), expected);
    // Each side's entries came through as written.
    for (const ComparedEntry &entry : comparison.entries)
        if (entry.hasLocal && entry.hasRemote && entry.local.isFile() && entry.remote.isFile()
            && entry.state == CompareState::Same && sameBy == SameBy::SizeAndTime)
            QCOMPARE(entry.local.size, entry.remote.size);
}

void FolderCompareTest::contentNeedsTheServersDigests_data()
{
    QTest::addColumn<bool>("serverHasDigests");
    QTest::addColumn<QString>("expected");
    // Only a depends on the digests: its size and time are equal but its content is not. c has 2
    // bytes here and 4 there, written 60 seconds later, so it is newer there in both rows.
    QTest::newRow("with sha256sum") << true << "a:differs b:same c:newer-there";
    QTest::newRow("without sha256sum") << false << "a:same b:same c:newer-there";
}

// Where the server computes no digest, files of equal size are compared by time, and the
// comparison says so.
void FolderCompareTest::contentNeedsTheServersDigests()
{
    QFETCH(bool, serverHasDigests);
    QFETCH(QString, expected);
    SshdFixture::Options options;
    options.withoutDigestTools = !serverHasDigests;
    SshdFixture sshd;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(windowtesting::trustHost(m_env, sshd));
    const auto connection = connectTo(sshd);
    QVERIFY(connection);
    QVERIFY(treelayout::write(localRoot(), "a=abc b=same c=12"));
    QVERIFY(treelayout::write(remoteRoot(sshd), "a=xyz b=same c=1234@60"));
    sshd.giveToUser(sshd.home() + "/compare");

    CompareRun run(connection.get());
    // A given offset keeps the clock out of this test, so that only the digests can change the
    // outcome.
    run.useClockOffset(0);
    QSignalSpy finished(&run, &CompareRun::finished);
    run.start(localRoot(), remoteRoot(sshd), SameBy::Content);
    QVERIFY(finished.wait(60000) || !finished.isEmpty());
    const Comparison comparison = finished.first().first().value<Comparison>();
    QCOMPARE(treelayout::statesOf(comparison), expected);
    QCOMPARE(comparison.contentUnavailable, !serverHasDigests);
    QCOMPARE(comparison.find("a")->comparedByContent, serverHasDigests);
    RemoteTreeReader reader(connection.get());
    QSignalSpy read(&reader, &RemoteTreeReader::digestsRead);
    // Asks the reader directly as well. Its signal carries the digests by path and then a flag
    // telling whether the server could compute them, so an empty result for that reason can be
    // told from one where no file was found.
    reader.readDigests(remoteRoot(sshd), {"a", "b"});
    QVERIFY(read.wait(30000) || !read.isEmpty());
    QCOMPARE(read.first().at(1).toBool(), serverHasDigests);
    const auto digests = read.first().at(0).value<QHash<QString, QByteArray>>();
    QCOMPARE(digests.size(), serverHasDigests ? 2 : 0);
    QDir(localRoot()).removeRecursively();
    QVERIFY(windowtesting::trustHost(m_env, m_sshd));
}

// The server runs on this machine's clock: the offset measured is (nearly) none, and a file
// the server just wrote is not newer than one written here at the same moment.
void FolderCompareTest::clockIsMeasuredOnce()
{
    writeBoth(m_sshd, "a=1", "a=1");
    bool measured = false;
    const Comparison comparison = compare(*m_connection, SameBy::SizeAndTime, kMeasure, false, &measured);
    QVERIFY(measured);
    // Allows the same 2 seconds that the comparison tolerates, since server and test share one
    // clock but the measuring itself takes time.
    QVERIFY2(qAbs(comparison.options.clockOffsetSeconds) <= 2, qPrintable(QString::number(comparison.options.clockOffsetSeconds)));
    QCOMPARE(treelayout::statesOf(comparison), QStringLiteral("a:same"));
}

void FolderCompareTest::serverHashesManyFilesInFewCommands_data()
{
    QTest::addColumn<QList<QByteArray>>("names");
    // Spaces, quotes, a line break, a backslash, a leading dash and a command substitution,
    // besides bytes that are not valid UTF-8 and a file in a subfolder.
    QTest::newRow("names a shell would take apart")
        << QList<QByteArray>{"plain.txt", "with space", "it's", "new\nline", "back\\slash", "-dash", "$(echo x)",
                             "\xc3\xbcmlaut", "\xff not utf-8", "sub/inner"};
    QList<QByteArray> many;
    // Each name has 56 characters and a number, about 539,000 bytes in all, so commands of at most
    // 16 KiB need at least 33 batches.
    for (int i = 0; i < 9000; ++i)
        many.append("a-name-long-enough-to-need-more-than-one-batch-of-names-" + QByteArray::number(i));
    QTest::newRow("more files than one batch takes") << many;
}

// Every file's digest comes back under its own name, whatever its bytes; a file that is not
// there has none, and the others still do.
void FolderCompareTest::serverHashesManyFilesInFewCommands()
{
    QFETCH(QList<QByteArray>, names);
    const QByteArray root = QFile::encodeName(remoteRoot(m_sshd));
    QVERIFY(QDir().mkpath(remoteRoot(m_sshd) + "/sub"));
    QHash<QString, QByteArray> expected;
    QStringList paths;
    for (const QByteArray &name : names) {
        // The name is part of the content, so every file has a digest of its own and one returned
        // under the wrong name is noticed.
        const QByteArray content = "content of " + name;
        // Opened by its raw bytes, because one of the names is not valid UTF-8 and might not
        // survive the way through a QString.
        const int fd = ::open((root + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, content.constData(), size_t(content.size())) == content.size());
        ::close(fd);
        expected.insert(remoteString(name), QCryptographicHash::hash(content, QCryptographicHash::Sha256));
        paths.append(remoteString(name));
    }
    // Put in the middle of the list, so that there are real files both before and after the name
    // that does not exist. It is not added to `expected`, so a digest for it would fail the test.
    paths.insert(paths.size() / 2, QStringLiteral("not there"));
    m_sshd.giveToUser(m_sshd.home() + "/compare");
    RemoteTreeReader reader(m_connection.get());
    QSignalSpy read(&reader, &RemoteTreeReader::digestsRead);
    QSignalSpy lost(&reader, &RemoteTreeReader::connectionLost);
    reader.readDigests(remoteRoot(m_sshd), paths);
    QVERIFY(read.wait(60000) || !read.isEmpty());
    QVERIFY(read.first().at(1).toBool());
    QVERIFY(lost.isEmpty());
    const auto digests = read.first().at(0).value<QHash<QString, QByteArray>>();
    QCOMPARE(digests.size(), expected.size());
    QVERIFY(digests == expected);
    // Builds the commands for the same paths again and checks the limit on the finished text,
    // which includes whatever quoting adds to the names.
    for (const DigestCommand &command : digestCommandsFor(remoteRoot(m_sshd), paths, 16 * 1024))
        QVERIFY(command.command.size() <= 16 * 1024);
    for (const QByteArray &name : names)  // by their bytes: Qt's removal cannot name every one
        ::unlink((root + '/' + name).constData());
}

void FolderCompareTest::comparesWhereTheServerRunsNoCommands_data()
{
    QTest::addColumn<SameBy>("sameBy");
    QTest::newRow("by size and time") << SameBy::SizeAndTime;
    QTest::newRow("by content") << SameBy::Content;
}

// An SFTP-only account: the tree is walked over SFTP, the clock is still measured, an
// unreadable folder is still told apart from an empty one, and content falls back to times.
void FolderCompareTest::comparesWhereTheServerRunsNoCommands()
{
    QFETCH(SameBy, sameBy);
    SshdFixture::Options options;
    options.sftpOnly = true;
    SshdFixture sshd;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    QVERIFY(windowtesting::trustHost(m_env, sshd));
    const auto connection = connectTo(sshd);
    QVERIFY(connection);
    const QString remote = "a=1 d/ d/b=2 e/ u/! u/c=1";
    QVERIFY(treelayout::write(localRoot(), "a=1 d/ d/b=22@5 e/ u/ u/c=1"));
    QVERIFY(treelayout::write(remoteRoot(sshd), remote));
    sshd.giveToUser(sshd.home() + "/compare");
    // Locked after the hand-over, because the rights have to be in their final state when the run
    // starts.
    QVERIFY(treelayout::lock(remoteRoot(sshd), remote));

    // No offset is given, so this run has to measure the clock without any command on the server.
    CompareRun run(connection.get());
    QSignalSpy finished(&run, &CompareRun::finished);
    run.start(localRoot(), remoteRoot(sshd), sameBy);
    QVERIFY(finished.wait(60000) || !finished.isEmpty());
    // Unlocked before the checks, since a failing one leaves the test at once, and cleanup() gives
    // back rights only on m_sshd's tree.
    treelayout::unlock(remoteRoot(sshd), remote);
    const Comparison comparison = finished.first().first().value<Comparison>();
    // d/b has 2 bytes here and 1 there and is 5 seconds newer here. The folder e is empty on both
    // sides and the same, while u is unreadable. Both rows expect this text, because by content a
    // is settled by its equal time.
    QCOMPARE(treelayout::statesOf(comparison), QStringLiteral("a:same d:same d/b:newer-here e:same u:unreadable u/c:unreadable"));
    QVERIFY(comparison.clockMeasured);
    QCOMPARE(comparison.contentUnavailable, sameBy == SameBy::Content);
    QDir(localRoot()).removeRecursively();
    QVERIFY(windowtesting::trustHost(m_env, m_sshd));
}

// A search started on the same connection ends the comparison's: the comparison then fails
// rather than take the rows so far for the whole tree (what it missed would pass for missing,
// and a mirror would delete it).
void FolderCompareTest::anotherSearchNeverPassesForAWholeTree()
{
    QString remote = "deep/ deep/er/";
    // Thousands of files make the listing long enough that the second search has a chance to
    // arrive while it is still being read.
    for (int i = 0; i < 3000; ++i)
        remote += QStringLiteral(" deep/er/f%1=x").arg(i);
    writeBoth(m_sshd, "", remote);
    CompareRun run(m_connection.get());
    run.useClockOffset(0);
    QSignalSpy finished(&run, &CompareRun::finished);
    QSignalSpy failed(&run, &CompareRun::failed);
    run.start(localRoot(), remoteRoot(m_sshd), SameBy::SizeAndTime);
    // Asked for right behind the comparison's own search, as the Find window may.
    FindRequest other;
    other.folder = m_sshd.home();
    other.namePattern = "nothing-by-this-name";
    m_connection->find(other);
    // Which search wins depends on timing, so both ends are accepted. What is ruled out is a
    // comparison that finishes with only part of the rows.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 60000);
    qInfo() << (finished.isEmpty() ? "the comparison was stopped" : "the comparison had read every row first");
    if (!finished.isEmpty()) {
        // 3000 files and the two folders deep and deep/er, all only on the server because the
        // local tree is empty.
        QCOMPARE(finished.first().first().value<Comparison>().count(CompareState::OnlyThere), 3002);
    } else {
        QVERIFY(failed.first().first().toString().contains("could not be read whole"));
    }
}

void FolderCompareTest::localDiskIsAskedWhetherItFoldsCase()
{
    // The folder has to exist before the question, which is put to the very disk it lies on.
    QVERIFY(QDir().mkpath(localRoot()));
    QVERIFY(!localFolderFoldsCase(localRoot()));  // the test's disk keeps case
    // The check must leave nothing behind in the user's folder, so hidden files are listed too.
    QCOMPARE(QDir(localRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// No widgets are used here, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(FolderCompareTest)
#include "tst_foldercompare.moc"

// Listings with many READDIRs in flight on an SFTP channel of their own: against the real sshd
// they give exactly the rows libssh2's reader gives, stay in step after a listing stopped early,
// go on after a pause with every row once, and fall back where no second channel is allowed;
// against a server that lies, a broken reply ends the listing with a clear error and nothing
// twice, and the next listing works again.

#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "hostileserverfixture.h"
#include "sftp/pipelinedlisting.h"
#include "sftp/remotedirectory.h"
#include "base/remotenames.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "texts/usermessages.h"

#include <QDir>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

constexpr int kManyFiles = 20000;

bool makeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return fd >= 0 && ::write(fd, "content\n", 8) == 8 && ::close(fd) == 0;
}

bool makeFolder(const QByteArray &path)
{
    return ::mkdir(path.constData(), 0755) == 0;
}

bool makeLink(const QByteArray &target, const QByteArray &path)
{
    return ::symlink(target.constData(), path.constData()) == 0;
}

// The names of the awkward folder as bytes, and whether each is (or leads to) a folder.
QMap<QByteArray, bool> awkwardNames()
{
    return {
        {"caf\xe9.txt", false},          // Latin-1, not UTF-8
        {"\xff\xfe bytes", false},       // never valid UTF-8
        {"Gr\xc3\xbc\xc3\x9f" "e", true}, // valid UTF-8
        {"new\nline", false},
        {"with space", true},
        {"empty folder", true},
        {"link to folder", true},
        {"link to file", false},
        {"dangling link", false},
    };
}

// Qt cannot name files whose names are not UTF-8, so its temporary folder could not remove them.
void removeAwkwardNames(const QString &home)
{
    const QByteArray folder = QFile::encodeName(home) + "/awkward/";
    const QMap<QByteArray, bool> names = awkwardNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const QByteArray path = folder + it.key();
        if (::unlink(path.constData()) != 0)
            ::rmdir(path.constData());
    }
}

// One row as text: every field the window uses, so two listings compare field by field.
QString describe(const RemoteEntry &entry)
{
    return QStringLiteral("%1 | %2 | dir %3 | link %4 | %5 bytes | %6 | %7")
        .arg(entry.name, QString::fromLatin1(remoteBytes(entry.path).toHex()))
        .arg(entry.isDirectory)
        .arg(entry.isLink)
        .arg(entry.size)
        .arg(entry.modified)
        .arg(entry.permissions, 0, 8);
}

QStringList describeSorted(const QList<RemoteEntry> &entries)
{
    QStringList rows;
    for (const RemoteEntry &entry : entries)
        rows << describe(entry);
    rows.sort();
    return rows;
}

QStringList namesOf(const QList<RemoteEntry> &entries)
{
    QStringList names;
    for (const RemoteEntry &entry : entries)
        names << entry.name;
    return names;
}

bool allDifferent(const QStringList &names)
{
    return QSet<QString>(names.cbegin(), names.cend()).size() == names.size();
}

// A stream that collects what it is handed, as the window would, and may leave part-way.
struct CollectingStream {
    QList<RemoteEntry> rows;
    qsizetype leaveAfter = -1;  // leave once this many rows arrived; -1: never
    qsizetype pauseAfter = -1;  // pause once this many rows arrived; -1: never
    ListingStream stream(qsizetype limit = kMostListingEntries)
    {
        ListingStream result;
        result.limit = limit;
        result.deliver = [this](QList<RemoteEntry> &&batch) { rows.append(std::move(batch)); };
        result.shouldLeave = [this] { return leaveAfter >= 0 && rows.size() >= leaveAfter; };
        result.shouldPause = [this] { return pauseAfter >= 0 && rows.size() >= pauseAfter; };
        return result;
    }
};

} // namespace

class PipelinedListingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsTheRowsLibssh2Lists_data();
    void listsTheRowsLibssh2Lists();
    void keepsNamesByTheirBytes();
    void staysInStepAfterStoppingEarly_data();
    void staysInStepAfterStoppingEarly();
    void reportsFoldersThatCannotBeOpened_data();
    void reportsFoldersThatCannotBeOpened();
    void fallsBackWhereNoSecondChannelIsAllowed();
    void pausedListingGoesOnWithEveryRowOnce_data();
    void pausedListingGoesOnWithEveryRowOnce();
    void folderThatEndsWhilePausingIsComplete();
    void nextListingEndsAPausedOne();

    void keepsHostileNamesAndSkipsEmptyOnes_data();
    void keepsHostileNamesAndSkipsEmptyOnes();
    void brokenReplyEndsTheListingClearly_data();
    void brokenReplyEndsTheListingClearly();
    void endlessFolderStopsAtTheLimit();
    void workerStopsAnEndlessFolderAtItsLimit();
    void workerPausesAnEndlessFolderAndGoesOn();

private:
    bool buildTree(const QString &home, int manyFiles) const;
    QString many() const { return m_sshd.home() + "/many"; }
    QString awkward() const { return m_sshd.home() + "/awkward"; }

    TestEnvironment m_environment;
    SshdFixture m_sshd;
    SshTestSession m_session;
    PipelinedLister m_lister;
    HostileServerFixture m_hostile;
    SshTestSession m_hostileSession;
    PipelinedLister m_hostileLister;
};

bool PipelinedListingTest::buildTree(const QString &home, int manyFiles) const
{
    const QByteArray root = QFile::encodeName(home);
    if (!makeFolder(root + "/many") || !makeFolder(root + "/awkward") || !makeFolder(root + "/locked"))
        return false;
    for (int i = 0; i < manyFiles; ++i) {
        if (!makeFile(root + "/many/file-" + QByteArray::number(i).rightJustified(5, '0')))
            return false;
    }
    const QByteArray folder = root + "/awkward/";
    const QMap<QByteArray, bool> names = awkwardNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.key().startsWith("link") || it.key().startsWith("dangling"))
            continue;
        if (!(it.value() ? makeFolder(folder + it.key()) : makeFile(folder + it.key())))
            return false;
    }
    return makeLink("with space", folder + "link to folder") && makeLink("caf\xe9.txt", folder + "link to file")
           && makeLink("no such target", folder + "dangling link");
}

void PipelinedListingTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY2(buildTree(m_sshd.home(), kManyFiles), "could not build the test tree");
    m_sshd.giveToUser(m_sshd.home());
    QVERIFY(QFile::setPermissions(m_sshd.home() + "/locked", {}));
    QVERIFY2(m_session.open(m_sshd), qPrintable(m_session.errorString()));

    HostileServerFixture::Options options;
    options.entryCount = 1000;
    options.boundSeconds = 120;
    QVERIFY2(m_hostile.start(options), qPrintable(m_hostile.errorString()));
    QVERIFY2(m_hostileSession.open(m_hostile.port(), m_hostile.user(), m_hostile.password()),
             qPrintable(m_hostileSession.errorString()));
    QVERIFY(m_hostile.appendKnownHostsLineTo(m_environment.knownHostsPath()));
}

void PipelinedListingTest::cleanupTestCase()
{
    QFile::setPermissions(m_sshd.home() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    removeAwkwardNames(m_sshd.home());
    m_lister.close();
    m_hostileLister.close();
}

// Every row, field by field, as libssh2's reader (one READDIR at a time) gives it: names,
// paths, kinds, links looked through, sizes, times and modes; each exactly once.
void PipelinedListingTest::listsTheRowsLibssh2Lists_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<int>("entries");
    QTest::newRow("20,000 files") << "/many" << kManyFiles + 2;
    QTest::newRow("awkward names and links") << "/awkward" << int(awkwardNames().size()) + 2;
    QTest::newRow("an empty folder") << "/awkward/empty folder" << 2;
    QTest::newRow("through a link") << "/awkward/link to folder" << 2;
}

void PipelinedListingTest::listsTheRowsLibssh2Lists()
{
    QFETCH(QString, relativePath);
    QFETCH(int, entries);
    const QString path = m_sshd.home() + relativePath;

    const RemoteListing listing = m_lister.list(m_session.session(), m_session.sftp(), path);
    const RemoteListing reference = listRemoteDirectory(m_session.sftp(), m_session.session(), path);

    QVERIFY(listing.opened);
    QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
    QVERIFY(!listing.limitReached);
    QVERIFY(m_lister.hasOwnChannel());
    QCOMPARE(listing.entries.size(), qsizetype(entries));
    QCOMPARE(listing.entryCount, qsizetype(entries));
    QVERIFY(allDifferent(namesOf(listing.entries)));
    QCOMPARE(describeSorted(listing.entries), describeSorted(reference.entries));
}

// Names that are not UTF-8 come back as the same bytes, and links show what they lead to.
void PipelinedListingTest::keepsNamesByTheirBytes()
{
    const RemoteListing listing = m_lister.list(m_session.session(), m_session.sftp(), awkward());
    QVERIFY(listing.opened);
    QMap<QByteArray, bool> shown;
    for (const RemoteEntry &entry : listing.entries) {
        const QByteArray path = remoteBytes(entry.path);
        QVERIFY2(path.startsWith(remoteBytes(awkward()) + '/'), path.constData());
        shown.insert(path.mid(remoteBytes(awkward()).size() + 1), entry.isDirectory);
    }
    QMap<QByteArray, bool> expected = awkwardNames();
    expected.insert(".", true);
    expected.insert("..", true);
    QCOMPARE(shown, expected);
    for (const RemoteEntry &entry : listing.entries)
        QCOMPARE(entry.isLink, entry.name.contains("link"));
}

// A listing stopped by the limit or left part-way leaves READDIRs in flight; their answers must
// not be taken for the next listing's, which lists every row on the same channel.
void PipelinedListingTest::staysInStepAfterStoppingEarly_data()
{
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<qsizetype>("leaveAfter");
    QTest::newRow("the limit") << qsizetype(5000) << qsizetype(-1);
    QTest::newRow("leaving") << kMostListingEntries << qsizetype(3000);
}

void PipelinedListingTest::staysInStepAfterStoppingEarly()
{
    QFETCH(qsizetype, limit);
    QFETCH(qsizetype, leaveAfter);
    CollectingStream collected;
    collected.leaveAfter = leaveAfter;
    const ListingStream stream = collected.stream(limit);

    const RemoteListing stopped = m_lister.list(m_session.session(), m_session.sftp(), many(), stream);

    QVERIFY(stopped.opened);
    QVERIFY2(stopped.incompleteError.isEmpty(), qPrintable(stopped.incompleteError));
    QCOMPARE(stopped.limitReached, leaveAfter < 0);
    QCOMPARE(stopped.left, leaveAfter >= 0);
    if (leaveAfter < 0)
        QCOMPARE(collected.rows.size(), limit);
    else
        QVERIFY(collected.rows.size() >= leaveAfter && collected.rows.size() < kManyFiles);
    QCOMPARE(stopped.entryCount, collected.rows.size());
    QVERIFY(allDifferent(namesOf(collected.rows)));

    for (const QString &next : {many(), awkward()}) {
        const RemoteListing listing = m_lister.list(m_session.session(), m_session.sftp(), next);
        QVERIFY(listing.opened);
        QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
        QCOMPARE(listing.entries.size(), next == many() ? qsizetype(kManyFiles + 2) : awkwardNames().size() + 2);
        QVERIFY(allDifferent(namesOf(listing.entries)));
    }
    QVERIFY(m_lister.hasOwnChannel());
}

void PipelinedListingTest::reportsFoldersThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<unsigned long>("status");
    QTest::newRow("missing") << "/no such folder" << static_cast<unsigned long>(LIBSSH2_FX_NO_SUCH_FILE);
    QTest::newRow("unreadable") << "/locked" << static_cast<unsigned long>(LIBSSH2_FX_PERMISSION_DENIED);
    QTest::newRow("dangling link") << "/awkward/dangling link" << static_cast<unsigned long>(LIBSSH2_FX_NO_SUCH_FILE);
}

void PipelinedListingTest::reportsFoldersThatCannotBeOpened()
{
    QFETCH(QString, relativePath);
    QFETCH(unsigned long, status);

    const RemoteListing listing = m_lister.list(m_session.session(), m_session.sftp(), m_sshd.home() + relativePath);

    QVERIFY(!listing.opened);
    QCOMPARE(listing.openError, status);
    QCOMPARE(listing.entryCount, qsizetype(0));
    QVERIFY(m_lister.list(m_session.session(), m_session.sftp(), awkward()).opened);
    QVERIFY(m_lister.hasOwnChannel());
}

// With MaxSessions 1 the session's own SFTP channel is the only one: the listing goes through
// libssh2's reader and still lists every row, now and for the session's later listings.
void PipelinedListingTest::fallsBackWhereNoSecondChannelIsAllowed()
{
    SshdFixture single;
    SshdFixture::Options options;
    options.maxSessions = 1;
    QVERIFY2(single.start(options), qPrintable(single.errorString()));
    constexpr int kFiles = 500;
    QVERIFY(buildTree(single.home(), kFiles));
    single.giveToUser(single.home());
    SshTestSession session;
    QVERIFY2(session.open(single), qPrintable(session.errorString()));
    PipelinedLister lister;

    for (int round = 0; round < 2; ++round) {
        const RemoteListing listing = lister.list(session.session(), session.sftp(), single.home() + "/many");
        QVERIFY(listing.opened);
        QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
        QCOMPARE(listing.entries.size(), qsizetype(kFiles + 2));
        QVERIFY(allDifferent(namesOf(listing.entries)));
        QVERIFY(!lister.hasOwnChannel());
    }
    lister.close();
    removeAwkwardNames(single.home());
}

// A listing paused part-way keeps its folder open; going on, it reads from the row after the last
// one it handed on, twice over here, so every row comes once: the rows libssh2's reader gives in
// one go. The summaries count the rows from the listing's start.
void PipelinedListingTest::pausedListingGoesOnWithEveryRowOnce_data()
{
    QTest::addColumn<bool>("ownChannel");
    QTest::newRow("on the listing's own channel") << true;
    QTest::newRow("through libssh2 (MaxSessions 1)") << false;
}

void PipelinedListingTest::pausedListingGoesOnWithEveryRowOnce()
{
    QFETCH(bool, ownChannel);
    SshdFixture single;
    SshTestSession singleSession;
    PipelinedLister singleLister;
    if (!ownChannel) {
        SshdFixture::Options options;
        options.maxSessions = 1;
        QVERIFY2(single.start(options), qPrintable(single.errorString()));
        QVERIFY(buildTree(single.home(), kManyFiles));
        single.giveToUser(single.home());
        QVERIFY2(singleSession.open(single), qPrintable(singleSession.errorString()));
    }
    const auto cleanUp = qScopeGuard([&] {
        singleLister.close();
        if (!ownChannel)
            removeAwkwardNames(single.home());
    });
    PipelinedLister &lister = ownChannel ? m_lister : singleLister;
    SshTestSession &session = ownChannel ? m_session : singleSession;
    const QString path = ownChannel ? many() : single.home() + "/many";
    const qsizetype total = kManyFiles + 2;

    CollectingStream collected;
    collected.pauseAfter = total / 4;
    const RemoteListing first = lister.list(session.session(), session.sftp(), path, collected.stream());
    QVERIFY(first.opened);
    QVERIFY(first.paused);
    QVERIFY(lister.isPaused());
    QCOMPARE(lister.hasOwnChannel(), ownChannel);
    QVERIFY(collected.rows.size() >= total / 4 && collected.rows.size() < total / 2);
    QCOMPARE(first.entryCount, collected.rows.size());

    collected.pauseAfter = total / 2;
    const RemoteListing second = lister.goOn(session.session(), session.sftp(), collected.stream());
    QVERIFY(second.paused);
    QCOMPARE(second.path, path);
    QVERIFY(collected.rows.size() >= total / 2 && collected.rows.size() < total);
    QCOMPARE(second.entryCount, collected.rows.size());

    collected.pauseAfter = -1;
    const RemoteListing last = lister.goOn(session.session(), session.sftp(), collected.stream());
    QVERIFY(!last.paused);
    QVERIFY(!lister.isPaused());
    QVERIFY2(last.incompleteError.isEmpty(), qPrintable(last.incompleteError));
    QCOMPARE(last.entryCount, total);
    QCOMPARE(collected.rows.size(), total);
    QVERIFY(allDifferent(namesOf(collected.rows)));
    const RemoteListing reference = listRemoteDirectory(session.sftp(), session.session(), path);
    QCOMPARE(describeSorted(collected.rows), describeSorted(reference.entries));
    // Nothing to go on with now.
    QVERIFY(lister.goOn(session.session(), session.sftp(), collected.stream()).left);
}

// A pause asked for while the folder's last READDIRs are in flight finds its end: the listing is
// complete, with nothing kept open.
void PipelinedListingTest::folderThatEndsWhilePausingIsComplete()
{
    CollectingStream collected;
    collected.pauseAfter = 0;
    const RemoteListing listing = m_lister.list(m_session.session(), m_session.sftp(), awkward(), collected.stream());
    QVERIFY(listing.opened);
    QVERIFY(!listing.paused);
    QVERIFY(!m_lister.isPaused());
    QCOMPARE(collected.rows.size(), awkwardNames().size() + 2);
}

// The next listing closes a paused one, and the channel stays in step: both list every row.
void PipelinedListingTest::nextListingEndsAPausedOne()
{
    CollectingStream collected;
    collected.pauseAfter = 3000;
    QVERIFY(m_lister.list(m_session.session(), m_session.sftp(), many(), collected.stream()).paused);
    for (const QString &next : {awkward(), many()}) {
        const RemoteListing listing = m_lister.list(m_session.session(), m_session.sftp(), next);
        QVERIFY(!m_lister.isPaused());
        QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
        QCOMPARE(listing.entries.size(), next == many() ? qsizetype(kManyFiles + 2) : awkwardNames().size() + 2);
        QVERIFY(allDifferent(namesOf(listing.entries)));
    }
    collected = {};
    collected.pauseAfter = 3000;
    QVERIFY(m_lister.list(m_session.session(), m_session.sftp(), many(), collected.stream()).paused);
    m_lister.endPaused();
    QVERIFY(!m_lister.isPaused());
    QCOMPARE(m_lister.list(m_session.session(), m_session.sftp(), awkward()).entries.size(), awkwardNames().size() + 2);
}

void PipelinedListingTest::keepsHostileNamesAndSkipsEmptyOnes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("entries after an empty name") << "/emptyname" << QStringList{"a", "b", "c", "d"};
    QTest::newRow("hostile and non-UTF-8 names")
        << "/hostile-names" << QStringList{"..", ".", "a/b", "../escape", "x\\x00y", "caf\\xE9.txt", "normal.txt"};
    QTest::newRow("extended attributes") << "/wire/extended-attrs" << QStringList{"a", "b", "c"};
}

void PipelinedListingTest::keepsHostileNamesAndSkipsEmptyOnes()
{
    QFETCH(QString, path);
    QFETCH(QStringList, names);

    const RemoteListing listing = m_hostileLister.list(m_hostileSession.session(), m_hostileSession.sftp(), path);

    QVERIFY(listing.opened);
    QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
    QCOMPARE(namesOf(listing.entries), names);
    QVERIFY(m_hostileLister.hasOwnChannel());
}

// The server's first answer is good ("a", "b"), its second breaks the protocol: the listing
// keeps the rows it had, says what was wrong, shows nothing twice, and the channel is given up;
// the next listing opens a fresh one.
void PipelinedListingTest::brokenReplyEndsTheListingClearly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("says");
    QTest::newRow("count far beyond the packet") << "/wire/count-too-high" << "more entries than its reply holds";
    QTest::newRow("count one more than sent") << "/wire/count-one-more" << "ends in the middle of a field";
    QTest::newRow("truncated name") << "/wire/truncated-name" << "ends in the middle of a field";
    QTest::newRow("truncated attributes") << "/wire/truncated-attrs" << "ends in the middle of a field";
    QTest::newRow("packet of 16 MiB") << "/wire/huge-packet" << "longer than 256 KiB";
    QTest::newRow("answer to no request") << "/wire/wrong-id" << "answered a request that was not asked";
}

void PipelinedListingTest::brokenReplyEndsTheListingClearly()
{
    QFETCH(QString, path);
    QFETCH(QString, says);

    const RemoteListing listing = m_hostileLister.list(m_hostileSession.session(), m_hostileSession.sftp(), path);

    QVERIFY(listing.opened);
    QVERIFY2(listing.incompleteError.contains(says), qPrintable(listing.incompleteError));
    QVERIFY2(listing.incompleteError.contains("SFTP status 5: bad message"), qPrintable(listing.incompleteError));
    QCOMPARE(namesOf(listing.entries), (QStringList{"a", "b"}));
    QCOMPARE(listing.entryCount, qsizetype(2));
    QVERIFY(!m_hostileLister.hasOwnChannel());
    QVERIFY(!sessionIsBroken(m_hostileSession.session()));

    const RemoteListing next = m_hostileLister.list(m_hostileSession.session(), m_hostileSession.sftp(), "/emptyname");
    QVERIFY2(next.incompleteError.isEmpty(), qPrintable(next.incompleteError));
    QCOMPARE(namesOf(next.entries), (QStringList{"a", "b", "c", "d"}));
    QVERIFY(m_hostileLister.hasOwnChannel());
}

// A folder that never ends stops at the limit the stream gives: exactly that many rows, in the
// server's order, each once.
void PipelinedListingTest::endlessFolderStopsAtTheLimit()
{
    constexpr qsizetype kLimit = 3000;
    CollectingStream collected;
    const ListingStream stream = collected.stream(kLimit);

    const RemoteListing listing = m_hostileLister.list(m_hostileSession.session(), m_hostileSession.sftp(),
                                                       "/endless", stream);

    QVERIFY(listing.opened);
    QVERIFY(listing.limitReached);
    QVERIFY2(listing.incompleteError.isEmpty(), qPrintable(listing.incompleteError));
    QCOMPARE(listing.entryCount, kLimit);
    QCOMPARE(collected.rows.size(), kLimit);
    for (qsizetype i = 0; i < kLimit; ++i)
        QCOMPARE(collected.rows.at(i).name, QStringLiteral("e%1").arg(i + 1));
    const RemoteListing next = m_hostileLister.list(m_hostileSession.session(), m_hostileSession.sftp(), "/emptyname");
    QCOMPARE(namesOf(next.entries), (QStringList{"a", "b", "c", "d"}));
}

// The worker lists through the pipelined reader and stops an endless folder at the limit it was
// given, with the warning that names the count.
void PipelinedListingTest::workerStopsAnEndlessFolderAtItsLimit()
{
    constexpr qsizetype kLimit = 2500;
    RemoteConnection connection;
    connection.setTimeouts(5000, 10000);
    connection.setListingLimit(kLimit);
    QSignalSpy connected(connection.worker(), &SshWorker::connected);
    ConnectRequest request = passwordLoginTo(m_hostile, m_environment.knownHostsPath());
    connection.connectToServer(request);
    QVERIFY(connected.wait(20000));

    qsizetype rows = 0;
    connect(connection.worker(), &SshWorker::directoryRows, this, [&](const RemoteRows &batch) {
        rows += batch.entries.size();
        connection.rowsShown();
    });
    QSignalSpy listed(connection.worker(), &SshWorker::directoryListed);
    connection.listDirectory("/endless");
    QVERIFY(listed.wait(60000));
    const auto listing = listed.at(0).at(0).value<RemoteListing>();
    QVERIFY(listing.limitReached);
    QVERIFY(!listing.connectionLost);
    QCOMPARE(listing.entryCount, kLimit);
    QCOMPARE(rows, kLimit);
    QVERIFY(remoteListingLimitMessage(listing.path, listing.entryCount).text.contains("2500 entries"));
}

// The worker pauses an endless folder when asked and goes on from there when asked, one listing
// number for all its turns: the rows come in the server's order with none lost or twice. Ended
// at a pause, its folder is closed and the next listing works; a listing that is no longer
// paused cannot go on.
void PipelinedListingTest::workerPausesAnEndlessFolderAndGoesOn()
{
    RemoteConnection connection;
    connection.setTimeouts(5000, 10000);
    QSignalSpy connected(connection.worker(), &SshWorker::connected);
    connection.connectToServer(passwordLoginTo(m_hostile, m_environment.knownHostsPath()));
    QVERIFY(connected.wait(20000));

    QStringList names;
    quint64 listingId = 0;
    qsizetype pauseAt = 3000;
    connect(connection.worker(), &SshWorker::directoryRows, this, [&](const RemoteRows &batch) {
        QCOMPARE(batch.listingId, listingId);
        for (const RemoteEntry &entry : batch.entries)
            names << entry.name;
        connection.rowsShown();
        if (names.size() >= pauseAt)
            connection.pauseListing(listingId);
    });
    QSignalSpy listed(connection.worker(), &SshWorker::directoryListed);
    listingId = connection.listDirectory("/endless");
    for (int turn = 0; turn < 2; ++turn) {
        QVERIFY(listed.wait(60000));
        const auto listing = listed.takeFirst().at(0).value<RemoteListing>();
        QCOMPARE(listing.id, listingId);
        QVERIFY(listing.paused);
        QCOMPARE(listing.path, QString("/endless"));
        QCOMPARE(listing.entryCount, names.size());
        QVERIFY(names.size() >= pauseAt);
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(names.at(i), QStringLiteral("e%1").arg(i + 1));
        pauseAt = names.size() + 5000;
        if (turn == 0)
            connection.continueListing(listingId);
    }
    const qsizetype read = names.size();
    connection.endPausedListing(listingId);
    connection.continueListing(listingId);
    QVERIFY(listed.wait(20000));
    const auto ended = listed.takeFirst().at(0).value<RemoteListing>();
    QVERIFY(ended.left);
    QVERIFY(!ended.paused);
    QCOMPARE(names.size(), read);

    listingId = connection.listDirectory("/emptyname");
    QVERIFY(listed.wait(20000));
    QVERIFY(!listed.takeFirst().at(0).value<RemoteListing>().connectionLost);
    QCOMPARE(names.mid(read), (QStringList{"a", "b", "c", "d"}));
}

QTEST_GUILESS_MAIN(PipelinedListingTest)
#include "tst_pipelinedlisting.moc"

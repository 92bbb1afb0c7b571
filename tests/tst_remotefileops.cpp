/*
 * Sends single requests through runRemoteFileRequest on the test's own thread and compares the
 * returned result with what is on disk afterwards. The tests share one SFTP session, except the
 * one about names that cannot be joined, which starts a hostile server and opens its own. The work
 * folder is made anew before each row and removed after it. Because sshd serves this machine's
 * files, a test builds its tree locally, hands it to the login user, takes permissions away where
 * a refusal is wanted, and then sends the request.
 */
#include "hostileserverfixture.h"
#include "sftp/remotefileops.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "texts/usermessages.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using namespace tarnwick;
using Kind = RemoteFileRequest::Kind;
using Problem = RemoteFileResult::Problem;

namespace {

constexpr unsigned long kPermissionDenied = 3;  // SFTP status

// A failed open or a short write gives false, which the callers turn into a test failure before
// any request is sent on a half-made tree.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened gives a marker text, not an empty array, so a missing file is not
// mistaken for an empty one and is recognisable in the failure message.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The local variable hides the function's own name inside the body. The defaults serve requests
// that have no destination.
RemoteFileRequest request(Kind kind, const QStringList &paths, const QString &newPath = {}, bool replace = false)
{
    RemoteFileRequest request;
    request.kind = kind;
    request.paths = paths;
    request.newPath = newPath;
    request.replaceExisting = replace;
    return request;
}

// The failure in words, for a test's failure message.
QByteArray describe(const RemoteFileResult &result)
{
    return fileOperationFailedMessage(result).text.toUtf8();
}

} // namespace

// Creates, renames, counts and deletes files on a real sshd through runRemoteFileRequest.
class RemoteFileOpsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void makesFolders_data();
    void makesFolders();
    void renames_data();
    void renames();
    void countsAndDeletesATreeWithoutFollowingLinks();
    void handlesAwkwardNames_data();
    void handlesAwkwardNames();
    void reportsTheFailedPathOfADelete();
    void stopsAtTheDeepestFolderWalked();
    void stopsWhenCancelled_data();
    void stopsWhenCancelled();
    void refusesNamesThatCannotBeJoined_data();
    void refusesNamesThatCannotBeJoined();

private:
    // Blocks until the request has ended, so the result can be checked at once. A null cancel
    // means there is no flag to look at; a given flag must outlive the call.
    RemoteFileResult run(const RemoteFileRequest &request, const std::atomic<bool> *cancel = nullptr)
    {
        return runRemoteFileRequest(m_session.sftp(), m_session.session(), request, cancel);
    }

    TestEnvironment m_environment;
    SshdFixture m_sshd;
    SshTestSession m_session;
    QString m_work;  // a fresh folder in the fixture user's home for each test
};

void RemoteFileOpsTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    // The session stays open across the rows, so a request that left it unusable would make the
    // ones after it fail too.
    QVERIFY2(m_session.open(m_sshd), qPrintable(m_session.errorString()));
}

void RemoteFileOpsTest::init()
{
    m_work = m_sshd.home() + "/work";
    QVERIFY(QDir().mkpath(m_work));
}

void RemoteFileOpsTest::cleanup()
{
    // Folders a test made read-only are opened up again so that they can go.
    QDirIterator folders(m_work, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    // A folder without write permission does not let its entries be unlinked, so each one gets its
    // write bit back before the removal below. encodeName gives chmod the name in the bytes of the
    // file system.
    while (folders.hasNext())
        ::chmod(QFile::encodeName(folders.next()).constData(), 0755);
    QDir(m_work).removeRecursively();
}

void RemoteFileOpsTest::makesFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("problem");

    // Each row names a path below the work folder: a free one, one that makesFolders creates
    // beforehand, and one whose parent it makes unwritable.
    QTest::newRow("new") << "fresh" << true << int(Problem::None);
    QTest::newRow("existing") << "taken" << false << int(Problem::AlreadyExists);
    QTest::newRow("no permission") << "locked/inner" << false << int(Problem::Server);
}

void RemoteFileOpsTest::makesFolders()
{
    QFETCH(QString, name);
    QFETCH(bool, succeeds);
    QFETCH(int, problem);
    QVERIFY(QDir().mkpath(m_work + "/taken"));
    QVERIFY(QDir().mkpath(m_work + "/locked"));
    m_sshd.giveToUser(m_work);
    // The write bit is dropped after the hand-over. The login user can still read and enter locked
    // but cannot create inner there.
    QVERIFY(QFile::setPermissions(m_work + "/locked", QFile::ReadOwner | QFile::ExeOwner));
    const QString path = m_work + '/' + name;

    const RemoteFileResult result = run(request(Kind::MakeFolder, {path}));

    QVERIFY2(result.succeeded == succeeds, describe(result));
    QCOMPARE(int(result.problem), problem);
    // Both fresh and taken are folders afterwards, the first newly made and the second from the
    // set-up. Only locked/inner must be missing.
    QCOMPARE(QFileInfo(path).isDir(), name != "locked/inner");
    if (!succeeds)
        QCOMPARE(result.failedPath, path);
    // Only a refusal by the server is checked for an SFTP status; an existing folder is told by
    // the problem alone.
    if (problem == int(Problem::Server)) {
        QVERIFY(result.error.hasSftpStatus);
        QCOMPARE(result.error.sftpStatus, kPermissionDenied);
        QVERIFY2(describe(result).contains("permission denied"), describe(result));
    }
    QVERIFY(!result.connectionLost);
}

void RemoteFileOpsTest::renames_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<bool>("destinationExists");
    QTest::addColumn<int>("problem");

    QTest::newRow("plain") << "new name.txt" << false << true << false << int(Problem::None);
    // An occupied destination without leave to replace is no problem but an open question:
    // succeeded is false, problem stays None and destinationExists is set. A caller can then ask
    // and send the request again with replace.
    QTest::newRow("onto a file, not told to replace") << "other.txt" << false << false << true << int(Problem::None);
    QTest::newRow("onto a file, told to replace") << "other.txt" << true << true << false << int(Problem::None);
    QTest::newRow("onto a folder, not told to replace") << "folder" << false << false << true << int(Problem::None);
    // Leave to replace covers files only. The folder and its content stay, and destinationExists
    // is false because asking again would not help.
    QTest::newRow("onto a folder, told to replace")
        << "folder" << true << false << false << int(Problem::FolderNotReplaced);
}

void RemoteFileOpsTest::renames()
{
    QFETCH(QString, to);
    QFETCH(bool, replace);
    QFETCH(bool, renamed);
    QFETCH(bool, destinationExists);
    QFETCH(int, problem);
    const QString from = m_work + "/source.txt";
    const QString destination = m_work + '/' + to;
    // Every possible destination is made for every row, so a rename that touches the wrong one
    // shows in the contents checked below.
    QVERIFY(writeFile(from, "source\n"));
    QVERIFY(writeFile(m_work + "/other.txt", "other\n"));
    QVERIFY(QDir().mkpath(m_work + "/folder"));
    QVERIFY(writeFile(m_work + "/folder/inside.txt", "inside\n"));
    m_sshd.giveToUser(m_work);

    const RemoteFileResult result = run(request(Kind::Rename, {from}, destination, replace));

    QVERIFY2(result.succeeded == renamed, describe(result));
    QCOMPARE(result.destinationExists, destinationExists);
    QCOMPARE(int(result.problem), problem);
    if (renamed) {
        QVERIFY(!QFileInfo::exists(from));
        QCOMPARE(contentOf(destination), QByteArray("source\n"));
    } else {
        QCOMPARE(contentOf(from), QByteArray("source\n"));
        QCOMPARE(contentOf(m_work + "/other.txt"), QByteArray("other\n"));
        QCOMPARE(contentOf(m_work + "/folder/inside.txt"), QByteArray("inside\n"));
    }
    // Nothing is left beside the files: no moved-aside copy of a replaced one.
    QStringList expected = {"folder", "other.txt", renamed ? to : "source.txt"};
    // In the replacing row the list reads folder, other.txt, other.txt, and the double entry is
    // dropped. In the plain row sorting gives folder, new name.txt, other.txt, the order in which
    // entryList returns them.
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), expected);
}

// A link inside the tree that leads out of it is counted and removed as a file, and what it
// leads to survives.
void RemoteFileOpsTest::countsAndDeletesATreeWithoutFollowingLinks()
{
    const QString top = m_work + "/tree";
    const QString outside = m_work + "/outside";
    QVERIFY(QDir().mkpath(top + "/sub/deeper"));
    QVERIFY(QDir().mkpath(top + "/empty"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(top + "/a.txt", "a"));
    QVERIFY(writeFile(top + "/sub/b.txt", "b"));
    QVERIFY(writeFile(top + "/sub/deeper/c.txt", "c"));
    QVERIFY(writeFile(outside + "/keep.txt", "keep"));
    // One link leads to a folder and one to a file. Following the first would add outside and
    // keep.txt to the counts, and a delete would then empty a folder that is not part of the tree.
    QVERIFY(QFile::link(outside, top + "/sub/link to folder"));
    QVERIFY(QFile::link(outside + "/keep.txt", top + "/link to file"));
    m_sshd.giveToUser(m_work);

    const RemoteFileResult counted = run(request(Kind::Count, {top}));
    QVERIFY2(counted.succeeded, describe(counted));
    QCOMPARE(counted.files, qint64(5));    // three files, two links
    QCOMPARE(counted.folders, qint64(4));  // tree, sub, deeper, empty
    QVERIFY(QFileInfo::exists(top + "/a.txt"));

    // The count has left the tree as it was, so the delete must report the same 5 files and 4
    // folders.
    const RemoteFileResult deleted = run(request(Kind::Delete, {top}));
    QVERIFY2(deleted.succeeded, describe(deleted));
    QCOMPARE(deleted.files, qint64(5));
    QCOMPARE(deleted.folders, qint64(4));
    QVERIFY(!QFileInfo::exists(top));
    QCOMPARE(contentOf(outside + "/keep.txt"), QByteArray("keep"));

    // A link given as a path of its own goes as a link.
    QVERIFY(QFile::link(outside, m_work + "/lone link"));
    // The top path must not be followed either: it counts as one file and no folder, although it
    // leads to a folder.
    const RemoteFileResult link = run(request(Kind::Delete, {m_work + "/lone link"}));
    QVERIFY2(link.succeeded, describe(link));
    QCOMPARE(link.files, qint64(1));
    QCOMPARE(link.folders, qint64(0));
    QCOMPARE(contentOf(outside + "/keep.txt"), QByteArray("keep"));
}

void RemoteFileOpsTest::handlesAwkwardNames_data()
{
    QTest::addColumn<QString>("name");
    // Two spaces in a row and one at the end, so trimming or splitting would turn this into
    // another name.
    QTest::newRow("spaces") << "two  spaces ";
    QTest::newRow("quotes") << "it's \"quoted\"";
    QTest::newRow("newline") << "new\nline";
    QTest::newRow("leading dash") << "-rf";
    // A shell would run the touch and expand the star; as an SFTP path the whole text is just a
    // name.
    QTest::newRow("shell syntax") << "$(touch pwned) ; *";
    QTest::newRow("non-ASCII") << "Grüße 日本";
}

// Each name is made, renamed, counted and deleted as the one entry it is.
void RemoteFileOpsTest::handlesAwkwardNames()
{
    QFETCH(QString, name);
    const QString folder = m_work + '/' + name;
    // The old name stays as the tail of the new one, so the awkward characters are part of the
    // rename's destination as well.
    const QString renamed = m_work + "/renamed " + name;
    m_sshd.giveToUser(m_work);

    const RemoteFileResult made = run(request(Kind::MakeFolder, {folder}));
    QVERIFY2(made.succeeded, describe(made));
    QVERIFY(QFileInfo(folder).isDir());
    // The entry inside bears the awkward name too, so the walk has to join it to its parent's path
    // and not just take it from the request.
    QVERIFY(writeFile(folder + '/' + name, "x"));
    // Needed a second time, because the test wrote the file after the first hand-over.
    m_sshd.giveToUser(m_work);

    const RemoteFileResult moved = run(request(Kind::Rename, {folder}, renamed));
    QVERIFY2(moved.succeeded, describe(moved));
    QVERIFY(QFileInfo::exists(renamed + '/' + name));

    const RemoteFileResult counted = run(request(Kind::Count, {renamed}));
    QVERIFY2(counted.succeeded, describe(counted));
    QCOMPARE(counted.files, qint64(1));
    QCOMPARE(counted.folders, qint64(1));

    const RemoteFileResult deleted = run(request(Kind::Delete, {renamed}));
    QVERIFY2(deleted.succeeded, describe(deleted));
    // Nothing may remain, neither under the old name nor under a mangled one.
    QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A file in a read-only folder cannot go: the delete stops there and names it.
void RemoteFileOpsTest::reportsTheFailedPathOfADelete()
{
    const QString top = m_work + "/top";
    QVERIFY(QDir().mkpath(top + "/locked"));
    QVERIFY(writeFile(top + "/locked/stays.txt", "x"));
    m_sshd.giveToUser(m_work);
    // Reading and entering stay allowed, so the walk can still find stays.txt. The refusal comes
    // when the file is to be removed.
    QVERIFY(QFile::setPermissions(top + "/locked", QFile::ReadOwner | QFile::ExeOwner));

    const RemoteFileResult result = run(request(Kind::Delete, {top}));

    QVERIFY(!result.succeeded);
    QCOMPARE(int(result.problem), int(Problem::Server));
    // The path is that of the refused entry, not the top that the request named.
    QCOMPARE(result.failedPath, top + "/locked/stays.txt");
    QVERIFY(result.error.hasSftpStatus);
    QCOMPARE(result.error.sftpStatus, kPermissionDenied);
    // stays.txt is the only file in the tree, so none may count as deleted.
    QCOMPARE(result.files, qint64(0));
    QVERIFY(QFileInfo::exists(top + "/locked/stays.txt"));
    QVERIFY(!result.connectionLost);
    const QString text = fileOperationFailedMessage(result).text;
    QVERIFY2(text.contains(top + "/locked/stays.txt") && text.contains("SFTP status 3: permission denied"),
             qPrintable(text));
}

// A walk goes no deeper than kDeepestFolderWalked folders, so a server that makes up folders
// without end cannot keep it going; nothing is removed on the way down.
void RemoteFileOpsTest::stopsAtTheDeepestFolderWalked()
{
    QString deepest = m_work + "/deep";
    // The given folder deep is level 0 and each d lies one level further down. With a limit of 3
    // the tree would be deep/d/d/d, and the last d would be the path reported.
    for (int level = 1; level <= kDeepestFolderWalked; ++level)
        deepest += "/d";
    QVERIFY(QDir().mkpath(deepest));
    m_sshd.giveToUser(m_work);

    // Both kinds can use the same tree in turn, since a delete that ends too deep must leave it
    // whole.
    for (const Kind kind : {Kind::Count, Kind::Delete}) {
        const RemoteFileResult result = run(request(kind, {m_work + "/deep"}));
        QVERIFY(!result.succeeded);
        QCOMPARE(int(result.problem), int(Problem::TooDeep));
        QCOMPARE(result.failedPath, deepest);
        QVERIFY(QFileInfo(deepest).isDir());
    }
}

void RemoteFileOpsTest::stopsWhenCancelled_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("make folder") << int(Kind::MakeFolder);
    QTest::newRow("rename") << int(Kind::Rename);
    QTest::newRow("delete") << int(Kind::Delete);
}

// A request that finds the cancel flag set leaves everything as it was.
void RemoteFileOpsTest::stopsWhenCancelled()
{
    QFETCH(int, kind);
    QVERIFY(QDir().mkpath(m_work + "/tree/sub"));
    QVERIFY(writeFile(m_work + "/tree/sub/file", "x"));
    m_sshd.giveToUser(m_work);
    // Set before the call, so the request meets it at its first look and not part-way.
    const std::atomic<bool> cancel{true};
    // Making a folder needs a free path, as tree is already taken. A rename and a delete need one
    // that exists.
    const QString path = m_work + (Kind(kind) == Kind::MakeFolder ? "/new" : "/tree");

    const RemoteFileResult result = run(request(Kind(kind), {path}, m_work + "/renamed"), &cancel);

    QVERIFY(!result.succeeded);
    QCOMPARE(int(result.problem), int(Problem::Cancelled));
    // With tree alone in the work folder, neither new nor renamed was created and nothing was
    // moved.
    QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"tree"});
    QVERIFY(QFileInfo::exists(m_work + "/tree/sub/file"));
}

void RemoteFileOpsTest::refusesNamesThatCannotBeJoined_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("unsafeName");
    QTest::newRow("slash") << "/hostile-names" << "a/b";
    QTest::newRow("empty") << "/emptyname" << "";
}

// A server that lists a name with "/" (or an empty one) gets it back as a failure, never as a
// path that would name something else; nothing is removed.
void RemoteFileOpsTest::refusesNamesThatCannotBeJoined()
{
    QFETCH(QString, folder);
    QFETCH(QString, unsafeName);
    HostileServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Locals are destroyed in reverse order, so this session goes before the server it is
    // connected to.
    SshTestSession session;
    QVERIFY2(session.open(server.port(), server.user(), server.password()), qPrintable(session.errorString()));

    for (const Kind kind : {Kind::Count, Kind::Delete}) {
        const RemoteFileResult result
            = runRemoteFileRequest(session.sftp(), session.session(), request(kind, {folder}), nullptr);
        QVERIFY(!result.succeeded);
        QCOMPARE(int(result.problem), int(Problem::UnsafeName));
        // The folder is the failed path and the bad name is given apart from it. Joined,
        // /hostile-names and a/b would read /hostile-names/a/b, an entry b inside a folder a.
        QCOMPARE(result.failedPath, folder);
        QCOMPARE(result.unsafeName, unsafeName);
        QCOMPARE(result.files, qint64(0));
    }
}

// Requests are plain calls and results are return values, so no GUI application is needed. The
// class is declared in this source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(RemoteFileOpsTest)
#include "tst_remotefileops.moc"

/*
 * Builds a tree of awkward names, links and a locked folder in the home of a throwaway sshd and
 * compares what SFTP reports with what was built. The tree is made once in initTestCase and the
 * tests only read it, so they do not depend on each other's order. One table of names serves both
 * as the building plan and as the expected listing, so a name added there is created and checked
 * at once. Expected and listed entries are turned into the same kind of sorted rows before they
 * are compared.
 */
#include "sftp/remotedirectory.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QtTest>

using namespace tarnwick;

namespace {

// name -> is it a directory
using EntryKinds = QMap<QString, bool>;

QString longUtf8Name()
{
    return QString(85, QChar(0x65E5)); // 85 × "日" = 255 bytes, the longest name Linux allows
}

// The awkward names of the test tree and whether each one is a folder.
EntryKinds awkwardEntries()
{
    // "sub dir", "locked", "new\nline" and "Grüße 日本" are also used by name in other tests, so
    // renaming one breaks those. "locked" is created like any folder and loses its permissions
    // later; its parent's listing must still show it as a folder.
    return {
        {QStringLiteral("with space"), false},
        {QStringLiteral("single'quote"), false},
        {QStringLiteral("double\"quote"), true},
        {QStringLiteral("semi;colon"), false},
        {QStringLiteral("dollar$HOME"), false},
        {QStringLiteral("back`id`tick"), false},
        {QStringLiteral("new\nline"), true},
        {QStringLiteral("-leading-dash"), false},
        {QStringLiteral("Grüße 日本"), true},
        {longUtf8Name(), false},
        {QStringLiteral("sub dir"), true},
        {QStringLiteral("locked"), true},
    };
}

// The listing keeps the server's "." and "..", so expected sets need them too. The map is taken by
// value, which leaves the caller's set as it was.
EntryKinds withDots(EntryKinds kinds)
{
    kinds.insert(QStringLiteral("."), true);
    kinds.insert(QStringLiteral(".."), true);
    return kinds;
}

// "name/" for a folder, "name" for anything else, sorted: a failed comparison shows the row.
QStringList describe(const EntryKinds &kinds)
{
    QStringList rows;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        rows.append(it.value() ? it.key() + '/' : it.key());
    // The map's order is not enough, since the added slash changes it: folder "a" sorts before
    // file "a b", but the row "a/" sorts after "a b", as a space comes before a slash.
    rows.sort();
    return rows;
}

// Rows are collected in a list and not a map, so an entry reported twice gives a row too many and
// fails the comparison.
QStringList describe(const RemoteListing &listing)
{
    QStringList rows;
    for (const RemoteEntry &entry : listing.entries)
        rows.append(entry.isDirectory ? entry.name + '/' : entry.name);
    rows.sort();
    return rows;
}

// Gives false on a failed open or when fewer than the 8 bytes of the text are taken.
bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("content\n") == 8;
}

} // namespace

// Lists folders of a real sshd's throwaway home through listRemoteDirectory and remoteRealPath.
class RemoteDirectoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsEveryEntryWithPathAndKind();
    void listsThroughDotsAndLinks_data();
    void listsThroughDotsAndLinks();
    void rootEntriesHaveOneLeadingSlash();
    void reportsFoldersThatCannotBeOpened_data();
    void reportsFoldersThatCannotBeOpened();
    void resolvesRealPaths_data();
    void resolvesRealPaths();

private:
    // Stops at the first step that fails and returns false, so no test runs on half a tree.
    bool buildTree();
    QString tree() const { return m_sshd.home() + "/tree"; }
    RemoteListing list(const QString &path) const
    {
        return listRemoteDirectory(m_session.sftp(), m_session.session(), path);
    }

    // The session is declared after the server and so is destroyed first, while the sshd it talks
    // to still exists.
    TestEnvironment m_environment;
    SshdFixture m_sshd;
    SshTestSession m_session;
};

bool RemoteDirectoryTest::buildTree()
{
    QDir root;
    if (!root.mkpath(tree()))
        return false;
    const EntryKinds entries = awkwardEntries();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString path = tree() + '/' + it.key();
        if (!(it.value() ? root.mkpath(path) : writeFile(path)))
            return false;
    }
    // "sub dir" already exists from the loop above. Link targets are relative and so are looked up
    // from the folder that holds the link: "link to dir" leads to the tree's own "sub dir".
    return writeFile(tree() + "/sub dir/inner file")
        && root.mkpath(tree() + "/sub dir/inner folder")
        && QFile::link("sub dir", tree() + "/link to dir")
        && QFile::link("no such target", tree() + "/dangling link");
}

void RemoteDirectoryTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY2(buildTree(), "could not build the test tree");
    m_sshd.giveToUser(m_sshd.home());
    // Must follow the building of the tree and the handing over of the home. Permission bits hold
    // back an ordinary login user but not root, so the "unreadable" row needs a server that logs
    // in as the former.
    QVERIFY(QFile::setPermissions(tree() + "/locked", {}));
    QVERIFY2(m_session.open(m_sshd), qPrintable(m_session.errorString()));
}

void RemoteDirectoryTest::cleanupTestCase()
{
    // Gives the owner the rights back, so that the folder can be listed again when the throwaway
    // home is removed.
    QFile::setPermissions(tree() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void RemoteDirectoryTest::listsEveryEntryWithPathAndKind()
{
    const RemoteListing listing = list(tree());

    QVERIFY(listing.opened);
    // A folder that opened may still fail while it is being read, so the listing counts as whole
    // only without this error.
    QCOMPARE(listing.incompleteError, QString());
    EntryKinds expected = withDots(awkwardEntries());
    // A link to a folder counts as a folder, after its target. A dangling link has no target to
    // ask and counts as no folder.
    expected.insert(QStringLiteral("link to dir"), true);
    expected.insert(QStringLiteral("dangling link"), false);
    QCOMPARE(describe(listing), describe(expected));
    for (const RemoteEntry &entry : listing.entries)
        QCOMPARE(entry.path, tree() + '/' + entry.name);
}

void RemoteDirectoryTest::listsThroughDotsAndLinks_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<EntryKinds>("expected");

    const EntryKinds subDir = withDots({{"inner file", false}, {"inner folder", true}});
    EntryKinds treeKinds = withDots(awkwardEntries());
    treeKinds.insert(QStringLiteral("link to dir"), true);
    treeKinds.insert(QStringLiteral("dangling link"), false);

    // Leads back to the tree itself, so the two links made beside the awkward names are expected
    // here as well.
    QTest::newRow("parent") << "/sub dir/.." << treeKinds;
    QTest::newRow("itself") << "/sub dir/." << subDir;
    QTest::newRow("linked folder") << "/link to dir" << subDir;
    // Nothing was put into this folder, so only the two dot entries may appear.
    QTest::newRow("awkward empty folder") << "/new\nline" << withDots({});
}

void RemoteDirectoryTest::listsThroughDotsAndLinks()
{
    QFETCH(QString, relativePath);
    QFETCH(EntryKinds, expected);
    const QString path = tree() + relativePath;

    const RemoteListing listing = list(path);

    QVERIFY(listing.opened);
    QCOMPARE(describe(listing), describe(expected));
    // Entry paths are built on the path as asked for, with dots and links left in: a file below
    // the link is "/link to dir/inner file" and not "/sub dir/inner file" within the tree.
    for (const RemoteEntry &entry : listing.entries)
        QCOMPARE(entry.path, path + '/' + entry.name);
}

// "/" and a name join to "/name": a path that starts with exactly two slashes means what the
// server decides, and one locked into "/" finds no such file.
void RemoteDirectoryTest::rootEntriesHaveOneLeadingSlash()
{
    const RemoteListing listing = list(QStringLiteral("/"));

    QVERIFY(listing.opened);
    const auto etc = std::find_if(listing.entries.cbegin(), listing.entries.cend(),
                                  [](const RemoteEntry &entry) { return entry.name == "etc"; });
    // A failed check returns from the test, so the iterator is not dereferenced below when nothing
    // was found.
    QVERIFY(etc != listing.entries.cend());
    QCOMPARE(etc->path, QStringLiteral("/etc"));
    QVERIFY(etc->isDirectory);
}

void RemoteDirectoryTest::reportsFoldersThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("relativePath");
    // The column type, the fetched type and the type of openError must agree, which is why the
    // libssh2 constants are cast in the rows.
    QTest::addColumn<unsigned long>("expectedStatus");

    QTest::newRow("unreadable") << "/locked" << static_cast<unsigned long>(LIBSSH2_FX_PERMISSION_DENIED);
    QTest::newRow("missing") << "/no such folder" << static_cast<unsigned long>(LIBSSH2_FX_NO_SUCH_FILE);
    // The server follows the link when it opens the folder and finds nothing there, so the status
    // is that of a missing folder.
    QTest::newRow("dangling link") << "/dangling link" << static_cast<unsigned long>(LIBSSH2_FX_NO_SUCH_FILE);
}

void RemoteDirectoryTest::reportsFoldersThatCannotBeOpened()
{
    QFETCH(QString, relativePath);
    QFETCH(unsigned long, expectedStatus);

    const RemoteListing listing = list(tree() + relativePath);

    QVERIFY(!listing.opened);
    QCOMPARE(listing.openError, expectedStatus);
    QVERIFY(listing.entries.isEmpty());
    // The failed open leaves the SFTP session usable.
    QVERIFY(list(tree()).opened);
}

void RemoteDirectoryTest::resolvesRealPaths_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    // The server answers with links resolved, so the expected home must be canonical too, in case
    // the throwaway folder itself lies below a link.
    const QString home = QDir(m_sshd.home()).canonicalPath();
    QTest::newRow("login home") << "." << home;
    // A path without a leading slash starts from the login folder; "sub dir/.." cancels out and
    // the final dot is dropped.
    QTest::newRow("relative with dots") << "tree/sub dir/../Grüße 日本/." << home + "/tree/Grüße 日本";
    QTest::newRow("through a link") << tree() + "/link to dir" << home + "/tree/sub dir";
    // OpenSSH still resolves a path when only its last name is missing, so this one goes a level
    // deeper; the failure is given back as a null string.
    QTest::newRow("missing") << tree() + "/no such folder/deeper" << QString();
}

void RemoteDirectoryTest::resolvesRealPaths()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);

    QCOMPARE(remoteRealPath(m_session.sftp(), request), expected);
}

QTEST_GUILESS_MAIN(RemoteDirectoryTest)
#include "tst_remotedirectory.moc"

/*
 * Trees written as short strings are compared, the comparison is turned into a plan for one sync
 * mode, and the plan is flattened into text for checking. comparisonOf makes the input and stepsOf
 * the output, so a table row needs only strings and a mode. For syncing both ways, a state from
 * pairStateAfter can go in as well; it tells what the last run left on both sides. The last test
 * leaves planning aside and checks that a saved pair of folders is found again through a new
 * store.
 */
#include "testenvironment.h"
#include "treelayout.h"

#include "sync/foldercompare.h"
#include "sync/syncpairs.h"
#include "sync/syncplan.h"
#include "sync/synctexts.h"

#include <QtTest>

using namespace tarnwick;
using Kind = SyncAction::Kind;

Q_DECLARE_METATYPE(tarnwick::SyncMode)

namespace {

// "there" is the remote side and "here" the local one. The switch has no default, so compilers
// that check enum switches can report a kind without a word; at run time it would show as "?".
QString kindWord(Kind kind)
{
    switch (kind) {
    case Kind::Upload: return QStringLiteral("upload");
    case Kind::Download: return QStringLiteral("download");
    case Kind::MakeRemoteFolder: return QStringLiteral("mkdir-there");
    case Kind::MakeLocalFolder: return QStringLiteral("mkdir-here");
    case Kind::DeleteRemote: return QStringLiteral("delete-there");
    case Kind::DeleteLocal: return QStringLiteral("delete-here");
    case Kind::Skip: return QStringLiteral("skip");
    case Kind::Conflict: return QStringLiteral("conflict");
    }
    return QStringLiteral("?");
}

// "upload:a delete-there:b", in the plan's order.
QString stepsOf(const SyncPlan &plan)
{
    QStringList words;
    for (const SyncAction &action : plan.actions)
        words.append(kindWord(action.kind) + QLatin1Char(':') + action.path);
    // A plan without actions gives an empty string, which the row of alike trees expects.
    return words.join(QLatin1Char(' '));
}

// In the trees a name ending in "/" is a folder, the text after "=" gives a file its size by its
// length, and "@" sets its time. "a=22@100" is a file of two bytes, newer than "a=1".
Comparison comparisonOf(const QString &local, const QString &remote)
{
    return compareTrees(treelayout::treeOf(local, "/l"), treelayout::treeOf(remote, "/r"), CompareOptions());
}

} // namespace

// The plans of each mode over a table of trees: what each copies, deletes, skips and leaves as a
// conflict, in the order a run takes them (folders, copies, the rest, deletes the deepest first).
class SyncPlanTest : public QObject
{
    Q_OBJECT
private slots:
    void plansEachMode_data();
    void plansEachMode();
    void bothWaysRemembersTheLastRun_data();
    void bothWaysRemembersTheLastRun();
    void conflictStaysAConflictAtTheNextRun();
    void mirrorDeletesOnlyWhatItLists();
    void planSaysCountsAndBytes();
    void pairIsRememberedPerAccountAndFolders();

private:
    TestEnvironment m_env;
};

void SyncPlanTest::plansEachMode_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<QString>("expected");

    // One tree of every state: only here (a, d/), only there (b, e/), newer here (n), newer
    // there (m), same time other size (s), file against folder (k), same (z).
    const QString local = "a=1 d/ d/x=22 n=1@100 m=1 s=abc k=1 z=1";
    const QString remote = "b=333 e/ e/y=4444 n=1 m=1@100 s=abcd k/ k/in=1 z=1";
    // Only what is missing there or newer here goes up. m is skipped as the newer one is there,
    // and s because neither side is newer. k is a file here and a folder there, so it and what it
    // holds are conflicts.
    QTest::newRow("upload newer and missing") << local << remote << SyncMode::UploadNewerAndMissing
                                              << "mkdir-there:d upload:a upload:d/x upload:n "
                                                 "skip:b skip:e skip:e/y conflict:k conflict:k/in skip:m skip:s";
    QTest::newRow("download newer and missing") << local << remote << SyncMode::DownloadNewerAndMissing
                                                << "mkdir-here:e download:b download:e/y download:m "
                                                   "skip:a skip:d skip:d/x conflict:k conflict:k/in skip:n skip:s";
    // A mirror goes by difference, not by age: m is uploaded although the remote one is newer, and
    // s although the times are equal. The conflict k is neither replaced nor deleted.
    QTest::newRow("mirror local to remote") << local << remote << SyncMode::MirrorLocalToRemote
                                            << "mkdir-there:d upload:a upload:d/x upload:m upload:n upload:s "
                                               "conflict:k conflict:k/in delete-there:e/y delete-there:b delete-there:e";
    QTest::newRow("mirror remote to local") << local << remote << SyncMode::MirrorRemoteToLocal
                                            << "mkdir-here:e download:b download:e/y download:m download:n download:s "
                                               "conflict:k conflict:k/in delete-here:d/x delete-here:a delete-here:d";
    // Without a last run, a file on one side only counts as new and is copied, never deleted.
    // Copies follow path order across both directions. s becomes a conflict, since no time says
    // which one to keep.
    QTest::newRow("both ways, first run") << local << remote << SyncMode::BothWays
                                          << "mkdir-there:d mkdir-here:e upload:a download:b upload:d/x download:e/y "
                                             "download:m upload:n conflict:k conflict:k/in conflict:s";
    // "u/!" is a folder that could not be read. u/a and u/b are merely unseen there, and deleting
    // them here could destroy the only copies known. x is alike and gives no step.
    QTest::newRow("unreadable folder there: nothing under it is deleted")
        << "u/ u/a=1 u/b=2 x=1" << "u/! x=1" << SyncMode::MirrorRemoteToLocal
        << "conflict:u conflict:u/a conflict:u/b";
    // Names differing only in case are two separate files here, so one is copied and the other
    // deleted.
    QTest::newRow("names differing in case are left alone") << "readme=1" << "README=1" << SyncMode::MirrorLocalToRemote
                                                            << "upload:readme delete-there:README";
    QTest::newRow("alike: nothing to do") << "a=1 d/ d/b=2" << "a=1 d/ d/b=2" << SyncMode::BothWays << "";
}

void SyncPlanTest::plansEachMode()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(SyncMode, mode);
    QFETCH(QString, expected);
    // No state is passed, so both ways is planned as a first run.
    QCOMPARE(stepsOf(makeSyncPlan(comparisonOf(local, remote), mode)), expected);
}

void SyncPlanTest::bothWaysRemembersTheLastRun_data()
{
    QTest::addColumn<QString>("last");    // both sides as the last run left them
    QTest::addColumn<QString>("local");   // now
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("expected");

    QTest::newRow("changed here only") << "a=1" << "a=22@100" << "a=1" << "upload:a";
    // By time alone the local file would win, 50 against 10. The remembered state shows that only
    // the remote one changed, so it is downloaded.
    QTest::newRow("changed there only, with an older time") << "a=1@50" << "a=1@50" << "a=22@10" << "download:a";
    QTest::newRow("changed on both sides") << "a=1" << "a=22@100" << "a=333@200" << "conflict:a";
    QTest::newRow("changed on both sides at the same time") << "a=1" << "a=22@100" << "a=333@100" << "conflict:a";
    // A file gone on one side is neither copied back nor deleted on the other; the choice is left
    // open.
    QTest::newRow("deleted there since") << "a=1" << "a=1" << "" << "conflict:a";
    // b is in no remembered state, so it counts as new here and not as deleted there.
    QTest::newRow("new here, never synchronized") << "a=1" << "a=1 b=2" << "a=1" << "upload:b";
}

// A file changed on both sides since the last run is a conflict and is left alone; one changed
// on one side goes to the other even when its time is older.
void SyncPlanTest::bothWaysRemembersTheLastRun()
{
    QFETCH(QString, last);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, expected);
    // Comparing the tree with itself gives a pair that is alike on both sides, and {} says that no
    // action was carried out.
    const PairState state = pairStateAfter(comparisonOf(last, last), {});
    QCOMPARE(stepsOf(makeSyncPlan(comparisonOf(local, remote), SyncMode::BothWays, state)), expected);
}

// A conflict left alone is still one at the next run, and a file copied is alike from then on.
void SyncPlanTest::conflictStaysAConflictAtTheNextRun()
{
    const PairState first = pairStateAfter(comparisonOf("a=1 b=1", "a=1 b=1"), {});
    const Comparison changed = comparisonOf("a=22@100 b=22@100", "a=333@200 b=1");
    const SyncPlan plan = makeSyncPlan(changed, SyncMode::BothWays, first);
    QCOMPARE(stepsOf(plan), QStringLiteral("upload:b conflict:a"));
    // Only the uploads are passed as done, so b is remembered as copied while a keeps its entry
    // from the first state. If a's present versions were remembered instead, neither side would
    // look changed at the next run and the conflict would be lost.
    const PairState second = pairStateAfter(changed, plan.ofKind(Kind::Upload), first);
    QCOMPARE(stepsOf(makeSyncPlan(comparisonOf("a=22@100 b=22@100", "a=333@200 b=22@100"), SyncMode::BothWays, second)),
             QStringLiteral("conflict:a"));
}

void SyncPlanTest::mirrorDeletesOnlyWhatItLists()
{
    const Comparison comparison = comparisonOf("keep=1", "keep=1 old=1 gone/ gone/a=1 gone/b/ gone/b/c=1");
    const SyncPlan plan = makeSyncPlan(comparison, SyncMode::MirrorLocalToRemote);
    QStringList deleted;
    // The order in the plan is kept, so the list shows depth as well: gone/b/c before gone/a and
    // gone/b, and these before gone. A folder must be empty before a plain rmdir can remove it.
    for (const SyncAction &action : plan.ofKind(Kind::DeleteRemote))
        deleted.append(action.path);
    // Every path the remote has beyond the local tree, each listed, what a folder holds before it.
    QCOMPARE(deleted, QStringList({"gone/b/c", "gone/a", "gone/b", "gone", "old"}));
    QVERIFY(plan.ofKind(Kind::DeleteLocal).isEmpty());
    // The one-way modes delete nothing.
    QVERIFY(!makeSyncPlan(comparison, SyncMode::UploadNewerAndMissing).hasDeletes());
    // Without a remembered run, old and gone count as new on the remote side, not as deleted here.
    QVERIFY(!makeSyncPlan(comparison, SyncMode::BothWays).hasDeletes());
}

void SyncPlanTest::planSaysCountsAndBytes()
{
    // a has 3 bytes and b has 5, which makes the 8 below. c is alike and adds nothing; d exists
    // only on the remote side and is deleted.
    const SyncPlan plan = makeSyncPlan(comparisonOf("a=123 b=12345 c=1", "c=1 d=1"), SyncMode::MirrorLocalToRemote);
    QCOMPARE(plan.count(Kind::Upload), 2);
    QCOMPARE(plan.bytes(Kind::Upload), qint64(8));
    // Deletes are counted without bytes, and kinds with no action get no line.
    QCOMPARE(planSummaryLines(plan), QStringList({"Upload: 2 (8 B)", "Delete on the server: 1"}));
}

void SyncPlanTest::pairIsRememberedPerAccountAndFolders()
{
    SyncPairStore store;
    const QString account = SyncPairStore::accountFor("me", "example.org", 2222);
    QCOMPARE(account, QStringLiteral("me@example.org:2222"));
    QVERIFY(!store.find(account, "/l", "/r"));
    SyncPairStore::Pair pair{account, "/l", "/r", SyncMode::BothWays, {}};
    // Four different numbers, so that fields stored in the wrong order would show up in the check
    // of remoteModified.
    pair.state.insert("a", {1, 2, 3, 4});
    QString error;
    QVERIFY2(store.save(pair, &error), qPrintable(error));
    // A new store object, so the pair has to come from what save() stored and not from the members
    // of the first one.
    const auto found = SyncPairStore().find(account, "/l", "/r");
    QVERIFY(found);
    QCOMPARE(found->mode, SyncMode::BothWays);
    QCOMPARE(found->state.value("a").remoteModified, qint64(4));
    // Another remote folder or another account must find nothing, although the rest matches.
    QVERIFY(!store.find(account, "/l", "/other"));
    QVERIFY(!store.find("you@example.org:2222", "/l", "/r"));
    // Looks up by account alone and gives back the folders, which the caller need not know.
    const auto last = store.last(account);
    QVERIFY(last);
    QCOMPARE(last->remoteRoot, QStringLiteral("/r"));
}

QTEST_GUILESS_MAIN(SyncPlanTest)
#include "tst_syncplan.moc"

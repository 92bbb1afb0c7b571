/*
 * Drives EditRecord, the state machine behind one edited file, without a network or a real file.
 * The tests hand it events (a save's digest, the server's facts, an answer, a finished or failed
 * upload, a lost connection) and compare the Next step it returns and the Phase it is in. The
 * usual path is saved, remoteChecked, uploaded, and the version given to uploaded becomes the one
 * later checks compare with. recordIn replays these events to reach a named state, from which the
 * stop tests continue.
 */
#include <QtTest>

#include "editing/editrecord.h"

using namespace tarnwick;

// Lets a RemoteVersion be a column of a test table and be read back with QFETCH; without it
// addColumn does not compile.
Q_DECLARE_METATYPE(tarnwick::RemoteVersion)

namespace {

// Digests are compared as plain bytes here, so readable words do in place of real hashes.
const QByteArray kOpened = "digest-opened";
// The fields are size, modification time in seconds and digest. The three versions differ from
// each other in every field, so any mix-up between them shows as a conflict.
const RemoteVersion kServerOpened{120, 1700000000, "remote-digest"};
const RemoteVersion kServerAfterUpload{130, 1700000100, "remote-after"};
const RemoteVersion kServerTheirs{99, 1700000050, "theirs"};
// A fixed time, so that lastUploaded can be compared exactly with what was passed in.
const QDateTime kAt = QDateTime(QDate(2026, 5, 4), QTime(12, 3));

} // namespace

// An edit's decisions: when a save is checked and uploaded, when the person is asked, what waits
// for a sign-in, when the copy may go.
class EditRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void remoteVersionsMatchOnlyWhenAllKnownFactsDo_data();
    void remoteVersionsMatchOnlyWhenAllKnownFactsDo();
    void mySaveBesideKeepsTheSuffix_data();
    void mySaveBesideKeepsTheSuffix();
    void aSaveIsCheckedThenUploaded();
    void anUnchangedSaveSendsNothing();
    void eachConflictAnswerDoesWhatItSays_data();
    void eachConflictAnswerDoesWhatItSays();
    void aSaveDuringAnUploadFollowsIt();
    void savesWhileSignedOutWaitForTheNextSignIn();
    void aFailedUploadIsRetried();
    void stopRemovesTheCopyOnlyOnceTheLastSaveIsUploaded();
    void stopFinishesWhatRunsBeforeTheCopyGoes_data();
    void stopFinishesWhatRunsBeforeTheCopyGoes();
    void keepEditingWithdrawsAStop();

private:
    // A record of a save "last" in the state a row names.
    static EditRecord recordIn(const QString &state);
};

// Each row is compared with kServerOpened (size 120, time 1700000000, "remote-digest"), so a row
// changes one fact at a time, apart from the row of a file that is gone.
void EditRecordTest::remoteVersionsMatchOnlyWhenAllKnownFactsDo_data()
{
    QTest::addColumn<RemoteVersion>("now");
    QTest::addColumn<bool>("same");
    QTest::newRow("all equal") << kServerOpened << true;
    // An empty digest counts as not known: size and date are equal, so the version still matches.
    // This is the case of a server that cannot compute one.
    QTest::newRow("no digest now") << RemoteVersion{120, 1700000000, {}} << true;
    QTest::newRow("other size") << RemoteVersion{121, 1700000000, "remote-digest"} << false;
    QTest::newRow("other date") << RemoteVersion{120, 1700000001, "remote-digest"} << false;
    // A known digest outweighs equal size and date.
    QTest::newRow("same size and date, other digest") << RemoteVersion{120, 1700000000, "changed"} << false;
    // A default RemoteVersion must not match a known one, otherwise a deleted file would pass the
    // check as unchanged.
    QTest::newRow("file gone (unknown facts)") << RemoteVersion{} << false;
}

void EditRecordTest::remoteVersionsMatchOnlyWhenAllKnownFactsDo()
{
    QFETCH(RemoteVersion, now);
    QFETCH(bool, same);
    QCOMPARE(isSameRemoteVersion(kServerOpened, now), same);
}

void EditRecordTest::mySaveBesideKeepsTheSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("beside");
    QTest::newRow("suffix") << "report.txt" << "report (my edit).txt";
    // Only the last suffix is split off, so the addition lands between ".tar" and ".gz".
    QTest::newRow("two suffixes") << "backup.tar.gz" << "backup.tar (my edit).gz";
    QTest::newRow("no suffix") << "Makefile" << "Makefile (my edit)";
    // The leading dot of a hidden file does not begin a suffix; otherwise the result would be "
    // (my edit).bashrc".
    QTest::newRow("hidden file") << ".bashrc" << ".bashrc (my edit)";
}

void EditRecordTest::mySaveBesideKeepsTheSuffix()
{
    QFETCH(QString, name);
    QFETCH(QString, beside);
    QCOMPARE(myEditName(name), beside);
}

void EditRecordTest::aSaveIsCheckedThenUploaded()
{
    EditRecord record(kServerOpened, kOpened);
    // A save is never uploaded straight away: the first step is to look at the server's file, and
    // the save counts as unsent from here until its upload is reported.
    QCOMPARE(record.saved("one"), EditRecord::Next::CheckRemote);
    QVERIFY(record.hasUnsentSave());
    QCOMPARE(record.remoteChecked(kServerOpened), EditRecord::Next::Upload);
    QCOMPARE(record.phase(), EditRecord::Phase::Uploading);
    // The digest reported as uploaded equals the one saved last, so nothing is left to do and the
    // record returns to Editing.
    QCOMPARE(record.uploaded("one", kServerAfterUpload, kAt), EditRecord::Next::Nothing);
    QCOMPARE(record.phase(), EditRecord::Phase::Editing);
    QCOMPARE(record.lastUploaded(), kAt);
    QVERIFY(!record.hasUnsentSave());
    // The next check compares with what the upload left, not with what was opened.
    QCOMPARE(record.saved("two"), EditRecord::Next::CheckRemote);
    QCOMPARE(record.remoteChecked(kServerAfterUpload), EditRecord::Next::Upload);
}

void EditRecordTest::anUnchangedSaveSendsNothing()
{
    EditRecord record(kServerOpened, kOpened);
    // The digest is the one the record was opened with, so the save is recognised by content and
    // no check of the server is started.
    QCOMPARE(record.saved(kOpened), EditRecord::Next::Nothing);
    QCOMPARE(record.phase(), EditRecord::Phase::Editing);
    QVERIFY(!record.hasUnsentSave());
}

void EditRecordTest::eachConflictAnswerDoesWhatItSays_data()
{
    QTest::addColumn<EditConflictAnswer>("answer");
    QTest::addColumn<EditRecord::Next>("next");
    QTest::addColumn<EditRecord::Phase>("phase");
    QTest::newRow("overwrite") << EditConflictAnswer::Overwrite << EditRecord::Next::Upload << EditRecord::Phase::Uploading;
    // Saving beside has its own Next value, since the caller must choose another target, but the
    // record waits for it in the same Uploading phase.
    QTest::newRow("save beside") << EditConflictAnswer::SaveBeside << EditRecord::Next::UploadBeside
                                 << EditRecord::Phase::Uploading;
    QTest::newRow("keep editing") << EditConflictAnswer::KeepEditing << EditRecord::Next::Nothing
                                  << EditRecord::Phase::Editing;
}

void EditRecordTest::eachConflictAnswerDoesWhatItSays()
{
    QFETCH(EditConflictAnswer, answer);
    QFETCH(EditRecord::Next, next);
    QFETCH(EditRecord::Phase, phase);
    EditRecord record(kServerOpened, kOpened);
    QCOMPARE(record.saved("mine"), EditRecord::Next::CheckRemote);
    // Size, date and digest all differ from kServerOpened, so the record asks instead of
    // uploading.
    QCOMPARE(record.remoteChecked(RemoteVersion{99, 1700000050, "theirs"}), EditRecord::Next::Ask);
    QCOMPARE(record.phase(), EditRecord::Phase::Asking);
    QCOMPARE(record.answered(answer), next);
    QCOMPARE(record.phase(), phase);
    // Keep Editing sends nothing but does not forget the save. The next save starts with a check
    // again, so the earlier answer is not taken as a permission to overwrite.
    if (answer == EditConflictAnswer::KeepEditing) {
        QVERIFY(record.hasUnsentSave());
        QCOMPARE(record.saved("mine, later"), EditRecord::Next::CheckRemote);  // asked again
    }
}

void EditRecordTest::aSaveDuringAnUploadFollowsIt()
{
    EditRecord record(kServerOpened, kOpened);
    record.saved("one");
    record.remoteChecked(kServerOpened);
    // While "one" is on its way the new save is just remembered; starting a second upload here
    // would have two running for the same file.
    QCOMPARE(record.saved("two"), EditRecord::Next::Nothing);
    // "one" has arrived but "two" is the latest digest, so the record goes on with a new check by
    // itself. The caller has to act on this return value, or "two" would stay behind.
    QCOMPARE(record.uploaded("one", kServerAfterUpload, kAt), EditRecord::Next::CheckRemote);
    QCOMPARE(record.pendingDigest(), QByteArray("two"));
    // The server now holds this edit's own upload. It passes because the record took over
    // kServerAfterUpload; compared with kServerOpened (130 bytes against 120) it would look like
    // someone else's change.
    QCOMPARE(record.remoteChecked(kServerAfterUpload), EditRecord::Next::Upload);
    QCOMPARE(record.uploaded("two", kServerAfterUpload, kAt), EditRecord::Next::Nothing);
    QVERIFY(!record.hasUnsentSave());
}

void EditRecordTest::savesWhileSignedOutWaitForTheNextSignIn()
{
    EditRecord record(kServerOpened, kOpened);
    record.saved("one");
    // The connection goes while "one" is being checked. The save is kept and the record waits, so
    // the missing answer is not treated as a conflict.
    QCOMPARE(record.connectionLost(), EditRecord::Next::Nothing);
    QCOMPARE(record.phase(), EditRecord::Phase::WaitingForSignIn);
    QCOMPARE(record.saved("two"), EditRecord::Next::Nothing);
    QVERIFY(record.hasUnsentSave());
    // Signing in leads to one check for the latest save: "two" has replaced "one", which is never
    // sent.
    QCOMPARE(record.signedIn(), EditRecord::Next::CheckRemote);
    QCOMPARE(record.pendingDigest(), QByteArray("two"));

    // The other order: the connection is lost while nothing is unsent, and the save comes
    // afterwards. It has to wait too, though no check or upload was interrupted.
    EditRecord idle(kServerOpened, kOpened);
    idle.connectionLost();
    QCOMPARE(idle.saved("offline save"), EditRecord::Next::Nothing);
    QCOMPARE(idle.phase(), EditRecord::Phase::WaitingForSignIn);
    QCOMPARE(idle.signedIn(), EditRecord::Next::CheckRemote);
}

void EditRecordTest::aFailedUploadIsRetried()
{
    EditRecord record(kServerOpened, kOpened);
    record.saved("one");
    record.remoteChecked(kServerOpened);
    // A failure does not start another attempt by itself; the reason is kept for display until the
    // person retries.
    QCOMPARE(record.uploadFailed("Permission denied"), EditRecord::Next::Nothing);
    QCOMPARE(record.phase(), EditRecord::Phase::UploadFailed);
    QCOMPARE(record.failure(), QStringLiteral("Permission denied"));
    // Retry goes back to the check and not straight to the upload, since the server's file may
    // have changed since the failure.
    QCOMPARE(record.retry(), EditRecord::Next::CheckRemote);
    QCOMPARE(record.remoteChecked(kServerOpened), EditRecord::Next::Upload);
    record.uploaded("one", kServerAfterUpload, kAt);
    // A successful upload clears the old reason, or it would go on being shown for a save that has
    // arrived.
    QVERIFY(record.failure().isEmpty());
}

void EditRecordTest::stopRemovesTheCopyOnlyOnceTheLastSaveIsUploaded()
{
    EditRecord quiet(kServerOpened, kOpened);
    // Nothing is unsent, so stop itself returns RemoveCopy and no later event is needed.
    QCOMPARE(quiet.stop(), EditRecord::Next::RemoveCopy);

    EditRecord busy(kServerOpened, kOpened);
    busy.saved("last");
    // With a save being checked, stop is just noted. RemoveCopy comes later, as the result of
    // uploaded, so a caller must look at that return value as well.
    QCOMPARE(busy.stop(), EditRecord::Next::Nothing);
    busy.remoteChecked(kServerOpened);
    QCOMPARE(busy.uploaded("last", kServerAfterUpload, kAt), EditRecord::Next::RemoveCopy);
}

// Replays events up to the named state and returns early for the states reached on the way. "an
// upload failed", for example, runs saved, remoteChecked with kServerOpened, then uploadFailed.
// The names must be spelled as in the rows of stopFinishesWhatRunsBeforeTheCopyGoes_data: an
// unknown name matches no branch and ends in Asking, like "asked about their change".
EditRecord EditRecordTest::recordIn(const QString &state)
{
    EditRecord record(kServerOpened, kOpened);
    if (state == "nothing saved")
        return record;
    record.saved("last");
    if (state == "waiting for a sign-in")
        record.connectionLost();
    if (state == "a save being checked" || state == "waiting for a sign-in")
        return record;
    // The server's version picks the branch: kServerOpened leads to Uploading, kServerTheirs to
    // Asking.
    record.remoteChecked(state == "uploading" || state == "an upload failed" ? kServerOpened : kServerTheirs);
    if (state == "an upload failed")
        record.uploadFailed("Permission denied");
    // Leaves the record in Editing with "last" still unsent, which differs from "nothing saved"
    // although the phase is the same.
    if (state == "a save kept back by Keep Editing")
        record.answered(EditConflictAnswer::KeepEditing);
    return record;
}

void EditRecordTest::stopFinishesWhatRunsBeforeTheCopyGoes_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<RemoteVersion>("server");  // what every check finds
    QTest::addColumn<EditRecord::Next>("atStop");
    QTest::addColumn<EditRecord::Phase>("phaseAtStop");
    // Editing with nothing unsent is the one state here in which the copy may go at once.
    QTest::newRow("nothing saved") << "nothing saved" << kServerOpened << EditRecord::Next::RemoveCopy
                                   << EditRecord::Phase::Editing;
    QTest::newRow("a save being checked") << "a save being checked" << kServerOpened << EditRecord::Next::Nothing
                                          << EditRecord::Phase::Checking;
    QTest::newRow("uploading") << "uploading" << kServerOpened << EditRecord::Next::Nothing
                               << EditRecord::Phase::Uploading;
    QTest::newRow("asked about their change") << "asked about their change" << kServerTheirs
                                              << EditRecord::Next::Nothing << EditRecord::Phase::Asking;
    // Checked again, so the person is asked again.
    QTest::newRow("a save kept back by Keep Editing") << "a save kept back by Keep Editing" << kServerTheirs
                                                      << EditRecord::Next::CheckRemote << EditRecord::Phase::Checking;
    // The copy stays, saying why, until Retry gets it up.
    QTest::newRow("an upload failed") << "an upload failed" << kServerOpened << EditRecord::Next::Nothing
                                      << EditRecord::Phase::UploadFailed;
    QTest::newRow("waiting for a sign-in") << "waiting for a sign-in" << kServerOpened << EditRecord::Next::Nothing
                                           << EditRecord::Phase::WaitingForSignIn;
}

// Stop in every phase: the copy goes only once the last save is uploaded, with the person's
// Overwrite where the server's file changed, Retry after a failure, a sign-in after a loss.
void EditRecordTest::stopFinishesWhatRunsBeforeTheCopyGoes()
{
    QFETCH(QString, state);
    QFETCH(RemoteVersion, server);
    QFETCH(EditRecord::Next, atStop);
    QFETCH(EditRecord::Phase, phaseAtStop);
    EditRecord record = recordIn(state);
    EditRecord::Next next = record.stop();
    QCOMPARE(next, atStop);
    QCOMPARE(record.phase(), phaseAtStop);
    QVERIFY(record.stopping());

    // Plays the caller's part: each turn feeds the event the current phase waits for. The longest
    // ways take three turns, for example a save kept back: Checking, Asking, Uploading. The limit
    // of ten ends the loop should the phases go round in a circle. For "nothing saved" the body
    // does not run, as stop has already returned RemoveCopy.
    for (int step = 0; step < 10 && next != EditRecord::Next::RemoveCopy; ++step) {
        switch (record.phase()) {
        case EditRecord::Phase::Checking:
            next = record.remoteChecked(server);
            break;
        case EditRecord::Phase::Asking:
            next = record.answered(EditConflictAnswer::Overwrite);
            break;
        case EditRecord::Phase::Uploading:
            // Reports the pending digest itself as uploaded, so no newer save is left and a
            // stopped record can finish.
            next = record.uploaded(record.pendingDigest(), kServerAfterUpload, kAt);
            break;
        case EditRecord::Phase::UploadFailed:
            next = record.retry();
            break;
        case EditRecord::Phase::WaitingForSignIn:
            next = record.signedIn();
            break;
        // Once stopped, a record may come back to Editing only together with RemoveCopy, which
        // ends the loop. Getting here means that no event is awaited and the copy would stay for
        // good.
        case EditRecord::Phase::Editing:
            QFAIL("stopped with nothing running, and the copy kept");
        }
    }
    QCOMPARE(next, EditRecord::Next::RemoveCopy);
    QVERIFY(!record.hasUnsentSave());
    // The record must end on the digest of "last". Where nothing was saved, it still holds the
    // digest it was opened with.
    QCOMPARE(record.uploadedDigest(), state == "nothing saved" ? kOpened : QByteArray("last"));
}

// Asked on the way to a stop, the person keeps editing: the copy stays and is edited on.
void EditRecordTest::keepEditingWithdrawsAStop()
{
    EditRecord record = recordIn("asked about their change");
    QCOMPARE(record.stop(), EditRecord::Next::Nothing);
    // The same answer that normally just postpones a save also cancels the stop here: stopping
    // turns false while the save stays unsent.
    QCOMPARE(record.answered(EditConflictAnswer::KeepEditing), EditRecord::Next::Nothing);
    QVERIFY(!record.stopping());
    QVERIFY(record.hasUnsentSave());
    QCOMPARE(record.saved("later"), EditRecord::Next::CheckRemote);
    // Keep Editing did not accept the colleague's version as the new base, so the same server
    // facts raise the question again.
    QCOMPARE(record.remoteChecked(kServerTheirs), EditRecord::Next::Ask);
    QCOMPARE(record.answered(EditConflictAnswer::Overwrite), EditRecord::Next::Upload);
    // Nothing and not RemoveCopy: this is where a stop that was not really withdrawn would delete
    // the copy under the person's editor.
    QCOMPARE(record.uploaded("later", kServerAfterUpload, kAt), EditRecord::Next::Nothing);
}

// No window is needed; the record is plain logic and no event loop is run by the tests.
QTEST_GUILESS_MAIN(EditRecordTest)
#include "tst_editrecord.moc"

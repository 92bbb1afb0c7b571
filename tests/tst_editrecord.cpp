#include <QtTest>

#include "editing/editrecord.h"

using namespace tarnwick;

Q_DECLARE_METATYPE(tarnwick::RemoteVersion)

namespace {

const QByteArray kOpened = "digest-opened";
const RemoteVersion kServerOpened{120, 1700000000, "remote-digest"};
const RemoteVersion kServerAfterUpload{130, 1700000100, "remote-after"};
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
};

void EditRecordTest::remoteVersionsMatchOnlyWhenAllKnownFactsDo_data()
{
    QTest::addColumn<RemoteVersion>("now");
    QTest::addColumn<bool>("same");
    QTest::newRow("all equal") << kServerOpened << true;
    QTest::newRow("no digest now") << RemoteVersion{120, 1700000000, {}} << true;
    QTest::newRow("other size") << RemoteVersion{121, 1700000000, "remote-digest"} << false;
    QTest::newRow("other date") << RemoteVersion{120, 1700000001, "remote-digest"} << false;
    QTest::newRow("same size and date, other digest") << RemoteVersion{120, 1700000000, "changed"} << false;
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
    QTest::newRow("two suffixes") << "backup.tar.gz" << "backup.tar (my edit).gz";
    QTest::newRow("no suffix") << "Makefile" << "Makefile (my edit)";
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
    QCOMPARE(record.saved("one"), EditRecord::Next::CheckRemote);
    QVERIFY(record.hasUnsentSave());
    QCOMPARE(record.remoteChecked(kServerOpened), EditRecord::Next::Upload);
    QCOMPARE(record.phase(), EditRecord::Phase::Uploading);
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
    QCOMPARE(record.remoteChecked(RemoteVersion{99, 1700000050, "theirs"}), EditRecord::Next::Ask);
    QCOMPARE(record.phase(), EditRecord::Phase::Asking);
    QCOMPARE(record.answered(answer), next);
    QCOMPARE(record.phase(), phase);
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
    QCOMPARE(record.saved("two"), EditRecord::Next::Nothing);
    QCOMPARE(record.uploaded("one", kServerAfterUpload, kAt), EditRecord::Next::CheckRemote);
    QCOMPARE(record.pendingDigest(), QByteArray("two"));
    QCOMPARE(record.remoteChecked(kServerAfterUpload), EditRecord::Next::Upload);
    QCOMPARE(record.uploaded("two", kServerAfterUpload, kAt), EditRecord::Next::Nothing);
    QVERIFY(!record.hasUnsentSave());
}

void EditRecordTest::savesWhileSignedOutWaitForTheNextSignIn()
{
    EditRecord record(kServerOpened, kOpened);
    record.saved("one");
    QCOMPARE(record.connectionLost(), EditRecord::Next::Nothing);
    QCOMPARE(record.phase(), EditRecord::Phase::WaitingForSignIn);
    QCOMPARE(record.saved("two"), EditRecord::Next::Nothing);
    QVERIFY(record.hasUnsentSave());
    QCOMPARE(record.signedIn(), EditRecord::Next::CheckRemote);
    QCOMPARE(record.pendingDigest(), QByteArray("two"));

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
    QCOMPARE(record.uploadFailed("Permission denied"), EditRecord::Next::Nothing);
    QCOMPARE(record.phase(), EditRecord::Phase::UploadFailed);
    QCOMPARE(record.failure(), QStringLiteral("Permission denied"));
    QCOMPARE(record.retry(), EditRecord::Next::CheckRemote);
    QCOMPARE(record.remoteChecked(kServerOpened), EditRecord::Next::Upload);
    record.uploaded("one", kServerAfterUpload, kAt);
    QVERIFY(record.failure().isEmpty());
}

void EditRecordTest::stopRemovesTheCopyOnlyOnceTheLastSaveIsUploaded()
{
    EditRecord quiet(kServerOpened, kOpened);
    QCOMPARE(quiet.stop(), EditRecord::Next::RemoveCopy);

    EditRecord busy(kServerOpened, kOpened);
    busy.saved("last");
    QCOMPARE(busy.stop(), EditRecord::Next::Nothing);
    busy.remoteChecked(kServerOpened);
    QCOMPARE(busy.uploaded("last", kServerAfterUpload, kAt), EditRecord::Next::RemoveCopy);
}

QTEST_GUILESS_MAIN(EditRecordTest)
#include "tst_editrecord.moc"

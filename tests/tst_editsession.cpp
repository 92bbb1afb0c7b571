/*
 * Runs whole edits against a real sshd: a helper program saves the local copy, EditSession notices
 * it, asks for the server's facts, uploads through the shared TransferQueue and reports back by
 * signals. The server's files lie on this machine, so the tests read and change them directly to
 * check a result or to play a colleague. initTestCase starts the server and signs in, init empties
 * the remote folder before each row, and openEdit gives a test its watched edit. The facts travel
 * over a connection of their own, m_checker, and are passed to the session by connections the
 * tests make.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QCryptographicHash>

#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "editing/editfolder.h"
#include "editing/editsession.h"
#include "queue/transferqueue.h"
#include "window/remotefilefacts.h"

#include "fakeeditor.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testlogin.h"

#include <memory>
#include <optional>

#include <sys/stat.h>

using namespace tarnwick;

// Needed to use the answers as a column in the table of conflict rows.
Q_DECLARE_METATYPE(tarnwick::EditConflictAnswer)

namespace {

// A file that cannot be opened reads as empty, the same as an empty file. Where the difference
// matters, the tests ask QFileInfo::exists as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes into the existing file after truncating it, so owner and permissions stay as they are; a
// short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Sets a file's modification time, as a save that puts the old date back does.
bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// Saves as another process would, with the file's path as the last argument. waitForFinished
// blocks without running the test's event loop, so a change notice for the session is handled only
// once the test waits with qWaitFor, qWait or a spy. Returns false on a timeout, a crash or an
// exit code other than 0.
bool runEditor(const QString &mode, const QString &content, const QString &filePath)
{
    const QStringList command = fakeEditorCommand(mode, content);
    QProcess editor;
    editor.start(command.first(), command.mid(1) + QStringList{filePath});
    return editor.waitForFinished(60000) && editor.exitStatus() == QProcess::NormalExit && editor.exitCode() == 0;
}

} // namespace

// A remote file edited in place against the real sshd: saves go up through the queue once each,
// nothing goes up for unchanged saves or side files, and a file changed on the server is asked about.
class EditSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void eachSaveArrivesOnce_data();
    void eachSaveArrivesOnce();
    void aBurstOfSavesIsAtMostTwoUploads();
    void aFileChangedOnTheServerIsAskedAbout_data();
    void aFileChangedOnTheServerIsAskedAbout();
    void stopRemovesTheCopyOnceItsLastSaveIsUp();
    void aChangeKeepingSizeAndDateIsSeenByTheDigestAlone_data();
    void aChangeKeepingSizeAndDateIsSeenByTheDigestAlone();
    void aSaveWhileTheConnectionIsLostIsUploadedAfterSignIn();
    void afterSaveBesideTheEditSavesBeside_data();
    void afterSaveBesideTheEditSavesBeside();
    void stopRightAfterASaveUploadsItBeforeTheCopyGoes_data();
    void stopRightAfterASaveUploadsItBeforeTheCopyGoes();

private:
    // An edit of `name` (made on the server with `content`), opened and watched.
    std::unique_ptr<EditSession> openEdit(const QString &name, const QByteArray &content,
                                          int debounceMs = EditWatch::kDefaultDebounceMs);
    bool signInChecker();
    // A path on the server that is valid locally too, as the sshd runs on this machine.
    QString remoteFolder() const { return m_sshd.home() + "/edits"; }

    // Members are destroyed in reverse order, so the facts go before the connection they were
    // built on, and the server and the environment outlive everything that uses them. Keep this
    // order when adding members.
    TestEnvironment m_env;
    SshdFixture m_sshd;
    std::unique_ptr<TransferQueue> m_queue;
    std::unique_ptr<RemoteConnection> m_checker;
    std::unique_ptr<RemoteFileFacts> m_facts;
};

void EditSessionTest::initTestCase()
{
    // The server has to run first, since its port and host key go into the known hosts file.
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(QDir().mkpath(QFileInfo(m_env.knownHostsPath()).path()));
    QVERIFY(writeFile(m_env.knownHostsPath(), QStringLiteral("[%1]:%2 ").arg(m_sshd.host()).arg(m_sshd.port()).toUtf8()
                                                  + m_sshd.hostPublicKeyLine() + '\n'));
    ConnectRequest login = passwordLoginTo(m_sshd, m_env.knownHostsPath());
    m_queue = std::make_unique<TransferQueue>();
    m_queue->setTimeouts(5000, 30000);
    m_queue->setReconnectPause(100);
    // The queue gets the login itself, apart from the checker's connection, so uploads do not run
    // over m_checker.
    m_queue->setLogin(login);
    QVERIFY(signInChecker());
}

// The connection the server's facts are read on (signed in again after a lost one), as the
// window's edits have one.
bool EditSessionTest::signInChecker()
{
    ConnectRequest login = passwordLoginTo(m_sshd, m_env.knownHostsPath());
    // Goes before the connection is replaced, because it was built on the old one. Destroying it
    // also removes the signal connections made to it, so an edit that is still open must be
    // connected to the new object.
    m_facts.reset();
    m_checker = std::make_unique<RemoteConnection>();
    m_checker->setTimeouts(5000, 30000);
    // Set up before connecting, so the signal cannot be missed.
    QSignalSpy connected(m_checker->worker(), &SshWorker::connected);
    m_checker->connectToServer(login);
    // After a failure m_facts stays null, so callers must check the result before they connect an
    // edit to it.
    if (!connected.wait(20000))
        return false;
    m_facts = std::make_unique<RemoteFileFacts>(*m_checker);
    return true;
}

void EditSessionTest::aSaveWhileTheConnectionIsLostIsUploadedAfterSignIn()
{
    std::unique_ptr<EditSession> edit = openEdit("draft.txt", "opened\n");
    QVERIFY(edit);
    QVERIFY(runEditor("inplace", "before the break", edit->localPath()));
    // The file's content alone is not enough: the bytes can be on the server before the session
    // has recorded the upload. Waiting for Editing as well makes sure that the break below does
    // not hit an upload still being finished.
    QVERIFY(QTest::qWaitFor([&] { return readFile(edit->remotePath()) == "before the break"
                                         && edit->record().phase() == EditRecord::Phase::Editing; }, 30000));

    // A count of 0 would mean that nothing was cut and the test would prove nothing.
    QVERIFY(m_sshd.dropConnections() > 0);
    QVERIFY(runEditor("replace", "while away", edit->localPath()));
    QVERIFY(QTest::qWaitFor([&] { return edit->record().phase() == EditRecord::Phase::WaitingForSignIn; }, 30000));
    // The save made during the break must not have touched the server's file, and the record must
    // still know it as unsent.
    QCOMPARE(readFile(edit->remotePath()), QByteArray("before the break"));
    QVERIFY(edit->record().hasUnsentSave());

    // Signed in again: the facts come over the new connection, the save goes up after its check.
    QVERIFY(signInChecker());
    connect(edit.get(), &EditSession::remoteFactsWanted, m_facts.get(), &RemoteFileFacts::read);
    connect(m_facts.get(), &RemoteFileFacts::factsRead, edit.get(),
            [e = edit.get()](const QString &, const RemoteVersion &facts, bool lost) { e->takeRemoteFacts(facts, lost); });
    // Called after the two connections are made: signing in starts a check, and a request for
    // facts sent earlier would have no receiver.
    edit->signedIn();
    QVERIFY(QTest::qWaitFor([&] { return readFile(edit->remotePath()) == "while away"
                                         && edit->record().phase() == EditRecord::Phase::Editing; }, 60000));
    QVERIFY(!edit->record().hasUnsentSave());
}

// Qt Test calls this before every row. The folder's mode is put back first, because a row that
// refuses uploads sets it to 0555 and may fail before it restores it; files in such a folder could
// not be removed. On the first run there is no folder yet, and the failed chmod and removal are
// ignored.
void EditSessionTest::init()
{
    ::chmod(QFile::encodeName(remoteFolder()).constData(), 0755);
    QDir(remoteFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(remoteFolder()));
    m_sshd.giveToUser(remoteFolder());
}

// Puts the file on the server, makes the place for the local copy and returns once the copy is
// open with the same content. The facts are connected before open, so that a request for them
// finds a receiver. Any failure gives nullptr, which callers check first. The session refers to
// m_queue and so must not outlive it.
std::unique_ptr<EditSession> EditSessionTest::openEdit(const QString &name, const QByteArray &content, int debounceMs)
{
    const QString remotePath = remoteFolder() + '/' + name;
    if (!writeFile(remotePath, content))
        return nullptr;
    m_sshd.giveToUser(remotePath);
    const EditCopyPlace place = makeEditCopyPlace("tarnwick-test@127.0.0.1", remotePath.toUtf8());
    if (!place.ok())
        return nullptr;
    auto session = std::make_unique<EditSession>(*m_queue, remotePath, place);
    connect(session.get(), &EditSession::remoteFactsWanted, m_facts.get(), &RemoteFileFacts::read);
    connect(m_facts.get(), &RemoteFileFacts::factsRead, session.get(),
            [edit = session.get()](const QString &path, const RemoteVersion &facts, bool lost) {
                // m_facts announces answers for any path, so the session takes just its own. The
                // target path is asked at the time of the answer, as it moves to the file beside
                // once the person has chosen Save Beside.
                if (path == edit->targetPath())
                    edit->takeRemoteFacts(facts, lost);
            });
    QSignalSpy opened(session.get(), &EditSession::opened);
    session->open(debounceMs);
    // The content is compared too, since a signal alone would not show that the copy is complete.
    if (!opened.wait(30000) || readFile(place.filePath) != content)
        return nullptr;
    return session;
}

void EditSessionTest::eachSaveArrivesOnce_data()
{
    // The rows are ways in which editors save. Replacing the file by a renamed one matters most:
    // the name then stands for a new file, and a watch tied to the old one would miss later saves.
    QTest::addColumn<QString>("mode");
    QTest::newRow("in place") << "inplace";
    QTest::newRow("new file renamed over") << "replace";
    QTest::newRow("truncated and written") << "truncate";
}

void EditSessionTest::eachSaveArrivesOnce()
{
    QFETCH(QString, mode);
    std::unique_ptr<EditSession> edit = openEdit("notes.txt", "opened\n");
    QVERIFY(edit);
    QSignalSpy uploads(edit.get(), &EditSession::uploaded);
    const QString remotePath = edit->remotePath();

    for (const QString &content : {QStringLiteral("first save"), QStringLiteral("second save")}) {
        // Counted before the save, so the wait below ends with this save's upload and not with the
        // one of the round before.
        const qsizetype before = uploads.size();
        QVERIFY(runEditor(mode, content, edit->localPath()));
        QVERIFY(QTest::qWaitFor([&] { return uploads.size() > before && !edit->record().hasUnsentSave()
                                             && edit->record().phase() == EditRecord::Phase::Editing; }, 30000));
        QCOMPARE(readFile(remotePath), content.toUtf8());
    }
    // Unchanged content and side files send nothing; the save after them is the next upload.
    QVERIFY(runEditor("replace", "second save", edit->localPath()));
    QVERIFY(runEditor("sidefiles", "unused", edit->localPath()));
    QVERIFY(runEditor("inplace", "last save", edit->localPath()));
    QVERIFY(QTest::qWaitFor([&] { return readFile(remotePath) == "last save"
                                         && edit->record().phase() == EditRecord::Phase::Editing; }, 30000));
    // Three are first save, second save and last save. A fourth would mean that the unchanged save
    // or a side file went up.
    QCOMPARE(uploads.size(), 3);
    // Hidden names are listed too, so a temporary upload file left behind would be found.
    QCOMPARE(QDir(remoteFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"notes.txt"});
    QVERIFY(edit->record().lastUploaded().isValid());
}

void EditSessionTest::aBurstOfSavesIsAtMostTwoUploads()
{
    std::unique_ptr<EditSession> edit = openEdit("data.csv", "opened\n");
    QVERIFY(edit);
    QSignalSpy uploads(edit.get(), &EditSession::uploaded);
    QVERIFY(runEditor("burst", "the last of a hundred", edit->localPath()));
    // The last content has to arrive whatever was skipped on the way; merging saves must not lose
    // the final one.
    QVERIFY(QTest::qWaitFor([&] { return readFile(edit->remotePath()) == "the last of a hundred"
                                         && !edit->record().hasUnsentSave()
                                         && edit->record().phase() == EditRecord::Phase::Editing; }, 30000));
    // Two are allowed because a save landing during an upload is followed by one more, however
    // many saves came in meanwhile.
    QVERIFY2(uploads.size() <= 2, qPrintable(QString::number(uploads.size())));
}

void EditSessionTest::aFileChangedOnTheServerIsAskedAbout_data()
{
    QTest::addColumn<EditConflictAnswer>("answer");
    QTest::addColumn<QByteArray>("onServer");
    QTest::addColumn<QByteArray>("beside");  // "report (my edit).txt"; empty: not there
    QTest::addColumn<QByteArray>("theirs");   // their save; as long as "opened\n" keeps the date too
    QTest::newRow("overwrite") << EditConflictAnswer::Overwrite << QByteArray("mine") << QByteArray()
                               << QByteArray("theirs, longer");
    QTest::newRow("save beside") << EditConflictAnswer::SaveBeside << QByteArray("theirs, longer") << QByteArray("mine")
                                 << QByteArray("theirs, longer");
    QTest::newRow("keep editing") << EditConflictAnswer::KeepEditing << QByteArray("theirs, longer") << QByteArray()
                                  << QByteArray("theirs, longer");
    // "THEIRS\n" has 7 bytes like "opened\n", and the test then sets the old date back. Size and
    // date are equal, so the digest is what reveals the change.
    QTest::newRow("their save kept size and date, save beside")
        << EditConflictAnswer::SaveBeside << QByteArray("THEIRS\n") << QByteArray("mine") << QByteArray("THEIRS\n");
}

void EditSessionTest::aFileChangedOnTheServerIsAskedAbout()
{
    QFETCH(EditConflictAnswer, answer);
    QFETCH(QByteArray, onServer);
    QFETCH(QByteArray, beside);
    QFETCH(QByteArray, theirs);
    std::unique_ptr<EditSession> edit = openEdit("report.txt", "opened\n");
    QVERIFY(edit);
    QSignalSpy conflicts(edit.get(), &EditSession::conflict);
    QSignalSpy uploads(edit.get(), &EditSession::uploaded);

    // Read before the colleague's save, which gives the file a new date.
    const QDateTime openedDate = QFileInfo(edit->remotePath()).lastModified();
    QVERIFY(writeFile(edit->remotePath(), theirs));  // someone else's save
    // True for the row with 7 bytes; "theirs, longer" has 14 and keeps its new date.
    if (theirs.size() == qsizetype(strlen("opened\n")))
        QVERIFY(setModified(edit->remotePath(), openedDate));
    QVERIFY(runEditor("replace", "mine", edit->localPath()));
    QVERIFY(conflicts.wait(30000));
    // While the question is open the colleague's file must be untouched.
    QCOMPARE(readFile(edit->remotePath()), theirs);
    edit->answerConflict(answer);
    QVERIFY(QTest::qWaitFor([&] { return edit->record().phase() == EditRecord::Phase::Editing; }, 30000));

    // Overwrite puts "mine" here; with the other two answers the colleague's content stays.
    QCOMPARE(readFile(edit->remotePath()), onServer);
    const QString besidePath = remoteFolder() + "/report (my edit).txt";
    QCOMPARE(QFileInfo::exists(besidePath), !beside.isEmpty());
    if (!beside.isEmpty())
        QCOMPARE(readFile(besidePath), beside);
    // An upload beside counts like one to the opened file, so both of those answers give one
    // signal.
    QCOMPARE(uploads.size(), answer == EditConflictAnswer::KeepEditing ? 0 : 1);
    // The answer settles the matter: the upload that follows must not raise the same question
    // again.
    QCOMPARE(conflicts.size(), 1);
}

void EditSessionTest::stopRemovesTheCopyOnceItsLastSaveIsUp()
{
    std::unique_ptr<EditSession> edit = openEdit("todo.md", "opened\n");
    QVERIFY(edit);
    // Remembered now, because the folder is expected to be gone when it is looked at again.
    const QString folder = QFileInfo(edit->localPath()).path();
    QSignalSpy finished(edit.get(), &EditSession::finished);
    // Leaves files the session did not make next to the copy; the folder must go in spite of them.
    QVERIFY(runEditor("sidefiles", "unused", edit->localPath()));
    QVERIFY(runEditor("inplace", "the last words", edit->localPath()));
    // Waits until the record knows of the save, so this test covers stopping with a known unsent
    // save. stopRightAfterASaveUploadsItBeforeTheCopyGoes covers one the record has not heard of
    // yet.
    QVERIFY(QTest::qWaitFor([&] { return edit->record().hasUnsentSave(); }, 30000));
    edit->stop();
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, 30000));
    QCOMPARE(readFile(edit->remotePath()), QByteArray("the last words"));
    QVERIFY(!QFileInfo::exists(folder));
}

void EditSessionTest::afterSaveBesideTheEditSavesBeside_data()
{
    QTest::addColumn<QByteArray>("theirsBeside");  // someone's save of the file beside; empty: none
    QTest::newRow("the file beside as the upload left it") << QByteArray();
    QTest::newRow("the file beside changed too") << QByteArray("their edit of mine");
}

// A colleague's save came first and the person saved beside it: the edit's next saves go to
// "plan (my edit).txt", checked there; the colleague's plan.txt is never written again.
void EditSessionTest::afterSaveBesideTheEditSavesBeside()
{
    QFETCH(QByteArray, theirsBeside);
    std::unique_ptr<EditSession> edit = openEdit("plan.txt", "opened\n");
    QVERIFY(edit);
    const QString opened = edit->remotePath();
    const QString beside = remoteFolder() + "/plan (my edit).txt";
    QSignalSpy conflicts(edit.get(), &EditSession::conflict);
    QVERIFY(writeFile(opened, "the colleague's plan"));
    QVERIFY(runEditor("replace", "mine", edit->localPath()));
    QVERIFY(conflicts.wait(30000));
    edit->answerConflict(EditConflictAnswer::SaveBeside);
    QVERIFY(QTest::qWaitFor([&] { return readFile(beside) == "mine"
                                         && edit->record().phase() == EditRecord::Phase::Editing; }, 30000));
    // The target has moved to the file beside, while remotePath still names the file that was
    // opened. Code that writes or checks must use the target.
    QCOMPARE(edit->targetPath(), beside);
    QCOMPARE(edit->savedAsName(), QStringLiteral("plan (my edit).txt"));
    QCOMPARE(edit->remotePath(), opened);

    // The change is made after the edit's own upload there, so the next check compares it with
    // what that upload left.
    if (!theirsBeside.isEmpty())
        QVERIFY(writeFile(beside, theirsBeside));
    QVERIFY(runEditor("inplace", "mine, again", edit->localPath()));
    if (theirsBeside.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return readFile(beside) == "mine, again"
                                             && edit->record().phase() == EditRecord::Phase::Editing; }, 30000));
        // The one conflict is the first, about plan.txt. A second would mean that the edit took
        // its own file beside for a stranger's, or still checked the opened one.
        QCOMPARE(conflicts.size(), 1);
    } else {
        // The file beside is guarded like the opened one: a change there is asked about and not
        // overwritten.
        QVERIFY(conflicts.wait(30000));
        edit->answerConflict(EditConflictAnswer::KeepEditing);
        QCOMPARE(readFile(beside), theirsBeside);
        QVERIFY(edit->record().hasUnsentSave());
    }
    QCOMPARE(readFile(opened), QByteArray("the colleague's plan"));
    QStringList names = QDir(remoteFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Both saves went to one file beside; no second copy with a longer name was made. The list is
    // sorted by name, and a space comes before a dot.
    QCOMPARE(names, (QStringList{"plan (my edit).txt", "plan.txt"}));
}

void EditSessionTest::stopRightAfterASaveUploadsItBeforeTheCopyGoes_data()
{
    QTest::addColumn<bool>("delivered");  // the watch has had the change, its quiet time not over
    QTest::addColumn<bool>("refused");    // the server's folder refuses the upload
    QTest::newRow("quiet time not over") << true << false;
    QTest::newRow("change not delivered to the watch yet") << false << false;
    // Here the save is known to the watch, the upload is refused, and the edit has to stay alive
    // although it was stopped.
    QTest::newRow("the upload fails: the copy stays until Retry") << true << true;
}

// A save a moment before Stop: it is uploaded through the usual check, and the copy goes only
// once it is on the server; one that cannot go up keeps the copy, saying why.
void EditSessionTest::stopRightAfterASaveUploadsItBeforeTheCopyGoes()
{
    QFETCH(bool, delivered);
    QFETCH(bool, refused);
    // A quiet time no test outlasts: only Stop can take the save.
    std::unique_ptr<EditSession> edit = openEdit("todo.md", "opened\n", 3600 * 1000);
    QVERIFY(edit);
    const QString folder = QFileInfo(edit->localPath()).path();
    // Stays empty until finished is emitted, which tells "not finished yet" from "finished with an
    // empty file". The slot reads the server's file at that very moment, so it shows that the
    // upload came before the end of the edit.
    std::optional<QByteArray> onServerAtRemoval;
    connect(edit.get(), &EditSession::finished, this, [&] { onServerAtRemoval = readFile(edit->remotePath()); });
    // Done after openEdit, which has to create the remote file in this folder. Mode 0555 still
    // lets the folder be listed and its files be read, but no entry can be created or renamed in
    // it.
    if (refused)
        QVERIFY(::chmod(QFile::encodeName(remoteFolder()).constData(), 0555) == 0);

    QVERIFY(runEditor("inplace", "the last words", edit->localPath()));
    // Runs the event loop briefly, so the change reaches the watch; the quiet time of an hour is
    // far from over. Without this wait, stop is called before any notice could be handled.
    if (delivered)
        QTest::qWait(30);
    QVERIFY(!edit->record().hasUnsentSave());  // still settling
    edit->stop();
    if (refused) {
        QVERIFY(QTest::qWaitFor([&] { return edit->record().phase() == EditRecord::Phase::UploadFailed; }, 30000));
        QVERIFY(!edit->record().failure().isEmpty());
        QVERIFY(edit->record().hasUnsentSave());
        // The local copy is now the one place where the save exists, so it must still be complete.
        QCOMPARE(readFile(edit->localPath()), QByteArray("the last words"));
        QVERIFY(!onServerAtRemoval);
        // The folder has to accept files again before the retry. Stop is not called a second time:
        // the edit remembers it and finishes after this upload.
        QVERIFY(::chmod(QFile::encodeName(remoteFolder()).constData(), 0755) == 0);
        edit->retry();
    }
    QVERIFY(QTest::qWaitFor([&] { return onServerAtRemoval.has_value(); }, 30000));
    QCOMPARE(*onServerAtRemoval, QByteArray("the last words"));
    // The whole folder of the copy is removed, not just the file in it.
    QVERIFY(!QFileInfo::exists(folder));
}

// The server's facts of a file against servers that do and do not run sha256sum: where one
// runs, its digest tells a change that kept the size and the date; elsewhere those two decide.
void EditSessionTest::aChangeKeepingSizeAndDateIsSeenByTheDigestAlone_data()
{
    // digestRead says whether a digest is expected, and with it whether the later change can be
    // noticed at all.
    QTest::addColumn<bool>("withoutDigestTools");
    QTest::addColumn<QByteArray>("sha256sumScript");  // empty: the real one
    QTest::addColumn<bool>("digestRead");
    QTest::newRow("server runs sha256sum") << false << QByteArray() << true;
    QTest::newRow("server has no sha256sum") << true << QByteArray() << false;
    // The program exists but prints no digest and exits with 1. The facts must still come, with
    // size and date and an empty digest.
    QTest::newRow("sha256sum fails") << false << QByteArray("echo broken >&2\nexit 1\n") << false;
    // Exits with 0, so success alone must not make the output count: the text has to be a digest.
    QTest::newRow("sha256sum answers no digest") << false << QByteArray("echo not-a-digest\n") << false;
}

void EditSessionTest::aChangeKeepingSizeAndDateIsSeenByTheDigestAlone()
{
    QFETCH(bool, withoutDigestTools);
    QFETCH(QByteArray, sha256sumScript);
    QFETCH(bool, digestRead);
    // A server of its own, as each row needs other options at the start. It is declared before the
    // connection and the facts, so it is destroyed after them.
    SshdFixture server;
    SshdFixture::Options options;
    options.withoutDigestTools = withoutDigestTools;
    if (!sha256sumScript.isEmpty())
        options.programScripts.insert("sha256sum", sha256sumScript);
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    // Adds a line for the second server and keeps the first, which other tests still need. The old
    // content is read before writeFile truncates the file.
    QVERIFY(writeFile(m_env.knownHostsPath(), readFile(m_env.knownHostsPath())
                                                  + QStringLiteral("[%1]:%2 ").arg(server.host()).arg(server.port()).toUtf8()
                                                  + server.hostPublicKeyLine() + '\n'));
    ConnectRequest login = passwordLoginTo(server, m_env.knownHostsPath());
    RemoteConnection connection;
    QSignalSpy connected(connection.worker(), &SshWorker::connected);
    connection.connectToServer(login);
    QVERIFY(connected.wait(20000));
    RemoteFileFacts facts(connection);
    // Unknown facts also when no answer came or the connection was lost.
    const auto read = [&facts](const QString &path) {
        // Tells "no answer yet" from an answer with unknown facts.
        std::optional<RemoteVersion> answer;
        // Ends the connection when the lambda returns. Otherwise a later answer would be written
        // to a variable that no longer exists.
        QObject receiver;
        QObject::connect(&facts, &RemoteFileFacts::factsRead, &receiver,
                         [&answer](const QString &, const RemoteVersion &version, bool lost) {
                             answer = lost ? RemoteVersion{} : version;
                         });
        facts.read(path);
        if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 30000))
            return RemoteVersion{};
        return *answer;
    };

    const QString path = server.home() + "/same-size.txt";
    // Three days back, so a date that was not restored after writing could not pass for it by
    // chance.
    const QDateTime date = QDateTime::currentDateTime().addDays(-3);
    QVERIFY(writeFile(path, "their first words\n"));
    // Set after the write, which would replace it by the current time.
    QVERIFY(setModified(path, date));
    server.giveToUser(path);
    const RemoteVersion opened = read(path);
    // "their first words\n" is 18 bytes long, and so is "their other words\n" below.
    QCOMPARE(opened.size, qint64(18));
    QCOMPARE(opened.modified, date.toSecsSinceEpoch());
    // QCryptographicHash::hash gives the 32 raw bytes, so the facts must hold the digest in that
    // form and not as the hex text sha256sum prints.
    QCOMPARE(opened.digest, digestRead ? QCryptographicHash::hash("their first words\n", QCryptographicHash::Sha256)
                                       : QByteArray());

    QVERIFY(writeFile(path, "their other words\n"));
    QVERIFY(setModified(path, date));
    const RemoteVersion changed = read(path);
    QCOMPARE(changed.size, opened.size);
    QCOMPARE(changed.modified, opened.modified);
    // With a digest the two versions differ; without one, equal size and date make them count as
    // the same. An empty digest must therefore not be taken for a changed one.
    QCOMPARE(isSameRemoteVersion(opened, changed), !digestRead);
    // A missing file must never count as the opened version, with or without digests.
    QCOMPARE(isSameRemoteVersion(opened, read(path + ".gone")), false);
}

// Runs without a display but with an event loop, which the waits for signals need.
QTEST_GUILESS_MAIN(EditSessionTest)
#include "tst_editsession.moc"

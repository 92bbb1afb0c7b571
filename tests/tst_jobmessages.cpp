// The words of a job: its progress line, each kind of problem, and the summary box with its
// counts, its cut-off list of failures, cancelling and a lost connection; and those of a file
// that ended early, whole or in one of its ranges.

#include "texts/usermessages.h"

#include <QTest>

using namespace tarnwick;

// Registers the struct with Qt's meta-type system, so that addColumn, the rows and QFETCH can
// carry it through a data table. The macro has to stand outside any namespace, hence the fully
// qualified name.
Q_DECLARE_METATYPE(tarnwick::TransferJobProblem)

namespace {

// Leaves the remote error and the local error text at their defaults; rows whose text must give a
// reason set one of them afterwards.
TransferJobProblem problem(TransferJobProblem::Kind kind, const QString &path)
{
    TransferJobProblem problem;
    problem.kind = kind;
    problem.path = path;
    return problem;
}

// Only the status varies. A row can therefore build its expected text by passing the same status
// to remoteErrorText again, without repeating the wording here.
RemoteError remoteError(unsigned long status)
{
    RemoteError error;
    error.code = -31;
    error.message = QStringLiteral("SFTP protocol error");
    error.hasSftpStatus = true;
    error.sftpStatus = status;
    return error;
}

// Fills in a remote error and a local one whatever the failure is, so the text under test has to
// choose by the failure: RemoteWrite must show the remote reason, LocalWrite the local one. The
// path is stored in the problem and again in its outcome, which gives the "named once" check
// something to catch.
TransferJobProblem transferProblem(const QString &path, TransferOutcome::Failure failure)
{
    TransferJobProblem result = problem(TransferJobProblem::Kind::Transfer, path);
    result.outcome.failure = failure;
    result.outcome.path = path;
    result.outcome.remote = remoteError(3);
    result.outcome.localError = QStringLiteral("No space left on device");
    return result;
}

// The direction also picks the destination folder, because the summary names it. Cancelling,
// problems, skipped files and made folders keep their defaults until a row sets them.
TransferJobResult jobResult(bool upload, qint64 done, qint64 total)
{
    TransferJobResult result;
    result.request.direction = upload ? TransferRequest::Direction::Upload : TransferRequest::Direction::Download;
    result.request.destinationFolder = upload ? QStringLiteral("/srv/share") : QStringLiteral("/home/me/Downloads");
    result.filesDone = done;
    result.filesTotal = total;
    return result;
}

} // namespace

class JobMessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void problemSaysPathAndReason_data();
    void problemSaysPathAndReason();
    void summary_data();
    void summary();
    void longProblemListIsCut();
    void progressSaysCountAndName();
    void shortReadNamesTheFileSize_data();
    void shortReadNamesTheFileSize();
};

// Each row gives a problem and the fragments that its line must contain; the wording between the
// fragments is left open.
void JobMessagesTest::problemSaysPathAndReason_data()
{
    using Kind = TransferJobProblem::Kind;
    QTest::addColumn<TransferJobProblem>("problem");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unsafe name") << problem(Kind::UnsafeName, "/srv/a/b")
                                 << QStringList{"/srv/a/b", "cannot be used as a file name"};
    QTest::newRow("link") << problem(Kind::LinkNotFollowed, "/srv/link") << QStringList{"/srv/link", "symbolic link"};
    QTest::newRow("device") << problem(Kind::NotAFile, "/dev/null") << QStringList{"/dev/null", "not a regular file"};

    // Reading or making a folder can fail on either side. The remote rows set the remote error and
    // the local rows set only localError, and the same kind of problem must show whichever one is
    // there.
    TransferJobProblem remoteRead = problem(Kind::ReadFolder, "/srv/locked");
    remoteRead.remote = remoteError(3);
    QTest::newRow("remote folder unreadable")
        << remoteRead << QStringList{"/srv/locked", "could not be read", remoteErrorText(remoteError(3))};
    TransferJobProblem localRead = problem(Kind::ReadFolder, "/home/me/locked");
    localRead.localError = "Permission denied";
    QTest::newRow("local folder unreadable")
        << localRead << QStringList{"/home/me/locked", "could not be read", "Permission denied"};
    TransferJobProblem remoteMake = problem(Kind::MakeFolder, "/srv/new");
    remoteMake.remote = remoteError(4);
    QTest::newRow("remote folder not made")
        << remoteMake << QStringList{"/srv/new", "could not be created", remoteErrorText(remoteError(4))};
    TransferJobProblem localMake = problem(Kind::MakeFolder, "/home/me/new");
    localMake.localError = "Read-only file system";
    QTest::newRow("local folder not made")
        << localMake << QStringList{"/home/me/new", "could not be created", "Read-only file system"};

    // The expected part is the complete transfer text, which must appear unchanged within the
    // line. As that text is built from an outcome holding the path, a line that put the path in
    // front of it again would fail the count in the test function.
    QTest::newRow("remote open") << transferProblem("/srv/x.bin", TransferOutcome::Failure::RemoteOpen)
                                 << QStringList{"/srv/x.bin", transferErrorText(transferProblem("/srv/x.bin", TransferOutcome::Failure::RemoteOpen).outcome)};
    // Its general text does not name the file: the line must.
    QTest::newRow("remote write")
        << transferProblem("/srv/y.bin", TransferOutcome::Failure::RemoteWrite)
        << QStringList{"/srv/y.bin", "Error writing to remote file", remoteErrorText(remoteError(3))};
    // This outcome also carries the remote error with status 3, yet the local reason is the one
    // required.
    QTest::newRow("local write") << transferProblem("/home/me/z", TransferOutcome::Failure::LocalWrite)
                                 << QStringList{"/home/me/z", "No space left on device"};
}

void JobMessagesTest::problemSaysPathAndReason()
{
    QFETCH(TransferJobProblem, problem);
    QFETCH(QStringList, expected);
    const QString text = jobProblemText(problem);
    for (const QString &part : expected)
        QVERIFY2(text.contains(part), qPrintable(text + " lacks " + part));
    // The transfer rows hold the path in two places, so a line that joined both would count 2
    // here.
    QCOMPARE(text.count(problem.path), 1);  // named once, not twice
    // The summary box lists problems line by line, so a problem must not break into several lines.
    QVERIFY(!text.contains('\n'));
}

// Each row states the fragments that must appear and those that must not. The second list catches
// sentences that show up with nothing to report, such as a mention of skipped files when none
// were.
void JobMessagesTest::summary_data()
{
    QTest::addColumn<TransferJobResult>("result");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("all uploaded") << jobResult(true, 12, 12) << false
                                  << QStringList{"Upload", "12 of 12 files arrived in /srv/share."}
                                  << QStringList{"skipped", "cancelled", "Not copied"};
    QTest::newRow("one downloaded") << jobResult(false, 1, 1) << false
                                    << QStringList{"Download", "1 of 1 file arrived in /home/me/Downloads."}
                                    << QStringList{"skipped"};
    // With no files and no folders made, a sentence of its own replaces the count, so "0 of 0"
    // must not appear.
    QTest::newRow("nothing to copy") << jobResult(true, 0, 0) << false
                                     << QStringList{"no files to copy to /srv/share"} << QStringList{"0 of 0"};

    TransferJobResult folders = jobResult(true, 4, 4);
    folders.foldersMade = 3;
    QTest::newRow("folders made") << folders << false
                                  << QStringList{"4 of 4 files arrived in /srv/share, with 3 folders made."}
                                  << QStringList{};
    // Empty folders only: something was copied after all.
    TransferJobResult emptyFolder = jobResult(false, 0, 0);
    // One made folder is enough to bring back the counting sentence, even at 0 of 0 files. It also
    // checks the singular "1 folder" beside the plural "0 files".
    emptyFolder.foldersMade = 1;
    QTest::newRow("an empty folder") << emptyFolder << false
                                     << QStringList{"0 of 0 files arrived in /home/me/Downloads, with 1 folder made."}
                                     << QStringList{"no files to copy"};

    TransferJobResult skipped = jobResult(false, 3, 5);
    // 3 files arrived and 2 were skipped, which accounts for all 5. Skipping alone keeps the
    // information icon and opens no "Not copied" list.
    skipped.filesSkipped = 2;
    QTest::newRow("some skipped") << skipped << false
                                  << QStringList{"3 of 5 files arrived", "2 files skipped"} << QStringList{"Not copied"};

    // One file arrived and two problems follow, one from a transfer and one found before any
    // transfer. Two entries are below the listing limit, so no "and ... more" line may appear.
    TransferJobResult failed = jobResult(true, 1, 3);
    failed.problems << transferProblem("/home/me/a", TransferOutcome::Failure::LocalOpenForReading);
    failed.problems << problem(TransferJobProblem::Kind::NotAFile, "/home/me/fifo");
    QTest::newRow("failures listed") << failed << true
                                     << QStringList{"1 of 3 files arrived", "Not copied", "/home/me/a", "/home/me/fifo"}
                                     << QStringList{"more"};

    TransferJobResult cancelled = jobResult(false, 2, 9);
    // Cancelling makes the box a warning even with an empty problem list, and it must not be
    // worded as a lost connection.
    cancelled.cancelled = true;
    QTest::newRow("cancelled") << cancelled << true << QStringList{"The download was cancelled.", "2 of 9 files arrived"}
                               << QStringList{"connection"};

    TransferJobResult lost = jobResult(true, 4, 9);
    lost.connectionLost = true;
    QTest::newRow("connection lost") << lost << true
                                     << QStringList{"The connection was lost", "4 of 9 files arrived"} << QStringList{};
}

void JobMessagesTest::summary()
{
    QFETCH(TransferJobResult, result);
    QFETCH(bool, warning);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    const UserMessage message = jobSummaryMessage(result);
    QCOMPARE(message.icon, warning ? UserMessage::Icon::Warning : UserMessage::Icon::Information);
    // Title and text are searched as one string, so a fragment such as "Upload" may stand in
    // either.
    const QString all = message.title + '\n' + message.text;
    for (const QString &part : expected)
        QVERIFY2(all.contains(part), qPrintable(all + "\n lacks " + part));
    for (const QString &part : absent)
        QVERIFY2(!all.contains(part, Qt::CaseInsensitive), qPrintable(all + "\n has " + part));
}

// The box stays readable: twenty failures, then how many more, counting those not even kept.
void JobMessagesTest::longProblemListIsCut()
{
    // The 30 problems are numbered 0 to 29 and 20 are shown, ending with link19. That leaves 10
    // kept but unlisted, and with the 5 not kept the last line must say 15.
    TransferJobResult result = jobResult(false, 0, 40);
    for (int i = 0; i < 30; ++i)
        result.problems << problem(TransferJobProblem::Kind::LinkNotFollowed, QStringLiteral("/srv/link%1").arg(i));
    result.problemsNotKept = 5;
    const QString text = jobSummaryMessage(result).text;
    QVERIFY(text.contains("/srv/link19:"));
    QVERIFY(!text.contains("/srv/link20:"));
    QVERIFY2(text.contains("and 15 more."), qPrintable(text));
    // Besides one line for each listed problem, there is room for a few lines of heading, counts
    // and the closing "more" line.
    QVERIFY(text.count('\n') < kJobProblemsListed + 10);
}

// Only the last part of the path is shown: "/home/me/photos/cat.jpg" becomes "cat.jpg". With an
// empty path the colon goes as well, so the line never ends in a bare ": ".
void JobMessagesTest::progressSaysCountAndName()
{
    TransferJobProgress progress;
    progress.request.direction = TransferRequest::Direction::Upload;
    progress.filesDone = 3;
    progress.filesTotal = 10;
    progress.currentPath = "/home/me/photos/cat.jpg";
    QCOMPARE(jobProgressText(progress), QStringLiteral("Uploading 3 of 10 files: cat.jpg"));
    progress.request.direction = TransferRequest::Direction::Download;
    progress.currentPath.clear();
    QCOMPARE(jobProgressText(progress), QStringLiteral("Downloading 3 of 10 files"));
}

// The expected column holds only the middle of the message; the test adds the path before it and
// the closing sentence after it. The whole-file wording prints plain digits, while the range
// wording groups them with commas.
void JobMessagesTest::shortReadNamesTheFileSize_data()
{
    QTest::addColumn<bool>("range");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole file") << false << qint64(0) << qint64(1024) << qint64(104857600)
                                << "the file ended after 1024 of the 104857600 bytes the server announced.";
    QTest::newRow("first range") << true << qint64(0) << qint64(1024) << qint64(104857600)
                                 << "the server announced 104,857,600 bytes for the file, but the range from "
                                    "byte 0 ended after 1,024 bytes.";
    // The range starts at 52,428,800 and is equally long, so it ends exactly at the announced
    // 104,857,600 bytes. The offset and a count of 0 must both be printed.
    QTest::newRow("a later range, nothing came")
        << true << qint64(52428800) << qint64(0) << qint64(104857600)
        << "the server announced 104,857,600 bytes for the file, but the range from byte 52,428,800 ended "
           "after 0 bytes.";
    // With an announced size of 0 there is no file size to quote, so the text falls back to the
    // length of the range.
    QTest::newRow("range of a file that has no size now")
        << true << qint64(52428800) << qint64(1) << qint64(0)
        << "the range from byte 52,428,800 ended after 1 of its 52,428,800 bytes.";
}

void JobMessagesTest::shortReadNamesTheFileSize()
{
    QFETCH(bool, range);
    QFETCH(qint64, offset);
    QFETCH(qint64, received);
    QFETCH(qint64, announced);
    QFETCH(QString, expected);
    TransferOutcome outcome;
    outcome.failure = TransferOutcome::Failure::RemoteShortRead;
    outcome.path = "/files/short.bin";
    outcome.request.remotePath = outcome.path;
    // A whole-file outcome keeps the default step. Only a range row sets the kind, offset and
    // length from which the text tells the two apart.
    if (range) {
        outcome.step.kind = TransferStep::Kind::Range;
        outcome.step.rangeOffset = offset;
        outcome.step.rangeLength = 52428800;
    }
    outcome.bytesReceived = received;
    outcome.bytesAnnounced = announced;
    // The complete text is compared, so the path, the punctuation and the closing sentence are
    // fixed along with the middle part.
    QCOMPARE(transferErrorText(outcome), "Error reading from remote file: /files/short.bin. Error: " + expected
                                             + " Nothing was saved.");
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class.
QTEST_MAIN(JobMessagesTest)
#include "tst_jobmessages.moc"

// The question asked before a file is replaced: which answer each button sends, which buttons
// a question offers, what closing does, and that both files are named with size and date.

#include "texts/entrypresentation.h"
#include "transfers/overwritedialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using tarnwick::FileFacts;
using tarnwick::OverwriteAnswer;
using tarnwick::OverwriteChoice;
using tarnwick::OverwriteQuestion;

// Builds OverwriteDialog from a made-up question, clicks or closes it as a user would, and checks
// the finished signal and the OverwriteAnswer read afterwards. The tests find widgets by object
// name, so renaming a button or the check box breaks them. Dialogs are opened without blocking and
// waited for until exposed, because visibility and mouse clicks need a window that is really on
// screen. Each test function builds a new dialog for its data row, so no state passes between
// rows. The metatype declaration lets OverwriteChoice be a column type in the data tables.
Q_DECLARE_METATYPE(tarnwick::OverwriteChoice)

namespace {

// Source and destination differ in folder, size and time, so a text check for one file cannot be
// met by the other's facts. The source is the newer and longer of the two, 5000 bytes against
// 1200.
OverwriteQuestion question(bool partOfJob, bool resumeOffered)
{
    OverwriteQuestion question;
    question.upload = true;
    question.source = FileFacts{QStringLiteral("/home/me/report.pdf"), 5000, 1700000000};
    question.destination = FileFacts{QStringLiteral("/srv/share/report.pdf"), 1200, 1600000000};
    question.partOfJob = partOfJob;
    question.resumeOffered = resumeOffered;
    return question;
}

// Searches the whole widget tree, hidden labels included. The line break between texts keeps the
// end of one label and the start of the next from forming a match that no label shows.
QString allLabelText(const QWidget *dialog)
{
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

} // namespace

class OverwriteDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void choiceButtonSendsItsAnswer_data();
    void choiceButtonSendsItsAnswer();
    void offersOnlyWhatTheQuestionAllows_data();
    void offersOnlyWhatTheQuestionAllows();
    void closingOrCancelCancels_data();
    void closingOrCancelCancels();
    void namesBothFilesWithSizeAndDate();
    void leftPartFileOffersResumeOrStartOver_data();
    void leftPartFileOffersResumeOrStartOver();
};

void OverwriteDialogTest::choiceButtonSendsItsAnswer_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("partOfJob");
    QTest::addColumn<bool>("tickApplyToAll");
    QTest::addColumn<OverwriteChoice>("choice");
    QTest::addColumn<bool>("applyToAll");
    QTest::newRow("replace, one file") << "replaceButton" << false << false << OverwriteChoice::Replace << false;
    QTest::newRow("replace if newer, job, all") << "replaceIfNewerButton" << true << true
                                                << OverwriteChoice::ReplaceIfNewer << true;
    QTest::newRow("skip, job, this one") << "skipButton" << true << false << OverwriteChoice::Skip << false;
    QTest::newRow("keep both, job, all") << "keepBothButton" << true << true << OverwriteChoice::KeepBoth << true;
    // Works without a job because the test offers resuming for every row; otherwise there might be
    // no such button to click.
    QTest::newRow("resume, one file") << "resumeButton" << false << false << OverwriteChoice::Resume << false;
    // A hidden box ticked anyway must not turn a single file's answer into one for all.
    QTest::newRow("one file ignores a hidden tick") << "skipButton" << false << true << OverwriteChoice::Skip << false;
}

void OverwriteDialogTest::choiceButtonSendsItsAnswer()
{
    QFETCH(QString, button);
    QFETCH(bool, partOfJob);
    QFETCH(bool, tickApplyToAll);
    QFETCH(OverwriteChoice, choice);
    QFETCH(bool, applyToAll);
    // The question offers resuming whatever the row, so one setup serves all five choices.
    OverwriteDialog dialog(question(partOfJob, true));
    QSignalSpy finished(&dialog, &QDialog::finished);
    // open() returns at once, where exec() would block here until somebody answered.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The box is looked up without a null check, so the dialog must create it even for a single
    // file and merely hide it. setChecked() works on a hidden box, which is how the last row gets
    // its stray tick.
    dialog.findChild<QCheckBox *>("applyToAllCheckBox")->setChecked(tickApplyToAll);
    QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton);
    // Exactly one signal: a click that finished the dialog twice would fail here, as would one
    // that left it open.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    // Read after the dialog has finished; the object is on the stack, so it and its answer are
    // still there.
    const OverwriteAnswer answer = dialog.answer();
    QVERIFY(!answer.cancelled);
    QCOMPARE(answer.choice, choice);
    QCOMPARE(answer.applyToAll, applyToAll);
}

void OverwriteDialogTest::offersOnlyWhatTheQuestionAllows_data()
{
    QTest::addColumn<bool>("partOfJob");
    QTest::addColumn<bool>("resumeOffered");
    QTest::newRow("one file") << false << false;
    QTest::newRow("one file, shorter destination") << false << true;
    QTest::newRow("job") << true << false;
    QTest::newRow("job, shorter destination") << true << true;
}

// Runs all four combinations of the two flags, so a control tied to the wrong flag shows up in the
// rows where the flags differ.
void OverwriteDialogTest::offersOnlyWhatTheQuestionAllows()
{
    QFETCH(bool, partOfJob);
    QFETCH(bool, resumeOffered);
    OverwriteDialog dialog(question(partOfJob, resumeOffered));
    // isVisible() is true only when the parents are shown too, so without this every visibility
    // check would give false.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto *resume = dialog.findChild<QPushButton *>("resumeButton");
    // Accepts both ways of not offering it: the button was never created, or it exists but is
    // hidden.
    QCOMPARE(resume && resume->isVisible(), resumeOffered);
    QCOMPARE(dialog.findChild<QCheckBox *>("applyToAllCheckBox")->isVisible(), partOfJob);
    // These five may not depend on either flag. The name doubles as the failure message, telling
    // which button was missing.
    for (const char *always : {"replaceButton", "replaceIfNewerButton", "skipButton", "keepBothButton", "cancelButton"})
        QVERIFY2(dialog.findChild<QPushButton *>(always)->isVisible(), always);
}

void OverwriteDialogTest::closingOrCancelCancels_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("window closed") << "close";
}

void OverwriteDialogTest::closingOrCancelCancels()
{
    QFETCH(QString, how);
    OverwriteDialog dialog(question(true, true));
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Ticked first, so that cancelling is tested on a dialog where the user had already begun to
    // choose.
    dialog.findChild<QCheckBox *>("applyToAllCheckBox")->setChecked(true);
    if (how == "cancel")
        QTest::mouseClick(dialog.findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    // QDialog turns both Escape and closing the window into a rejection, so the three ways must
    // look alike to the caller: one finished signal, with Rejected.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QVERIFY(dialog.answer().cancelled);
}

void OverwriteDialogTest::namesBothFilesWithSizeAndDate()
{
    const OverwriteQuestion asked = question(false, false);
    // The dialog is never shown here, so its labels must be filled in by the constructor.
    OverwriteDialog dialog(asked);
    const QString text = allLabelText(&dialog);
    for (const FileFacts &facts : {asked.source, asked.destination}) {
        QVERIFY2(text.contains(facts.path), qPrintable(text));
        // Compared through the same helpers that turn sizes and times into text, so the test holds
        // whatever wording or locale they use, provided the dialog uses their result unchanged.
        QVERIFY2(text.contains(tarnwick::humanSize(facts.size)), qPrintable(text));
        QVERIFY2(text.contains(tarnwick::modifiedText(facts.modified)), qPrintable(text));
    }
    // Which one is which must be plain.
    QVERIFY(text.indexOf("Existing: " + asked.destination.path) >= 0);
    // The checks in the loop would still pass with the two files swapped; the prefix directly
    // before each path rules that out.
    QVERIFY(text.indexOf("New: " + asked.source.path) >= 0);
}


void OverwriteDialogTest::leftPartFileOffersResumeOrStartOver_data()
{
    QTest::addColumn<bool>("resumeOffered");
    QTest::addColumn<QString>("button");
    QTest::addColumn<OverwriteChoice>("choice");
    QTest::newRow("resume") << true << "resumeButton" << OverwriteChoice::Resume;
    // Starting over has no choice of its own: the button sends Replace, so callers handle it like
    // an ordinary replacement.
    QTest::newRow("start over") << true << "startOverButton" << OverwriteChoice::Replace;
    QTest::newRow("no safe resume: start over") << false << "startOverButton" << OverwriteChoice::Replace;
}

// The part file an unfinished transfer left: only going on from it or starting over is asked.
void OverwriteDialogTest::leftPartFileOffersResumeOrStartOver()
{
    QFETCH(bool, resumeOffered);
    QFETCH(QString, button);
    QFETCH(OverwriteChoice, choice);
    // A question becomes one about a part file through the flag set next; the path is changed as
    // well, so the label check proves that the part file itself is named.
    OverwriteQuestion left = question(false, resumeOffered);
    left.partFileFound = true;
    left.destination.path = QStringLiteral("/srv/share/.report.pdf.tarnwick-part");
    OverwriteDialog dialog(left);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QString("Unfinished Transfer"));
    QVERIFY(allLabelText(&dialog).contains("/srv/share/.report.pdf.tarnwick-part"));
    QStringList offered;
    // findChildren() also returns hidden buttons, so the ordinary ones, such as skipButton, must
    // not be created at all for this question; hiding them would fail the comparison.
    for (const QPushButton *each : dialog.findChildren<QPushButton *>())
        offered << each->objectName();
    // Sorted because the order of creation is of no interest; the expected lists are alphabetical
    // for the same reason.
    offered.sort();
    QCOMPARE(offered, resumeOffered ? QStringList({"cancelButton", "resumeButton", "startOverButton"})
                                    : QStringList({"cancelButton", "startOverButton"}));
    // The explanation appears exactly when resuming is not offered, so the user learns why that
    // button is absent.
    QCOMPARE(allLabelText(&dialog).contains("cannot be gone on from safely"), !resumeOffered);
    QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton);
    QVERIFY(!dialog.answer().cancelled);
    QCOMPARE(dialog.answer().choice, choice);
}

QTEST_MAIN(OverwriteDialogTest)
#include "tst_overwritedialog.moc"

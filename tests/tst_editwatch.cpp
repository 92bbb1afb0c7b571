#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include "editing/editapplication.h"
#include "editing/editfolder.h"
#include "editing/editwatch.h"

#include "fakeeditor.h"
#include "testenvironment.h"

#include <sys/stat.h>

using namespace tarnwick;

namespace {

QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat facts {};
    return ::stat(QFile::encodeName(path).constData(), &facts) == 0 ? int(facts.st_mode & 07777) : -1;
}

// Runs the fake editor named by TARNWICK_EDIT_APPLICATION, as the window would start it, and
// waits for it to end (the real start does not wait).
bool runEditor(const QString &mode, const QString &content, const QString &filePath)
{
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine(mode, content).toUtf8());
    const EditApplication application = editApplicationFromEnvironment();
    QProcess editor;
    editor.start(application.program, application.arguments + QStringList{filePath});
    return editor.waitForFinished(60000) && editor.exitStatus() == QProcess::NormalExit && editor.exitCode() == 0;
}

} // namespace

// The private copy's folder, and the watch that turns an editor's saves into one report each.
class EditWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void copyFoldersArePrivateAndApart();
    void aNameNoLocalFileTakesIsNeverCut_data();
    void aNameNoLocalFileTakesIsNeverCut();
    void stoppingRemovesTheCopyAndItsSideFiles();
    void aCopyLeftByAnEarlierRunIsNeverReused();
    void eachSaveIsReportedOnce_data();
    void eachSaveIsReportedOnce();
    void aBurstOfSavesIsAtMostTwoReports();
    void anEditorThatReturnsAtOnceDoesNotEndTheWatch();
    void settlingNowReportsASaveStillSettling_data();
    void settlingNowReportsASaveStillSettling();

private:
    TestEnvironment m_environment;
};

void EditWatchTest::copyFoldersArePrivateAndApart()
{
    const EditCopyPlace first = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/a/notes.txt");
    const EditCopyPlace second = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/b/notes.txt");
    const EditCopyPlace otherServer = makeEditCopyPlace("ann@127.0.0.2:22", "/srv/a/notes.txt");
    const EditCopyPlace again = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/a/notes.txt");
    QVERIFY2(first.ok(), qPrintable(first.error));
    QVERIFY(first.folder.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + '/'));
    QCOMPARE(QFileInfo(first.filePath).fileName(), QStringLiteral("notes.txt"));
    QCOMPARE(QFileInfo(second.filePath).fileName(), QStringLiteral("notes.txt"));
    QVERIFY(first.folder != second.folder);
    QVERIFY(first.folder != otherServer.folder);
    QCOMPARE(again.folder, first.folder);
    QCOMPARE(modeOf(first.folder), 0700);
    QCOMPARE(modeOf(editCopiesRoot()), 0700);

    // A folder left with a looser mode is made private again.
    QVERIFY(::chmod(QFile::encodeName(first.folder).constData(), 0755) == 0);
    QVERIFY(makeEditCopyPlace("ann@127.0.0.1:22", "/srv/a/notes.txt").ok());
    QCOMPARE(modeOf(first.folder), 0700);
}

// The copy keeps the remote file's name where it can; a name cut at a NUL, "." or "..", or one
// too long for the disk gives "file" instead, in the copy's own fresh folder.
void EditWatchTest::aNameNoLocalFileTakesIsNeverCut_data()
{
    QTest::addColumn<QByteArray>("remotePath");
    QTest::addColumn<QString>("copyName");
    QTest::newRow("a plain name") << QByteArray("/srv/notes.txt") << "notes.txt";
    QTest::newRow("NUL") << QByteArray("/srv/nul\0byte", 13) << "file";
    QTest::newRow("dot dot") << QByteArray("/srv/..") << "file";
    QTest::newRow("300 bytes") << "/srv/" + QByteArray(300, 'n') << "file";
}

void EditWatchTest::aNameNoLocalFileTakesIsNeverCut()
{
    QFETCH(QByteArray, remotePath);
    QFETCH(QString, copyName);
    const EditCopyPlace place = makeEditCopyPlace("ann@127.0.0.1:22", remotePath);
    QVERIFY2(place.ok(), qPrintable(place.error));
    QCOMPARE(place.filePath, place.folder + "/" + copyName);
}

void EditWatchTest::stoppingRemovesTheCopyAndItsSideFiles()
{
    const EditCopyPlace place = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/stop/report.md");
    QVERIFY(place.ok());
    writeFile(place.filePath, "opened\n");
    QVERIFY(runEditor("sidefiles", "unused", place.filePath));
    QVERIFY(QDir(place.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() > 1);
    QVERIFY(removeEditCopyPlace(place));
    QVERIFY(!QFileInfo::exists(place.folder));
    QVERIFY(QFileInfo::exists(editCopiesRoot()));
}

// A window that crashed leaves its copy (maybe with a save never uploaded): the next edit of the
// same file gets a folder of its own, and the old copy stays as it was.
void EditWatchTest::aCopyLeftByAnEarlierRunIsNeverReused()
{
    const EditCopyPlace crashed = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/crash/plan.txt");
    QVERIFY(crashed.ok());
    writeFile(crashed.filePath, "a save never uploaded\n");
    QVERIFY(occupiedEditCopyFolders().contains(crashed.folder));

    const EditCopyPlace next = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/crash/plan.txt");
    QVERIFY2(next.ok(), qPrintable(next.error));
    QVERIFY(next.folder != crashed.folder);
    QCOMPARE(QFileInfo(next.filePath).fileName(), QStringLiteral("plan.txt"));
    QCOMPARE(modeOf(next.folder), 0700);
    QVERIFY(!occupiedEditCopyFolders().contains(next.folder));
    writeFile(next.filePath, "opened again\n");
    const EditCopyPlace third = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/crash/plan.txt");
    QVERIFY(third.ok());
    QVERIFY(third.folder != crashed.folder && third.folder != next.folder);

    QVERIFY(removeEditCopyPlace(next));
    QCOMPARE(readFile(crashed.filePath), QByteArray("a save never uploaded\n"));
}

void EditWatchTest::eachSaveIsReportedOnce_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("saves");     // the content of each run of the editor
    QTest::addColumn<QStringList>("reported");  // the contents the watch reports, in order

    QTest::newRow("in place") << "inplace" << QStringList{"first save", "second"} << QStringList{"first save", "second"};
    QTest::newRow("new file renamed over") << "replace" << QStringList{"first save", "second"}
                                           << QStringList{"first save", "second"};
    QTest::newRow("truncated and written") << "truncate" << QStringList{"first save", "second"}
                                           << QStringList{"first save", "second"};
    QTest::newRow("renamed over, then in place") << "replace" << QStringList{"renamed"} << QStringList{"renamed"};
    QTest::newRow("unchanged content") << "replace" << QStringList{"opened\n", "opened\n"} << QStringList{};
    QTest::newRow("side files only") << "sidefiles" << QStringList{"unused"} << QStringList{};
}

void EditWatchTest::eachSaveIsReportedOnce()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, saves);
    QFETCH(QStringList, reported);

    const EditCopyPlace place = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/" + QByteArray(QTest::currentDataTag()) + "/main.c");
    QVERIFY(place.ok());
    writeFile(place.filePath, "opened\n");
    EditWatch watch(place.filePath);
    QSignalSpy savedSpy(&watch, &EditWatch::saved);
    watch.start(digestOf("opened\n"));

    for (const QString &content : saves) {
        const qsizetype before = savedSpy.size();
        QVERIFY(runEditor(mode, content, place.filePath));
        if (reported.contains(content))
            QVERIFY(QTest::qWaitFor([&] { return savedSpy.size() > before; }, 20000));
    }
    // A last save in place, after which nothing else may come: whatever the runs above caused
    // has been reported before it.
    QVERIFY(runEditor("inplace", "closing save", place.filePath));
    QVERIFY(QTest::qWaitFor([&] { return !savedSpy.isEmpty() && savedSpy.last().at(0).toByteArray() == digestOf("closing save"); }, 20000));

    QList<QByteArray> expected;
    for (const QString &content : reported)
        expected << digestOf(content.toUtf8());
    expected << digestOf("closing save");
    QList<QByteArray> got;
    for (const QList<QVariant> &arguments : savedSpy)
        got << arguments.at(0).toByteArray();
    QCOMPARE(got, expected);
    QCOMPARE(watch.knownDigest(), digestOf("closing save"));
    removeEditCopyPlace(place);
}

void EditWatchTest::aBurstOfSavesIsAtMostTwoReports()
{
    const EditCopyPlace place = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/burst/data.csv");
    QVERIFY(place.ok());
    writeFile(place.filePath, "opened\n");
    EditWatch watch(place.filePath);
    QSignalSpy savedSpy(&watch, &EditWatch::saved);
    watch.start(digestOf("opened\n"), 400);

    QVERIFY(runEditor("burst", "the last of a hundred", place.filePath));
    QVERIFY(QTest::qWaitFor([&] {
        return !savedSpy.isEmpty() && savedSpy.last().at(0).toByteArray() == digestOf("the last of a hundred");
    }, 20000));
    QVERIFY2(savedSpy.size() <= 2, qPrintable(QString::number(savedSpy.size())));
    removeEditCopyPlace(place);
}

void EditWatchTest::anEditorThatReturnsAtOnceDoesNotEndTheWatch()
{
    const EditCopyPlace place = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/detached/todo.txt");
    QVERIFY(place.ok());
    writeFile(place.filePath, "opened\n");
    EditWatch watch(place.filePath);
    QSignalSpy savedSpy(&watch, &EditWatch::saved);
    watch.start(digestOf("opened\n"));

    // The first start returns before it saves, like an editor handing the file to its one
    // running instance; a save from a later start is still seen.
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("replace", "handed over").toUtf8());
    QVERIFY(startEditApplication(editApplicationFromEnvironment(), place.filePath));
    QVERIFY(QTest::qWaitFor([&] { return savedSpy.size() == 1; }, 20000));
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("replace", "later save").toUtf8());
    QVERIFY(startEditApplication(editApplicationFromEnvironment(), place.filePath));
    QVERIFY(QTest::qWaitFor([&] { return savedSpy.size() == 2; }, 20000));
    QVERIFY(watch.watching());
    QCOMPARE(savedSpy.at(1).at(0).toByteArray(), digestOf("later save"));

    qunsetenv("TARNWICK_EDIT_APPLICATION");
    QVERIFY(!startEditApplication(editApplicationFromEnvironment(), place.filePath));
    removeEditCopyPlace(place);
}

void EditWatchTest::settlingNowReportsASaveStillSettling_data()
{
    QTest::addColumn<bool>("delivered");  // the watch has had the change, its quiet time not over
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<bool>("reported");
    QTest::newRow("quiet time not over") << true << QByteArray("settling") << true;
    QTest::newRow("change not delivered yet") << false << QByteArray("settling") << true;
    QTest::newRow("content as opened") << true << QByteArray("opened\n") << false;
}

// Stopping or closing right after a save: the save is reported at once, not after the debounce.
void EditWatchTest::settlingNowReportsASaveStillSettling()
{
    QFETCH(bool, delivered);
    QFETCH(QByteArray, saved);
    QFETCH(bool, reported);
    const EditCopyPlace place = makeEditCopyPlace("ann@127.0.0.1:22", "/srv/settle/" + QByteArray(QTest::currentDataTag()));
    QVERIFY(place.ok());
    writeFile(place.filePath, "opened\n");
    EditWatch watch(place.filePath);
    QSignalSpy savedSpy(&watch, &EditWatch::saved);
    // A quiet time no test outlasts: only settleNow() can report the save.
    watch.start(digestOf("opened\n"), 3600 * 1000);

    QVERIFY(runEditor("replace", QString::fromUtf8(saved), place.filePath));
    if (delivered)
        QTest::qWait(50);
    QCOMPARE(savedSpy.size(), 0);
    watch.settleNow();
    QCOMPARE(savedSpy.size(), reported ? 1 : 0);
    if (reported)
        QCOMPARE(savedSpy.first().at(0).toByteArray(), digestOf(saved));
    QCOMPARE(watch.knownDigest(), digestOf(saved));
    watch.settleNow();
    QCOMPARE(savedSpy.size(), reported ? 1 : 0);
    removeEditCopyPlace(place);
}

QTEST_GUILESS_MAIN(EditWatchTest)
#include "tst_editwatch.moc"

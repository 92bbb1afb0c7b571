/*
 * Checks how an Exec line turns into a program with arguments, and which applications are listed
 * for a MIME type. initTestCase runs before the other slots and writes four desktop files below
 * XDG_DATA_HOME, while XDG_DATA_DIRS is pointed at a folder holding just the MIME database. The
 * lists expected later are built from those four files. The test methods take their rows from the
 * _data method of the same name, and the Exec line tests need none of the files.
 */
#include <QtTest>

#include <QDir>
#include <QFile>

#include "editing/desktopapplications.h"

#include "testenvironment.h"

using namespace tarnwick;

// The applications "Open With…" offers, read from the XDG desktop files, and their Exec lines.
class DesktopApplicationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void execLinesBecomeCommands_data();
    void execLinesBecomeCommands();
    void applicationsAreThoseOfTheTypeThatShow_data();
    void applicationsAreThoseOfTheTypeThatShow();

private:
    TestEnvironment m_env;
};

namespace {

// XDG_DATA_HOME must be set before this runs: an unset variable reads as an empty string and the
// folder would become "/applications". A second call with the same name overwrites the first file.
void writeDesktopFile(const QString &name, const QByteArray &keys)
{
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + '/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The second group is a trap for the parser: a reader that ran on past [Desktop Entry] would
    // take "Not this" as the application's name.
    file.write("[Desktop Entry]\nType=Application\n" + keys + "\n[Desktop Action other]\nName=Not this\n");
}

} // namespace

void DesktopApplicationsTest::initTestCase()
{
    // The machine's MIME database (for the types' parents) but not its applications, which
    // would change the lists.
    const QString systemData = m_env.home() + "/system-data";
    QVERIFY(QDir().mkpath(systemData));
    QVERIFY(QFile::link("/usr/share/mime", systemData + "/mime"));
    // Has to come before the first lookup of applications, or the machine's own desktop files
    // could appear in the lists.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData));
    writeDesktopFile("writer.desktop", "Name=Writer\nMimeType=text/plain;\nExec=writer --new-window %U");
    writeDesktopFile("pages.desktop", "Name=Pages\nMimeType=text/html;application/xhtml+xml;\nExec=pages %f");
    writeDesktopFile("hidden.desktop", "Name=Hidden\nNoDisplay=true\nMimeType=text/html;\nExec=hidden %f");
    writeDesktopFile("viewer.desktop", "Name=Viewer\nMimeType=image/png;\nExec=viewer %f");
}

void DesktopApplicationsTest::execLinesBecomeCommands_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // %F and %U both come out as the single placeholder "%f", at the place where the code stood,
    // so "-b %U --x" gives "-b", "%f", "--x".
    QTest::newRow("file code") << "gedit %F" << "gedit" << QStringList{"%f"};
    QTest::newRow("url code among options") << "kate -b %U --x" << "kate" << QStringList{"-b", "%f", "--x"};
    // A dropped code leaves no empty argument behind: four codes go in and one argument comes out.
    QTest::newRow("other codes dropped") << "app %i %c %k %f" << "app" << QStringList{"%f"};
    // Without a file code the argument list stays empty; no "%f" is added at this stage.
    QTest::newRow("no file code") << "vim" << "vim" << QStringList{};
    // The quotes hold a path with a space together and are not part of the program's name.
    QTest::newRow("quoted program") << "\"/opt/my editor/run\" %f" << "/opt/my editor/run" << QStringList{"%f"};
}

void DesktopApplicationsTest::execLinesBecomeCommands()
{
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const EditApplication command = commandOfExecLine(exec);
    QCOMPARE(command.program, program);
    QCOMPARE(command.arguments, arguments);
}

void DesktopApplicationsTest::applicationsAreThoseOfTheTypeThatShow_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QStringList>("names");
    // text/plain is a parent of text/html in the MIME database, so Writer is offered for HTML too.
    // The order counts as well, since the lists are compared element by element.
    QTest::newRow("html: its own and plain text's, not the hidden one") << "text/html" << QStringList{"Pages", "Writer"};
    QTest::newRow("plain text") << "text/plain" << QStringList{"Writer"};
    QTest::newRow("png") << "image/png" << QStringList{"Viewer"};
    QTest::newRow("none registered") << "application/x-tar" << QStringList{};
}

void DesktopApplicationsTest::applicationsAreThoseOfTheTypeThatShow()
{
    QFETCH(QString, mimeType);
    QFETCH(QStringList, names);
    QStringList found;
    for (const DesktopApplication &application : applicationsForMimeType(mimeType))
        found << application.name;
    QCOMPARE(found, names);
}

// Runs on QCoreApplication, without a display. The moc include after it is needed because a class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(DesktopApplicationsTest)
#include "tst_desktopapplications.moc"

/*
 * Checks that a folder is archived whole on the server and that no character in its name is taken
 * as shell syntax. The fixture's home is a folder on this machine, so the tests build their source
 * trees with plain file calls, have zip run over SSH, and read the archive back with a local
 * unzip. The sshd and session opened in initTestCase serve the tests that archive on a normal
 * server; the test without zip starts a server of its own. As the shared home is kept between
 * tests, they work under different names below sources and archives.
 */
#include "sftp/remotearchive.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace tarnwick;

namespace {

// Files a command slipped through the quoting would create in the login folder.
const QStringList injectedMarkers = {"pwned", "pwned2", "pwned3", "pwned4", "pwned5"};

// All 8 bytes of the text must be taken, so a failed open as well as a short write gives false.
bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("content\n") == 8;
}

// Passes the arguments straight to the program, with no shell between, so paths need no quoting
// here. The exit status is not looked at: a program that fails shows up as output that differs
// from the expected text.
QByteArray runLocally(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale settings, so names beyond ASCII are printed as UTF-8
    // whatever locale the tests are started in.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Also false when the program could not be started. The text returned then matches no expected
    // value, so the comparison fails and shows it.
    if (!process.waitForFinished(30000))
        return QByteArray("<did not finish>");
    return process.readAllStandardOutput();
}

// unzip prints a control character in a name as ^X.
QString asUnzipShowsIt(const QString &name)
{
    QString shown;
    for (const QChar c : name) {
        // A newline is 0x0A, and 0x0A + 0x40 is 0x4A, the letter J: "new\nline" is shown as
        // "new^Jline".
        if (c.unicode() < 0x20)
            shown += QLatin1Char('^') + QChar(c.unicode() + 0x40);
        else
            shown += c;
    }
    return shown;
}

// The order of entries in an archive follows the server's file system, so both sides of a
// comparison are sorted. Splitting at newlines works because a newline within a name has already
// become ^J.
QStringList sortedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// With -Z1 unzip prints the entry names alone, one a line, with no header or totals to strip.
QStringList zipEntries(const QString &archivePath)
{
    return sortedLines(QString::fromUtf8(runLocally("unzip", {"-Z1", archivePath})));
}

// Returns the names rather than a bool, so that a failed comparison tells which of the awkward
// names got through: "pwned2" points to the $( ) form.
QStringList markersPresent(const QString &home)
{
    QStringList present;
    for (const QString &marker : injectedMarkers) {
        if (QFileInfo::exists(home + '/' + marker))
            present.append(marker);
    }
    return present;
}

} // namespace

// Runs zip on a real sshd through runArchiveCommand and reads the archives it leaves behind.
class RemoteArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void quotesForThePosixShell_data();
    void quotesForThePosixShell();
    void archivesExactlyTheNamedFolder_data();
    void archivesExactlyTheNamedFolder();
    void reportsWhatZipSaid_data();
    void reportsWhatZipSaid();
    void reportsAServerWithoutZip();
    void needsASession();
    void freshArchiveOfTheCanonicalFolder_data();
    void freshArchiveOfTheCanonicalFolder();

private:
    // Members are destroyed in reverse order: the session goes before the server it is connected
    // to, and the environment goes last.
    TestEnvironment m_environment;
    SshdFixture m_sshd;
    SshTestSession m_session;
};

void RemoteArchiveTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    // zip does not create the folder an archive goes into, so it has to be there before the first
    // test.
    QVERIFY(QDir().mkpath(m_sshd.home() + "/archives"));
    m_sshd.giveToUser(m_sshd.home());
    QVERIFY2(m_session.open(m_sshd), qPrintable(m_session.errorString()));
}

void RemoteArchiveTest::quotesForThePosixShell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("plain") << "plain" << "'plain'";
    // An empty text still needs its pair of quotes, or the argument would vanish from the command
    // line.
    QTest::newRow("empty") << "" << "''";
    // Nothing can be escaped inside single quotes, so a quote ends the quoted part, follows as \'
    // outside it, and a new part begins: it's becomes 'it'\''s'.
    QTest::newRow("one quote") << "it's" << "'it'\\''s'";
    QTest::newRow("several quotes") << "'a''b'" << "''\\''a'\\'''\\''b'\\'''";
    QTest::newRow("newline") << "two\nlines" << "'two\nlines'";
    QTest::newRow("shell syntax") << "$(x) `y` \"z\" \\ ; | & * ~" << "'$(x) `y` \"z\" \\ ; | & * ~'";
}

void RemoteArchiveTest::quotesForThePosixShell()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);

    // This fixes the exact form; the shell run below checks its meaning. printf %s adds no
    // newline, so the output can be compared as it is.
    QCOMPARE(shellQuote(text), quoted);
    // A real shell gives back exactly the text.
    QCOMPARE(QString::fromUtf8(runLocally("/bin/sh", {"-c", "printf %s " + shellQuote(text)})), text);
}

void RemoteArchiveTest::archivesExactlyTheNamedFolder_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("archiveName");

    // The last five names would each create a marker file if they broke out, by a bare semicolon,
    // $( ), backticks, a closing single quote and a closing double quote. The index in front keeps
    // the archive names apart; for the 85-character name it gives 1 + 40 × 3 + 4 = 125 bytes.
    const QStringList names = {
        "with space",
        "single'quote",
        "double\"quote",
        "semi;colon",
        "dollar$HOME",
        "back`id`tick",
        "new\nline",
        "-leading-dash",
        "Grüße 日本",
        QString(85, QChar(0x65E5)), // 255 bytes of UTF-8
        "; touch pwned",
        "$(touch pwned2)",
        "`touch pwned3`",
        "'; touch pwned4; '",
        "\"; touch pwned5; \"",
    };
    // The archive's own name is awkward too, and short enough to stay within 255 bytes.
    for (int i = 0; i < names.size(); ++i)
        QTest::newRow(qPrintable(names[i].left(20).replace('\n', "\\n")))
            << names[i] << QString::number(i) + names[i].left(40) + ".zip";
}

void RemoteArchiveTest::archivesExactlyTheNamedFolder()
{
    QFETCH(QString, folderName);
    QFETCH(QString, archiveName);
    const QString home = m_sshd.home();
    const QString folder = home + "/sources/" + folderName;
    QVERIFY(QDir().mkpath(folder + "/inner folder"));
    QVERIFY(writeFile(folder + "/a.txt"));
    QVERIFY(writeFile(folder + "/inner folder/b.txt"));
    m_sshd.giveToUser(home);
    const QString archive = home + "/archives/" + archiveName;

    const ArchiveResult result = runArchiveCommand(m_session.session(), folder, archive);

    // Compared before stage and status, because a failed check ends the test and zip's own words
    // say more than a number.
    QCOMPARE(result.lastErrorLine, QString());
    QCOMPARE(int(result.stage), int(ArchiveResult::Stage::Ok));
    QCOMPARE(result.exitStatus, 0);
    // zip stores an absolute path without its leading slash.
    const QString stored = asUnzipShowsIt(folder.mid(1));
    // Two folders, each with a trailing slash, and two files. Comparing the full list also shows
    // that nothing beside the named folder was archived.
    const QStringList expected = sortedLines(stored + "/\n" + stored + "/a.txt\n" + stored
                                             + "/inner folder/\n" + stored + "/inner folder/b.txt\n");
    QCOMPARE(zipEntries(archive), expected);
    // A correct archive does not rule out that a command ran as well, so this is checked
    // separately.
    QCOMPARE(markersPresent(home), QStringList());
}

void RemoteArchiveTest::reportsWhatZipSaid_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QList<int>>("allowedStatus");
    QTest::addColumn<QString>("errorLinePart");

    // zip reports "nothing to do" as 12; some builds count the unmatched name as 18.
    QTest::newRow("missing folder") << "no such folder" << QList<int>{12, 18} << QString();
    // zip carries on past a file it cannot read and ends with 18, so the run counts as failed even
    // if other entries were stored.
    QTest::newRow("unreadable file") << "has unreadable" << QList<int>{18} << "Permission denied";
}

void RemoteArchiveTest::reportsWhatZipSaid()
{
    QFETCH(QString, folderName);
    QFETCH(QList<int>, allowedStatus);
    QFETCH(QString, errorLinePart);
    const QString home = m_sshd.home();
    const QString unreadable = home + "/sources/has unreadable/secret.txt";
    QVERIFY(QDir().mkpath(home + "/sources/has unreadable"));
    QVERIFY(writeFile(unreadable));
    m_sshd.giveToUser(home);
    // Comes after the file is written and handed over; from here on its owner has no right to read
    // it.
    QVERIFY(QFile::setPermissions(unreadable, {}));

    const ArchiveResult result = runArchiveCommand(m_session.session(), home + "/sources/" + folderName,
                                                   home + "/archives/" + folderName + ".zip");

    QCOMPARE(int(result.stage), int(ArchiveResult::Stage::CommandFailed));
    QVERIFY2(allowedStatus.contains(result.exitStatus), qPrintable(QString::number(result.exitStatus)));
    QVERIFY2(result.lastErrorLine.contains(errorLinePart), qPrintable(result.lastErrorLine));
}

void RemoteArchiveTest::reportsAServerWithoutZip()
{
    SshdFixture sshd;
    SshdFixture::Options options;
    options.withoutZip = true;
    QVERIFY2(sshd.start(options), qPrintable(sshd.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(sshd), qPrintable(session.errorString()));
    const QString archive = sshd.home() + "/home.zip";

    const ArchiveResult result = runArchiveCommand(session.session(), sshd.home(), archive);

    QCOMPARE(int(result.stage), int(ArchiveResult::Stage::CommandFailed));
    // 127 is the shell's status for a command it cannot find, so the failure comes from the shell
    // and not from zip.
    QCOMPARE(result.exitStatus, 127);
    QVERIFY2(result.lastErrorLine.contains("zip"), qPrintable(result.lastErrorLine));
    QVERIFY(!QFile::exists(archive));
}

void RemoteArchiveTest::needsASession()
{
    const ArchiveResult result = runArchiveCommand(nullptr, "/tmp", "/tmp/x.zip");

    QCOMPARE(int(result.stage), int(ArchiveResult::Stage::NoSession));
}

void RemoteArchiveTest::freshArchiveOfTheCanonicalFolder_data()
{
    QTest::addColumn<QString>("asked");  // the folder as asked for, below sources/fresh
    QTest::newRow("plain path") << "kept";
    // Leads into the inner folder and back out to kept, so the inner folder must exist for the
    // path to resolve.
    QTest::newRow("path with . and ..") << "kept/./inner folder/..";
}

// A second archive of a folder lacks what was deleted meanwhile, and a path with "." or ".." gives
// entries under the folder's real path, never with "../" in them.
void RemoteArchiveTest::freshArchiveOfTheCanonicalFolder()
{
    QFETCH(QString, asked);
    const QString home = m_sshd.home();
    const QString folder = home + "/sources/fresh/kept";
    QVERIFY(QDir().mkpath(folder + "/inner folder"));
    QVERIFY(writeFile(folder + "/a.txt"));
    QVERIFY(writeFile(folder + "/gone.txt"));
    m_sshd.giveToUser(home);
    const ArchiveRequest request{home + "/sources/fresh/" + asked, home + "/archives/fresh.zip", QString()};

    QCOMPARE(int(makeFreshArchive(m_session.sftp(), m_session.session(), request).stage), int(ArchiveResult::Stage::Ok));
    // zip run on an existing archive updates it and keeps entries whose files are gone. Both runs
    // write to the same path, so gone.txt would still be listed if the old archive were reused.
    QVERIFY(QFile::remove(folder + "/gone.txt"));
    const ArchiveResult second = makeFreshArchive(m_session.sftp(), m_session.session(), request);

    QCOMPARE(int(second.stage), int(ArchiveResult::Stage::Ok));
    // The result carries the folder as it was asked for, dots included, while the entries below
    // are named after the resolved one.
    QCOMPARE(second.request.remoteDir, request.remoteDir);
    const QString stored = folder.mid(1);
    QCOMPARE(zipEntries(request.archivePath),
             sortedLines(stored + "/\n" + stored + "/a.txt\n" + stored + "/inner folder/\n"));
    // Clears the sources for the next row. fresh.zip stays, so that row's first run already meets
    // an older archive.
    QDir(home + "/sources/fresh").removeRecursively();
}

QTEST_GUILESS_MAIN(RemoteArchiveTest)
#include "tst_remotearchive.moc"

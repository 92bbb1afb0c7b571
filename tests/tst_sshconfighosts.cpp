// The hosts of the user's ~/.ssh/config offered as sites, read from a temporary home: Include
// (globs, relative to ~/.ssh, ~/), wildcards and negations left out, Match blocks skipped. Each
// name listed is checked against ssh itself (through libnss-wrapper, so ssh sees the same home):
// ssh -G must resolve it through the config to the HostName written for it.

#include "logins/sshconfighosts.h"
#include "ssh/opensshconfig.h"
#include "sshclientenvironment.h"
#include "testenvironment.h"

#include <QDir>
#include <QTest>

using namespace tarnwick;

using ConfigFiles = QMap<QString, QByteArray>;  // path under ~/.ssh ("~/…": under the home) -> text
// The alias also keeps the comma of the template arguments out of this macro, which takes one
// argument only. The declaration lets a table column hold the map and QFETCH take it out again.
Q_DECLARE_METATYPE(ConfigFiles)

class SshConfigHostsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void listsThePlainHostNames_data();
    void listsThePlainHostNames();

private:
    bool writeFiles(const ConfigFiles &files);

    TestEnvironment m_environment;
    // Built from m_environment.home(), so it has to stay declared after m_environment.
    SshClientEnvironment m_client{m_environment.home()};
};

// QtTest runs this once before the tests and skips them all if it fails.
void SshConfigHostsTest::initTestCase()
{
    QVERIFY(m_client.isValid());
}

// Runs before each table row. A file left by the row before would add names to the next list.
// "elsewhere" lies outside ~/.ssh and needs its own removal.
void SshConfigHostsTest::init()
{
    QDir(m_client.sshDirectory()).removeRecursively();
    QDir(m_environment.home() + "/elsewhere").removeRecursively();
}

bool SshConfigHostsTest::writeFiles(const ConfigFiles &files)
{
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        QByteArray text = file.value();
        // The temporary home is known only at run time, so the table writes $HOME for it: with
        // /tmp/h as home, "$HOME/elsewhere/two" becomes "/tmp/h/elsewhere/two".
        text.replace("$HOME", QFile::encodeName(m_environment.home()));
        if (!file.key().startsWith("~/")) {
            if (!m_client.writeSshFile(file.key(), text))
                return false;
            continue;
        }
        // mid(1) drops the tilde and keeps the slash: "~/elsewhere/two" becomes the home plus
        // "/elsewhere/two".
        const QString path = m_environment.home() + file.key().mid(1);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        // write() returns the bytes taken or -1, so a short write fails as well.
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return false;
    }
    return true;
}

void SshConfigHostsTest::listsThePlainHostNames_data()
{
    QTest::addColumn<ConfigFiles>("files");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("sshReadsIt");  // false: ssh itself refuses the config

    // ssh puts the name it was asked for in place of %h, so one HostName line serves both beta and
    // gamma and still gives each its own result.
    QTest::newRow("several a line, quoted, '=', comments")
        << ConfigFiles{{"config", "HOST=alpha\n  HostName %h.listed.test\n"
                                  "Host beta \"gamma\"  # the two builders\n  HostName %h.listed.test\n"
                                  "# Host commented\n"}}
        << QStringList{"alpha", "beta", "gamma"} << true;
    QTest::newRow("wildcards and negations left out")
        << ConfigFiles{{"config", "Host *\n  User nobody\n"
                                  "Host *.corp web? !bad delta\n  HostName %h.listed.test\n"}}
        << QStringList{"delta"} << true;
    // The table names b.conf first, yet alfa must precede bravo. top comes last because its block
    // follows the Include.
    QTest::newRow("Include glob relative to ~/.ssh, in name order")
        << ConfigFiles{{"config", "Include config.d/*.conf\nHost top\n  HostName %h.listed.test\n"},
                       {"config.d/b.conf", "Host bravo\n  HostName %h.listed.test\n"},
                       {"config.d/a.conf", "Host alfa\n  HostName %h.listed.test\n"},
                       {"config.d/notes.txt", "Host notme\n  HostName %h.listed.test\n"}}
        << QStringList{"alfa", "bravo", "top"} << true;
    // "Include nested" stands in ~/.ssh/extra/one but still means ~/.ssh/nested, not
    // ~/.ssh/extra/nested. Its names come where the Include stands, so deeper precedes one.
    QTest::newRow("Include ~/ and absolute, nested")
        << ConfigFiles{{"config", "Include ~/.ssh/extra/one $HOME/elsewhere/two\n"},
                       {"extra/one", "Include nested\nHost one\n  HostName %h.listed.test\n"},
                       {"nested", "Host deeper\n  HostName %h.listed.test\n"},
                       {"~/elsewhere/two", "Host two\n  HostName %h.listed.test\n"}}
        << QStringList{"deeper", "one", "two"} << true;
    // ssh reads an Include within a block only when that block matches. "ssh hidden1" does not
    // match "Host first", so listing hidden1 would offer a name ssh cannot resolve.
    QTest::newRow("Includes of Match and Host blocks skipped, of Host * and Match all read")
        << ConfigFiles{{"config", "Host first\n  HostName %h.listed.test\n  Include inhost.conf\n"
                                  "Match host nothing.matches\n  Include inmatch.conf\n"
                                  "Host second\n  HostName %h.listed.test\n"
                                  "Host *\n  Include star.conf\n"
                                  "Match all\n  Include all.conf\n"},
                       {"inhost.conf", "Host hidden1\n  HostName %h.listed.test\n"},
                       {"inmatch.conf", "Host hidden2\n  HostName %h.listed.test\n"},
                       {"star.conf", "Host starred\n  HostName %h.listed.test\n"},
                       {"all.conf", "Host always\n  HostName %h.listed.test\n"}}
        << QStringList{"first", "second", "starred", "always"} << true;
    QTest::newRow("each name once; a file including itself ends")
        << ConfigFiles{{"config", "Host once once\n  HostName %h.listed.test\nInclude config\nHost once\n"}}
        << QStringList{"once"} << false;
    QTest::newRow("missing include and no hosts") << ConfigFiles{{"config", "Include absent/*\nUser x\n"}}
                                                  << QStringList{} << true;
    QTest::newRow("no config at all") << ConfigFiles{} << QStringList{} << true;
}

void SshConfigHostsTest::listsThePlainHostNames()
{
    QFETCH(ConfigFiles, files);
    QFETCH(QStringList, expected);
    QFETCH(bool, sshReadsIt);
    QVERIFY(writeFiles(files));

    // The comparison covers order and repeats too, not just which names are there.
    QCOMPARE(sshConfigHostNames(m_client.sshDirectory()), expected);

    if (!sshReadsIt)
        return;
    OpenSshConfig ssh;
    // Gives ssh the same home the files were written to.
    ssh.setProcessEnvironment(m_client.processEnvironment());
    for (const QString &name : expected) {
        const OpenSshHostConfig resolved = ssh.resolve(name);
        QVERIFY2(resolved.resolved, qPrintable(name));
        // For a name without a HostName, ssh -G prints the name itself. Plain "alpha" instead of
        // "alpha.listed.test" thus shows that the block was not applied.
        QCOMPARE(resolved.hostname, name + ".listed.test");
    }
}

QTEST_GUILESS_MAIN(SshConfigHostsTest)
#include "tst_sshconfighosts.moc"

// Resolving typed hosts through the real `ssh -G` and the user's (temporary) ~/.ssh/config.
#include "ssh/opensshconfig.h"
#include "sshclientenvironment.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "texts/usermessages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// The Include stands above every Host block, so ssh reads the included files first and their
// values would win over the blocks below. IdentityFile is the exception to the first-value rule:
// its lines add up, so "web" offers three keys in this order. The mixed case in HostName and
// HostKeyAlias is deliberate, as the tests expect lower case back.
const QByteArray userConfig = R"(# Host blocks the tests resolve; the first obtained value of each option wins.
Include ~/.ssh/config.d/*.conf

Host web
    HostName Web.Example.ORG
    User alice
    Port 2222
    IdentityFile ~/.ssh/id_web
    IdentityFile ~/.ssh/%r@%h:%p
    IdentityFile ${TARNWICK_KEY_FOLDER}/shared_key
    IdentitiesOnly yes
    ConnectTimeout 7
    ServerAliveInterval 30
    HashKnownHosts no

Host inner
    HostName 10.1.2.3
    ProxyJump bob@jump.example:2200
    UserKnownHostsFile ~/.ssh/known_hosts_inner /etc/tarnwick_known_hosts
    HostKeyAlias Inner-Key
    IdentityAgent ~/agent.sock
    HashKnownHosts yes

Host piped
    HostName piped.example
    ProxyCommand nc %h %p

Match host "*.corp.example"
    User corp-user
    Port 2022
)";

// Sets no Port, so resolving "included" must come out with 22. The host appears nowhere in the
// main config, which makes it resolvable only through the Include.
const QByteArray includedConfig = R"(Host included
    HostName included.example
    User carol
)";

// ssh falls back to the account of the running uid when no User applies, so the expected name
// comes from the passwd entry and not from an environment variable. Empty when the uid has no
// entry.
QString localLoginName()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Returns the path, or an empty string when the file cannot be opened or written, which the caller
// has to check. The execute bit lets the script be started as a program, and the QFile closes on
// return, so the body is flushed before anyone runs it.
QString writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
        return {};
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// The tests share one temporary home whose config is written once, before the first test, and only
// read afterwards. Tests that need another program, time limit or config build their own resolver
// or client, so no test depends on what an earlier one left behind.
class OpenSshConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolvesHostUserAndPort_data();
    void resolvesHostUserAndPort();
    void expandsIdentityFilesLikeSsh();
    void readsJumpAgentAndKnownHostsOptions();
    void unknownHostGetsOpenSshDefaults();
    void typedValuesStandWhenUnresolved_data();
    void typedValuesStandWhenUnresolved();
    void slowSshIsAbandonedInTime();
    void knownHostsNameFollowsOpenSsh_data();
    void knownHostsNameFollowsOpenSsh();
    void knownHostsNameMatchesWhatSshWrites_data();
    void knownHostsNameMatchesWhatSshWrites();

private:
    OpenSshConfig resolver() const;

    TestEnvironment m_environment;
    // Built from the home of m_environment, so it must stay declared after it: members are
    // initialised in declaration order.
    SshClientEnvironment m_client{m_environment.home()};
    // Only compared as path text; the tests create no folder or keys there.
    QString m_keyFolder;
};

void OpenSshConfigTest::initTestCase()
{
    // A failed check here makes Qt Test skip all the test functions, so none of them runs against
    // a half-written config.
    QVERIFY(m_client.isValid());
    QVERIFY(m_client.writeSshFile("config", userConfig));
    QVERIFY(m_client.writeSshFile("config.d/included.conf", includedConfig));
    m_keyFolder = m_environment.home() + "/keys";
}

OpenSshConfig OpenSshConfigTest::resolver() const
{
    OpenSshConfig config;
    QProcessEnvironment environment = m_client.processEnvironment();
    // The "web" block names this variable in an IdentityFile, so it must be in the environment
    // used for resolving. It takes its value from m_keyFolder, which is empty until initTestCase
    // has run.
    environment.insert("TARNWICK_KEY_FOLDER", m_keyFolder);
    config.setProcessEnvironment(environment);
    return config;
}

void OpenSshConfigTest::resolvesHostUserAndPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("typedUser");
    QTest::addColumn<int>("typedPort");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port");

    // An empty user and port 22 are what untouched boxes hold, so the config may replace both: 22
    // becomes 2222 here, while the typed 2200 two rows down stays.
    QTest::newRow("alias, boxes left alone") << "web" << "" << 22 << "web.example.org" << "alice" << 2222;
    QTest::newRow("typed user wins") << "web" << "zed" << 22 << "web.example.org" << "zed" << 2222;
    QTest::newRow("typed port wins") << "web" << "" << 2200 << "web.example.org" << "alice" << 2200;
    QTest::newRow("Include") << "included" << "" << 22 << "included.example" << "carol" << 22;
    QTest::newRow("Match host") << "build.corp.example" << "" << 22 << "build.corp.example" << "corp-user" << 2022;
    QTest::newRow("Match host, typed port") << "build.corp.example" << "" << 8022 << "build.corp.example" << "corp-user" << 8022;
    // No block matches, so the name is only lowered in case, and the user falls back to the local
    // login.
    QTest::newRow("not in the config") << "Plain.Example" << "" << 22 << "plain.example" << localLoginName() << 22;
}

void OpenSshConfigTest::resolvesHostUserAndPort()
{
    QFETCH(QString, host);
    QFETCH(QString, typedUser);
    QFETCH(int, typedPort);
    QFETCH(QString, hostname);
    QFETCH(QString, user);
    QFETCH(int, port);

    // The typed values are used twice: resolve() gets them for the lookup, and effectiveUser() and
    // effectivePort() weigh them against the result. The casts are needed because the data columns
    // hold int.
    const OpenSshHostConfig config = resolver().resolve(host, typedUser, quint16(typedPort));
    QVERIFY2(config.resolved, qPrintable(sshConfigErrorText(config.error)));
    QCOMPARE(config.hostname, hostname);
    QCOMPARE(effectiveUser(typedUser, config), user);
    QCOMPARE(int(effectivePort(quint16(typedPort), config)), port);
}

// ssh -G prints IdentityFile as written; the paths must come out as ssh opens them.
void OpenSshConfigTest::expandsIdentityFilesLikeSsh()
{
    const OpenSshHostConfig config = resolver().resolve("web");
    QVERIFY2(config.resolved, qPrintable(sshConfigErrorText(config.error)));
    const QString ssh = m_environment.home() + "/.ssh";
    // The second path is ~/.ssh/%r@%h:%p filled in with alice, web.example.org and 2222: %h takes
    // the resolved HostName, not the typed "web". The order is that of the config lines.
    const QStringList expected{ssh + "/id_web", ssh + "/alice@web.example.org:2222", m_keyFolder + "/shared_key"};
    QCOMPARE(config.identityFiles, expected);
    QVERIFY(config.identitiesOnly);
    QCOMPARE(config.connectTimeout, 7);
    QCOMPARE(config.serverAliveInterval, 30);
    QVERIFY(!config.hashKnownHosts);
    QVERIFY(config.proxyJump.isEmpty());
    QVERIFY(config.proxyCommand.isEmpty());
    QVERIFY(config.hostKeyAlias.isEmpty());

    const OpenSshHostConfig typed = resolver().resolve("web", "zed", 2200);
    // Typed values must reach the tokens too, so the same line now gives zed and 2200. value(1)
    // yields an empty string for a short list, which fails the comparison instead of reading out
    // of range.
    QCOMPARE(typed.identityFiles.value(1), ssh + "/zed@web.example.org:2200");
}

void OpenSshConfigTest::readsJumpAgentAndKnownHostsOptions()
{
    const OpenSshHostConfig inner = resolver().resolve("inner");
    QVERIFY2(inner.resolved, qPrintable(sshConfigErrorText(inner.error)));
    QCOMPARE(inner.proxyJump, "bob@jump.example:2200");
    // One option line carries two files, so it has to be split at the space; the tilde is expanded
    // in the first and the absolute second path stays as written.
    QCOMPARE(inner.userKnownHostsFiles,
             QStringList({m_environment.home() + "/.ssh/known_hosts_inner", "/etc/tarnwick_known_hosts"}));
    QCOMPARE(inner.hostKeyAlias, "inner-key");
    QCOMPARE(inner.identityAgent, m_environment.home() + "/agent.sock");
    QVERIFY(inner.hashKnownHosts);

    const OpenSshHostConfig piped = resolver().resolve("piped");
    QVERIFY2(piped.resolved, qPrintable(sshConfigErrorText(piped.error)));
    // Unlike the tokens in IdentityFile, %h and %p stay unexpanded in the command.
    QCOMPARE(piped.proxyCommand, "nc %h %p");
    QVERIFY(piped.proxyJump.isEmpty());
}

void OpenSshConfigTest::unknownHostGetsOpenSshDefaults()
{
    const OpenSshHostConfig config = resolver().resolve("plain.example");
    QVERIFY2(config.resolved, qPrintable(sshConfigErrorText(config.error)));
    const QString ssh = m_environment.home() + "/.ssh";
    // The set of default keys differs between OpenSSH releases, so two names are required and the
    // loop holds the rest to the ~/.ssh/id_ prefix instead of comparing the full list.
    QVERIFY2(config.identityFiles.contains(ssh + "/id_ed25519"), qPrintable(config.identityFiles.join(' ')));
    QVERIFY(config.identityFiles.contains(ssh + "/id_rsa"));
    for (const QString &file : config.identityFiles)
        QVERIFY2(file.startsWith(ssh + "/id_"), qPrintable(file));
    QCOMPARE(config.userKnownHostsFiles.value(0), ssh + "/known_hosts");
    QVERIFY(!config.identitiesOnly);
    // Zero stands for an option the config leaves unset, here and for the alive interval.
    QCOMPARE(config.connectTimeout, 0);
    QCOMPARE(config.serverAliveInterval, 0);
    QVERIFY(config.identityAgent.isEmpty());
}

void OpenSshConfigTest::typedValuesStandWhenUnresolved_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("typedUser");
    QTest::addColumn<int>("typedPort");
    // Only the beginning is compared, because what follows in the first three rows depends on the
    // system or the program.
    QTest::addColumn<QString>("errorStart");  // how the reason's text begins

    const QString missing = "cannot run /nonexistent/bin/ssh: ";
    const QString refused = "not a host name ssh accepts";
    QTest::newRow("ssh missing") << "/nonexistent/bin/ssh" << "web" << "" << 22 << missing;
    QTest::newRow("ssh missing, typed values") << "/nonexistent/bin/ssh" << "web" << "zed" << 2200 << missing;
    QTest::newRow("ssh fails") << "/bin/false" << "web" << "zed" << 22 << "/bin/false -G failed: ";
    QTest::newRow("empty host") << "ssh" << "" << "zed" << 22 << refused;
    // ssh would take a leading dash as an option, here one that runs a command, so the name has to
    // be refused before it becomes an argument.
    QTest::newRow("host that reads as an option") << "ssh" << "-oProxyCommand=touch_x" << "" << 22 << refused;
    QTest::newRow("host with a space") << "ssh" << "web inner" << "" << 2200 << refused;
}

void OpenSshConfigTest::typedValuesStandWhenUnresolved()
{
    QFETCH(QString, program);
    QFETCH(QString, host);
    QFETCH(QString, typedUser);
    QFETCH(int, typedPort);
    QFETCH(QString, errorStart);

    OpenSshConfig resolverWithProgram(program);
    resolverWithProgram.setProcessEnvironment(m_client.processEnvironment());
    const OpenSshHostConfig config = resolverWithProgram.resolve(host, typedUser, quint16(typedPort));
    QVERIFY(!config.resolved);
    QVERIFY(!sshConfigErrorText(config.error).isEmpty());
    QVERIFY2(sshConfigErrorText(config.error).startsWith(errorStart), qPrintable(sshConfigErrorText(config.error)));
    // The host comes back exactly as typed, without the lower-casing a resolved name gets.
    QCOMPARE(config.hostname, host);
    // An empty typed user stays empty here; the local login name is not filled in.
    QCOMPARE(effectiveUser(typedUser, config), typedUser);
    QCOMPARE(int(effectivePort(quint16(typedPort), config)), typedPort);
    QVERIFY(config.identityFiles.isEmpty());
    // The known_hosts name still follows the port: "web" with 22 gives "web", and with 2200 it
    // gives "[web]:2200".
    QCOMPARE(knownHostsNameFor(config), typedPort == 22 ? host.toLower()
                                                       : QString("[%1]:%2").arg(host.toLower()).arg(typedPort));
}

// An ssh that hangs (a Match exec, a stuck NSS lookup) must not hold up signing in.
void OpenSshConfigTest::slowSshIsAbandonedInTime()
{
    QTemporaryDir bin;
    // exec replaces the shell with sleep, so ending the started process ends the sleep itself and
    // leaves no child holding the output pipe open.
    const QString slowSsh = writeScript(bin.path() + "/ssh", "exec sleep 30\n");
    QVERIFY(!slowSsh.isEmpty());
    OpenSshConfig slow(slowSsh);
    slow.setTimeoutMs(300);
    QElapsedTimer timer;
    timer.start();
    const OpenSshHostConfig config = slow.resolve("web", "zed", 2200);
    // Ten times the 300 ms limit leaves room for a busy machine, yet stays far below the 30
    // seconds the script would take.
    QVERIFY(timer.elapsed() < 3000);
    QVERIFY(!config.resolved);
    QCOMPARE(config.user, "zed");
    QCOMPARE(config.port, quint16(2200));
}

void OpenSshConfigTest::knownHostsNameFollowsOpenSsh_data()
{
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("name");

    QTest::newRow("port 22") << "server.example" << 22 << "" << "server.example";
    QTest::newRow("other port") << "server.example" << 2222 << "" << "[server.example]:2222";
    QTest::newRow("address, other port") << "10.1.2.3" << 2222 << "" << "[10.1.2.3]:2222";
    QTest::newRow("upper case") << "Server.Example" << 22 << "" << "server.example";
    QTest::newRow("alias, port 22") << "10.1.2.3" << 22 << "inner-key" << "inner-key";
    // An alias is used bare whatever the port, so 2222 adds no brackets here, unlike in the second
    // row.
    QTest::newRow("alias, other port") << "10.1.2.3" << 2222 << "inner-key" << "inner-key";
}

void OpenSshConfigTest::knownHostsNameFollowsOpenSsh()
{
    QFETCH(QString, hostname);
    QFETCH(int, port);
    QFETCH(QString, alias);
    QFETCH(QString, name);
    // Filled in by hand, so the naming rule is tested without running ssh.
    OpenSshHostConfig config;
    config.resolved = true;
    config.hostname = hostname;
    config.port = quint16(port);
    config.hostKeyAlias = alias;
    QCOMPARE(knownHostsNameFor(config), name);
}

void OpenSshConfigTest::knownHostsNameMatchesWhatSshWrites_data()
{
    QTest::addColumn<QByteArray>("options");
    // The text is spliced in after an indented line start, so the first option carries no indent,
    // later ones bring their own, and the last must end in a newline before Port follows.
    QTest::newRow("HostName, CheckHostIP off") << QByteArray("HostName 127.0.0.1\n    CheckHostIP no\n");
    QTest::newRow("HostName, CheckHostIP on") << QByteArray("HostName 127.0.0.1\n    CheckHostIP yes\n");
    QTest::newRow("HostName by name") << QByteArray("HostName LocalHost\n    CheckHostIP yes\n");
    QTest::newRow("HostKeyAlias") << QByteArray("HostName 127.0.0.1\n    HostKeyAlias Fixture-Alias\n");
}

// Lets the real ssh record the fixture's host key (BatchMode: it signs in with nothing, and
// fails after recording) and checks that the recorded name is the one computed here.
void OpenSshConfigTest::knownHostsNameMatchesWhatSshWrites()
{
    QFETCH(QByteArray, options);
    SshdFixture sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.errorString()));
    // A home of its own keeps this config from overwriting the one the other tests resolve
    // against.
    SshClientEnvironment client(m_environment.home() + "/recording");
    const QByteArray config = "Host fixture-alias-host\n    " + options + "    Port "
        + QByteArray::number(sshd.port()) + "\n    HashKnownHosts no\n";
    QVERIFY(client.writeSshFile("config", config));
    // The rows share this folder; a line recorded by the previous row would break the count of one
    // below.
    QFile::remove(client.sshDirectory() + "/known_hosts");

    QProcess ssh;
    ssh.setProcessEnvironment(client.processEnvironment());
    // accept-new records an unknown key without asking, and the empty global file keeps a
    // system-wide entry from making the host already known.
    ssh.start("ssh", {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                      "GlobalKnownHostsFile=/dev/null", "fixture-alias-host", "true"});
    ssh.closeWriteChannel();
    // Only finishing is checked, not the exit code, since the sign-in is expected to fail.
    QVERIFY(ssh.waitForFinished(20000));
    QFile knownHosts(client.sshDirectory() + "/known_hosts");
    QVERIFY2(knownHosts.open(QIODevice::ReadOnly), ssh.readAllStandardError().constData());
    const QList<QByteArray> lines = knownHosts.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);

    OpenSshConfig resolver;
    resolver.setProcessEnvironment(client.processEnvironment());
    const OpenSshHostConfig resolved = resolver.resolve("fixture-alias-host");
    QVERIFY2(resolved.resolved, qPrintable(sshConfigErrorText(resolved.error)));
    // The first field of a known_hosts line holds the host names, readable because hashing is off.
    // It is compared whole, so an extra name or address joined by a comma would fail too.
    QCOMPARE(QString::fromUtf8(lines[0].split(' ').value(0)), knownHostsNameFor(resolved));
}

QTEST_GUILESS_MAIN(OpenSshConfigTest)
#include "tst_opensshconfig.moc"

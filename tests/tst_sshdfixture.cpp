// Checks the test sshd itself, so that failures elsewhere are not blamed on it.
#include "sshclientenvironment.h"
#include "sshdfixture.h"
#include "sshkeys.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

using KeyType = SshdFixture::KeyType;
using KeyboardInteractive = SshdFixture::KeyboardInteractive;

namespace {

// The hash belongs to the session, so it is copied here and not freed. Without a hash the result
// is empty and matches no fingerprint.
QString sessionSha256Fingerprint(LIBSSH2_SESSION *session)
{
    const char *hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash)
        return {};
    // The digest is raw bytes and may hold zeros, so its length is given: 32 bytes for SHA-256.
    const QByteArray digest(hash, 32);
    // ssh-keygen prints fingerprints without padding. 32 bytes make 44 base64 characters with one
    // "=" at the end, so 43 remain.
    return "SHA256:" + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

// Host keys are not checked and nothing is written: the fixture's key changes with every run.
const QByteArray clientConfig = R"(Host *
    StrictHostKeyChecking no
    UserKnownHostsFile /dev/null
    GlobalKnownHostsFile /dev/null
    ConnectTimeout 10
    LogLevel ERROR
)";

const char keyPassphrase[] = "Fixture-Key-Passphrase-2468";

// The exit code stays -1 when ssh did not start, ran out of time or crashed, so a test for 0
// cannot take any of these for a sign-in.
struct SshRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs OpenSSH's ssh to the fixture with the given options and a command that says it got in.
SshRun runSsh(const QProcessEnvironment &environment, const SshdFixture &fixture, const QStringList &options)
{
    QProcess ssh;
    ssh.setProcessEnvironment(environment);
    // ssh gets end of file at once, where the pipe QProcess sets up by default would stay open.
    ssh.setStandardInputFile(QProcess::nullDevice());
    // The command has to come last, since ssh sends what follows the host to the other end. Its
    // output shows that a shell really ran there, which an exit code alone would not.
    const QStringList target{"-p", QString::number(fixture.port()), fixture.user() + "@127.0.0.1", "echo signed-in"};
    ssh.start("ssh", options + target);
    // Also false when ssh could not be started. After the kill a second wait collects the process,
    // so that the QProcess is not destroyed while it still runs.
    if (!ssh.waitForFinished(30000)) {
        ssh.kill();
        ssh.waitForFinished();
        return {};
    }
    // exitCode() means something only after a normal exit. It is then the remote command's own
    // status, or 255 if ssh itself failed.
    return {ssh.exitStatus() == QProcess::NormalExit ? ssh.exitCode() : -1, ssh.readAllStandardOutput(),
            ssh.readAllStandardError()};
}

// Turns the words of a test table into real answers. The table is built before the fixture exists,
// so it can only name them. Any other word gives a text meant to be refused.
QString answerFor(const SshdFixture &fixture, const QString &which)
{
    if (which == QLatin1String("password"))
        return fixture.password();
    if (which == QLatin1String("second"))
        return fixture.secondAnswer();
    return QStringLiteral("not-the-answer");
}

} // namespace

// Each test starts its own fixture, so one that stops the server or changes its key leaves the
// others alone. The client folder is shared, and the tests that run ssh from it write its config
// again first.
class SshdFixtureTest : public QObject
{
    Q_OBJECT

private slots:
    void signsInWithEachHostKeyType_data();
    void signsInWithEachHostKeyType();
    void zipOnThePathOnlyWhenWanted_data();
    void zipOnThePathOnlyWhenWanted();
    void refusesWrongPassword();
    void restartKeepsPortAndChangesHostKey();
    void fileOwnershipAndPermissionsApply();
    void stopEndsServerAndConnections();
    void signsInWithPublicKey_data();
    void signsInWithPublicKey();
    void libssh2SignsInWithKeyFile_data();
    void libssh2SignsInWithKeyFile();
    void keyboardInteractiveThroughPam_data();
    void keyboardInteractiveThroughPam();
    void passwordSignInCanBeTurnedOff();
    void maxAuthTriesEndsTheConnection();
    void jumpHostForwardsToTheTarget();

private:
    QProcessEnvironment clientEnvironment(const SshClientEnvironment &client) const;

    TestEnvironment m_environment;
    // Uses m_environment, which must therefore be declared first. The client gets a folder of its
    // own below that home.
    SshClientEnvironment m_client{m_environment.home() + "/client"};
};

// Without the removal, ssh could reach an agent running outside the test and offer its keys, which
// could use up sign-in attempts or hide a missing key. A test that wants an agent names its socket
// with IdentityAgent.
QProcessEnvironment SshdFixtureTest::clientEnvironment(const SshClientEnvironment &client) const
{
    QProcessEnvironment environment = client.processEnvironment();
    environment.remove("SSH_AUTH_SOCK");
    return environment;
}

void SshdFixtureTest::signsInWithEachHostKeyType_data()
{
    QTest::addColumn<KeyType>("keyType");
    QTest::addColumn<QString>("algorithm");
    QTest::newRow("ed25519") << KeyType::Ed25519 << "ssh-ed25519";
    // "ssh-rsa" is the type written in the public key line. It stays the same when the signatures
    // are made with SHA-2.
    QTest::newRow("rsa") << KeyType::Rsa << "ssh-rsa";
    QTest::newRow("ecdsa-256") << KeyType::Ecdsa256 << "ecdsa-sha2-nistp256";
    QTest::newRow("ecdsa-384") << KeyType::Ecdsa384 << "ecdsa-sha2-nistp384";
    QTest::newRow("ecdsa-521") << KeyType::Ecdsa521 << "ecdsa-sha2-nistp521";
}

// Compares the host key as the fixture reports it with the key the client received, once as base64
// and once as a fingerprint. A server other than the one just started would fail both.
void SshdFixtureTest::signsInWithEachHostKeyType()
{
    QFETCH(KeyType, keyType);
    QFETCH(QString, algorithm);
    SshdFixture fixture;
    QVERIFY2(fixture.start({keyType}), qPrintable(fixture.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString() + '\n' + fixture.log()));

    QCOMPARE(sftpRealPath(session.sftp(), "."), fixture.home());
    // The server answers with a resolved path. If the fixture's home went through a symbolic link,
    // path comparisons such as the one above would fail although the folder is the same.
    QCOMPARE(fixture.home(), QFileInfo(fixture.home()).canonicalFilePath());

    const QList<QByteArray> keyFields = fixture.hostPublicKeyLine().split(' ');
    // Just the type and the base64 key, with no comment field after them.
    QCOMPARE(keyFields.size(), 2);
    QCOMPARE(QString::fromLatin1(keyFields[0]), algorithm);
    QCOMPARE(sessionHostKeyBase64(session.session()), keyFields[1]);
    QCOMPARE(fixture.sshKeygenFingerprint(), sessionSha256Fingerprint(session.session()));

    // A new key of the same type: the line begins with the same algorithm, but the key differs.
    // Tests use such a line where a key must be valid and yet not match.
    const QString otherKey = SshdFixture::generatePublicKeyLine(keyType);
    QVERIFY(otherKey.startsWith(algorithm + ' '));
    QVERIFY(otherKey.toLatin1() != fixture.hostPublicKeyLine());
}

void SshdFixtureTest::zipOnThePathOnlyWhenWanted_data()
{
    QTest::addColumn<bool>("withoutZip");
    QTest::newRow("usual PATH") << false;
    QTest::newRow("PATH without zip") << true;
}

void SshdFixtureTest::zipOnThePathOnlyWhenWanted()
{
    QFETCH(bool, withoutZip);
    SshdFixture fixture;
    SshdFixture::Options options;
    options.withoutZip = withoutZip;
    QVERIFY2(fixture.start(options), qPrintable(fixture.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));

    // Comes first to show that the changed PATH still finds sh and that commands start in the
    // home. Only then does a missing zip say something about zip alone.
    const auto shell = session.run("sh -c 'echo shell works; pwd'");
    QVERIFY(shell.ran);
    QCOMPARE(shell.exitStatus, 0);
    QCOMPARE(shell.output, "shell works\n" + fixture.home().toUtf8() + '\n');

    // "command -v" exits with 0 only if it finds the name, so with withoutZip set a nonzero status
    // is the right result.
    const auto lookup = session.run("sh -c 'command -v zip'");
    QCOMPARE(lookup.exitStatus == 0, !withoutZip);
    const auto zip = session.run("zip -r a b");
    QVERIFY(zip.ran);
    if (withoutZip) {
        // 127 is the shell's status for a command it could not find.
        QCOMPARE(zip.exitStatus, 127);
        QVERIFY2(zip.errors.contains("not found"), zip.errors.constData());
    } else {
        QVERIFY2(zip.exitStatus != 127, zip.errors.constData()); // zip ran and found nothing to add
    }
}

// The correct password is tried against the same fixture afterwards, which shows that the first
// refusal came from the password and not from a server that lets nobody in.
void SshdFixtureTest::refusesWrongPassword()
{
    SshdFixture fixture;
    QVERIFY2(fixture.start(), qPrintable(fixture.errorString()));
    SshTestSession wrong;
    QVERIFY(!wrong.open(fixture, "not-the-password"));
    QVERIFY(!wrong.sftp());
    SshTestSession right;
    QVERIFY2(right.open(fixture), qPrintable(right.errorString()));
}

void SshdFixtureTest::restartKeepsPortAndChangesHostKey()
{
    SshdFixture fixture;
    QVERIFY2(fixture.start(), qPrintable(fixture.errorString()));
    const quint16 port = fixture.port();
    // Copied before the restart, since hostPublicKeyLine() gives the new key afterwards.
    const QByteArray firstKey = fixture.hostPublicKeyLine();

    QVERIFY2(fixture.restartWithNewHostKey(KeyType::Ed25519), qPrintable(fixture.errorString()));
    QCOMPARE(fixture.port(), port);
    QVERIFY(fixture.hostPublicKeyLine() != firstKey);
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));
    // Checks the key the client was really given. An old server still answering on the port would
    // present the first key. value(1) gives an empty array if the field is missing, where an index
    // would assert.
    QCOMPARE(sessionHostKeyBase64(session.session()), fixture.hostPublicKeyLine().split(' ').value(1));
}

// Tests of listing and transfer errors need a folder that the signed-in user really cannot read.
void SshdFixtureTest::fileOwnershipAndPermissionsApply()
{
    SshdFixture fixture;
    QVERIFY2(fixture.start(), qPrintable(fixture.errorString()));
    const QString locked = fixture.home() + "/locked";
    // The inner folder has to be made before the mode is set, as nothing can be added to the
    // folder by its owner afterwards.
    QVERIFY(QDir().mkpath(locked + "/inner"));
    fixture.giveToUser(locked);
    // Mode 0 shuts out the owner too, but not root. The refusal below therefore also shows that
    // the session runs without root's rights.
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);

    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));
    const QByteArray lockedPath = locked.toUtf8();
    tarnwick::SftpHandlePtr directory(libssh2_sftp_open_ex(session.sftp(), lockedPath.constData(),
                                                           unsigned(lockedPath.size()), 0, 0, LIBSSH2_SFTP_OPENDIR));
    QVERIFY(!directory);
    // Read straight after the failed open, because the next SFTP call on this session may replace
    // the error.
    QCOMPARE(libssh2_sftp_last_error(session.sftp()), ulong(LIBSSH2_FX_PERMISSION_DENIED));

    QCOMPARE(session.run("touch made-by-user").exitStatus, 0);
    // The test sees the fixture's home on its own disk, so it can compare the file's owner with
    // the account that signed in.
    QCOMPARE(QFileInfo(fixture.home() + "/made-by-user").ownerId(), fixture.userId());
}

// sshd serves each connection in a process of its own, which outlives the listening one. Both are
// checked here: the open session must stop answering, and a new one must not get in.
void SshdFixtureTest::stopEndsServerAndConnections()
{
    SshdFixture fixture;
    QVERIFY2(fixture.start(), qPrintable(fixture.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));

    fixture.stop();
    QVERIFY(!fixture.isRunning());
    QVERIFY(sftpRealPath(session.sftp(), ".").isEmpty());
    SshTestSession late;
    QVERIFY(!late.open(fixture));
}

void SshdFixtureTest::signsInWithPublicKey_data()
{
    QTest::addColumn<KeyType>("keyType");
    QTest::addColumn<bool>("throughAgent"); // an encrypted key, unlocked into ssh-agent
    QTest::addColumn<bool>("authorized");
    QTest::newRow("ed25519 key file") << KeyType::Ed25519 << false << true;
    QTest::newRow("rsa key file") << KeyType::Rsa << false << true;
    QTest::newRow("encrypted key through ssh-agent") << KeyType::Ed25519 << true << true;
    QTest::newRow("key not authorized") << KeyType::Ed25519 << false << false;
}

void SshdFixtureTest::signsInWithPublicKey()
{
    QFETCH(KeyType, keyType);
    QFETCH(bool, throughAgent);
    QFETCH(bool, authorized);
    // The config is written again for each row, so no row depends on one before it.
    QVERIFY(m_client.isValid() && m_client.writeSshFile("config", clientConfig));
    SshdFixture fixture;
    QVERIFY2(fixture.start(), qPrintable(fixture.errorString()));
    const QString keyPath = m_client.home() + "/user_key";
    // Only the agent rows encrypt the key. With BatchMode ssh cannot ask for a passphrase, so an
    // encrypted key file would be of no use to it directly.
    const UserKey key = generateUserKey(keyType, keyPath, throughAgent ? keyPassphrase : QString());
    QVERIFY(key.isValid());
    // For the unauthorized row another key of the same type is added. The server then has a
    // well-formed entry to compare with, and the refusal comes from the key itself.
    const QString authorizedLine = authorized ? key.publicKeyLine : SshdFixture::generatePublicKeyLine(keyType);
    QVERIFY(fixture.addAuthorizedKey(authorizedLine));

    QProcessEnvironment environment = clientEnvironment(m_client);
    // BatchMode keeps ssh from asking anything, and with publickey as the only method no password
    // can sign in instead.
    QStringList options{"-o", "BatchMode=yes", "-o", "PreferredAuthentications=publickey"};
    SshAgent agent;
    if (throughAgent) {
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(agent.addKey(keyPath, keyPassphrase), qPrintable(agent.errorString()));
        // Exactly one key, so the agent cannot sign in with another.
        QCOMPARE(agent.listedKeys(), QStringList{key.publicKeyLine});
        // IdentityFile=none leaves out the key files, so a sign-in here can have used the agent
        // only.
        options << "-o" << "IdentityAgent=" + agent.socketPath() << "-o" << "IdentityFile=none";
    } else {
        // IdentitiesOnly limits ssh to the file given with -i.
        options << "-o" << "IdentitiesOnly=yes" << "-i" << keyPath;
    }
    const SshRun run = runSsh(environment, fixture, options);
    const QByteArray details = run.errors + '\n' + fixture.log();
    QCOMPARE(run.exitCode == 0, authorized);
    QCOMPARE(run.output, authorized ? QByteArray("signed-in\n") : QByteArray());
    // The server's log confirms the method and the account. Comparing with authorized also checks
    // that the line is absent in the refused row.
    QVERIFY2(fixture.log().contains("Accepted publickey for " + fixture.user().toUtf8()) == authorized,
             details.constData());
}

void SshdFixtureTest::libssh2SignsInWithKeyFile_data()
{
    QTest::addColumn<KeyType>("keyType");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("acceptSshRsa");
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("ed25519") << KeyType::Ed25519 << false << false << true;
    QTest::newRow("ed25519, encrypted") << KeyType::Ed25519 << true << false << true;
    QTest::newRow("ecdsa-256") << KeyType::Ecdsa256 << false << false << true;
    QTest::newRow("rsa, ssh-rsa accepted") << KeyType::Rsa << false << true << true;
    // libssh2 1.10 signs with RSA only the SHA-1 way, which sshd no longer accepts by default;
    // 1.11 signs rsa-sha2-256/512.
    const bool signsRsaWithSha2 = libssh2_version(0x010b00) != nullptr;
    // libssh2_version() returns null if the library loaded at run time is older than the number
    // given; 0x010b00 is 1.11.0. With 1.10 this row expects a refusal, from 1.11 on a sign-in.
    QTest::newRow("rsa, sshd's defaults") << KeyType::Rsa << false << false << signsRsaWithSha2;
}

// What Tarnwick's own library can sign in with, so later failures are not blamed on the fixture.
void SshdFixtureTest::libssh2SignsInWithKeyFile()
{
    QFETCH(KeyType, keyType);
    QFETCH(bool, encrypted);
    QFETCH(bool, acceptSshRsa);
    QFETCH(bool, signsIn);
    SshdFixture fixture;
    SshdFixture::Options options;
    options.acceptSshRsaUserKeys = acceptSshRsa;
    QVERIFY2(fixture.start(options), qPrintable(fixture.errorString()));
    // The keys live in a folder of their own, which is removed when the row ends.
    QTemporaryDir keys;
    const QString passphrase = encrypted ? QString(keyPassphrase) : QString();
    const UserKey key = generateUserKey(keyType, keys.path() + "/key", passphrase);
    QVERIFY(key.isValid());
    QVERIFY(fixture.addAuthorizedKey(key.publicKeyLine));

    SshTestSession session;
    const bool opened = session.openWithKey(fixture, key.privateKeyPath, passphrase);
    // Compared with signsIn, so a sign-in that should have been refused fails the row too.
    QVERIFY2(opened == signsIn, qPrintable(session.errorString() + '\n' + fixture.log()));
    if (encrypted) {
        // The same key without its passphrase must fail. Otherwise a key written unencrypted would
        // pass the encrypted row unnoticed.
        SshTestSession withoutPassphrase;
        QVERIFY(!withoutPassphrase.openWithKey(fixture, key.privateKeyPath));
    }
}

void SshdFixtureTest::keyboardInteractiveThroughPam_data()
{
    QTest::addColumn<KeyboardInteractive>("mode");
    QTest::addColumn<QStringList>("answers"); // "password", "second" or anything wrong
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("one prompt") << KeyboardInteractive::OnePrompt << QStringList{"password"} << true;
    QTest::newRow("one prompt, wrong") << KeyboardInteractive::OnePrompt << QStringList{"wrong"} << false;
    QTest::newRow("two prompts") << KeyboardInteractive::TwoPrompts << QStringList{"password", "second"} << true;
    QTest::newRow("two prompts, second wrong")
        << KeyboardInteractive::TwoPrompts << QStringList{"password", "wrong"} << false;
    // Both answers are real but in the wrong order, which shows that each prompt checks its own
    // answer.
    QTest::newRow("two prompts, swapped")
        << KeyboardInteractive::TwoPrompts << QStringList{"second", "password"} << false;
}

// sshd is not built against pam_wrapper; this shows that preloading it is enough.
void SshdFixtureTest::keyboardInteractiveThroughPam()
{
    QFETCH(KeyboardInteractive, mode);
    QFETCH(QStringList, answers);
    QFETCH(bool, signsIn);
    QVERIFY(m_client.isValid() && m_client.writeSshFile("config", clientConfig));
    SshdFixture fixture;
    SshdFixture::Options options;
    options.keyboardInteractive = mode;
    QVERIFY2(fixture.start(options), qPrintable(fixture.errorString()));

    AskpassScript askpass;
    QProcessEnvironment environment = clientEnvironment(m_client);
    QStringList answerTexts;
    for (const QString &answer : answers)
        answerTexts << answerFor(fixture, answer);
    // Changes the environment ssh is about to get, so it has to come before runSsh.
    askpass.addTo(environment, answerTexts);
    // One round of questions only. By default ssh asks up to three times, and after a wrong answer
    // the prompts counted below would outnumber the answers.
    const SshRun run = runSsh(environment, fixture,
                              {"-o", "PreferredAuthentications=keyboard-interactive", "-o",
                               "NumberOfPasswordPrompts=1", "-o", "PubkeyAuthentication=no"});
    const QByteArray details = run.errors + '\n' + fixture.log();
    QVERIFY2((run.exitCode == 0) == signsIn, details.constData());
    // In the swapped row the first answer is already wrong, yet two prompts are expected: the
    // second question is asked before the refusal.
    QCOMPARE(askpass.prompts().size(), answers.size());
    QVERIFY2(fixture.log().contains("Accepted keyboard-interactive/pam for " + fixture.user().toUtf8()) == signsIn,
             details.constData());

    // Password sign-in goes through the same PAM stack, which has one password prompt only.
    SshTestSession session;
    // Depends on the mode alone, not on signsIn. In the row "one prompt, wrong" the real password
    // still signs in here.
    QCOMPARE(session.open(fixture), mode == KeyboardInteractive::OnePrompt);
}

void SshdFixtureTest::passwordSignInCanBeTurnedOff()
{
    SshdFixture fixture;
    SshdFixture::Options options;
    options.passwordAuthentication = false;
    QVERIFY2(fixture.start(options), qPrintable(fixture.errorString()));
    SshTestSession session;
    QVERIFY(!session.open(fixture));
    // sshd begins its line with "Accepted" for every method, so this rules out a sign-in by any
    // other way too.
    QVERIFY(!fixture.log().contains("Accepted"));
}

// ssh may ask four times but the server allows two attempts, so two prompts show that the server
// ended it. Only password is preferred, because refused keys would count towards the same limit.
void SshdFixtureTest::maxAuthTriesEndsTheConnection()
{
    QVERIFY(m_client.isValid() && m_client.writeSshFile("config", clientConfig));
    SshdFixture fixture;
    SshdFixture::Options options;
    options.maxAuthTries = 2;
    QVERIFY2(fixture.start(options), qPrintable(fixture.errorString()));
    AskpassScript askpass;
    QProcessEnvironment environment = clientEnvironment(m_client);
    askpass.addTo(environment, {"wrong-1", "wrong-2", "wrong-3", "wrong-4"});
    const SshRun run = runSsh(environment, fixture,
                              {"-o", "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=4"});
    QVERIFY(run.exitCode != 0);
    QCOMPARE(askpass.prompts().size(), 2);
    // sshd notes the limit after it has disconnected, so ssh may have ended before the line is there.
    QTRY_VERIFY2_WITH_TIMEOUT(fixture.log().contains("maximum authentication attempts exceeded"),
                              fixture.log().constData(), 5000);
}

// A second fixture with forwarding on carries the connection to the first (ssh -J).
void SshdFixtureTest::jumpHostForwardsToTheTarget()
{
    // ssh starts a second ssh for the jump, which takes only the config and default key files.
    SshClientEnvironment client(m_environment.home() + "/jump-client");
    QVERIFY(client.isValid() && client.writeSshFile("config", clientConfig));
    // A default file name, which both ssh processes find without an -i option.
    const UserKey key = generateUserKey(KeyType::Ed25519, client.sshDirectory() + "/id_ed25519");
    QVERIFY(key.isValid());
    SshdFixture target;
    QVERIFY2(target.start(), qPrintable(target.errorString()));
    SshdFixture jump;
    SshdFixture::Options jumpOptions;
    // Set on the jump host only; the target just receives an ordinary connection.
    jumpOptions.allowTcpForwarding = true;
    QVERIFY2(jump.start(jumpOptions), qPrintable(jump.errorString()));
    // ssh signs in twice, first to the jump host and then through it to the target, so both need
    // the key.
    QVERIFY(target.addAuthorizedKey(key.publicKeyLine) && jump.addAuthorizedKey(key.publicKeyLine));

    const QString jumpHost = QString("%1@127.0.0.1:%2").arg(jump.user()).arg(jump.port());
    const SshRun run = runSsh(clientEnvironment(client), target, {"-o", "BatchMode=yes", "-J", jumpHost});
    QVERIFY2(run.exitCode == 0, (run.errors + '\n' + jump.log()).constData());
    QCOMPARE(run.output, QByteArray("signed-in\n"));
    const QByteArray forwarding = "target 127.0.0.1 port " + QByteArray::number(target.port());
    QVERIFY2(jump.log().contains("direct-tcpip") && jump.log().contains(forwarding), jump.log().constData());
}

QTEST_GUILESS_MAIN(SshdFixtureTest)
#include "tst_sshdfixture.moc"

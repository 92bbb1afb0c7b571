// Checks the test sshd itself, so that failures elsewhere are not blamed on it.
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

using KeyType = SshdFixture::KeyType;

namespace {

QString sftpRealPath(LIBSSH2_SFTP *sftp, const QByteArray &path)
{
    char target[4096];
    const int length = libssh2_sftp_symlink_ex(sftp, path.constData(), unsigned(path.size()), target,
                                               sizeof target, LIBSSH2_SFTP_REALPATH);
    return length > 0 ? QString::fromUtf8(target, length) : QString();
}

QByteArray sessionHostKeyBase64(LIBSSH2_SESSION *session)
{
    size_t length = 0;
    int type = 0;
    const char *key = libssh2_session_hostkey(session, &length, &type);
    return key ? QByteArray(key, int(length)).toBase64() : QByteArray();
}

QString sessionSha256Fingerprint(LIBSSH2_SESSION *session)
{
    const char *hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash)
        return {};
    const QByteArray digest(hash, 32);
    return "SHA256:" + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace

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

private:
    TestEnvironment m_environment;
};

void SshdFixtureTest::signsInWithEachHostKeyType_data()
{
    QTest::addColumn<KeyType>("keyType");
    QTest::addColumn<QString>("algorithm");
    QTest::newRow("ed25519") << KeyType::Ed25519 << "ssh-ed25519";
    QTest::newRow("rsa") << KeyType::Rsa << "ssh-rsa";
    QTest::newRow("ecdsa-256") << KeyType::Ecdsa256 << "ecdsa-sha2-nistp256";
    QTest::newRow("ecdsa-384") << KeyType::Ecdsa384 << "ecdsa-sha2-nistp384";
    QTest::newRow("ecdsa-521") << KeyType::Ecdsa521 << "ecdsa-sha2-nistp521";
}

void SshdFixtureTest::signsInWithEachHostKeyType()
{
    QFETCH(KeyType, keyType);
    QFETCH(QString, algorithm);
    SshdFixture fixture;
    QVERIFY2(fixture.start({keyType}), qPrintable(fixture.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString() + '\n' + fixture.log()));

    QCOMPARE(sftpRealPath(session.sftp(), "."), fixture.home());
    QCOMPARE(fixture.home(), QFileInfo(fixture.home()).canonicalFilePath());

    const QList<QByteArray> keyFields = fixture.hostPublicKeyLine().split(' ');
    QCOMPARE(keyFields.size(), 2);
    QCOMPARE(QString::fromLatin1(keyFields[0]), algorithm);
    QCOMPARE(sessionHostKeyBase64(session.session()), keyFields[1]);
    QCOMPARE(fixture.sshKeygenFingerprint(), sessionSha256Fingerprint(session.session()));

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

    const auto shell = session.run("sh -c 'echo shell works; pwd'");
    QVERIFY(shell.ran);
    QCOMPARE(shell.exitStatus, 0);
    QCOMPARE(shell.output, "shell works\n" + fixture.home().toUtf8() + '\n');

    const auto lookup = session.run("sh -c 'command -v zip'");
    QCOMPARE(lookup.exitStatus == 0, !withoutZip);
    const auto zip = session.run("zip -r a b");
    QVERIFY(zip.ran);
    if (withoutZip) {
        QCOMPARE(zip.exitStatus, 127);
        QVERIFY2(zip.errors.contains("not found"), zip.errors.constData());
    } else {
        QVERIFY2(zip.exitStatus != 127, zip.errors.constData()); // zip ran and found nothing to add
    }
}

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
    const QByteArray firstKey = fixture.hostPublicKeyLine();

    QVERIFY2(fixture.restartWithNewHostKey(KeyType::Ed25519), qPrintable(fixture.errorString()));
    QCOMPARE(fixture.port(), port);
    QVERIFY(fixture.hostPublicKeyLine() != firstKey);
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));
    QCOMPARE(sessionHostKeyBase64(session.session()), fixture.hostPublicKeyLine().split(' ').value(1));
}

// Tests of listing and transfer errors need a folder that the signed-in user really cannot read.
void SshdFixtureTest::fileOwnershipAndPermissionsApply()
{
    SshdFixture fixture;
    QVERIFY2(fixture.start(), qPrintable(fixture.errorString()));
    const QString locked = fixture.home() + "/locked";
    QVERIFY(QDir().mkpath(locked + "/inner"));
    fixture.giveToUser(locked);
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);

    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));
    const QByteArray lockedPath = locked.toUtf8();
    tarnwick::SftpHandlePtr directory(libssh2_sftp_open_ex(session.sftp(), lockedPath.constData(),
                                                           unsigned(lockedPath.size()), 0, 0, LIBSSH2_SFTP_OPENDIR));
    QVERIFY(!directory);
    QCOMPARE(libssh2_sftp_last_error(session.sftp()), ulong(LIBSSH2_FX_PERMISSION_DENIED));

    QCOMPARE(session.run("touch made-by-user").exitStatus, 0);
    QCOMPARE(QFileInfo(fixture.home() + "/made-by-user").ownerId(), fixture.userId());
}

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

QTEST_GUILESS_MAIN(SshdFixtureTest)
#include "tst_sshdfixture.moc"

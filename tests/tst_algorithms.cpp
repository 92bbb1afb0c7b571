// Which algorithms a session offers and what it agrees on: our order where the user's OpenSSH
// configuration leaves a kind to ssh's defaults, the configuration's own lists where it sets
// them (Ciphers, MACs, KexAlgorithms, HostKeyAlgorithms, through ssh -G), and a clear refusal
// where it names only what the library lacks. Against the real sshd.

#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "ssh/algorithms.h"
#include "ssh/opensshconfig.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "texts/usermessages.h"
#include "windowtesting.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;
using windowtesting::writeFile;

// Lets the lists be a column of a test's data table, which QFETCH reads back as a QVariant.
Q_DECLARE_METATYPE(tarnwick::AlgorithmLists)

namespace {

// A fixed stand for what the library offers, so the expected orders below do not depend on the
// libssh2 that is linked. Its order differs from the expected one, and it holds names the defaults
// leave out, such as aes128-cbc and diffie-hellman-group14-sha1.
AlgorithmLists librarysAlgorithms()
{
    AlgorithmLists lists;
    lists.kex = {"curve25519-sha256", "ecdh-sha2-nistp256", "diffie-hellman-group14-sha1"};
    lists.hostKeys = {"ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-512", "ssh-rsa"};
    lists.ciphers = {"aes128-ctr", "aes256-ctr", "aes128-cbc", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
                     "chacha20-poly1305@openssh.com"};
    lists.macs = {"hmac-sha2-256", "hmac-sha2-512", "hmac-sha1", "hmac-sha2-256-etm@openssh.com",
                  "hmac-sha2-512-etm@openssh.com"};
    return lists;
}

} // namespace

// All tests share one environment and one running sshd. What differs between them is the ssh
// configuration file in the test's home, which lasts for one test function or data row.
class AlgorithmsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void offeredFollowsTheConfiguration_data();
    void offeredFollowsTheConfiguration();
    void negotiatedAsConfigured_data();
    void negotiatedAsConfigured();
    void configurationWithNothingUsableIsRefusedInWords();
    void rsaHostKeyIsCheckedTheSha2Way();

private:
    bool writeConfig(const QByteArray &lines);
    // Connects through the core's connection; the SignedInServer it reports, or none.
    std::optional<SignedInServer> connectOnce(QString *failureText = nullptr);

    TestEnvironment m_env;
    SshdFixture m_sshd;
};

void AlgorithmsTest::initTestCase()
{
    // QSignalSpy can record a signal's argument only when its type is known to the meta-type
    // system.
    qRegisterMetaType<SignedInServer>();
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    // With the host key on record, the connections below are not held up by a question of trust.
    QVERIFY(windowtesting::trustHost(m_env, m_sshd));
}

void AlgorithmsTest::cleanup()
{
    // Qt Test calls this after each data row too, also after a failed or skipped one, so a row's
    // Ciphers or MACs line cannot reach the next row.
    QFile::remove(m_env.home() + "/.ssh/config");
}

bool AlgorithmsTest::writeConfig(const QByteArray &lines)
{
    // mkpath() also succeeds when the folder is already there, so this can be called again for
    // each row; the file is written anew.
    return QDir(m_env.home()).mkpath(".ssh") && writeFile(m_env.home() + "/.ssh/config", lines);
}

// Gives no value both when the connection fails and when neither signal comes within 30 seconds.
// The text is set in the first case only, so an empty text after a failure points to the timeout.
// The connection is local and ends on return; the result is a copy of what the signal carried.
std::optional<SignedInServer> AlgorithmsTest::connectOnce(QString *failureText)
{
    RemoteConnection connection;
    QSignalSpy connected(connection.worker(), &SshWorker::connected);
    QSignalSpy failed(connection.worker(), &SshWorker::connectFailed);
    connection.connectToServer(passwordLoginTo(m_sshd, m_env.knownHostsPath()));
    // Turns the event loop while it waits, and stops at whichever of the two signals comes first.
    if (!QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 30000))
        return std::nullopt;
    if (!failed.isEmpty()) {
        if (failureText)
            *failureText = connectFailureMessage(failed.first().first().value<ConnectFailure>()).text;
        return std::nullopt;
    }
    // The server's details are the second argument of connected().
    return connected.first().at(1).value<SignedInServer>();
}

void AlgorithmsTest::offeredFollowsTheConfiguration_data()
{
    QTest::addColumn<QStringList>("ciphers");  // as ssh -G says the configuration set them; empty: defaults
    QTest::addColumn<QStringList>("macs");
    QTest::addColumn<QStringList>("hostKeys");
    QTest::addColumn<QStringList>("recorded");  // host key types on record for the host
    QTest::addColumn<AlgorithmLists>("offered");
    QTest::addColumn<QString>("kindWithoutMatch");

    // The expected result when nothing is configured or recorded. The rows below copy it and
    // change just the kinds they are about, so they also check that setting one kind leaves the
    // others at our order.
    AlgorithmLists ours;
    ours.kex = {"curve25519-sha256", "ecdh-sha2-nistp256"};
    ours.hostKeys = {"ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-512", "ssh-rsa"};
    ours.ciphers = {"aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "aes128-ctr", "aes256-ctr",
                    "chacha20-poly1305@openssh.com"};
    ours.macs = {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512",
                 "hmac-sha1"};
    QTest::newRow("defaults: GCM first, CBC and SHA-1 key exchange left out")
        << QStringList() << QStringList() << QStringList() << QStringList() << ours << QString();

    // The recorded type ssh-rsa brings both of its signature names to the front, rsa-sha2-512
    // before ssh-rsa, and the rest keep their order. ssh-dss is on record too but adds nothing, as
    // the library's list does not have it.
    AlgorithmLists recordedFirst = ours;
    recordedFirst.hostKeys = {"rsa-sha2-512", "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256"};
    QTest::newRow("a recorded host key type first, RSA the SHA-2 way first")
        << QStringList() << QStringList() << QStringList() << QStringList{"ssh-rsa", "ssh-dss"} << recordedFirst
        << QString();

    AlgorithmLists configured = ours;
    configured.ciphers = {"aes256-ctr", "aes128-cbc"};
    configured.macs = {"hmac-sha2-512"};
    QTest::newRow("configured lists in their order, within the library")
        << QStringList{"aes256-ctr", "twofish-cbc", "aes128-cbc"} << QStringList{"umac-64@openssh.com", "hmac-sha2-512"}
        << QStringList() << QStringList() << configured << QString();

    // The record alone would put ssh-rsa into the offer and keep the ECDSA type; with a configured
    // list exactly its two names are expected.
    AlgorithmLists hostKeysAsConfigured = ours;
    hostKeysAsConfigured.hostKeys = {"rsa-sha2-512", "ssh-ed25519"};
    QTest::newRow("configured host keys beat the record")
        << QStringList() << QStringList() << QStringList{"rsa-sha2-512", "ssh-ed25519"} << QStringList{"ssh-rsa"}
        << hostKeysAsConfigured << QString();

    // No configured MAC is in the library's list, so the kind is named instead of an offer. The
    // empty lists in this row are filler and are not compared.
    QTest::newRow("configured MACs the library lacks")
        << QStringList() << QStringList{"umac-128-etm@openssh.com", "umac-64@openssh.com"} << QStringList()
        << QStringList() << AlgorithmLists() << "MACs";
}

void AlgorithmsTest::offeredFollowsTheConfiguration()
{
    QFETCH(QStringList, ciphers);
    QFETCH(QStringList, macs);
    QFETCH(QStringList, hostKeys);
    QFETCH(QStringList, recorded);
    QFETCH(AlgorithmLists, offered);
    QFETCH(QString, kindWithoutMatch);
    OpenSshHostConfig config;
    config.ciphers = ciphers;
    config.macs = macs;
    config.hostKeyAlgorithms = hostKeys;
    const AlgorithmChoice choice = chooseAlgorithms(config, librarysAlgorithms(), recorded);
    QCOMPARE(choice.kindWithoutMatch, kindWithoutMatch);
    // The checks here compare with the MACs, so a row in which another kind has no match would
    // need its own comparison.
    if (!kindWithoutMatch.isEmpty()) {
        QCOMPARE(choice.wanted, macs);
        QCOMPARE(choice.usable, librarysAlgorithms().macs);
        return;
    }
    // Whole lists are compared, order included, because the client's order decides what is agreed
    // on.
    QCOMPARE(choice.offered.ciphers, offered.ciphers);
    QCOMPARE(choice.offered.macs, offered.macs);
    QCOMPARE(choice.offered.kex, offered.kex);
    QCOMPARE(choice.offered.hostKeys, offered.hostKeys);
}

void AlgorithmsTest::negotiatedAsConfigured_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<QString>("mac");  // empty: not compared (an AEAD cipher brings its own)
    QTest::addColumn<QString>("kex");
    QTest::newRow("ssh's defaults: ours") << QByteArray() << "aes128-gcm@openssh.com" << "" << "curve25519-sha256";
    // aes256-ctr needs a separate MAC, so the first of our own order is expected beside it; the
    // GCM rows leave that column empty.
    QTest::newRow("Ciphers") << QByteArray("Ciphers aes256-ctr\n") << "aes256-ctr"
                             << "hmac-sha2-256-etm@openssh.com" << "curve25519-sha256";
    QTest::newRow("Ciphers and MACs") << QByteArray("Ciphers aes128-ctr\nMACs hmac-sha2-512\n") << "aes128-ctr"
                                      << "hmac-sha2-512" << "curve25519-sha256";
    QTest::newRow("chacha20-poly1305 asked for")
        << QByteArray("Ciphers chacha20-poly1305@openssh.com\n") << "chacha20-poly1305@openssh.com" << ""
        << "curve25519-sha256";
    QTest::newRow("KexAlgorithms") << QByteArray("KexAlgorithms ecdh-sha2-nistp384\n") << "aes128-gcm@openssh.com"
                                   << "" << "ecdh-sha2-nistp384";
    QTest::newRow("a list the library only partly has")
        << QByteArray("Ciphers aes192-ctr,aes256-gcm@openssh.com\nKexAlgorithms sntrup761x25519-sha512@openssh.com,"
                      "diffie-hellman-group16-sha512\n")
        << "aes192-ctr" << "hmac-sha2-256-etm@openssh.com" << "diffie-hellman-group16-sha512";
}

void AlgorithmsTest::negotiatedAsConfigured()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, cipher);
    QFETCH(QString, mac);
    QFETCH(QString, kex);
    // libssh2 1.10 (TARNWICK_SYSTEM_LIBSSH2 on Debian 12) has no AES-GCM or chacha20-poly1305.
    if (!libssh2Methods(LIBSSH2_METHOD_CRYPT_CS).contains(cipher))
        QSKIP("the linked libssh2 has no such cipher");
    // The Host line makes the row's settings apply to the test server whatever its name. For the
    // first row nothing follows it, so ssh's defaults hold.
    QVERIFY(writeConfig("Host *\n" + config));
    const std::optional<SignedInServer> server = connectOnce();
    // Ends the test when the login failed, before the empty optional would be read below.
    QVERIFY(server);
    QCOMPARE(server->cipher, cipher);
    if (!mac.isEmpty())
        QCOMPARE(server->mac, mac);
    QCOMPARE(server->kex, kex);
    // No row sets HostKeyAlgorithms, so the host key stays the same throughout.
    QCOMPARE(server->hostKey, QStringLiteral("ssh-ed25519"));
}

// Nothing goes out: the box names the setting, what it asks for and what the library has.
void AlgorithmsTest::configurationWithNothingUsableIsRefusedInWords()
{
    QVERIFY(writeConfig("Host *\n  MACs umac-128-etm@openssh.com\n"));
    // The sshd and its log are shared with the tests before this one, so only what is added from
    // here on counts.
    const qsizetype logBefore = m_sshd.log().size();
    QString text;
    QVERIFY(!connectOnce(&text));
    // This also tells a refusal from a timeout, which would leave the text empty.
    QVERIFY2(text.contains("MACs umac-128-etm@openssh.com"), qPrintable(text));
    QVERIFY2(text.contains("hmac-sha2-256-etm@openssh.com"), qPrintable(text));
    const QByteArray logAfter = m_sshd.log().mid(logBefore);
    // sshd logs "Connection from" for a client that reaches it; its absence shows that the refusal
    // came before any connection.
    QVERIFY2(!logAfter.contains("Connection from"), logAfter.constData());
}

// A server with an RSA host key and OpenSSH's defaults (no ssh-rsa): the key is checked as
// rsa-sha2-512 and the session goes on.
void AlgorithmsTest::rsaHostKeyIsCheckedTheSha2Way()
{
    // libssh2_version() returns null when the library in use is older than the number given;
    // 0x010b00 is 1.11.0.
    if (!libssh2_version(0x010b00))
        QSKIP("libssh2 1.10 checks RSA host keys the SHA-1 way only");
    SshdFixture rsaServer;
    SshdFixture::Options options;
    options.keyType = SshdFixture::KeyType::Rsa;
    QVERIFY2(rsaServer.start(options), qPrintable(rsaServer.errorString()));
    // This server has a host key of its own, so the record made for the shared sshd does not cover
    // it.
    QVERIFY(windowtesting::trustHost(m_env, rsaServer));
    RemoteConnection connection;
    QSignalSpy connected(connection.worker(), &SshWorker::connected);
    connection.connectToServer(passwordLoginTo(rsaServer, m_env.knownHostsPath()));
    // Failures are not watched here: a refused login shows up as this wait running out after 30
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 30000);
    QCOMPARE(connected.first().at(1).value<SignedInServer>().hostKey, QStringLiteral("rsa-sha2-512"));
}

// Runs on a QCoreApplication, which gives the signals an event loop without needing a display.
QTEST_GUILESS_MAIN(AlgorithmsTest)
#include "tst_algorithms.moc"

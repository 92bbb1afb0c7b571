/*
 * Checks how known_hosts files are read, matched against a server's key and appended to, with keys
 * that ssh-keygen makes during the run. initTestCase puts the keys into m_keys and writes one
 * fixture with plain, hashed, revoked and awkward lines. QTest runs it before the data functions,
 * so the tables can build their rows from both. Lookup tests load the fixture afresh for each row,
 * while append tests write to files of their own and leave it unchanged. The keys differ on every
 * run, so expected lines are composed from m_keys. The tests need an ssh-keygen program that can
 * be found by name.
 */
#include "ssh/knownhosts.h"
#include "ssh/sshhandles.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace tarnwick;

namespace {

// A public key made by ssh-keygen, as a server would present it.
struct GeneratedKey {
    // Blob, type and SHA-256 are all derived from the same .pub line, so they agree with each
    // other.
    HostKey hostKey;
    QByteArray typeName;  // first field of the .pub line
    QByteArray base64;    // second field of the .pub line
    // Handed back to ssh-keygen when its fingerprint is compared with ours.
    QString pubPath;
};

// A name outside the table gives LIBSSH2_HOSTKEY_TYPE_UNKNOWN, which generateKey reports as a
// failure.
int hostKeyTypeFromName(const QByteArray &name)
{
    static const QHash<QByteArray, int> types = {
        {"ssh-ed25519", LIBSSH2_HOSTKEY_TYPE_ED25519},
        {"ssh-rsa", LIBSSH2_HOSTKEY_TYPE_RSA},
        {"ecdsa-sha2-nistp256", LIBSSH2_HOSTKEY_TYPE_ECDSA_256},
        {"ecdsa-sha2-nistp384", LIBSSH2_HOSTKEY_TYPE_ECDSA_384},
        {"ecdsa-sha2-nistp521", LIBSSH2_HOSTKEY_TYPE_ECDSA_521},
    };
    return types.value(name, LIBSSH2_HOSTKEY_TYPE_UNKNOWN);
}

// Succeeds only if the program started, ended by itself within two minutes and returned 0. The
// exit status is tested before the exit code, which means something only after a normal exit.
// Output, if asked for, is standard output alone and is left untouched on failure.
bool runSshKeygen(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), arguments);
    if (!keygen.waitForFinished(120000) || keygen.exitStatus() != QProcess::NormalExit
        || keygen.exitCode() != 0)
        return false;
    if (output)
        *output = keygen.readAllStandardOutput();
    return true;
}

// A file that cannot be opened reads as empty, just like an empty one. Callers compare with the
// content they expect, so a missing file shows up wherever that content is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The mask keeps the permission bits and drops the file type that stat stores in the same field. A
// failed stat gives 0, which differs from each mode the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Encodes an SSH wire string: a four-byte length, highest byte first, then the data. "ssh:"
// becomes 00 00 00 04 followed by its four characters.
QByteArray sshString(const QByteArray &data)
{
    const quint32 size = quint32(data.size());
    QByteArray result;
    for (int shift = 24; shift >= 0; shift -= 8)
        result.append(char((size >> shift) & 0xff));
    return result + data;
}

} // namespace

// The known_hosts reader, checker and appender against real ssh-keygen keys and files.
class KnownHostsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void check_data();
    void check();
    void missingFileLoadsEmpty();
    void recordedAlgorithms_data();
    void recordedAlgorithms();
    void hostKeyAlgorithmPreference_data();
    void hostKeyAlgorithmPreference();
    void preferHostKeyAlgorithmsAcceptsRecordedNames();

    void appendCreatesMissingFolderAndFile();
    void appendAddsExactlyOneLine_data();
    void appendAddsExactlyOneLine();
    void appendFailureLeavesFilesAlone_data();
    void appendFailureLeavesFilesAlone();

    void fingerprintsMatchSshKeygen_data();
    void fingerprintsMatchSshKeygen();

    void everyListedFileCounts_data();
    void everyListedFileCounts();

private:
    bool generateKey(const QString &name, const QStringList &typeArguments);
    bool hashedLines(const QByteArray &plainLines, QByteArray *hashed);
    QByteArray entry(const QByteArray &hosts, const QString &keyName) const;
    QString fixturePath() const { return m_work.filePath(QStringLiteral("fixture_known_hosts")); }

    // Supplies the home folder and the path that the default known_hosts file is compared with. As
    // the first member it is constructed before the others and destroyed after them.
    TestEnvironment m_env;
    // Must stay above m_session: members are destroyed in reverse order, so the session is
    // released while the library object still exists.
    Libssh2Library m_library;
    SessionPtr m_session;
    QTemporaryDir m_work;
    // The key is the name given to generateKey, which is also the file name in m_work. Rows must
    // use names made in initTestCase, because operator[] on a non-const hash inserts an empty key
    // for an unknown one.
    QHash<QString, GeneratedKey> m_keys;
    QByteArray m_fixture;  // ends without a newline
};

// Runs ssh-keygen without prompts, then takes the type and the base64 text from the .pub file it
// writes beside the private key. The blob is the decoded base64, the form in which a server sends
// its key.
bool KnownHostsTest::generateKey(const QString &name, const QStringList &typeArguments)
{
    const QString path = m_work.filePath(name);
    if (!runSshKeygen(typeArguments + QStringList{"-N", "", "-C", "", "-q", "-f", path}))
        return false;
    const QList<QByteArray> fields = readAll(path + ".pub").trimmed().split(' ');
    if (fields.size() < 2)
        return false;
    GeneratedKey key;
    key.typeName = fields[0];
    key.base64 = fields[1];
    key.pubPath = path + ".pub";
    key.hostKey.blob = QByteArray::fromBase64(key.base64);
    key.hostKey.type = hostKeyTypeFromName(key.typeName);
    key.hostKey.sha256 = QCryptographicHash::hash(key.hostKey.blob, QCryptographicHash::Sha256);
    m_keys.insert(name, key);
    // The key is in the hash by now even if its type is unknown; the false result is what stops
    // initTestCase.
    return key.hostKey.type != LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
}

// Lets ssh-keygen -H hash the lines, as Debian's HashKnownHosts does.
bool KnownHostsTest::hashedLines(const QByteArray &plainLines, QByteArray *hashed)
{
    // The file is a scratch copy: ssh-keygen -H replaces its content in place, and the result is
    // read back from the same path.
    const QString path = m_work.filePath(QStringLiteral("to_hash"));
    if (!writeAll(path, plainLines) || !runSshKeygen({"-H", "-f", path}))
        return false;
    *hashed = readAll(path);
    // A hashed host field starts with "|1|". Checking each line makes sure that the hashed rows do
    // not pass on plain entries.
    for (const QByteArray &line : hashed->trimmed().split('\n')) {
        if (!line.startsWith("|1|"))
            return false;
    }
    return true;
}

// Builds a line without its newline, so callers choose the ending: "\n", "\r\n" or none. The hosts
// field is used as given; brackets with a port, lists and negation are up to the caller.
QByteArray KnownHostsTest::entry(const QByteArray &hosts, const QString &keyName) const
{
    // The const operator[] returns a copy, and binding it to a const reference keeps that copy
    // alive until the function returns.
    const GeneratedKey &key = m_keys[keyName];
    return hosts + ' ' + key.typeName + ' ' + key.base64;
}

void KnownHostsTest::initTestCase()
{
    QVERIFY(m_library.ok());
    QVERIFY(m_work.isValid());
    // This one session serves the load and append calls of the later tests.
    m_session.reset(libssh2_session_init());
    QVERIFY(m_session);

    // Two keys of the same type are needed to get a mismatch, since a key of another type counts
    // as not found.
    QVERIFY(generateKey("ed25519_a", {"-t", "ed25519"}));
    QVERIFY(generateKey("ed25519_b", {"-t", "ed25519"}));
    QVERIFY(generateKey("ed25519_revoked", {"-t", "ed25519"}));
    QVERIFY(generateKey("rsa", {"-t", "rsa", "-b", "3072"}));
    QVERIFY(generateKey("ecdsa_256", {"-t", "ecdsa", "-b", "256"}));
    QVERIFY(generateKey("ecdsa_384", {"-t", "ecdsa", "-b", "384"}));
    QVERIFY(generateKey("ecdsa_521", {"-t", "ecdsa", "-b", "521"}));

    QByteArray hashed;
    // Both lines record the same key, once for the bare host and once for port 2222. In the
    // fixture these names occur only in hashed form, so a match must come from the hash.
    QVERIFY(hashedLines(entry("hashed.example", "ed25519_a") + '\n'
                            + entry("[hashed.example]:2222", "ed25519_a") + '\n',
                        &hashed));

    // Has the layout of a security-key public key: type name, 32 key bytes and application string,
    // each with its length in front. The line is thus well formed, and it is the key type that
    // goes unsupported.
    const QByteArray securityKey = sshString("sk-ssh-ed25519@openssh.com")
        + sshString(QByteArray(32, '\x11')) + sshString("ssh:");
    // Every line libssh2 or its file reader trips over comes before the entries looked up.
    m_fixture = "# known hosts of the test machine\n"
                "\n"
                "   # an indented comment\n"
                "@cert-authority *.example " + m_keys["ed25519_b"].typeName + ' '
        + m_keys["ed25519_b"].base64 + "\n"
        + "@revoked revoked.example " + m_keys["ed25519_revoked"].typeName + ' '
        + m_keys["ed25519_revoked"].base64 + " stolen\n"
        + entry("!negated.example,other.example", "ed25519_a") + '\n'
        + "unknown.example sk-ssh-ed25519@openssh.com " + securityKey.toBase64() + '\n'
        + entry("longline.example", "ed25519_a") + ' ' + QByteArray(5000, 'x') + '\n'
        + entry("crlf.example", "ed25519_a") + "\r\n"
        + entry("ab", "ed25519_b") + '\n'
        + hashed
        + entry("localhost", "ed25519_a") + '\n'
        + entry("127.0.0.1", "ed25519_a") + '\n'
        + entry("[127.0.0.1]:2222", "ed25519_b") + '\n'
        + entry("revoked.example", "ed25519_revoked") + '\n'
        + entry("multi.example", "ecdsa_384") + '\n'
        + entry("multi.example", "rsa");
    // The last entry, the RSA key of multi.example, has no newline after it; one check row looks
    // up exactly that line, and the append test relies on the missing newline. The revoked key is
    // listed twice, under @revoked and as an ordinary entry for the same host.
    QVERIFY(writeAll(fixturePath(), m_fixture));
}

// The rows are grouped by result. A mismatch needs an entry for the same host and port with a
// different key of the same type; a host recorded only with other types counts as not found.
void KnownHostsTest::check_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("key");
    QTest::addColumn<HostKeyCheck>("expected");

    QTest::newRow("plain entry") << "127.0.0.1" << 22 << "ed25519_a" << HostKeyCheck::Match;
    QTest::newRow("host typed in mixed case") << "LocalHost" << 22 << "ed25519_a" << HostKeyCheck::Match;
    QTest::newRow("hashed entry") << "hashed.example" << 22 << "ed25519_a" << HostKeyCheck::Match;
    QTest::newRow("hashed entry with port") << "hashed.example" << 2222 << "ed25519_a" << HostKeyCheck::Match;
    QTest::newRow("entry with port") << "127.0.0.1" << 2222 << "ed25519_b" << HostKeyCheck::Match;
    QTest::newRow("last line without newline") << "multi.example" << 22 << "rsa" << HostKeyCheck::Match;
    QTest::newRow("line after a CRLF ending") << "crlf.example" << 22 << "ed25519_a" << HostKeyCheck::Match;
    // The 5000 filler characters push the line past 4096 bytes, and the key before them must still
    // be found.
    QTest::newRow("line over 4 KiB") << "longline.example" << 22 << "ed25519_a" << HostKeyCheck::Match;
    QTest::newRow("name beside a negated one") << "other.example" << 22 << "ed25519_a" << HostKeyCheck::Match;

    QTest::newRow("other key of the same type") << "127.0.0.1" << 22 << "ed25519_b" << HostKeyCheck::Mismatch;
    QTest::newRow("other key, hashed entry") << "hashed.example" << 22 << "ed25519_b" << HostKeyCheck::Mismatch;
    QTest::newRow("port entry, not the bare host's key")
        << "127.0.0.1" << 2222 << "ed25519_a" << HostKeyCheck::Mismatch;

    QTest::newRow("key of another type") << "127.0.0.1" << 22 << "ecdsa_256" << HostKeyCheck::NotFound;
    // ECDSA keys of different curve sizes count as different types, so the recorded 384-bit key
    // does not turn the 521-bit one into a mismatch.
    QTest::newRow("ECDSA-521 where ECDSA-384 and RSA are recorded")
        << "multi.example" << 22 << "ecdsa_521" << HostKeyCheck::NotFound;
    // Port 2200 has no entry, and the one for the bare host must not stand in for it, even with
    // the right key.
    QTest::newRow("port without entry, bare host has one")
        << "127.0.0.1" << 2200 << "ed25519_a" << HostKeyCheck::NotFound;
    QTest::newRow("negated name") << "negated.example" << 22 << "ed25519_a" << HostKeyCheck::NotFound;
    QTest::newRow("only an unsupported key type recorded")
        << "unknown.example" << 22 << "ed25519_a" << HostKeyCheck::NotFound;
    QTest::newRow("unknown host") << "nowhere.example" << 22 << "ed25519_a" << HostKeyCheck::NotFound;

    // The ordinary entry for this host would give a match, so the revocation has to win over it.
    QTest::newRow("revoked key, also listed as known")
        << "revoked.example" << 22 << "ed25519_revoked" << HostKeyCheck::Revoked;
}

void KnownHostsTest::check()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, key);
    QFETCH(HostKeyCheck, expected);

    KnownHostsFile file(fixturePath());
    QVERIFY(file.load(m_session.get()));
    QCOMPARE(file.check(host, quint16(port), m_keys[key].hostKey), expected);
}

// A missing file is no error when loading: it acts like one without entries, and both kinds of
// lookup come back with nothing.
void KnownHostsTest::missingFileLoadsEmpty()
{
    KnownHostsFile file(m_work.filePath(QStringLiteral("no_such_file")));
    QVERIFY(file.load(m_session.get()));
    QCOMPARE(file.check("127.0.0.1", 22, m_keys["ed25519_a"].hostKey), HostKeyCheck::NotFound);
    QVERIFY(file.recordedAlgorithms("127.0.0.1", 22).isEmpty());
}

void KnownHostsTest::recordedAlgorithms_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("expected");

    const QStringList ed25519{"ssh-ed25519"};
    QTest::newRow("plain ed25519 entry") << "localhost" << 22 << ed25519;
    QTest::newRow("hashed ed25519 entry") << "hashed.example" << 22 << ed25519;
    QTest::newRow("hashed entry with port") << "hashed.example" << 2222 << ed25519;
    QTest::newRow("entry with port") << "127.0.0.1" << 2222 << ed25519;
    // An RSA key is stored under one type but can sign with three algorithms, so its entry yields
    // three names. The order is compared too, with the SHA-512 variant first among them.
    QTest::newRow("ECDSA-384 and RSA")
        << "multi.example" << 22
        << QStringList{"ecdsa-sha2-nistp384", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    QTest::newRow("port without entry") << "127.0.0.1" << 2200 << QStringList();
    QTest::newRow("only an unsupported key type") << "unknown.example" << 22 << QStringList();
    QTest::newRow("unknown host") << "nowhere.example" << 22 << QStringList();
}

void KnownHostsTest::recordedAlgorithms()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QStringList, expected);

    KnownHostsFile file(fixturePath());
    QVERIFY(file.load(m_session.get()));
    QCOMPARE(file.recordedAlgorithms(host, quint16(port)), expected);
}

void KnownHostsTest::hostKeyAlgorithmPreference_data()
{
    QTest::addColumn<QStringList>("recorded");
    QTest::addColumn<QStringList>("expected");

    // ssh-ed25519 moves from second place to the front, and the other three keep their order from
    // the supported list.
    QTest::newRow("recorded name moves first")
        << QStringList{"ssh-ed25519"}
        << QStringList{"ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-256", "ssh-rsa"};
    // rsa-sha2-512 is recorded but not in the supported list, so it vanishes. The two remaining
    // RSA names lead in their recorded order, followed by the rest in supported order.
    QTest::newRow("unsupported recorded name dropped")
        << QStringList{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}
        << QStringList{"rsa-sha2-256", "ssh-rsa", "ecdsa-sha2-nistp256", "ssh-ed25519"};
}

void KnownHostsTest::hostKeyAlgorithmPreference()
{
    QFETCH(QStringList, recorded);
    QFETCH(QStringList, expected);

    const QStringList supported{"ecdsa-sha2-nistp256", "ssh-ed25519", "rsa-sha2-256", "ssh-rsa"};
    // The namespace is required: inside the class the plain name finds the test method, which
    // hides the free function.
    QCOMPARE(tarnwick::hostKeyAlgorithmPreference(recorded, supported), expected);
}

void KnownHostsTest::preferHostKeyAlgorithmsAcceptsRecordedNames()
{
    // A session of its own keeps these preferences away from m_session, which the other tests
    // share.
    SessionPtr session(libssh2_session_init());
    QVERIFY(session);
    // An empty list, as for a host without entries, must count as success. The next call mixes in
    // a security-key name, which must not make the whole call fail.
    QVERIFY(preferHostKeyAlgorithms(session.get(), {}));
    QVERIFY(preferHostKeyAlgorithms(session.get(), {"sk-ssh-ed25519@openssh.com", "ssh-ed25519"}));
    QVERIFY(preferHostKeyAlgorithms(
        session.get(), {"ecdsa-sha2-nistp384", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
}

void KnownHostsTest::appendCreatesMissingFolderAndFile()
{
    const QString sshFolder = m_env.home() + "/.ssh";
    // The test depends on the folder not being there yet, or it would not show that append creates
    // it.
    QVERIFY(!QFileInfo::exists(sshFolder));
    KnownHostsFile file(KnownHostsFile::defaultPath());
    QCOMPARE(file.path(), m_env.knownHostsPath());

    // The host is typed in mixed case and must be written in lower case, as the file comparison
    // below expects.
    const AppendResult result = file.append(m_session.get(), "Example.Org", 22, m_keys["ed25519_a"].hostKey);
    QCOMPARE(result.stage, AppendResult::Stage::Ok);
    // A new folder and a new file must be accessible to their owner alone.
    QCOMPARE(modeOf(sshFolder), mode_t(0700));
    QCOMPARE(modeOf(file.path()), mode_t(0600));
    QCOMPARE(readAll(file.path()), entry("example.org", "ed25519_a") + '\n');
}

void KnownHostsTest::appendAddsExactlyOneLine_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expectedAddition");

    // The added text starts with a newline here. Without it, the new host name would run into the
    // base64 text of the fixture's last key.
    QTest::newRow("fixture without final newline")
        << m_fixture << "NewHost.Example" << 22 << "ed25519_a"
        << "\n" + entry("newhost.example", "ed25519_a") + '\n';
    QTest::newRow("fixture with final newline, port")
        << m_fixture + '\n' << "127.0.0.1" << 2200 << "ecdsa_256"
        << entry("[127.0.0.1]:2200", "ecdsa_256") + '\n';
    // The ed25519 entry for this host stays, and the RSA key gets a line of its own.
    QTest::newRow("known host, key of another type")
        << m_fixture + '\n' << "127.0.0.1" << 22 << "rsa" << entry("127.0.0.1", "rsa") + '\n';
    QTest::newRow("empty file")
        << QByteArray() << "x.example" << 22 << "ecdsa_521" << entry("x.example", "ecdsa_521") + '\n';
}

void KnownHostsTest::appendAddsExactlyOneLine()
{
    QFETCH(QByteArray, original);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, key);
    QFETCH(QByteArray, expectedAddition);

    const QString path = m_work.filePath(QStringLiteral("append_known_hosts"));
    QVERIFY(writeAll(path, original));
    // Set wider than the 0600 of a newly created file, so that the later check shows an existing
    // file keeping its own mode.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

    KnownHostsFile file(path);
    const HostKey &hostKey = m_keys[key].hostKey;
    // Nothing has been loaded into this object before, so append must work without an earlier
    // load.
    QCOMPARE(file.append(m_session.get(), host, quint16(port), hostKey).stage, AppendResult::Stage::Ok);
    // Comparing the whole content shows that append leaves comments, hashed lines and unsupported
    // entries byte for byte as they were.
    QCOMPARE(readAll(path), original + expectedAddition);
    QCOMPARE(modeOf(path), mode_t(0644));

    // Reading the file again proves that the new line is found under the host as typed, mixed case
    // included.
    QVERIFY(file.load(m_session.get()));
    QCOMPARE(file.check(host, quint16(port), hostKey), HostKeyCheck::Match);
}

void KnownHostsTest::appendFailureLeavesFilesAlone_data()
{
    QTest::addColumn<QString>("blocker");  // what stands where the file or its folder should be
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("keyType");
    QTest::addColumn<AppendResult::Stage>("stage");
    // For a failed write this is an errno value, for a failed add a libssh2 error code.
    QTest::addColumn<int>("code");

    QTest::newRow("file path is a folder")
        << "folder" << "known_hosts" << LIBSSH2_HOSTKEY_TYPE_ED25519
        << AppendResult::Stage::WriteFailed << EISDIR;
    QTest::newRow("parent is a regular file")
        << "file" << "known_hosts_parent/known_hosts" << LIBSSH2_HOSTKEY_TYPE_ED25519
        << AppendResult::Stage::WriteFailed << ENOTDIR;
    // Nothing blocks the path here; the key is refused for its type, and no known_hosts file may
    // be created.
    QTest::newRow("key type that cannot be recorded")
        << "none" << "known_hosts" << LIBSSH2_HOSTKEY_TYPE_UNKNOWN
        << AppendResult::Stage::AddFailed << LIBSSH2_ERROR_METHOD_NOT_SUPPORTED;
}

void KnownHostsTest::appendFailureLeavesFilesAlone()
{
    QFETCH(QString, blocker);
    QFETCH(QString, fileName);
    QFETCH(int, keyType);
    QFETCH(AppendResult::Stage, stage);
    QFETCH(int, code);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName);
    // For "file" the blocker is the parent: "known_hosts_parent/known_hosts" gives the path of
    // known_hosts_parent, which is then written as a regular file. With "none" the value goes
    // unused.
    const QString blockerPath = blocker == "folder" ? path : QFileInfo(path).absolutePath();
    const QByteArray content = "keep me\n";
    if (blocker == "folder") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(writeAll(path + "/inside", content));
    } else if (blocker == "file") {
        QVERIFY(writeAll(blockerPath, content));
    }
    // Taken after the blocker is in place and before the append, so any difference later comes
    // from append.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    HostKey key = m_keys["ed25519_a"].hostKey;
    // Only the type changes; the blob remains a real ed25519 key, so an unknown type is the only
    // reason for refusal.
    key.type = keyType;
    const AppendResult result = KnownHostsFile(path).append(m_session.get(), "example.org", 22, key);
    QCOMPARE(result.stage, stage);
    QCOMPARE(result.code, code);

    // Catches files or folders left behind by a failed append; the checks after it make sure that
    // the blocker's content survived.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (blocker == "folder")
        QCOMPARE(readAll(path + "/inside"), content);
    else if (blocker == "file")
        QCOMPARE(readAll(blockerPath), content);
}

// Covers each key type the generator table knows, with ssh-keygen's own output as the reference.
void KnownHostsTest::fingerprintsMatchSshKeygen_data()
{
    QTest::addColumn<QString>("key");
    for (const char *name : {"ed25519_a", "rsa", "ecdsa_256", "ecdsa_384", "ecdsa_521"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void KnownHostsTest::fingerprintsMatchSshKeygen()
{
    QFETCH(QString, key);
    const GeneratedKey &generated = m_keys[key];

    QByteArray output;
    QVERIFY(runSshKeygen({"-l", "-E", "sha256", "-f", generated.pubPath}, &output));
    // "<bits> SHA256:<hash> <comment> (<TYPE>)"
    const QList<QByteArray> fields = output.trimmed().split(' ');
    // The comment may be several words long, so the hash is read as the second field and the type
    // as the last one.
    QVERIFY(fields.size() >= 3);
    // The second field includes its "SHA256:" prefix, so our fingerprint must carry it as well.
    QCOMPARE(sha256Fingerprint(generated.hostKey), QString::fromLatin1(fields[1]));
    QCOMPARE(fingerprintText(generated.hostKey),
             QString::fromLatin1(fields[1] + ' ' + fields.last()));
}

void KnownHostsTest::everyListedFileCounts_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<HostKeyCheck>("expected");
    // Index of the file whose path the check must report.
    QTest::addColumn<int>("reportedFile");  // 0 or 1
    const QByteArray right = entry("my-alias", "ed25519_a") + '\n';
    const QByteArray other = entry("my-alias", "ed25519_b") + '\n';
    // The pattern * covers any host, so the revocation applies to my-alias without naming it.
    const QByteArray revoked = "@revoked * " + m_keys["ed25519_a"].typeName + ' ' + m_keys["ed25519_a"].base64 + '\n';
    QTest::newRow("found in the second") << QByteArray("# none\n") << right << HostKeyCheck::Match << 1;
    // The first file alone would give a mismatch, so the search must not stop there.
    QTest::newRow("a match anywhere beats an old key elsewhere") << other << right << HostKeyCheck::Match << 1;
    QTest::newRow("only another key") << QByteArray() << other << HostKeyCheck::Mismatch << 1;
    // The first file holds a match, yet the revocation in the second must prevail and be the one
    // reported.
    QTest::newRow("revoked in one file, known in the other") << right << revoked << HostKeyCheck::Revoked << 1;
    QTest::newRow("in neither: the first is the file to append to")
        << QByteArray() << QByteArray() << HostKeyCheck::NotFound << 0;
}

void KnownHostsTest::everyListedFileCounts()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(HostKeyCheck, expected);
    QFETCH(int, reportedFile);
    const QStringList paths{m_work.filePath("listed_first"), m_work.filePath("listed_second")};
    QVERIFY(writeAll(paths[0], first) && writeAll(paths[1], second));
    KnownHostsFiles files(paths);
    QVERIFY(files.load(m_session.get()));
    const KnownHostsFiles::Check check = files.check("my-alias", m_keys["ed25519_a"].hostKey);
    QCOMPARE(check.result, expected);
    QCOMPARE(check.path, paths[reportedFile]);

    // New entries go to the first listed file whatever the check found, and the second must keep
    // its exact content.
    QCOMPARE(files.append(m_session.get(), "new-alias", m_keys["ed25519_b"].hostKey).stage, AppendResult::Stage::Ok);
    QVERIFY(readAll(paths[0]).endsWith(entry("new-alias", "ed25519_b") + '\n'));
    QCOMPARE(readAll(paths[1]), second);
}

// No GUI application object is needed for these tests, so they run without a display.
QTEST_GUILESS_MAIN(KnownHostsTest)
#include "tst_knownhosts.moc"

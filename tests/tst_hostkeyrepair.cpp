// Replacing a changed host key: a real sshd presents a key its known_hosts file records otherwise;
// the old key's lines are taken out, byte for byte, in files of every kind, and the next Connect
// passes without a question. Then the window's box, which replaces only after the tick.

#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "ssh/knownhostsedit.h"
#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "windowtesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageAuthenticationCode>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace tarnwick;
using namespace windowtesting;

namespace {

// The salt is a constant, so expand() yields the same hashed name each time within a run. It is 20
// bytes long, the length of a SHA-1 digest, which is the salt length OpenSSH uses for hashed
// names.
const QByteArray kSalt = "twenty bytes of salt";

// Gives the permission bits alone: a regular file's st_mode of 0100640 comes back as 0640. stat()
// follows links, so for a link the answer is its target's mode. A file that can't be read by
// stat() gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Takes the second space-separated field of "type base64 comment" and decodes it to the raw key
// bytes that repairKnownHostsFile() is handed. value(1) gives an empty array for a line with no
// second field, where at(1) would assert.
QByteArray keyBlobOf(const QByteArray &publicKeyLine)
{
    return QByteArray::fromBase64(publicKeyLine.split(' ').value(1));
}

// ssh-keygen -F: the line numbers of the file's entries for the name, as OpenSSH finds them.
QList<int> linesSshFinds(const QString &file, const QString &name)
{
    QProcess keygen;
    keygen.start("ssh-keygen", {"-F", name, "-f", file});
    keygen.waitForFinished(30000);
    QList<int> lines;
    for (const QByteArray &line : keygen.readAllStandardOutput().split('\n')) {
        // "# Host [127.0.0.1]:1234 found: line 3"
        const int at = line.lastIndexOf("line ");
        // The header lines start with '#', while the matching entries printed beside them are
        // passed over. The 5 skips "line ", so the sample above yields 3. lastIndexOf() takes the
        // final "line ", since the number ends the header.
        if (line.startsWith('#') && at > 0)
            lines.append(line.mid(at + 5).trimmed().toInt());
    }
    return lines;
}

} // namespace

// All tests share one sshd, one home directory and one set of keys, set up once in initTestCase().
// What changes from test to test is known_hosts in that home, so each test writes its own and
// cleanup() takes it away. The rows hold placeholders such as {H} and {OLD}, because the port and
// the keys exist only at run time.
class HostKeyRepairTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void replacesOnlyTheHostsLinesOfThatType_data();
    void replacesOnlyTheHostsLinesOfThatType();
    void linesThatNameTheHost_data();
    void linesThatNameTheHost();
    void rsaKeyIsRecordedAsSshRsa();
    void fileKeepsItsModeAndLink();
    void failedBackupLeavesTheFileAlone();
    void revokedKeyIsNeverOffered();
    void windowReplacesOnlyAfterTheTick();

private:
    // The row's text with its names and keys filled in.
    QByteArray expand(QByteArray text) const;
    QString recordedName() const { return QStringLiteral("[127.0.0.1]:%1").arg(m_sshd.port()); }
    QString knownHostsPath() const { return m_env.home() + "/.ssh/known_hosts"; }
    bool writeKnownHosts(const QByteArray &bytes, mode_t mode = 0600) const;
    // Connects through a RemoteConnection; the failure, or an empty one with `connected` set.
    ConnectFailure connectOnce(const QString &knownHosts, bool *connected, int *questions) const;

    // Declared before m_sshd, so it is built first and destroyed last.
    TestEnvironment m_env;
    SshdFixture m_sshd;
    QHash<QByteArray, QByteArray> m_keys;  // "{OLD}" → "ssh-ed25519 AAAA…"
};

void HostKeyRepairTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(QDir().mkpath(m_env.home() + "/.ssh"));
    // The server has to be running before its key is read. {NEW} is the key it really presents;
    // the other entries are keys it does not hold.
    m_keys["{NEW}"] = m_sshd.hostPublicKeyLine();
    // These share the server key's type, so an {OLD} line counts as a changed key and not as a key
    // of some other type.
    for (const char *name : {"{OLD}", "{OLD2}", "{OTHER}", "{CA}", "{REVOKED}"})
        m_keys[name] = SshdFixture::generatePublicKeyLine(SshdFixture::KeyType::Ed25519).toLatin1();
    m_keys["{RSA}"] = SshdFixture::generatePublicKeyLine(SshdFixture::KeyType::Rsa).toLatin1();
    // An empty line from a failed generation would be filled into the rows unnoticed and make
    // later failures hard to read, so it is caught here.
    for (const QByteArray &key : std::as_const(m_keys))
        QVERIFY(key.startsWith("ssh-"));
}

// Qt Test runs this after each test function and each data row, also after a failed one. Removing
// a path that is absent does no harm. Removing a link leaves its target, and a directory is not
// removed at all, so tests that make directories clear them themselves.
void HostKeyRepairTest::cleanup()
{
    QFile::remove(knownHostsPath());
    QFile::remove(knownHostsPath() + ".old");
}

QByteArray HostKeyRepairTest::expand(QByteArray text) const
{
    const QByteArray name = recordedName().toUtf8();
    // The hashed form is "|1|", the salt in base64, "|", then the HMAC-SHA1 of the name in base64.
    // The salt is the HMAC's key and the name its message; swapped, ssh would not find the entry.
    const QByteArray hashed = "|1|" + kSalt.toBase64() + '|'
                              + QMessageAuthenticationCode::hash(name, kSalt, QCryptographicHash::Sha1).toBase64();
    text.replace("{HASHED}", hashed);
    text.replace("{H}", name);
    // The braces are part of each key, so {OLD} can't match inside {OLD2}, nor {H} inside
    // {HASHED}. The hash's unspecified order therefore makes no difference to the result.
    for (auto key = m_keys.cbegin(); key != m_keys.cend(); ++key)
        text.replace(key.key(), key.value());
    return text;
}

bool HostKeyRepairTest::writeKnownHosts(const QByteArray &bytes, mode_t mode) const
{
    // The mode is set after the write, since chmod() is not subject to the umask and gives exactly
    // the bits asked for.
    return writeFile(knownHostsPath(), bytes) && ::chmod(QFile::encodeName(knownHostsPath()).constData(), mode) == 0;
}

// Waits for the first of three answers: failure, sign-in or a host key question. A question ends
// the wait too, because nobody here answers it; the caller then sees an empty failure, `connected`
// false and a count of 1. A timeout only warns and leaves all three empty, so callers must check
// what they expect.
ConnectFailure HostKeyRepairTest::connectOnce(const QString &knownHosts, bool *connected, int *questions) const
{
    RemoteConnection connection;
    // The spies are in place before the connection starts, so no early signal is missed.
    QSignalSpy failed(connection.worker(), &SshWorker::connectFailed);
    QSignalSpy signedIn(connection.worker(), &SshWorker::connected);
    QSignalSpy asked(connection.worker(), &SshWorker::hostKeyQuestion);
    connection.connectToServer(passwordLoginTo(m_sshd, knownHosts));
    if (!QTest::qWaitFor([&] { return !failed.isEmpty() || !signedIn.isEmpty() || !asked.isEmpty(); }, 20000))
        qWarning("no answer to the connection within 20 s");
    *connected = !signedIn.isEmpty();
    *questions = int(asked.size());
    if (failed.isEmpty())
        return {};
    // The spy keeps its own copy of the signal's arguments, so the failure can still be read after
    // the attempt is released.
    connection.releaseFailedAttempt();
    return failed.at(0).at(0).value<ConnectFailure>();
}

void HostKeyRepairTest::replacesOnlyTheHostsLinesOfThatType_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("expected");  // "{HASHEDNEW}" ends it where the new entry is hashed
    // Both lists hold line numbers of the original file, counted from 1. A removed line goes
    // whole; a narrowed one loses only this host's name and stays for the others.
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QList<int>>("narrowed");

    QTest::newRow("plain") << QByteArray("{H} {OLD}\n") << QByteArray("{H} {NEW}\n") << QList<int>{1} << QList<int>{};
    QTest::newRow("other hosts around")
        << QByteArray("# my servers\nother.example {OTHER}\n{H} {OLD}\n[127.0.0.1]:1 {OLD}\n\nlast.example {OTHER}\n")
        << QByteArray("# my servers\nother.example {OTHER}\n[127.0.0.1]:1 {OLD}\n\nlast.example {OTHER}\n{H} {NEW}\n")
        << QList<int>{3} << QList<int>{};
    // An old entry that hid its name gets a new entry that hides it too. The new salt is not known
    // beforehand, so the row ends in a marker and the test checks that line by its properties.
    QTest::newRow("hashed") << QByteArray("other.example {OTHER}\n{HASHED} {OLD}\n")
                            << QByteArray("other.example {OTHER}\n{HASHEDNEW}") << QList<int>{2} << QList<int>{};
    QTest::newRow("several keys for the host, one of another type")
        << QByteArray("{H} {OLD}\n{H} {RSA}\n{HASHED} {OLD2}\n") << QByteArray("{H} {RSA}\n{H} {NEW}\n")
        << QList<int>{1, 3} << QList<int>{};
    QTest::newRow("a list of names keeps the others")
        << QByteArray("{H},127.0.0.1 {OLD} comment\n") << QByteArray("127.0.0.1 {OLD} comment\n{H} {NEW}\n")
        << QList<int>{} << QList<int>{1};
    // Marked lines are not the host's own key entries: they stay even where they name the host, as
    // the @cert-authority line does.
    QTest::newRow("@revoked and @cert-authority lines")
        << QByteArray("@revoked * {REVOKED}\n@cert-authority {H} {CA}\n{H} {OLD}\n")
        << QByteArray("@revoked * {REVOKED}\n@cert-authority {H} {CA}\n{H} {NEW}\n") << QList<int>{3} << QList<int>{};
    QTest::newRow("removed line without a final newline")
        << QByteArray("other.example {OTHER}\n{H} {OLD}") << QByteArray("other.example {OTHER}\n{H} {NEW}\n")
        << QList<int>{2} << QList<int>{};
    // The kept last line has to gain a newline before the new entry is added; otherwise the two
    // would run together into one line.
    QTest::newRow("kept line without a final newline")
        << QByteArray("{H} {OLD}\nother.example {OTHER}") << QByteArray("other.example {OTHER}\n{H} {NEW}\n")
        << QList<int>{1} << QList<int>{};
    // The new entry takes on the file's own line ends, so the file does not end up with a mixture.
    QTest::newRow("CRLF line ends")
        << QByteArray("other.example {OTHER}\r\n{H} {OLD}\r\n") << QByteArray("other.example {OTHER}\r\n{H} {NEW}\r\n")
        << QList<int>{2} << QList<int>{};
    QTest::newRow("patterns and negations name no host")
        << QByteArray("*.0.0.1 {OLD}\n!{H},other.example {OLD}\n\t{H}   {OLD}\n")
        << QByteArray("*.0.0.1 {OLD}\n!{H},other.example {OLD}\n{H} {NEW}\n") << QList<int>{3} << QList<int>{};
}

void HostKeyRepairTest::replacesOnlyTheHostsLinesOfThatType()
{
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, expected);
    QFETCH(QList<int>, removed);
    QFETCH(QList<int>, narrowed);
    original = expand(original);
    // 0640 differs from the 0600 that writeKnownHosts() gives by default, so a repair that set a
    // fixed private mode would show up below.
    QVERIFY(writeKnownHosts(original, 0640));

    bool connected = false;
    int questions = 0;
    const ConnectFailure failure = connectOnce(knownHostsPath(), &connected, &questions);
    QCOMPARE(int(failure.error), int(ConnectError::HostKeyMismatch));
    QCOMPARE(failure.knownHostsPath, knownHostsPath());
    const HostKeyChange &change = failure.hostKeyChange;
    QVERIFY(change.canReplace());
    QList<int> oldLines;
    for (const HostKeyChange::OldKey &old : change.oldKeys) {
        oldLines.append(old.line);
        QVERIFY2(old.fingerprint.startsWith("SHA256:") && old.fingerprint.endsWith("(ED25519)"), qPrintable(old.fingerprint));
    }
    // The failure lists all old keys in file order, whether their lines will be removed or
    // narrowed, so the two expected lists are joined and sorted before comparing.
    QList<int> named = removed + narrowed;
    std::sort(named.begin(), named.end());
    QCOMPARE(oldLines, named);
    QCOMPARE(readAll(knownHostsPath()), original);  // nothing written until the person says so

    // The repair gets just what the failed connection reported, the same values the window has to
    // work from.
    const KnownHostsRepair repair = repairKnownHostsFile(failure.knownHostsPath, change.recordedName,
                                                         change.keyType.toLatin1(), change.newKey);
    QCOMPARE(int(repair.outcome), int(KnownHostsRepair::Outcome::Replaced));
    QCOMPARE(repair.removedLines, removed);
    QCOMPARE(repair.narrowedLines, narrowed);
    const QByteArray after = readAll(knownHostsPath());
    if (expected.endsWith("{HASHEDNEW}")) {
        // The marker is cut off before expand() runs. What remains is the part of the file that
        // must be unchanged byte for byte; everything after it is the new entry.
        const QByteArray kept = expand(expected.chopped(int(qstrlen("{HASHEDNEW}"))));
        QCOMPARE(after.left(kept.size()), kept);
        const QByteArray added = after.mid(kept.size());
        QVERIFY2(added.startsWith("|1|") && added.endsWith(' ' + m_keys["{NEW}"] + '\n'), added.constData());
        QVERIFY2(!after.contains(recordedName().toUtf8()), after.constData());
        // The file ends in a newline, so its count of newlines is the number of its last line,
        // here 2. ssh-keygen finding that line and no other shows that the new hash is right and
        // the old entry is gone.
        QCOMPARE(linesSshFinds(knownHostsPath(), recordedName()), QList<int>{int(after.count('\n'))});
    } else {
        QCOMPARE(after, expand(expected));
    }
    QCOMPARE(readAll(knownHostsPath() + ".old"), original);
    QCOMPARE(modeOf(knownHostsPath()), mode_t(0640));
    QCOMPARE(modeOf(knownHostsPath() + ".old"), mode_t(0640));

    // The same server again, now with the repaired file: it must sign in with no question, and the
    // sign-in must not alter the file.
    connectOnce(knownHostsPath(), &connected, &questions);
    QVERIFY2(connected, qPrintable(m_sshd.log()));
    QCOMPARE(questions, 0);
    QCOMPARE(readAll(knownHostsPath()), after);
}

void HostKeyRepairTest::linesThatNameTheHost_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("keyType");
    QTest::addColumn<QList<int>>("lines");

    // The same key text stands in each row that has a key, whatever type the line names, so the
    // type word in the line decides the match and not the key's content.
    const QByteArray key = "AAAAC3NzaC1lZDI1NTE5AAAAIOvCDT7D6WbDqv6GvpbzbUbmKVIDKCxaOWtOGdOSQ5Px";
    QTest::newRow("name in another case") << QByteArray("Server.Example ssh-ed25519 " + key + "\n")
                                          << QByteArray("ssh-ed25519") << QList<int>{1};
    QTest::newRow("rsa-sha2-512 line is an RSA key") << QByteArray("server.example rsa-sha2-512 " + key + "\n")
                                                     << QByteArray("ssh-rsa") << QList<int>{1};
    QTest::newRow("key of another type") << QByteArray("server.example ecdsa-sha2-nistp256 " + key + "\n")
                                         << QByteArray("ssh-ed25519") << QList<int>{};
    QTest::newRow("comment naming it") << QByteArray("# server.example ssh-ed25519 " + key + "\n")
                                       << QByteArray("ssh-ed25519") << QList<int>{};
    QTest::newRow("line without a key") << QByteArray("server.example ssh-ed25519\n")
                                        << QByteArray("ssh-ed25519") << QList<int>{};
    // A name with a port is a different host from the bare name, even when the host part is equal.
    QTest::newRow("the same name with a port") << QByteArray("[server.example]:2222 ssh-ed25519 " + key + "\n")
                                               << QByteArray("ssh-ed25519") << QList<int>{};
    QTest::newRow("hash of another name") << QByteArray("|1|c2FsdA==|AAAAAAAAAAAAAAAAAAAAAAAAAAA= ssh-ed25519 " + key + "\n")
                                          << QByteArray("ssh-ed25519") << QList<int>{};
}

void HostKeyRepairTest::linesThatNameTheHost()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, keyType);
    QFETCH(QList<int>, lines);
    QList<int> found;
    for (const NamedHostKeyLine &line : knownHostsLinesNaming(file, "server.example", keyType))
        found.append(line.number);
    QCOMPARE(found, lines);
    // This works on bytes alone, without a server or a file on disk. With no matching line the
    // input must come back as it was: the new key is not simply appended.
    const HostKeyReplacement replacement = replaceHostKey(file, "server.example", keyType, "new key");
    QCOMPARE(replacement.changed(), !lines.isEmpty());
    if (lines.isEmpty())
        QCOMPARE(replacement.bytes, file);
}

// libssh2 negotiates rsa-sha2-* or ssh-rsa; the file records the key as ssh-rsa either way.
void HostKeyRepairTest::rsaKeyIsRecordedAsSshRsa()
{
    // A separate server is needed because it must offer an RSA key and nothing else.
    SshdFixture rsaServer;
    QVERIFY2(rsaServer.start({SshdFixture::KeyType::Rsa}), qPrintable(rsaServer.errorString()));
    const QByteArray name = QStringLiteral("[127.0.0.1]:%1").arg(rsaServer.port()).toUtf8();
    const QByteArray original = name + ' ' + m_keys["{OLD}"] + '\n' + name + ' ' + m_keys["{RSA}"] + '\n';
    QVERIFY(writeKnownHosts(original));

    RemoteConnection connection;
    QSignalSpy failed(connection.worker(), &SshWorker::connectFailed);
    connection.connectToServer(passwordLoginTo(rsaServer, knownHostsPath()));
    QVERIFY(failed.wait(20000));
    const ConnectFailure failure = failed.at(0).at(0).value<ConnectFailure>();
    QCOMPARE(int(failure.error), int(ConnectError::HostKeyMismatch));
    QCOMPARE(failure.hostKeyChange.keyType, QStringLiteral("ssh-rsa"));
    QCOMPARE(failure.hostKeyChange.oldKeys.size(), 1);
    QCOMPARE(failure.hostKeyChange.oldKeys.at(0).line, 2);
    // The advice has to name the key file of the type that changed, so that the person compares
    // the right fingerprint.
    QVERIFY2(connectFailureMessage(failure).text.contains("ssh_host_rsa_key.pub"), qPrintable(connectFailureMessage(failure).text));

    const KnownHostsRepair repair = repairKnownHostsFile(knownHostsPath(), failure.hostKeyChange.recordedName, "ssh-rsa",
                                                         failure.hostKeyChange.newKey);
    QCOMPARE(int(repair.outcome), int(KnownHostsRepair::Outcome::Replaced));
    QCOMPARE(readAll(knownHostsPath()), name + ' ' + m_keys["{OLD}"] + '\n' + name + ' ' + rsaServer.hostPublicKeyLine() + '\n');
}

// The file's mode is kept, and a link stays a link: its target changes.
void HostKeyRepairTest::fileKeepsItsModeAndLink()
{
    const QString target = m_env.home() + "/dotfiles/known_hosts";
    QVERIFY(QDir().mkpath(m_env.home() + "/dotfiles"));
    const QByteArray original = expand("{H} {OLD}\n");
    QVERIFY(writeFile(target, original));
    // An unusual mode, so that neither a default nor a fixed private mode could pass for the kept
    // one.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0604) == 0);
    QVERIFY(QFile::link(target, knownHostsPath()));

    const KnownHostsRepair repair = repairKnownHostsFile(knownHostsPath(), recordedName(), "ssh-ed25519",
                                                         keyBlobOf(m_keys["{NEW}"]));
    QCOMPARE(int(repair.outcome), int(KnownHostsRepair::Outcome::Replaced));
    // The repair reports the file it really changed, not the link it was given. The backup checked
    // below lies beside the target as well.
    QCOMPARE(repair.path, target);
    QVERIFY(QFileInfo(knownHostsPath()).isSymLink());
    QCOMPARE(readAll(target), expand("{H} {NEW}\n"));
    QCOMPARE(readAll(target + ".old"), original);
    QCOMPARE(modeOf(target), mode_t(0604));
    // The two files are the target and its backup. Hidden is in the filter so that a leftover
    // temporary with a leading dot would be counted too.
    QCOMPARE(QDir(m_env.home() + "/dotfiles").entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left
    // cleanup() removes the link in .ssh but does not reach this directory.
    QDir(m_env.home() + "/dotfiles").removeRecursively();
}

void HostKeyRepairTest::failedBackupLeavesTheFileAlone()
{
    const QByteArray original = expand("{H} {OLD}\n");
    QVERIFY(writeKnownHosts(original));
    // A directory that is not empty sits where the backup belongs, so no file can be written or
    // renamed there. Unlike a permission bit, this stops root as well.
    QVERIFY(QDir().mkpath(knownHostsPath() + ".old/in the way"));

    const KnownHostsRepair repair = repairKnownHostsFile(knownHostsPath(), recordedName(), "ssh-ed25519",
                                                         keyBlobOf(m_keys["{NEW}"]));
    QCOMPARE(int(repair.outcome), int(KnownHostsRepair::Outcome::BackupFailed));
    QVERIFY(repair.error != 0);
    QCOMPARE(readAll(knownHostsPath()), original);
    // The filter lists files only, so the blocking directory is left out, while a temporary file
    // left in .ssh would appear.
    QCOMPARE(QDir(m_env.home() + "/.ssh").entryList(QDir::Files | QDir::Hidden), QStringList{"known_hosts"});
    QVERIFY2(hostKeyRepairFailedMessage(repair).text.contains("is as it was"), qPrintable(hostKeyRepairFailedMessage(repair).text));
    QDir(knownHostsPath() + ".old").removeRecursively();
}

// A key listed under @revoked stops the connection without an offer to record it, and the
// repair refuses it too.
void HostKeyRepairTest::revokedKeyIsNeverOffered()
{
    // The file both revokes the presented key and records another one for the host. Revocation
    // must win: the failure is HostKeyRevoked and not HostKeyMismatch.
    const QByteArray original = expand("@revoked * {NEW}\n{H} {OLD}\n");
    QVERIFY(writeKnownHosts(original));
    bool connected = false;
    int questions = 0;
    const ConnectFailure failure = connectOnce(knownHostsPath(), &connected, &questions);
    QCOMPARE(int(failure.error), int(ConnectError::HostKeyRevoked));
    QVERIFY(!failure.hostKeyChange.canReplace());

    const KnownHostsRepair repair = repairKnownHostsFile(knownHostsPath(), recordedName(), "ssh-ed25519",
                                                         keyBlobOf(m_keys["{NEW}"]));
    QCOMPARE(int(repair.outcome), int(KnownHostsRepair::Outcome::NewKeyRevoked));
    QCOMPARE(readAll(knownHostsPath()), original);
    // No backup means that the refusal came before anything was written.
    QVERIFY(!QFile::exists(knownHostsPath() + ".old"));
}

// The box names the old key's line and both fingerprints; Replace waits for the tick, then the
// window connects again and no question comes.
void HostKeyRepairTest::windowReplacesOnlyAfterTheTick()
{
    const QByteArray original = expand("other.example {OTHER}\n{H} {OLD}\n");
    QVERIFY(writeKnownHosts(original));
    MainWindow window;
    fillLogin(&window, m_sshd);
    clickConnect(&window);
    QMessageBox *box = nullptr;
    // The lambda stores the active modal box as it tests for it, so `box` is set once the wait
    // succeeds. It stays null while no message box is up.
    QVERIFY(QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())); }, 20000));
    QCOMPARE(box->windowTitle(), QStringLiteral("Host Key Changed"));
    QVERIFY2(box->text().contains("line 2 of " + knownHostsPath()), qPrintable(box->text()));
    QVERIFY2(box->text().contains(m_sshd.sshKeygenFingerprint()), qPrintable(box->text()));
    QVERIFY2(box->text().contains("ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub"), qPrintable(box->text()));
    QPushButton *replace = nullptr;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == "Replace the old key")
            replace = qobject_cast<QPushButton *>(button);
    // Both pointers are checked before use: the loop leaves `replace` null if no button has that
    // text.
    QVERIFY(replace && box->checkBox());
    QCOMPARE(box->checkBox()->text(), QStringLiteral("I have checked the new fingerprint"));
    QVERIFY(!replace->isEnabled());
    replace->click();  // a click on the disabled button does nothing
    QCOMPARE(readAll(knownHostsPath()), original);

    box->checkBox()->setChecked(true);
    QVERIFY(replace->isEnabled());
    // Made only now, after the first box has been dealt with by hand, so its list counts only the
    // boxes that come after the click.
    MessageBoxAnswerer answerer;  // a question about the host key after this would be a fault
    replace->click();
    QVERIFY(waitForRemoteListing(&window, m_sshd.home() + "/"));
    // The remote listing has arrived by now, so the second connection got through without a box.
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(readAll(knownHostsPath()), expand("other.example {OTHER}\n{H} {NEW}\n"));
    QVERIFY2(window.findChild<QLabel *>("statusLabel")->text().contains("line 2"),
             qPrintable(window.findChild<QLabel *>("statusLabel")->text()));

    // The queue's own connections read the file afresh: a download signs in without a question.
    QVERIFY(writeFile(m_sshd.home() + "/after-repair.txt", "arrived\n"));
    m_sshd.giveToUser(m_sshd.home());
    // The spy is set up before the download is queued, so a quick finish is still recorded.
    QSignalSpy finished(&window.transfers(), &TransferQueue::transferFinished);
    TransferRequest download;
    download.remotePath = m_sshd.home() + "/after-repair.txt";
    download.localPath = m_env.home() + "/after-repair.txt";
    window.transfers().enqueue(download);
    QVERIFY(finished.wait(20000));
    QVERIFY(finished.at(0).at(0).value<TransferOutcome>().succeeded());
    QCOMPARE(readAll(download.localPath), QByteArray("arrived\n"));
    // The success box may appear after transferFinished, so it is waited for. Exactly one box in
    // the whole list then shows that the download's own connection raised no host key question.
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().at(0).text, QStringLiteral("File downloaded successfully!"));
}

// With the widgets module in use, this main() creates a QApplication, which MainWindow needs. The
// class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(HostKeyRepairTest)
#include "tst_hostkeyrepair.moc"

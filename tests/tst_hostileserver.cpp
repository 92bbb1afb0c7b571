// Checks the misbehaving test server itself, on raw libssh2 handles, so that the client tests
// that use it can trust its lies to be the ones they expect.
#include "hostileserverfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"

#include <QFile>
#include <QTcpSocket>
#include <QtTest>

using tarnwick::SftpHandlePtr;

namespace {

// Both are passed to the shared server and to the padded one of the name-length test, so the two
// differ only in the length of their names.
const int smallEntryCount = 1000;
const int shortBoundSeconds = 20;

// Both parts stay raw bytes, because the server sends names that are not UTF-8 or that hold a NUL.
// The name is cut by the length libssh2 returns, the long entry at its first NUL.
struct RawEntry {
    QByteArray name;
    QByteArray longEntry;
};

// Every entry as the server sent it. libssh2 returns 0 both at the end and for an empty name; only
// an entry fills in the long entry (an `ls -l` line), so that tells the two apart.
QList<RawEntry> rawListing(LIBSSH2_SFTP *sftp, const QByteArray &path, QString *error)
{
    QList<RawEntry> entries;
    SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, path.constData(), unsigned(path.size()), 0, 0,
                                              LIBSSH2_SFTP_OPENDIR));
    // The empty list returned here looks like an empty folder, so a caller has to look at *error
    // before it trusts the entries.
    if (!handle) {
        *error = QString("cannot open %1: SFTP status %2").arg(QString::fromUtf8(path)).arg(libssh2_sftp_last_error(sftp));
        return entries;
    }
    char name[4096];
    char longEntry[4096];
    // The bound keeps a listing without an end from hanging the test. The end needs a call of its
    // own, so at most 99 entries can be read without an error: the 100th call has to be the one
    // that finds the end.
    for (int guard = 0; guard < 100; ++guard) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        // Cleared before every call: the text of the entry before would otherwise still be there
        // at the end, and the end would be taken for one more empty name.
        longEntry[0] = '\0';
        const int rc = libssh2_sftp_readdir_ex(handle.get(), name, sizeof name, longEntry, sizeof longEntry, &attrs);
        if (rc < 0) {
            *error = QString("readdir failed: %1").arg(rc);
            return entries;
        }
        // Zero with a long entry is the empty name. It falls through and is appended as an empty
        // array, and the loop goes on to the names behind it.
        if (rc == 0 && longEntry[0] == '\0')
            return entries;
        entries.append({QByteArray(name, rc), QByteArray(longEntry)});
    }
    *error = "the listing did not end";
    return entries;
}

// The first `count` names of a listing that may go on far beyond them.
QList<QByteArray> firstNames(LIBSSH2_SFTP *sftp, const QByteArray &path, int count)
{
    QList<QByteArray> names;
    SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, path.constData(), unsigned(path.size()), 0, 0,
                                              LIBSSH2_SFTP_OPENDIR));
    char name[4096];
    // Stops by itself once it has `count` names, which is what makes it fit for a listing without
    // an end. A folder that does not open, a failed read and an empty name all just end the list
    // early, so callers compare its size first.
    while (handle && names.size() < count) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int rc = libssh2_sftp_readdir_ex(handle.get(), name, sizeof name, nullptr, 0, &attrs);
        if (rc <= 0)
            break;
        names.append(QByteArray(name, rc));
    }
    return names;
}

// Clears *attrs before asking, so callers may pass an uninitialised struct or one used before: no
// flag or size of an earlier file can pass for an answer about this one.
bool statPath(LIBSSH2_SFTP *sftp, const QByteArray &path, LIBSSH2_SFTP_ATTRIBUTES *attrs)
{
    *attrs = {};
    return libssh2_sftp_stat_ex(sftp, path.constData(), unsigned(path.size()), LIBSSH2_SFTP_STAT, attrs) == 0;
}

// The whole file, read until the server says end of file (at most `limit` bytes). A read that
// fails leaves its code in *error, when given.
QByteArray readWhole(LIBSSH2_SFTP *sftp, const QByteArray &path, qint64 limit, bool *ok, int *error = nullptr)
{
    *ok = false;
    SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, path.constData(), unsigned(path.size()), LIBSSH2_FXF_READ, 0,
                                              LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return {};
    QByteArray content;
    char buffer[32768];
    // The limit is looked at before each read, so the content can run past it by up to one buffer.
    // Leaving the loop this way keeps *ok false: with a limit of 4096, a file of 5000 bytes comes
    // back unconfirmed even if one read delivered all of it.
    while (content.size() <= limit) {
        const ssize_t count = libssh2_sftp_read(handle.get(), buffer, sizeof buffer);
        // The bytes read before the failure are still returned. The tampering test needs them, to
        // check that all that arrived ahead of the broken packet is true.
        if (count < 0) {
            if (error)
                *error = int(count);
            return content;
        }
        // Only the server's own end of file sets *ok, so a true *ok means the content is complete.
        if (count == 0) {
            *ok = true;
            return content;
        }
        content.append(buffer, int(count));
    }
    return content;
}

// `length` bytes from `offset` on, read over one open of the file (fewer where it ends).
QByteArray readAt(LIBSSH2_SFTP *sftp, const QByteArray &path, qint64 offset, qint64 length, bool *ok)
{
    *ok = false;
    SftpHandlePtr handle(libssh2_sftp_open_ex(sftp, path.constData(), unsigned(path.size()), LIBSSH2_FXF_READ, 0,
                                              LIBSSH2_SFTP_OPENFILE));
    if (!handle)
        return {};
    // The seek sends nothing; it only sets where the next read starts. The server therefore sees
    // an open whose first read is at `offset`, which is what a resumed download looks like to it.
    libssh2_sftp_seek64(handle.get(), libssh2_uint64_t(offset));
    QByteArray content;
    char buffer[32768];
    while (content.size() < length) {
        // Asking for no more than what is missing keeps the result within `length`. For 40000
        // bytes the first call asks for 32768 and, if that is filled, the second for 7232.
        const ssize_t count = libssh2_sftp_read(handle.get(), buffer, size_t(std::min<qint64>(sizeof buffer, length - content.size())));
        if (count < 0)
            return content;
        // An early end of file still counts as success, with fewer bytes than asked for; a failed
        // read returns above with *ok false. Whoever needs the full length has to compare the size
        // or the content.
        if (count == 0)
            break;
        content.append(buffer, int(count));
    }
    *ok = true;
    return content;
}

// Flips every bit, so each byte differs from the one it replaces: 0x41 becomes 0xbe. Doing it
// twice gives the first bytes back. The argument is a copy, and the caller's array stays as it is.
QByteArray turnedOver(QByteArray bytes)
{
    for (char &byte : bytes)
        byte = char(~byte);
    return bytes;
}

} // namespace

// Qt Test runs the slots in the order they are declared, between initTestCase and cleanupTestCase.
// Tests that need other options, or that stop the server, start one of their own and leave the
// shared one alone.
class HostileServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signsInWithItsOwnHostKey();
    void refusesWrongPassword();
    void listsTheEmptyNameAndGoesOn();
    void servesHostileNamesByTheirBytes();
    void givesFileModes();
    void padsLongListingsNamesWhenAsked_data();
    void padsLongListingsNamesWhenAsked();
    void shortFileEndsAtOneKiB();
    void zipCommandIsLoggedAndMakesNoZip();
    void otherCommandsRunNothing();
    void flakyFileLiesOnceAfterAResume();
    void bannerFloodNeverSendsAnIdentification();
    void stallSendsOnlyItsIdentification();
    void tamperingFlipsOnePacketAfterTheSignIn();
    void stopEndsTheServer();

private:
    // Members are destroyed in reverse order, so the session goes before the server it is
    // connected to, and both before the environment.
    TestEnvironment m_environment;
    HostileServerFixture m_server;
    SshTestSession m_session;
};

void HostileServerTest::initTestCase()
{
    // The options are complete before start() is called with them. If the sign-in then fails, the
    // message carries the server's own errors too, as the client's side alone may not tell why.
    HostileServerFixture::Options options;
    options.entryCount = smallEntryCount;
    options.boundSeconds = shortBoundSeconds;
    QVERIFY2(m_server.start(options), qPrintable(m_server.errorString()));
    QVERIFY(m_server.isRunning());
    QVERIFY2(m_session.open(m_server.port(), m_server.user(), m_server.password()),
             qPrintable(m_session.errorString() + '\n' + m_server.serverErrors()));
}

void HostileServerTest::cleanupTestCase()
{
    // The script's complaints, if any, belong in the test output (it never prints the password).
    const QByteArray errors = m_server.serverErrors();
    if (!errors.isEmpty())
        qWarning("hostile server's standard error:\n%s", errors.constData());
}

void HostileServerTest::signsInWithItsOwnHostKey()
{
    // A known_hosts line is a host, a key type and the key in base64, parted by spaces. The size
    // is compared first, because a failed QCOMPARE leaves the test before the fields are indexed.
    const QList<QByteArray> fields = m_server.knownHostsLine().split(' ');
    QCOMPARE(fields.size(), 3);
    QCOMPARE(fields[0], "[127.0.0.1]:" + QByteArray::number(m_server.port()));
    QCOMPARE(fields[1], QByteArray("ssh-ed25519"));
    // The key the server showed in the handshake has to be the one in the line, or a client given
    // that line would refuse the server.
    QCOMPARE(sessionHostKeyBase64(m_session.session()), fields[2]);

    // This test does not make the folders of this path; the append has to make them, and the file
    // then holds nothing but the line.
    const QString freshPath = m_environment.home() + "/fresh/.ssh/known_hosts";
    QVERIFY(m_server.appendKnownHostsLineTo(freshPath));
    QFile fresh(freshPath);
    QVERIFY(fresh.open(QIODevice::ReadOnly));
    QCOMPARE(fresh.readAll(), m_server.knownHostsLine() + '\n');

    const QString usedPath = m_environment.home() + "/used_known_hosts";
    QFile used(usedPath);
    QVERIFY(used.open(QIODevice::WriteOnly));
    used.write("example.com ssh-ed25519 AAAAexisting"); // no line end
    used.close();
    QVERIFY(m_server.appendKnownHostsLineTo(usedPath));
    QVERIFY(used.open(QIODevice::ReadOnly));
    // The missing line end has to be added before the new line. Otherwise both entries would run
    // together into one, and neither would be read rightly.
    QCOMPARE(used.readAll(), "example.com ssh-ed25519 AAAAexisting\n" + m_server.knownHostsLine() + '\n');

    QCOMPARE(sftpRealPath(m_session.sftp(), "."), m_server.home());
    QString error;
    const QList<RawEntry> home = rawListing(m_session.sftp(), m_server.home().toUtf8(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList names;
    for (const RawEntry &entry : home)
        names << QString::fromUtf8(entry.name);
    QVERIFY2(names.contains("Downloads"), qPrintable(names.join(' ')));
}

void HostileServerTest::refusesWrongPassword()
{
    // A session of its own, so that the failed sign-in leaves the shared one as it was.
    SshTestSession wrong;
    QVERIFY(!wrong.open(m_server.port(), m_server.user(), "not-the-password"));
    QVERIFY(!wrong.sftp());
}

void HostileServerTest::listsTheEmptyNameAndGoesOn()
{
    QString error;
    const QList<RawEntry> entries = rawListing(m_session.sftp(), "/emptyname/", &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QList<QByteArray> names;
    for (const RawEntry &entry : entries)
        names << entry.name;
    // The order is compared as well: "c" and "d" after the empty name show that it did not end the
    // listing.
    QCOMPARE(names, (QList<QByteArray>{"a", "b", "", "c", "d"}));
}

void HostileServerTest::servesHostileNamesByTheirBytes()
{
    QString error;
    const QList<RawEntry> entries = rawListing(m_session.sftp(), "/hostile-names", &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QList<QByteArray> names;
    for (const RawEntry &entry : entries)
        names << entry.name;
    // The byte 0xe9 is an é in Latin-1 but not valid UTF-8 before a dot. The dot also ends the hex
    // escape, which would swallow a following hex digit.
    const QByteArray latin1Name("caf\xe9.txt");
    // The NUL name needs its length of 3, or it would be cut to "x". Names are reported in hex,
    // since printed as text they would stop at the NUL.
    for (const QByteArray &expected : {QByteArray(".."), QByteArray("."), QByteArray("a/b"),
                                       QByteArray("../escape"), QByteArray("x\0y", 3), latin1Name})
        QVERIFY2(names.contains(expected), expected.toHex().constData());

    bool ok = false;
    // The path is joined as bytes, so the file is opened by the very name that was listed; a way
    // through QString and UTF-8 would change the 0xe9.
    const QByteArray content = readWhole(m_session.sftp(), "/hostile-names/" + latin1Name, 4096, &ok);
    QVERIFY(ok);
    QVERIFY(!content.isEmpty());
}

void HostileServerTest::givesFileModes()
{
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    QVERIFY(statPath(m_session.sftp(), "/files/private.txt", &attrs));
    QVERIFY(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS);
    // The mask drops the file type bits: 0100600 becomes 0600. The type is checked by itself on
    // the next line.
    QCOMPARE(attrs.permissions & 07777, 0600ul);
    QVERIFY(LIBSSH2_SFTP_S_ISREG(attrs.permissions));
    QVERIFY(statPath(m_session.sftp(), "/files/public.txt", &attrs));
    QCOMPARE(attrs.permissions & 07777, 0644ul);
    QVERIFY(statPath(m_session.sftp(), "/files/nosize.bin", &attrs));
    // Without this flag the size field means nothing. It reads 0 here only because statPath
    // cleared it, so a client has to test the flag and not the number.
    QVERIFY(!(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE));
}

// The names of /many/ and /endless/ are short unless the server is asked for a length: then
// each is filled up to it, and the filled name is found again.
void HostileServerTest::padsLongListingsNamesWhenAsked_data()
{
    QTest::addColumn<int>("nameBytes");
    QTest::addColumn<QByteArray>("firstFile");
    QTest::addColumn<QByteArray>("firstEndless");
    QTest::newRow("as they come") << 0 << QByteArray("f0000001") << QByteArray("e1");
    // Both names come to 56 bytes: 8 + 1 + 26 + 1 + 20 for the file, whose second alphabet stops
    // at "t", and 2 + 1 + 26 + 1 + 26 for the endless one.
    QTest::newRow("56 bytes") << 56 << QByteArray("f0000001-abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrst")
                              << QByteArray("e1-abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrstuvwxyz");
}

void HostileServerTest::padsLongListingsNamesWhenAsked()
{
    QFETCH(int, nameBytes);
    QFETCH(QByteArray, firstFile);
    QFETCH(QByteArray, firstEndless);
    HostileServerFixture padded;
    SshTestSession paddedSession;
    // A server is started only for the row that asks for a length; the row with 0 uses the shared
    // server, which was started without one.
    if (nameBytes > 0) {
        HostileServerFixture::Options options;
        options.entryCount = smallEntryCount;
        options.boundSeconds = shortBoundSeconds;
        options.nameBytes = nameBytes;
        QVERIFY2(padded.start(options), qPrintable(padded.errorString()));
        QVERIFY2(paddedSession.open(padded.port(), padded.user(), padded.password()),
                 qPrintable(paddedSession.errorString()));
    }
    LIBSSH2_SFTP *sftp = nameBytes > 0 ? paddedSession.sftp() : m_session.sftp();

    const QList<QByteArray> files = firstNames(sftp, "/many", 50);
    QCOMPARE(files.size(), 50);
    QCOMPARE(files.mid(0, 3), (QList<QByteArray>{".", "..", firstFile}));
    const QList<QByteArray> endless = firstNames(sftp, "/endless", 500);
    QCOMPARE(endless.size(), 500);
    QCOMPARE(endless.first(), firstEndless);
    // The first two names of /many are "." and "..", which are not filled up, so they are left
    // out. /endless starts with a file at once and is checked whole.
    for (const QList<QByteArray> &names : {files.mid(2), endless}) {
        for (const QByteArray &name : names) {
            if (nameBytes > 0)
                QCOMPARE(name.size(), qsizetype(nameBytes));
            else
                QVERIFY2(!name.contains('-'), name.constData());
        }
    }
    // The listed name has to lead back to an entry, filled up or not, or a client could list these
    // files but not ask about them.
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    QVERIFY(statPath(sftp, "/many/" + files.last(), &attrs));
    QVERIFY(statPath(sftp, "/endless/" + endless.last(), &attrs));
}

void HostileServerTest::shortFileEndsAtOneKiB()
{
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    QVERIFY(statPath(m_session.sftp(), "/files/short.bin", &attrs));
    QVERIFY(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE);
    // The server claims 100 MiB, yet the read below meets a proper end of file after 1024 bytes. A
    // client notices the loss only by comparing the two sizes.
    QCOMPARE(attrs.filesize, 100ull * 1024 * 1024);
    bool ok = false;
    const QByteArray content = readWhole(m_session.sftp(), "/files/short.bin", 1024 * 1024, &ok);
    QVERIFY(ok);
    QCOMPARE(content.size(), 1024);
    QCOMPARE(content, HostileServerFixture::patternContent(0, 1024));
}

void HostileServerTest::zipCommandIsLoggedAndMakesNoZip()
{
    const QString dir = m_server.home() + "/Downloads";
    const QString command = "zip -r '" + dir + ".zip' '" + dir + "'";
    const auto zip = m_session.run(command);
    QVERIFY(zip.ran);
    QCOMPARE(zip.exitStatus, 0);
    // The log is searched for the whole line with its end, so a longer command that merely starts
    // like this one does not count.
    QVERIFY2(m_server.log().contains("exec " + command.toUtf8() + '\n'), m_server.log().constData());

    bool ok = false;
    const QByteArray archive = readWhole(m_session.sftp(), (dir + ".zip").toUtf8(), 4096, &ok);
    QVERIFY(ok);
    QVERIFY(!archive.isEmpty());
    // A zip archive starts with "PK". The command reported success and left a file, but the file
    // is no archive, so neither sign proves one.
    QVERIFY(!archive.startsWith("PK"));

    const auto other = m_session.run("ls -l");
    QVERIFY(other.ran);
    // 127 is the status a shell gives for a command it cannot find.
    QCOMPARE(other.exitStatus, 127);
    QVERIFY(m_server.log().contains("exec ls -l\n"));
}

// A digest tool is never there, whatever its argument (a name with "zip" in it included).
void HostileServerTest::otherCommandsRunNothing()
{
    const QString command = "sha256sum -- '" + m_server.home() + "/notes.zip'";
    const auto digest = m_session.run(command);
    QVERIFY(digest.ran);
    QCOMPARE(digest.exitStatus, 127);
    QVERIFY(digest.output.isEmpty());
    QVERIFY2(m_server.log().contains("exec " + command.toUtf8() + '\n'), m_server.log().constData());
    QVERIFY2(!m_server.log().contains("archive " + m_server.home().toUtf8() + "/notes.zip"),
             m_server.log().constData());
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    // If the path had been taken for a folder to pack, the result would bear this name, just as
    // Downloads became Downloads.zip.
    QVERIFY(!statPath(m_session.sftp(), (m_server.home() + "/notes.zip.zip").toUtf8(), &attrs));
}

// Reads from the start are true; the first open that starts further in gets 64 KiB turned over
// from where it started, and the true bytes after them; every later open gets true bytes again.
void HostileServerTest::flakyFileLiesOnceAfterAResume()
{
    // The order of the reads below matters: the server lies once in its life, so a test that
    // resumed this file earlier on the shared server would use the lie up.
    const QByteArray path = "/files/flaky-after-resume.bin";
    const qint64 mib = 1024 * 1024;
    const qint64 span = 64 * 1024;
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    QVERIFY(statPath(m_session.sftp(), path, &attrs));
    QCOMPARE(qint64(attrs.filesize), 8 * mib);

    bool ok = false;
    // This read passes the 1 MiB mark used below, but its open started at 0, so it gets true bytes
    // and leaves the lie unspent.
    QCOMPARE(readAt(m_session.sftp(), path, 0, 2 * mib, &ok), HostileServerFixture::patternContent(0, 2 * mib));
    QVERIFY(ok);

    const QByteArray resumed = readAt(m_session.sftp(), path, mib, 4 * span, &ok);
    QVERIFY(ok);
    QCOMPARE(resumed.size(), 4 * span);
    // Of the 256 KiB read from 1 MiB on, the first 64 KiB are turned over and the other 192 KiB
    // are true, so a wrong start is followed by a right end.
    QVERIFY(resumed.left(span) == turnedOver(HostileServerFixture::patternContent(mib, span)));
    QVERIFY(resumed.mid(span) == HostileServerFixture::patternContent(mib + span, 3 * span));

    QVERIFY(readAt(m_session.sftp(), path, mib, 4 * span, &ok) == HostileServerFixture::patternContent(mib, 4 * span));
    QVERIFY(ok);
    // A second sign-in that resumes elsewhere also gets true bytes: the lie is counted for the
    // server and not for each session.
    SshTestSession other;
    QVERIFY2(other.open(m_server.port(), m_server.user(), m_server.password()), qPrintable(other.errorString()));
    QVERIFY(readAt(other.sftp(), path, 3 * mib, span, &ok) == HostileServerFixture::patternContent(3 * mib, span));
    QVERIFY(ok);
}

void HostileServerTest::bannerFloodNeverSendsAnIdentification()
{
    const qint64 floodBytes = 64 * 1024;
    HostileServerFixture flood;
    HostileServerFixture::Options options;
    options.bannerFloodBytes = floodBytes;
    options.boundSeconds = shortBoundSeconds;
    QVERIFY2(flood.start(options), qPrintable(flood.errorString()));

    // A bare socket, since the check is on the bytes ahead of any SSH handshake, which libssh2
    // would not hand out.
    QTcpSocket socket;
    socket.connectToHost(flood.host(), flood.port());
    QVERIFY(socket.waitForConnected(5000));
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // No event loop runs here, so the waiting calls are what moves the socket on and lets it
    // notice the close. The 15 seconds end the loop if the server keeps the connection open.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 15000) {
        socket.waitForReadyRead(1000);
        received += socket.readAll();
    }
    received += socket.readAll();
    QCOMPARE(received.size(), floodBytes);
    QVERIFY(!received.contains("SSH-"));
    QVERIFY(received.count('\n') > 10); // lines, not one endless one
    // Slowly: 1 KiB every 10 ms, so 64 KiB take more than half a second.
    QVERIFY2(timer.elapsed() > 500, qPrintable(QString::number(timer.elapsed())));
}

void HostileServerTest::stallSendsOnlyItsIdentification()
{
    const int stallSeconds = 2;
    HostileServerFixture stall;
    HostileServerFixture::Options options;
    options.stallAfterBannerSeconds = stallSeconds;
    options.boundSeconds = shortBoundSeconds;
    QVERIFY2(stall.start(options), qPrintable(stall.errorString()));

    QTcpSocket socket;
    socket.connectToHost(stall.host(), stall.port());
    QVERIFY(socket.waitForConnected(5000));
    QVERIFY(socket.waitForReadyRead(5000));
    QElapsedTimer silence;
    silence.start();
    // The client says its part, an identification and 2000 bytes more, so the silence that follows
    // is not that of a server still waiting to hear from it.
    socket.write("SSH-2.0-Probe\r\n" + QByteArray(2000, 'k'));
    QByteArray received = socket.readAll();
    while (socket.state() == QAbstractSocket::ConnectedState && silence.elapsed() < 15000) {
        socket.waitForReadyRead(500);
        received += socket.readAll();
    }
    QCOMPARE(received, QByteArray("SSH-2.0-HostileStall_1.0\r\n"));
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);  // closed once the silence is over
    // The clock starts only when the identification has arrived, a little after the server began
    // its 2 seconds; half a second of slack makes 1500 ms enough.
    QVERIFY2(silence.elapsed() >= stallSeconds * 1000 - 500, qPrintable(QString::number(silence.elapsed())));
}

// It offers only the cipher and MAC it is told to; the bytes up to the limit after the sign-in
// go out untouched, then one packet of a file's data fails libssh2's MAC check, once.
void HostileServerTest::tamperingFlipsOnePacketAfterTheSignIn()
{
    const qint64 limit = 128 * 1024;
    HostileServerFixture server;
    HostileServerFixture::Options options;
    options.entryCount = 10;
    options.tamperAfterBytes = limit;
    options.encryption = "aes128-ctr";
    options.mac = "hmac-sha1";
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(server.port(), server.user(), server.password()), qPrintable(session.errorString()));
    // With one cipher and one MAC on offer, the names agreed on show that the options took effect.
    // SC is the direction from server to client, in which the packet is flipped.
    QCOMPARE(libssh2_session_methods(session.session(), LIBSSH2_METHOD_CRYPT_SC), "aes128-ctr");
    QCOMPARE(libssh2_session_methods(session.session(), LIBSSH2_METHOD_MAC_SC), "hmac-sha1");

    bool ok = false;
    QCOMPARE(readWhole(session.sftp(), "/files/public.txt", 1024, &ok), QByteArray("Anyone may read this.\n"));
    QVERIFY(ok);
    // A file this small stays far below the 128 KiB limit, so nothing may have been flipped yet.
    QVERIFY(!server.log().contains("tampered"));
    int error = 0;
    // The 4 MiB allowed are far beyond the limit, so the read meets the flipped packet before it
    // could stop by itself.
    const QByteArray arrived = readWhole(session.sftp(), "/files/big-normal.bin", 4 * 1024 * 1024, &ok, &error);
    QVERIFY(!ok);
    QCOMPARE(error, LIBSSH2_ERROR_INVALID_MAC);
    // The packet after the limit is the flipped one: about the limit's worth of the file came first.
    QVERIFY2(arrived.size() > limit / 2 && arrived.size() <= limit + 64 * 1024, qPrintable(QString::number(arrived.size())));
    // libssh2 does not hand out data from a packet that fails its MAC check, so what did arrive
    // matches the pattern to its last byte.
    QVERIFY(arrived == HostileServerFixture::patternContent(0, arrived.size()));
    QCOMPARE(server.log().count("tampered "), 1);
}

void HostileServerTest::stopEndsTheServer()
{
    HostileServerFixture server;
    HostileServerFixture::Options options;
    options.entryCount = 10;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    // Kept before the stop, so the late sign-in tries the port the server really listened on,
    // whatever the fixture answers afterwards.
    const quint16 port = server.port();
    server.stop();
    QVERIFY(!server.isRunning());
    SshTestSession late;
    QVERIFY(!late.open(port, server.user(), server.password()));
}

QTEST_GUILESS_MAIN(HostileServerTest)
#include "tst_hostileserver.moc"

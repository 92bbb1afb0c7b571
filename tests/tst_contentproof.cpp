// proveSameContent against a real sshd (with its digest tools, without them, and with tools that
// are slow, silent or say too much) and against the misbehaving server, whose every command fails
// and whose flaky file lies to a resumed download; and the words that tell a difference.

#include "transfer/contentproof.h"
#include "hostileserverfixture.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "texts/usermessages.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

using namespace tarnwick;

namespace {

// Typed as qint64 so that products such as `8 * MiB` are 64-bit and fit the qint64 columns of the
// tables.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr long kUsualSessionTimeoutMs = 30000;  // what SshTestSession sets

// The servers a case runs against: the real sshd as it is, or with the digest tools changed.
enum class Server {
    Sshd,
    SshdWithoutDigestTools,
    SshdWithOnlyMd5,
    SshdWithSlowSha256,      // answers after 5 s
    SshdWithSilentSha256,    // never answers
    SshdWithChattySha256,    // writes 100 MB to standard output
    SshdWithNoisySha256,     // writes 50 MB to standard error, then the true digest
    SshdWithWrongSha256,     // exits 0 with words that are no digest
    SshdWithSha256AfterInput, // reads its input to the end first, as a forced SFTP server would
    // Not an sshd: `open()` and `provesContent()` branch on this value and take the server from
    // `hostile()` instead of `sshd()`.
    Hostile,
};

// The sha256sum that each kind of server runs instead of the real one.
const std::map<Server, QByteArray> sha256Scripts = {
    {Server::SshdWithSlowSha256, "sleep 5\nexec /usr/bin/sha256sum \"$@\"\n"},
    {Server::SshdWithSilentSha256, "exec sleep 30\n"},
    {Server::SshdWithChattySha256, "head -c 100000000 /dev/zero | tr '\\0' 'a'\n"},
    {Server::SshdWithNoisySha256, "head -c 50000000 /dev/zero >&2\nexec /usr/bin/sha256sum \"$@\"\n"},
    {Server::SshdWithWrongSha256, "echo 'sha256sum: not today'\n"},
    {Server::SshdWithSha256AfterInput, "cat >/dev/null\nexec /usr/bin/sha256sum \"$@\"\n"},
};

// Turns a kind of server into fixture options. `Server::Sshd` matches no branch and keeps the
// defaults, so its digest tools stay as installed.
SshdFixture::Options sshdOptions(Server server)
{
    SshdFixture::Options options;
    options.withoutDigestTools = server == Server::SshdWithoutDigestTools;
    // Both stronger tools are given an empty script, and the rows for this server expect the proof
    // to come down to MD5.
    if (server == Server::SshdWithOnlyMd5)
        options.programScripts = {{"sha256sum", {}}, {"sha1sum", {}}};
    const auto script = sha256Scripts.find(server);
    // The table holds script bodies only; the interpreter line is put in front here, once for all
    // of them.
    if (script != sha256Scripts.end())
        options.programScripts["sha256sum"] = "#!/bin/sh\n" + script->second;
    return options;
}

// False when the file cannot be opened or fewer bytes were accepted than given. The file is closed
// on return, so a caller can change it or hand it on straight away.
bool writeBytes(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A new file of `size` random bytes on the sshd, and a copy of it at localPath.
bool makeRemoteFileAndCopy(const SshdFixture &fixture, const QString &remotePath, qint64 size,
                           const QString &localPath)
{
    // The sshd runs on this machine, so its "remote" file is written and copied through the local
    // file system, without a transfer that could itself be at fault.
    if (!testfiles::writeRandomFile(remotePath, size))
        return false;
    fixture.giveToUser(remotePath);
    // `QFile::copy` refuses to overwrite, and several rows share one local name such as
    // "present.local", so an older copy has to go first.
    QFile::remove(localPath);
    return QFile::copy(remotePath, localPath);
}

// Turns over `length` bytes of the file from `offset` on.
bool turnOver(const QString &path, qint64 offset, qint64 length)
{
    // Inverting the bits guarantees a difference whatever the random content was: 0x00 becomes
    // 0xFF. Writing a fixed value could by chance match the byte already there.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        return false;
    QByteArray bytes = file.read(length);
    for (char &byte : bytes)
        byte = char(~byte);
    // Reading moved the position past the bytes, so it has to go back to `offset` before they are
    // written in place.
    return file.seek(offset) && file.write(bytes) == bytes.size();
}

} // namespace

// Needed to carry these types in test table columns, which store their cells as QVariant. The
// macro has to stand at global scope, hence after the namespace is closed.
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(ContentProof::Result)
Q_DECLARE_METATYPE(ContentProof::Method)

class ContentProofTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void provesContent_data();
    void provesContent();
    void unreadableWhenTheConnectionDropped_data();
    void unreadableWhenTheConnectionDropped();
    void endsWithoutAnAnswer_data();
    void endsWithoutAnAnswer();

    void windowOffsets_data();
    void windowOffsets();
    void digestFromToolOutput_data();
    void digestFromToolOutput();
    void differenceTexts_data();
    void differenceTexts();

private:
    SshdFixture &sshd(Server server);
    HostileServerFixture &hostile();
    bool open(SshTestSession &session, Server server);

    // Members are built in this order and destroyed in reverse, so this one exists before the
    // first server fixture and outlives the last.
    TestEnvironment m_environment;
    QTemporaryDir m_local;
    // Holding the fixtures by pointer keeps the references that `sshd()` hands out valid while
    // further kinds of server are added.
    std::map<Server, std::unique_ptr<SshdFixture>> m_sshds;
    // Null until a row first asks for it through `hostile()`.
    std::unique_ptr<HostileServerFixture> m_hostile;
    // Counts up per row of `provesContent()` to give each local copy its own file name.
    int m_caseNumber = 0;
};

// Starts the plain sshd up front. If a check fails here, Qt Test runs none of the test slots, so a
// machine where sshd cannot start gives one clear error instead of many.
void ContentProofTest::initTestCase()
{
    QVERIFY(m_local.isValid());
    QVERIFY2(sshd(Server::Sshd).isRunning(), qPrintable(sshd(Server::Sshd).errorString()));
}

// The pointer is still null when no hostile row ran, for instance when a single test was picked on
// the command line. The output is a warning to help with a failed row and fails nothing itself.
void ContentProofTest::cleanupTestCase()
{
    if (m_hostile && !m_hostile->serverErrors().isEmpty())
        qWarning("hostile server's standard error:\n%s", m_hostile->serverErrors().constData());
}

// Each kind of server is started once, when a case first needs it.
SshdFixture &ContentProofTest::sshd(Server server)
{
    // `operator[]` adds a null pointer for a new kind, and the reference lets the assignment below
    // fill that very slot.
    std::unique_ptr<SshdFixture> &fixture = m_sshds[server];
    if (!fixture) {
        fixture = std::make_unique<SshdFixture>();
        // A fixture that failed to start stays in the map and is not started again. Callers
        // therefore check `isRunning()` before use and report `errorString()`.
        if (fixture->start(sshdOptions(server)))
            fixture->giveToUser(fixture->home());
    }
    return *fixture;
}

HostileServerFixture &ContentProofTest::hostile()
{
    // The result of `start()` is not looked at here; `provesContent()` checks `isRunning()` before
    // it goes on.
    if (!m_hostile) {
        m_hostile = std::make_unique<HostileServerFixture>();
        m_hostile->start();
    }
    return *m_hostile;
}

bool ContentProofTest::open(SshTestSession &session, Server server)
{
    if (server == Server::Hostile)
        return session.open(hostile().port(), hostile().user(), hostile().password());
    return session.open(sshd(server));
}

void ContentProofTest::provesContent_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("name");          // in the sshd's home; the hostile server's own path
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("changedAt");      // where the local copy differs; -1: nowhere
    QTest::addColumn<qint64>("changedLength");
    // Offsets where a transfer was resumed or otherwise joined, around which the sampling has to
    // look.
    QTest::addColumn<QList<qint64>>("boundaries");
    QTest::addColumn<long>("sessionTimeoutMs");
    QTest::addColumn<qint64>("digestWaitMs");   // -1: the usual limit
    QTest::addColumn<ContentProof::Result>("result");
    QTest::addColumn<ContentProof::Method>("method");
    QTest::addColumn<QString>("algorithm");

    using R = ContentProof::Result;
    using M = ContentProof::Method;
    // 3158073 bytes: many windows long, and no multiple of the window size, so the last window
    // does not start at a round offset.
    const qint64 size = 3 * MiB + 12345;
    const QList<qint64> none;
    const long usual = kUsualSessionTimeoutMs;
    const QString sha256 = "SHA-256";

    // Qt Test wants each cell to have exactly its column's type. That is why the qint64 cells are
    // written with LL and the session's time limit, a long, with L.
    QTest::newRow("same file: SHA-256")
        << Server::Sshd << "same.bin" << size << -1LL << 0LL << none << usual << -1LL << R::Same << M::Digest << sha256;
    // The one changed byte is at 1579036, in the middle and near no boundary. Samples could miss
    // it; a digest of the whole file cannot.
    QTest::newRow("one byte changed: SHA-256")
        << Server::Sshd << "changed.bin" << size << size / 2 << 1LL << none << usual << -1LL << R::Different
        << M::Digest << sha256;
    // Nothing to hash is still hashed: the row demands the Digest method, not a shortcut for size
    // 0.
    QTest::newRow("empty file: SHA-256")
        << Server::Sshd << "empty.bin" << 0LL << -1LL << 0LL << none << usual << -1LL << R::Same << M::Digest << sha256;
    // If the name reached the server's shell unquoted, `touch pwned` would run. The last check of
    // `provesContent()` looks for that file.
    QTest::newRow("name with spaces, quotes and a leading dash: SHA-256")
        << Server::Sshd << "-n it's \"q\" $(touch pwned) `touch pwned` ;x.bin" << MiB << -1LL << 0LL << none << usual
        << -1LL << R::Same << M::Digest << sha256;
    // GNU's tools escape such a name and mark the line with a backslash in front.
    QTest::newRow("name with a backslash and a newline: SHA-256")
        << Server::Sshd << "back\\slash\nnew line.bin" << MiB << -1LL << 0LL << none << usual << -1LL << R::Same
        << M::Digest << sha256;
    QTest::newRow("only md5sum: same")
        << Server::SshdWithOnlyMd5 << "md5.bin" << size << -1LL << 0LL << none << usual << -1LL << R::Same
        << M::Digest << "MD5";
    QTest::newRow("only md5sum: one byte changed")
        << Server::SshdWithOnlyMd5 << "md5-changed.bin" << size << size - 1 << 1LL << none << usual << -1LL
        << R::Different << M::Digest << "MD5";

    QTest::newRow("no digest tools: same")
        << Server::SshdWithoutDigestTools << "windows.bin" << size << -1LL << 0LL << QList<qint64>{MiB + 777} << usual
        << -1LL << R::Same << M::Samples << QString();
    // The changed byte is at 1274567. The window that starts at the boundary covers 1234567 up to,
    // but not including, 1300103, so it is found there and not by the luck of a random window.
    QTest::newRow("no digest tools: a change inside a boundary's window")
        << Server::SshdWithoutDigestTools << "boundary.bin" << size << 1234567LL + 40000 << 1LL
        << QList<qint64>{1234567} << usual << -1LL << R::Different << M::Samples << QString();
    // This row and the next show that both ends of the file are sampled without being named as
    // boundaries. The last window starts at 3158073 - 65536 = 3092537.
    QTest::newRow("no digest tools: the first byte changed")
        << Server::SshdWithoutDigestTools << "first.bin" << size << 0LL << 1LL << none << usual << -1LL
        << R::Different << M::Samples << QString();
    QTest::newRow("no digest tools: the last byte changed")
        << Server::SshdWithoutDigestTools << "last.bin" << size << size - 1 << 1LL << none << usual << -1LL
        << R::Different << M::Samples << QString();
    // Offsets before the file, at its end and beyond it must be passed over, not read or reported
    // as an error.
    QTest::newRow("no digest tools: boundaries outside the file")
        << Server::SshdWithoutDigestTools << "outside.bin" << size << -1LL << 0LL << QList<qint64>{-1, size, size + MiB}
        << usual << -1LL << R::Same << M::Samples << QString();
    // At 1000 bytes the file is shorter than one window, so a single window of 1000 bytes covers
    // it and finds the change at 999.
    QTest::newRow("no digest tools: small file changed")
        << Server::SshdWithoutDigestTools << "small.bin" << 1000LL << 999LL << 1LL << none << usual << -1LL
        << R::Different << M::Samples << QString();

    // The tool needs 5 s while the session allows 2 s. The wait for a digest must follow its own
    // limit, not end with the session's.
    QTest::newRow("digest slower than the session's time limit")
        << Server::SshdWithSlowSha256 << "slow.bin" << size << -1LL << 0LL << none << 2000L << -1LL << R::Same
        << M::Digest << sha256;
    // The tool sleeps for 30 s but the wait is cut to 2 s, after which the windows have to give
    // the answer.
    QTest::newRow("digest never comes")
        << Server::SshdWithSilentSha256 << "silent.bin" << size << -1LL << 0LL << none << usual << 2000LL
        << R::Same << M::Samples << QString();
    // The output is all 'a', itself a hex digit, so it looks like a digest without end. The change
    // sits on a boundary, 3158073 / 3 = 1052691, so the windows that take over are sure to meet
    // it.
    QTest::newRow("digest tool says too much")
        << Server::SshdWithChattySha256 << "chatty.bin" << size << size / 3 << 1LL << QList<qint64>{size / 3}
        << usual << -1LL << R::Different << M::Samples << QString();
    // Standard error has to be read along with standard output. Left unread, it would fill the
    // channel's flow control window, and the tool would block before it wrote the digest.
    QTest::newRow("digest tool floods standard error")
        << Server::SshdWithNoisySha256 << "noisy.bin" << size << -1LL << 0LL << none << usual << -1LL << R::Same
        << M::Digest << sha256;
    // `cat` returns only at the end of its input, so the client has to send an end of file on the
    // channel before it waits for the digest.
    QTest::newRow("digest tool reads its input first")
        << Server::SshdWithSha256AfterInput << "input.bin" << size << -1LL << 0LL << none << usual << -1LL << R::Same
        << M::Digest << sha256;
    // The tool exits with 0, so the exit status gives no hint; the words must be rejected for what
    // they are.
    QTest::newRow("digest tool says no digest")
        << Server::SshdWithWrongSha256 << "wrong.bin" << size << -1LL << 0LL << none << usual << -1LL << R::Same
        << M::Samples << QString();

    QTest::newRow("misbehaving server: its commands fail, windows agree")
        << Server::Hostile << "/files/big-normal.bin" << 4 * MiB << -1LL << 0LL << QList<qint64>{MiB} << usual
        << -1LL << R::Same << M::Samples << QString();
    // What a download resumed at 1 MiB got from the flaky file, proved by a later open.
    QTest::newRow("misbehaving server: a resumed download it lied to")
        << Server::Hostile << "/files/flaky-after-resume.bin" << 8 * MiB << MiB << 64 * KiB
        << QList<qint64>{MiB} << usual << -1LL << R::Different << M::Samples << QString();
}

void ContentProofTest::provesContent()
{
    QFETCH(Server, server);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(qint64, changedAt);
    QFETCH(qint64, changedLength);
    QFETCH(QList<qint64>, boundaries);
    QFETCH(long, sessionTimeoutMs);
    QFETCH(qint64, digestWaitMs);
    QFETCH(ContentProof::Result, result);
    QFETCH(ContentProof::Method, method);
    QFETCH(QString, algorithm);

    const bool isHostile = server == Server::Hostile;
    // Numbered rather than named after the remote file, whose name may hold slashes, quotes or a
    // newline.
    const QString localPath = m_local.path() + "/case" + QString::number(++m_caseNumber) + ".local";
    QString remotePath = name;
    if (isHostile) {
        QVERIFY2(hostile().isRunning(), qPrintable(hostile().errorString()));
        // The hostile server's files follow a computed pattern, so the local copy is computed as
        // well instead of downloaded.
        QVERIFY(writeBytes(localPath, HostileServerFixture::patternContent(0, size)));
    } else {
        SshdFixture &fixture = sshd(server);
        QVERIFY2(fixture.isRunning(), qPrintable(fixture.errorString()));
        remotePath = fixture.home() + "/" + name;
        QVERIFY(makeRemoteFileAndCopy(fixture, remotePath, size, localPath));
    }
    // Damage is done to the local copy alone, after it was made, so the server's file stays the
    // reference.
    if (changedAt >= 0)
        QVERIFY(turnOver(localPath, changedAt, changedLength));
    SshTestSession session;
    QVERIFY2(open(session, server), qPrintable(session.errorString()));
    // Set after the session is open, so that signing in still runs under the usual limit even in
    // the row that allows 2 s.
    libssh2_session_set_timeout(session.session(), sessionTimeoutMs);

    const ContentProof proof = proveSameContent(session.session(), session.sftp(), localPath, remotePath.toUtf8(),
                                                size, boundaries, nullptr, digestWaitMs);

    QCOMPARE(proof.result, result);
    QCOMPARE(proof.method, method);
    QCOMPARE(proof.algorithm, algorithm);
    if (method == ContentProof::Method::Samples && result == ContentProof::Result::Different) {
        // The reported window has to hold the first changed byte, but need not start on it, as a
        // random window may overlap the place.
        QVERIFY2(proof.differsAt <= changedAt && changedAt < proof.differsAt + proof.differingLength,
                 qPrintable(QString("differs at %1 (%2 bytes)").arg(proof.differsAt).arg(proof.differingLength)));
        // The length is that of the whole window, not of the bytes that differ: 65536 for one
        // changed byte in a large file, 1000 in the 1000-byte file.
        QCOMPARE(proof.differingLength, std::min(size, kProofWindowSize));
    } else {
        // A digest tells that files differ but not where, so even a Different result carries no
        // offset then.
        QCOMPARE(proof.differsAt, -1);
    }
    // Waits that outlasted their limit leave the session as it was, and usable.
    QCOMPARE(libssh2_session_get_timeout(session.session()), sessionTimeoutMs);
    QVERIFY(!sessionIsBroken(session.session()));
    // A real request and its answer show that the SFTP channel still works, which the flag checked
    // above cannot.
    QVERIFY(!sftpRealPath(session.sftp(), ".").isEmpty());
    // All three tools must have been asked before the windows took over, each with the name in
    // quotes and behind `--`. Their order is not checked.
    if (isHostile) {
        for (const char *tool : {"sha256sum", "sha1sum", "md5sum"})
            QVERIFY2(hostile().log().contains(QByteArray("exec ") + tool + " -- '" + name.toUtf8() + "'\n"),
                     hostile().log().constData());
    } else {
        QVERIFY(!QFileInfo::exists(sshd(server).home() + "/pwned"));
    }
}

void ContentProofTest::unreadableWhenTheConnectionDropped_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<bool>("whileWaiting");
    QTest::newRow("before the proof") << Server::Sshd << false;
    // The server would never answer: the drop ends the wait, whenever it comes.
    QTest::newRow("while the server hashes") << Server::SshdWithSilentSha256 << true;
}

// A connection that broke proves nothing: never Same, never Different.
void ContentProofTest::unreadableWhenTheConnectionDropped()
{
    QFETCH(Server, server);
    QFETCH(bool, whileWaiting);
    SshdFixture &fixture = sshd(server);
    QVERIFY2(fixture.isRunning(), qPrintable(fixture.errorString()));
    const QString remotePath = fixture.home() + "/dropped.bin";
    const QString localPath = m_local.path() + "/dropped.local";
    QVERIFY(makeRemoteFileAndCopy(fixture, remotePath, 2 * MiB, localPath));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));
    // Stays empty in the row that drops the connection beforehand.
    std::thread dropper;
    if (whileWaiting) {
        // `proveSameContent` blocks this thread, so the drop has to come from another one, half a
        // second later. The lambda holds a reference to the fixture, which `m_sshds` keeps alive.
        dropper = std::thread([&fixture] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            fixture.dropConnections();
        });
    } else {
        // More than zero makes sure that a connection really was cut; otherwise the row would test
        // an intact one.
        QVERIFY(fixture.dropConnections() > 0);
    }

    const ContentProof proof = proveSameContent(session.session(), session.sftp(), localPath, remotePath.toUtf8(),
                                                2 * MiB, {}, nullptr);
    // Joined before the first check, because a failed QCOMPARE returns at once, and destroying a
    // thread that is still joinable ends the whole program.
    if (dropper.joinable())
        dropper.join();

    QCOMPARE(proof.result, ContentProof::Result::Unreadable);
    QVERIFY(proof.remote.code != 0);
    QVERIFY(!proof.remote.message.isEmpty());
    // The opposite of `endsWithoutAnAnswer()`: there a result without an answer must leave the
    // session whole.
    QVERIFY(sessionIsBroken(session.session()));
}

void ContentProofTest::endsWithoutAnAnswer_data()
{
    QTest::addColumn<bool>("localMissing");
    QTest::addColumn<bool>("remoteMissing");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<ContentProof::Result>("result");
    QTest::newRow("local file missing") << true << false << false << ContentProof::Result::Unreadable;
    QTest::newRow("remote file missing") << false << true << false << ContentProof::Result::Unreadable;
    QTest::newRow("cancelled") << false << false << true << ContentProof::Result::Cancelled;
}

void ContentProofTest::endsWithoutAnAnswer()
{
    QFETCH(bool, localMissing);
    QFETCH(bool, remoteMissing);
    QFETCH(bool, cancelled);
    QFETCH(ContentProof::Result, result);
    SshdFixture &fixture = sshd(Server::Sshd);
    const QString remotePath = fixture.home() + "/present.bin";
    const QString localPath = m_local.path() + "/present.local";
    QVERIFY(makeRemoteFileAndCopy(fixture, remotePath, MiB, localPath));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));
    // Set before the call, so the cancelled row does not depend on timing. The other rows pass a
    // flag that stays false rather than a null pointer.
    const std::atomic<bool> cancel{cancelled};

    // Both files always exist; a "missing" row merely names another path that was not created, so
    // just one side is at fault.
    const ContentProof proof = proveSameContent(
        session.session(), session.sftp(), localMissing ? m_local.path() + "/missing.local" : localPath,
        remoteMissing ? (fixture.home() + "/missing.bin").toUtf8() : remotePath.toUtf8(), MiB, {}, &cancel);

    QCOMPARE(proof.result, result);
    // Set exactly when the local file is the cause: a missing remote file or a cancel must leave
    // it empty.
    QCOMPARE(proof.localError.isEmpty(), !localMissing);
    if (remoteMissing) {
        // sha256sum fails on a missing file, and the windows cannot be read either.
        QCOMPARE(proof.method, ContentProof::Method::Samples);
        QVERIFY(proof.remote.hasSftpStatus);
        QCOMPARE(proof.remote.sftpStatus, 2ul);  // no such file
    }
    QVERIFY(!sessionIsBroken(session.session()));
}

void ContentProofTest::windowOffsets_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<qint64>>("boundaries");
    QTest::addColumn<QList<qint64>>("included");  // offsets that must be among them

    const qint64 size = 10 * MiB + 3;
    // 10485763 - 65536 = 10420227, the last start from which a full window still fits.
    const qint64 lastStart = size - kProofWindowSize;
    QTest::newRow("large file") << size << QList<qint64>{5 * MiB, 7 * MiB + 1}
                                << QList<qint64>{0, 5 * MiB, 7 * MiB + 1, lastStart};
    QTest::newRow("boundaries outside the file") << size << QList<qint64>{-5, size, size + MiB}
                                                 << QList<qint64>{0, lastStart};
    // A full window from 10 bytes before the end would run past it, so the last window has to
    // serve this boundary.
    QTest::newRow("boundary inside the last window") << size << QList<qint64>{size - 10}
                                                     << QList<qint64>{0, lastStart};
    // One window spans all 1000 bytes, so the boundary at 500 adds none and 0 is the only offset
    // allowed.
    QTest::newRow("smaller than a window") << 1000LL << QList<qint64>{500} << QList<qint64>{0};
    QTest::newRow("empty file") << 0LL << QList<qint64>{0} << QList<qint64>{};
}

// Every window lies wholly inside the file, in order, each once; the file's first and last
// windows and each boundary's are there, and random ones besides.
void ContentProofTest::windowOffsets()
{
    QFETCH(qint64, size);
    QFETCH(QList<qint64>, boundaries);
    QFETCH(QList<qint64>, included);

    const QList<qint64> offsets = proofWindowOffsets(size, boundaries);

    // Only membership is checked, since the random offsets cannot be listed in a table.
    for (const qint64 offset : included)
        QVERIFY2(offsets.contains(offset), qPrintable(QString::number(offset)));
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        QVERIFY(offsets[i] >= 0);
        // For a file shorter than a window the window shrinks to the file: with size 1000 this
        // leaves 0 as the one valid offset.
        QVERIFY(offsets[i] + std::min(size, kProofWindowSize) <= size);
        // Strictly rising offsets also rule out duplicates, such as a boundary that falls on the
        // first or last window.
        if (i > 0)
            QVERIFY(offsets[i - 1] < offsets[i]);
    }
    // Asked only above 262144 bytes. Windows may overlap, since just their starts have to differ,
    // so 18 of them fit even in a file shorter than 18 windows.
    if (size > 4 * kProofWindowSize)
        QVERIFY2(offsets.size() >= 16 + 2, qPrintable(QString::number(offsets.size())));
    if (size == 0)
        QVERIFY(offsets.isEmpty());
}

void ContentProofTest::digestFromToolOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    // Two hex digits per byte: 64 for SHA-256 and 32 for MD5.
    QTest::addColumn<int>("hexLength");
    QTest::addColumn<QByteArray>("digest");  // as hex; empty: no digest

    const QByteArray sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const QByteArray md5 = "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("GNU line") << sha256 + "  /srv/a file.bin\n" << 64 << sha256;
    QTest::newRow("GNU binary mark") << sha256 + " */srv/a.bin\n" << 64 << sha256;
    // The backslash in front marks an escaped name and is not part of the digest, so it has to be
    // skipped.
    QTest::newRow("GNU escaped name") << "\\" + sha256 + "  /srv/back\\\\slash\n" << 64 << sha256;
    QTest::newRow("digest alone") << sha256 + "\n" << 64 << sha256;
    QTest::newRow("upper case") << sha256.toUpper() + "  a\n" << 64 << sha256;
    QTest::newRow("no line end") << md5 + "  a" << 32 << md5;
    QTest::newRow("nothing") << QByteArray() << 64 << QByteArray();
    // Output that was cut off could end just here, so the digest counts only when white space
    // closes it, as the line end does in "digest alone".
    QTest::newRow("digest without white space after it") << sha256 << 64 << QByteArray();
    QTest::newRow("too short") << sha256.left(63) + "  a\n" << 64 << QByteArray();
    QTest::newRow("too long") << sha256 + "0  a\n" << 64 << QByteArray();
    // MD5's 32 digits are a sound digest, but not of the length asked for.
    QTest::newRow("a shorter tool's digest") << md5 + "  a\n" << 64 << QByteArray();
    QTest::newRow("not hex") << "g" + sha256.mid(1) + "  a\n" << 64 << QByteArray();
    // With two digests there is no telling which one belongs to the file, so neither is taken.
    QTest::newRow("two lines") << sha256 + "  a\n" + sha256 + "  b\n" << 64 << QByteArray();
    // A greeting printed by a login script must not be searched for a digest further down.
    QTest::newRow("a line before it") << "Welcome!\n" + sha256 + "  a\n" << 64 << QByteArray();
    QTest::newRow("white space before it") << " " + sha256 + "  a\n" << 64 << QByteArray();
    QTest::newRow("an error message") << QByteArray("sha256sum: a: No such file or directory\n") << 64 << QByteArray();
}

void ContentProofTest::digestFromToolOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(int, hexLength);
    QFETCH(QByteArray, digest);

    // The namespace is needed: inside the class the plain name finds this test slot, which hides
    // the function under test. An empty result turns into empty hex, which the table uses for "no
    // digest".
    QCOMPARE(tarnwick::digestFromToolOutput(output, hexLength).toHex(), digest);
}

void ContentProofTest::differenceTexts_data()
{
    QTest::addColumn<ContentProof>("proof");
    QTest::addColumn<QString>("difference");

    // The proofs are filled in by hand, so these rows need no server and fix the wording alone.
    ContentProof digest;
    digest.result = ContentProof::Result::Different;
    digest.method = ContentProof::Method::Digest;
    digest.algorithm = "SHA-256";
    QTest::newRow("digest") << digest << "its SHA-256 differs";
    ContentProof window;
    window.result = ContentProof::Result::Different;
    window.method = ContentProof::Method::Samples;
    window.differsAt = 86610000;
    window.differingLength = kProofWindowSize;
    // A full window of 65536 bytes is worded as 64 KiB, while the 1000 bytes of the next row are
    // given as bytes.
    QTest::newRow("window") << window << "the 64 KiB at byte 86610000 differ";
    // Copied from `window`, so result and method carry over and only place and length change.
    ContentProof small = window;
    small.differsAt = 0;
    small.differingLength = 1000;
    QTest::newRow("small file") << small << "the 1000 bytes at byte 0 differ";
}

void ContentProofTest::differenceTexts()
{
    QFETCH(ContentProof, proof);
    QFETCH(QString, difference);

    QCOMPARE(contentDifferenceText(proof), difference);
    // Both messages embed the same difference text, so a change in its wording shows in all three
    // comparisons.
    QCOMPARE(downloadMismatchText(proof),
             "The downloaded file does not match the server's: " + difference + ". Nothing was saved.");
    QCOMPARE(uploadMismatchText(proof),
             "The uploaded file does not match the local one: " + difference + ". Nothing was saved.");
}

QTEST_GUILESS_MAIN(ContentProofTest)
#include "tst_contentproof.moc"

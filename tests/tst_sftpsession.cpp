// Our own SFTP session on a channel of a non-blocking libssh2 session, against the real sshd:
// the opening and the server's limits, many requests in flight with each reply at its handler,
// a file written and read back in pieces, and a broken session answering every request.

#include "sftp/sftpsession.h"
#include "sftp/sftpwire.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <poll.h>

using namespace tarnwick;

namespace {

// Pumps until `done` or 20 s, waiting on the socket whenever nothing moved.
template <typename Done>
bool pumpUntil(SftpSession &sftp, const SshTestSession &ssh, Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000)
            return false;
        if (!sftp.pump()) {
            pollfd descriptor{ssh.socketDescriptor(), POLLIN, 0};
            const int directions = libssh2_session_block_directions(ssh.session());
            if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
                descriptor.events |= POLLOUT;
            ::poll(&descriptor, 1, 50);
        }
    }
    return true;
}

std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

class SftpSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensAndLearnsTheServersLimits();
    void manyRequestsInFlightEachAnswered();
    void fileWrittenAndReadBackInPieces_data();
    void fileWrittenAndReadBackInPieces();
    void brokenSessionAnswersEveryRequest();

private:
    bool openSftp();

    TestEnvironment m_env;
    SshdFixture m_sshd;
    std::unique_ptr<SshTestSession> m_ssh;
    std::unique_ptr<SftpSession> m_sftp;
};

void SftpSessionTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
}

void SftpSessionTest::init()
{
    m_ssh = std::make_unique<SshTestSession>();
    QVERIFY2(m_ssh->open(m_sshd), qPrintable(m_ssh->errorString()));
    libssh2_session_set_blocking(m_ssh->session(), 0);
    m_sftp = std::make_unique<SftpSession>();
}

void SftpSessionTest::cleanup()
{
    // Channels are freed with the session blocking, so libssh2 finishes with them at once.
    if (m_ssh)
        libssh2_session_set_blocking(m_ssh->session(), 1);
    m_sftp.reset();
    m_ssh.reset();
}

bool SftpSessionTest::openSftp()
{
    m_sftp->open(m_ssh->session());
    return pumpUntil(*m_sftp, *m_ssh, [&] { return m_sftp->state() != SftpSession::State::Opening; })
           && m_sftp->isReady();
}

// OpenSSH names its extensions: posix-rename, fsync, and limits, whose reply gives larger
// requests than the portable 32 KiB.
void SftpSessionTest::opensAndLearnsTheServersLimits()
{
    QVERIFY(openSftp());
    QVERIFY(m_sftp->hasPosixRename());
    QVERIFY(m_sftp->hasFsync());
    // The limits come as the first reply after the version: a request after it sees them.
    const std::uint32_t id = m_sftp->nextId();
    bool answered = false;
    m_sftp->send(id, sftpwire::encodeRealpath(id, "."), [&](const sftpwire::Reply &) { answered = true; });
    QVERIFY(pumpUntil(*m_sftp, *m_ssh, [&] { return answered; }));
    QVERIFY2(m_sftp->readLength() > sftpwire::kPortableReadLength, qPrintable(QString::number(m_sftp->readLength())));
    QVERIFY(m_sftp->readLength() <= sftpwire::kMaxPacketLength - 1024);
    QVERIFY(m_sftp->writeLength() > sftpwire::kPortableReadLength);
}

// 500 STATs go out at once, queued before the session is even open; each handler gets the
// answer to its own request.
void SftpSessionTest::manyRequestsInFlightEachAnswered()
{
    constexpr int kFiles = 50;
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(testfiles::writeRandomFile(m_sshd.home() + QStringLiteral("/stat-%1").arg(i), qint64(i) * 7));
    m_sshd.giveToUser(m_sshd.home());
    m_sftp->open(m_ssh->session());
    QMap<int, qint64> sizes;
    int answers = 0;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < kFiles; ++i) {
            const std::uint32_t id = m_sftp->nextId();
            const QByteArray path = QFile::encodeName(m_sshd.home() + QStringLiteral("/stat-%1").arg(i));
            m_sftp->send(id, sftpwire::encodeStat(id, view(path)), [&, i, id](const sftpwire::Reply &reply) {
                ++answers;
                QCOMPARE(reply.id, id);
                QCOMPARE(reply.type, sftpwire::PacketType::Attrs);
                sizes[i] = qint64(reply.attributes.size);
            });
        }
    }
    QVERIFY(m_sftp->inFlight() >= 500);
    QVERIFY(pumpUntil(*m_sftp, *m_ssh, [&] { return answers == 10 * kFiles; }));
    QCOMPARE(m_sftp->inFlight(), std::size_t(0));
    for (int i = 0; i < kFiles; ++i)
        QCOMPARE(sizes.value(i), qint64(i) * 7);
}

void SftpSessionTest::fileWrittenAndReadBackInPieces_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("piece");
    QTest::newRow("empty") << qint64(0) << 4096;
    QTest::newRow("one piece") << qint64(1000) << 4096;
    QTest::newRow("pieces of the server's largest size") << qint64(5 * 1024 * 1024 + 17) << 0;
    QTest::newRow("odd pieces") << qint64(300001) << 4099;
}

// OPEN, every WRITE of the file (data appended in place), CLOSE, all in flight at once; then
// OPEN and READs in flight, each DATA put at its offset; the bytes come back the same.
void SftpSessionTest::fileWrittenAndReadBackInPieces()
{
    QFETCH(qint64, size);
    QFETCH(int, piece);
    QVERIFY(openSftp());
    const std::uint32_t length = piece > 0 ? std::uint32_t(piece) : m_sftp->writeLength();
    const QByteArray content = testfiles::randomBytes(size);
    const QByteArray path = QFile::encodeName(m_sshd.home() + "/pieces.bin");
    QFile::remove(m_sshd.home() + "/pieces.bin");

    std::string handle;
    int statusOk = 0;
    int statusFailed = 0;
    const auto status = [&](const sftpwire::Reply &reply) {
        (reply.type == sftpwire::PacketType::Status && reply.status == sftpwire::kStatusOk ? statusOk : statusFailed)++;
    };
    const std::uint32_t open = m_sftp->nextId();
    m_sftp->send(open, sftpwire::encodeOpen(open, view(path), sftpwire::kOpenWrite | sftpwire::kOpenCreate | sftpwire::kOpenTruncate),
                 [&](const sftpwire::Reply &reply) { handle = std::string(reply.handle); });
    QVERIFY(pumpUntil(*m_sftp, *m_ssh, [&] { return !handle.empty(); }));
    int writes = 0;
    for (qint64 offset = 0; offset < size; offset += length) {
        const std::uint32_t count = std::uint32_t(std::min<qint64>(length, size - offset));
        const std::uint32_t id = m_sftp->nextId();
        sftpwire::appendWriteHeader(m_sftp->outgoing(), id, handle, std::uint64_t(offset), count);
        m_sftp->outgoing().append(content.constData() + offset, count);
        m_sftp->expect(id, status);
        ++writes;
    }
    const std::uint32_t close = m_sftp->nextId();
    m_sftp->send(close, sftpwire::encodeClose(close, handle), status);
    QVERIFY(pumpUntil(*m_sftp, *m_ssh, [&] { return statusOk + statusFailed == writes + 1; }));
    QCOMPARE(statusFailed, 0);
    QCOMPARE(QFile(m_sshd.home() + "/pieces.bin").size(), size);

    std::string readHandle;
    const std::uint32_t reopen = m_sftp->nextId();
    m_sftp->send(reopen, sftpwire::encodeOpen(reopen, view(path), sftpwire::kOpenRead),
                 [&](const sftpwire::Reply &reply) { readHandle = std::string(reply.handle); });
    QVERIFY(pumpUntil(*m_sftp, *m_ssh, [&] { return !readHandle.empty(); }));
    QByteArray back(size, '\0');
    int reads = 0;
    int answered = 0;
    bool eofSeen = size == 0;
    for (qint64 offset = 0; offset < qMax<qint64>(size, 1); offset += length) {
        const std::uint32_t id = m_sftp->nextId();
        m_sftp->send(id, sftpwire::encodeRead(id, readHandle, std::uint64_t(offset), length),
                     [&, offset](const sftpwire::Reply &reply) {
                         ++answered;
                         if (reply.type == sftpwire::PacketType::Data)
                             std::memcpy(back.data() + offset, reply.data.data(), reply.data.size());
                         else
                             eofSeen = eofSeen || reply.status == sftpwire::kStatusEof;
                     });
        ++reads;
    }
    QVERIFY(pumpUntil(*m_sftp, *m_ssh, [&] { return answered == reads; }));
    QVERIFY(eofSeen || size > 0);
    QCOMPARE(back, content);
}

// The server ends: every request still waiting, and every one asked for afterwards, is answered
// "connection lost" at the next pump, once each.
void SftpSessionTest::brokenSessionAnswersEveryRequest()
{
    SshdFixture doomed;
    QVERIFY2(doomed.start(), qPrintable(doomed.errorString()));
    SshTestSession ssh;
    QVERIFY2(ssh.open(doomed), qPrintable(ssh.errorString()));
    libssh2_session_set_blocking(ssh.session(), 0);
    SftpSession sftp;
    sftp.open(ssh.session());
    QVERIFY(pumpUntil(sftp, ssh, [&] { return sftp.isReady(); }));
    QList<std::uint32_t> lost;
    const auto ask = [&] {
        const std::uint32_t id = sftp.nextId();
        sftp.send(id, sftpwire::encodeStat(id, "/"), [&lost, id](const sftpwire::Reply &reply) {
            if (reply.type == sftpwire::PacketType::Status && reply.status == sftpwire::kStatusConnectionLost)
                lost.append(id);
        });
        return id;
    };
    doomed.stop();
    const std::uint32_t before = ask();
    QVERIFY(pumpUntil(sftp, ssh, [&] { return sftp.state() == SftpSession::State::Broken && !lost.isEmpty(); }));
    const std::uint32_t after = ask();
    QVERIFY(pumpUntil(sftp, ssh, [&] { return lost.size() == 2; }));
    QCOMPARE(lost, (QList<std::uint32_t>{before, after}));
    sftp.pump();
    QCOMPARE(lost.size(), 2);
    libssh2_session_set_blocking(ssh.session(), 1);
}

QTEST_GUILESS_MAIN(SftpSessionTest)
#include "tst_sftpsession.moc"

#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "texts/usermessages.h"
#include "transfer/sftptransfer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The sizes each pair moves: every size up to three blocks (packets of one block, of a block
// and a few bytes, of two), the sizes just around the edges where one SFTP read or write (30000
// bytes), one channel packet (32 KiB) and libssh2's read buffer (35000) end and around the next
// ones, and a sweep to 70,000 whose step (2003, 3 past a multiple of 16) lands on every remainder
// of 16 in turn.
QList<qint64> smallSizes()
{
    QList<qint64> sizes;
    for (qint64 size = 0; size <= 48; ++size)
        sizes << size;
    for (const qint64 edge : {256, 4096, 30000, 32768, 35000, 60000, 65536}) {
        for (const qint64 offset : {-17, -16, -1, 0, 1, 16, 17})
            sizes << edge + offset;
    }
    for (qint64 size = 97; size <= 70000; size += 2003)
        sizes << size;
    return sizes;
}

// Then 1 MiB for every pair, and for the two pairs marked large 64 and 300 MiB: more packets than
// any window, so every way a packet can span the reads of the socket comes up.
const QList<qint64> kMiBSizes{1 * kMiB};
const QList<qint64> kLargeSizes{64 * kMiB, 300 * kMiB};

QString fileName(qint64 size)
{
    return QStringLiteral("%1.bin").arg(size);
}

// The names OpenSSH's own client lists for a kind of algorithm (`ssh -Q cipher`): the sshd of
// the same installation offers all of them when told to.
QStringList openSshAlgorithms(const char *kind)
{
    QProcess ssh;
    ssh.start(QStringLiteral("ssh"), {QStringLiteral("-Q"), QString::fromLatin1(kind)});
    if (!ssh.waitForFinished(10000))
        return {};
    return QString::fromLatin1(ssh.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList shared(const QStringList &ours, const QStringList &theirs)
{
    QStringList both;
    for (const QString &name : ours) {
        if (theirs.contains(name))
            both << name;
    }
    return both;
}

// Ciphers that authenticate the packet themselves: no MAC is negotiated with them.
bool hasIntegratedMac(const QString &cipher)
{
    return cipher.contains(QLatin1String("-gcm@")) || cipher.startsWith(QLatin1String("chacha20-poly1305"));
}

} // namespace

// Files of every size around the transport's edges move both ways, each compared by SHA-256,
// with every cipher and MAC that Tarnwick's libssh2 and OpenSSH's sshd share, through the core's
// own transfer code. Our libssh2 ciphers the blocks of a packet in runs, not one by one
// (third_party/libssh2/patches): a run that went wrong in any mode, any length or at any split
// between two reads of the socket shows as a file that differs or a connection that fails.
class TransportCiphersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void libraryIsTheOneBuilt();
    void everyPairMovesEverySize_data();
    void everyPairMovesEverySize();

private:
    void placeSources(const QList<qint64> &sizes);
    void moveBothWays(SshTestSession &session, const QList<qint64> &sizes);
    QString localSource(qint64 size) const { return m_sources.filePath(fileName(size)); }
    QString remoteSource(qint64 size) const { return m_sshd.home() + "/sources/" + fileName(size); }

    TestEnvironment m_env;
    SshdFixture m_sshd;
    QTemporaryDir m_sources;
    QString m_downloads;  // emptied before each row
    QString m_uploads;    // the same, in the server's home
    QStringList m_ciphers;
    QStringList m_macs;
};

void TransportCiphersTest::initTestCase()
{
    m_ciphers = openSshAlgorithms("cipher");
    m_macs = openSshAlgorithms("mac");
    QVERIFY(!m_ciphers.isEmpty() && !m_macs.isEmpty());
    SshdFixture::Options options;
    options.ciphers = m_ciphers;
    options.macs = m_macs;
    QVERIFY2(m_sshd.start(options), qPrintable(m_sshd.errorString()));
    QVERIFY(m_sources.isValid());
    QVERIFY(QDir().mkpath(m_sshd.home() + "/sources"));
    placeSources(smallSizes() + kMiBSizes + kLargeSizes);
    m_downloads = m_env.home() + "/downloads";
    m_uploads = m_sshd.home() + "/uploads";
}

// The same random content on both sides: the local file uploads, its copy in the server's
// home downloads.
void TransportCiphersTest::placeSources(const QList<qint64> &sizes)
{
    for (const qint64 size : sizes) {
        QVERIFY(testfiles::writeRandomFile(localSource(size), size));
        QVERIFY(QFile::copy(localSource(size), remoteSource(size)));
    }
    m_sshd.giveToUser(m_sshd.home() + "/sources");
}

void TransportCiphersTest::init()
{
    for (const QString &folder : {m_downloads, m_uploads}) {
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
    }
    m_sshd.giveToUser(m_uploads);
}

// The tests below prove the library the build made, not the system's (whose headers may be
// installed too).
void TransportCiphersTest::libraryIsTheOneBuilt()
{
    QCOMPARE(QString::fromLatin1(libssh2_version(0)), QStringLiteral(LIBSSH2_VERSION));
}

void TransportCiphersTest::everyPairMovesEverySize_data()
{
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<QString>("mac");          // empty with a cipher that authenticates itself
    QTest::addColumn<QString>("compression");  // empty: none
    QTest::addColumn<bool>("large");           // also the 64 and 300 MiB files

    const QStringList ciphers = shared(libssh2Methods(LIBSSH2_METHOD_CRYPT_CS), m_ciphers);
    const QStringList macs = shared(libssh2Methods(LIBSSH2_METHOD_MAC_CS), m_macs);
    QVERIFY2(ciphers.contains("aes128-ctr") && macs.contains("hmac-sha2-256"),
             qPrintable(ciphers.join(' ') + " / " + macs.join(' ')));
    // One pair of each way the transport ciphers a packet moves the large files too: as it
    // arrives, with the tag at the end (AES-GCM); as it arrives, with a MAC of the plain text.
    const auto isLarge = [](const QString &cipher, const QString &mac) {
        return (cipher == "aes128-gcm@openssh.com" && mac.isEmpty()) || (cipher == "aes256-ctr" && mac == "hmac-sha2-256");
    };
    for (const QString &cipher : ciphers) {
        const QStringList macsOfCipher = hasIntegratedMac(cipher) ? QStringList{QString()} : macs;
        for (const QString &mac : macsOfCipher) {
            const QString name = mac.isEmpty() ? cipher : cipher + ", " + mac;
            QTest::newRow(qPrintable(name)) << cipher << mac << QString() << isLarge(cipher, mac);
        }
    }
    // sshd compresses after the sign-in (zlib@openssh.com), so the packets no longer follow the
    // file's sizes.
    const QStringList compressions = libssh2Methods(LIBSSH2_METHOD_COMP_CS);
    const QString zlib = "zlib@openssh.com";
    const QList<QPair<QString, QString>> compressedPairs{{"aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
                                                         {"aes256-gcm@openssh.com", QString()},
                                                         {"chacha20-poly1305@openssh.com", QString()}};
    for (const auto &[cipher, mac] : compressedPairs) {
        if (compressions.contains(zlib) && ciphers.contains(cipher) && (mac.isEmpty() || macs.contains(mac)))
            QTest::newRow(qPrintable((mac.isEmpty() ? cipher : cipher + ", " + mac) + ", zlib"))
                << cipher << mac << zlib << false;
    }
}

void TransportCiphersTest::everyPairMovesEverySize()
{
    QFETCH(QString, cipher);
    QFETCH(QString, mac);
    QFETCH(QString, compression);
    QFETCH(bool, large);
    SshTestSession session;
    session.preferMethods({cipher.toLatin1(), mac.toLatin1(), compression.toLatin1()});
    QVERIFY2(session.open(m_sshd), qPrintable(session.errorString() + '\n' + m_sshd.log()));
    for (const int type : {LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC})
        QCOMPARE(QString::fromLatin1(libssh2_session_methods(session.session(), type)), cipher);
    if (!mac.isEmpty()) {
        for (const int type : {LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC})
            QCOMPARE(QString::fromLatin1(libssh2_session_methods(session.session(), type)), mac);
    }
    if (!compression.isEmpty()) {
        for (const int type : {LIBSSH2_METHOD_COMP_CS, LIBSSH2_METHOD_COMP_SC})
            QCOMPARE(QString::fromLatin1(libssh2_session_methods(session.session(), type)), compression);
    }

    moveBothWays(session, smallSizes() + kMiBSizes);
    if (large && !QTest::currentTestFailed())
        moveBothWays(session, kLargeSizes);
}

// Uploads each local source and downloads each remote one, on the one session; every file that
// arrived must hold its source's bytes.
void TransportCiphersTest::moveBothWays(SshTestSession &session, const QList<qint64> &sizes)
{
    for (const qint64 size : sizes) {
        TransferRequest upload;
        upload.direction = TransferRequest::Direction::Upload;
        upload.localPath = localSource(size);
        upload.remotePath = m_uploads + '/' + fileName(size);
        TransferRequest download;
        download.direction = TransferRequest::Direction::Download;
        download.remotePath = remoteSource(size);
        download.localPath = m_downloads + '/' + fileName(size);
        for (const TransferRequest &request : {upload, download}) {
            const TransferOutcome outcome = runTransfer(session.sftp(), session.session(), request, {}, nullptr);
            const QString what = QStringLiteral("%1 of %2 bytes: ").arg(request.isUpload() ? "upload" : "download").arg(size);
            QVERIFY2(outcome.succeeded(), qPrintable(what + transferErrorText(outcome)));
            const QString arrived = request.isUpload() ? request.remotePath : request.localPath;
            QVERIFY2(testfiles::sha256OfFile(arrived) == testfiles::sha256OfFile(localSource(size)),
                     qPrintable(what + "the file that arrived differs"));
            if (size >= kMiB)
                QFile::remove(arrived);
        }
    }
}

QTEST_GUILESS_MAIN(TransportCiphersTest)
#include "tst_transportciphers.moc"

// Requests that run as operations on the connection's one session, through the connection,
// against the real sshd: a file's state (size, date, the server's digest) for the cases an
// edit's check meets, and a listing answered whole while the server still digests a large file
// for an earlier request on the same session.

#include "connection/remoteconnection.h"
#include "connection/sshworker.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testlogin.h"
#include "windowtesting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

constexpr int kManyFiles = 20000;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class SessionOperationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileStateIsRead_data();
    void fileStateIsRead();
    void listingAnsweredWhileADigestRuns();

private:
    TestEnvironment m_env;
    SshdFixture m_sshd;
    std::unique_ptr<RemoteConnection> m_connection;
};

void SessionOperationsTest::initTestCase()
{
    qRegisterMetaType<RemoteFileState>();
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    const QString home = m_sshd.home();
    QVERIFY(writeFile(home + "/plain.txt", "some text\n"));
    QVERIFY(writeFile(home + "/it's a name with spaces", QByteArray(100000, 'q')));
    QVERIFY(writeFile(home + "/empty", QByteArray()));
    QVERIFY(QDir().mkpath(home + "/folder"));
    QVERIFY(QDir().mkpath(home + "/many"));
    for (int i = 0; i < kManyFiles; ++i) {
        const int fd = ::open(QFile::encodeName(home + QStringLiteral("/many/f%1").arg(i)).constData(),
                              O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0 && ::close(fd) == 0);
    }
    // Sparse: two gibibytes the server reads for its digest, a few seconds of work for it.
    QFile large(home + "/large.bin");
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(2LL * 1024 * 1024 * 1024));
    large.close();
    m_sshd.giveToUser(home);
    QVERIFY(windowtesting::trustHost(m_env, m_sshd));
}

void SessionOperationsTest::init()
{
    m_connection = std::make_unique<RemoteConnection>();
    QSignalSpy connected(m_connection->worker(), &SshWorker::connected);
    m_connection->connectToServer(passwordLoginTo(m_sshd, m_env.knownHostsPath()));
    QVERIFY(connected.wait(30000));
}

void SessionOperationsTest::cleanup()
{
    m_connection.reset();
}

void SessionOperationsTest::fileStateIsRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("plain file") << "plain.txt" << true << QByteArray("some text\n");
    QTest::newRow("quote and spaces in the name") << "it's a name with spaces" << true << QByteArray(100000, 'q');
    QTest::newRow("empty file") << "empty" << true << QByteArray();
    QTest::newRow("folder") << "folder" << false << QByteArray();
    QTest::newRow("missing") << "not there" << false << QByteArray();
}

void SessionOperationsTest::fileStateIsRead()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(QByteArray, content);
    QSignalSpy read(m_connection->worker(), &SshWorker::fileStateRead);
    const QString path = m_sshd.home() + "/" + name;
    const quint64 id = m_connection->readFileState(path);
    QVERIFY(read.wait(30000));
    const auto state = read.takeFirst().at(0).value<RemoteFileState>();
    QCOMPARE(state.id, id);
    QCOMPARE(state.path, path);
    QCOMPARE(state.found, found);
    QVERIFY(!state.connectionLost);
    if (!found) {
        QVERIFY(state.sha256.isEmpty());
        return;
    }
    QCOMPARE(state.size, qint64(content.size()));
    QCOMPARE(state.modified, QFileInfo(path).lastModified().toSecsSinceEpoch());
    QCOMPARE(state.sha256, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
}

// The digest of two gibibytes keeps the server busy for seconds; a listing of 20,000 rows asked
// for after it is answered whole before the digest comes, then the digest comes too.
void SessionOperationsTest::listingAnsweredWhileADigestRuns()
{
    QSignalSpy read(m_connection->worker(), &SshWorker::fileStateRead);
    QSignalSpy listed(m_connection->worker(), &SshWorker::directoryListed);
    qsizetype rows = 0;
    connect(m_connection->worker(), &SshWorker::directoryRows, this, [&](const RemoteRows &batch) {
        rows += batch.entries.size();
        m_connection->rowsShown();
    });
    m_connection->readFileState(m_sshd.home() + "/large.bin");
    const quint64 listing = m_connection->listDirectory(m_sshd.home() + "/many");
    QVERIFY(listed.wait(60000));
    QVERIFY2(read.isEmpty(), "the listing waited for the digest");
    const auto result = listed.takeFirst().at(0).value<RemoteListing>();
    QCOMPARE(result.id, listing);
    QVERIFY2(result.incompleteError.isEmpty(), qPrintable(result.incompleteError));
    QCOMPARE(result.entryCount, qsizetype(kManyFiles + 2));
    QCOMPARE(rows, qsizetype(kManyFiles + 2));

    QVERIFY(read.wait(240000));
    const auto state = read.takeFirst().at(0).value<RemoteFileState>();
    QVERIFY(state.found);
    QCOMPARE(state.size, 2LL * 1024 * 1024 * 1024);
    QCOMPARE(state.sha256.size(), 32);
}

QTEST_GUILESS_MAIN(SessionOperationsTest)
#include "tst_sessionoperations.moc"

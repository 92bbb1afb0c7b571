// A file moved in ranges against a real sshd, step by step as the queue runs it (Begin, each
// Range, Commit): every range proves its own bytes against the server's digest of the same range
// as they move, whatever the layout of the ranges, also a range that goes on from an earlier
// run; a range whose digest differs fails and leaves nothing; without a digest (no tools, an
// SFTP-only account, a single session channel) the commit proves the whole file as before.

#include "base/remotenames.h"
#include "sshdfixture.h"
#include "sshtestsession.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "texts/usermessages.h"
#include "transfer/partjournal.h"
#include "transfer/sftptransfer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using namespace tarnwick;

namespace {

constexpr qint64 MiB = 1024 * 1024;

enum class Server {
    Sshd,
    WithoutDigestTools,
    SftpOnly,
    OneSessionChannel,  // the transfer's own SFTP channel is all the server allows
    LyingOnce,          // sha256sum gives a wrong digest once, while a marker file is there
};

constexpr char kLieMarker[] = ".lie-once";

SshdFixture::Options sshdOptions(Server server)
{
    SshdFixture::Options options;
    options.withoutDigestTools = server == Server::WithoutDigestTools;
    options.sftpOnly = server == Server::SftpOnly;
    options.maxSessions = server == Server::OneSessionChannel ? 1 : 0;
    if (server == Server::LyingOnce)
        options.programScripts["sha256sum"] = QByteArray("#!/bin/sh\n"
                                                         "if [ -e \"$HOME/") + kLieMarker + "\" ]; then\n"
                                              "  rm -f \"$HOME/" + kLieMarker + "\"\n"
                                              "  cat >/dev/null\n"
                                              "  echo " + QByteArray(64, '0') + "'  -'\n"
                                              "  exit 0\n"
                                              "fi\n"
                                              "exec /usr/bin/sha256sum \"$@\"\n";
    return options;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Copies `length` bytes of `from` at `offset` into `to` at the same offset.
bool copyBytes(const QString &from, const QString &to, qint64 offset, qint64 length)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::ReadWrite) || !source.seek(offset)
        || !target.seek(offset))
        return false;
    return target.write(source.read(length)) == length;
}

} // namespace

Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(TransferOutcome::Failure)

class RangedProofTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rangesProveThemselves_data();
    void rangesProveThemselves();

private:
    SshdFixture &sshd(Server server);

    TestEnvironment m_environment;
    QTemporaryDir m_local;
    std::map<Server, std::unique_ptr<SshdFixture>> m_sshds;
    int m_caseNumber = 0;
};

void RangedProofTest::initTestCase()
{
    QVERIFY(m_local.isValid());
    QVERIFY2(sshd(Server::Sshd).isRunning(), qPrintable(sshd(Server::Sshd).errorString()));
}

// Each kind of server is started once, when a case first needs it.
SshdFixture &RangedProofTest::sshd(Server server)
{
    std::unique_ptr<SshdFixture> &fixture = m_sshds[server];
    if (!fixture) {
        fixture = std::make_unique<SshdFixture>();
        if (fixture->start(sshdOptions(server)))
            fixture->giveToUser(fixture->home());
    }
    return *fixture;
}

void RangedProofTest::rangesProveThemselves_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("ranges");
    QTest::addColumn<qint64>("resumedAt");  // range 1 holds this much from an earlier run; -1: none
    QTest::addColumn<bool>("proven");       // every range proved itself
    QTest::addColumn<TransferOutcome::Failure>("failure");

    using F = TransferOutcome::Failure;
    const qint64 even = 12 * MiB;
    const qint64 uneven = 10 * MiB + 7;  // its last range is a byte longer than the others
    for (const bool upload : {false, true}) {
        const char *way = upload ? "upload" : "download";
        QTest::addRow("%s, one range", way) << Server::Sshd << upload << even << 1 << -1LL << true << F::None;
        QTest::addRow("%s, five ranges", way) << Server::Sshd << upload << even << 5 << -1LL << true << F::None;
        QTest::addRow("%s, uneven last range", way) << Server::Sshd << upload << uneven << 3 << -1LL << true << F::None;
        QTest::addRow("%s, a range resumed midway", way)
            << Server::Sshd << upload << uneven << 3 << 1 * MiB + 3 << true << F::None;
        QTest::addRow("%s, no digest tools: proven whole", way)
            << Server::WithoutDigestTools << upload << even << 2 << -1LL << false << F::None;
        QTest::addRow("%s, one session channel: proven whole", way)
            << Server::OneSessionChannel << upload << even << 2 << -1LL << false << F::None;
        QTest::addRow("%s, the digest of one range differs", way)
            << Server::LyingOnce << upload << even << 3 << -1LL << false << F::ContentMismatch;
    }
    // An upload's range is hashed by the server in pieces of 32 MiB as they are acknowledged.
    QTest::newRow("upload, a range of three pieces") << Server::Sshd << true << 70 * MiB + 5 << 1 << -1LL << true
                                                     << F::None;
    QTest::newRow("upload, a range resumed midway over pieces")
        << Server::Sshd << true << 140 * MiB + 3 << 2 << 40 * MiB + 1 << true << F::None;
    QTest::newRow("upload, SFTP-only account: proven whole")
        << Server::SftpOnly << true << even << 2 << -1LL << false << F::None;
}

void RangedProofTest::rangesProveThemselves()
{
    QFETCH(Server, server);
    QFETCH(bool, upload);
    QFETCH(qint64, size);
    QFETCH(int, ranges);
    QFETCH(qint64, resumedAt);
    QFETCH(bool, proven);
    QFETCH(TransferOutcome::Failure, failure);

    SshdFixture &fixture = sshd(server);
    QVERIFY2(fixture.isRunning(), qPrintable(fixture.errorString()));
    SshTestSession session;
    QVERIFY2(session.open(fixture), qPrintable(session.errorString()));

    const QString name = QStringLiteral("ranged-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString folder = QStringLiteral("/case-%1").arg(++m_caseNumber);
    const QString remoteFolder = fixture.home() + folder;
    const QString localFolder = m_local.path() + folder;
    QVERIFY(QDir().mkpath(remoteFolder) && QDir().mkpath(localFolder));
    fixture.giveToUser(remoteFolder);
    const QString source = (upload ? m_local.path() : fixture.home()) + "/" + name;
    const QString destination = (upload ? remoteFolder : localFolder) + "/" + name;
    QVERIFY(testfiles::writeRandomFile(source, size));
    fixture.giveToUser(source);
    if (server == Server::LyingOnce) {
        QVERIFY(QFile(fixture.home() + "/" + kLieMarker).open(QIODevice::WriteOnly));
        fixture.giveToUser(fixture.home() + "/" + kLieMarker);
    }

    TransferRequest request;
    request.direction = upload ? TransferRequest::Direction::Upload : TransferRequest::Direction::Download;
    request.localPath = upload ? source : destination;
    request.remotePath = upload ? destination : source;
    TransferStep begin;
    begin.kind = TransferStep::Kind::Begin;
    begin.fileSize = size;
    begin.rangesAtOnce = ranges;
    const TransferOutcome begun = runTransfer(session.sftp(), session.session(), request, begin, {}, nullptr);
    QVERIFY2(begun.succeeded(), qPrintable(transferErrorText(begun)));

    const QList<PartRange> layout = planRanges(size, ranges);
    const QString part = localSiblingPath(destination, kRangesPartSuffix);
    const QString record = localSiblingPath(destination, kRangesJournalSuffix);
    if (resumedAt >= 0) {
        // As an earlier run of range 1 left it: its first bytes in the part file, and noted.
        PartRange earlier = layout[1];
        earlier.done = resumedAt;
        QVERIFY(copyBytes(source, part, earlier.offset, resumedAt));
        QString error;
        QVERIFY2(updateLocalJournalSlot(record, 1, earlier, &error), qPrintable(error));
    }

    bool allProven = true;
    for (int i = 0; i < layout.size(); ++i) {
        const TransferStep step = TransferStep::ofRange(size, ranges, i, layout[i].offset, layout[i].length);
        const TransferOutcome moved = runTransfer(session.sftp(), session.session(), request, step, {}, nullptr);
        if (failure != TransferOutcome::Failure::None && !moved.succeeded()) {
            QCOMPARE(moved.failure, failure);
            const QString words = upload ? "The uploaded file does not match the local one: its SHA-256 differs. "
                                           "Nothing was saved."
                                         : "The downloaded file does not match the server's: its SHA-256 differs. "
                                           "Nothing was saved.";
            QVERIFY2(transferErrorText(moved).contains(words), qPrintable(transferErrorText(moved)));
            QCOMPARE(entriesOf(QFileInfo(destination).path()), QStringList());
            return;
        }
        QVERIFY2(moved.succeeded(), qPrintable(transferErrorText(moved)));
        allProven = allProven && moved.rangeProven;
    }
    QCOMPARE(failure, TransferOutcome::Failure::None);
    QCOMPARE(allProven, proven);

    TransferStep commit = begin;
    commit.kind = TransferStep::Kind::Commit;
    commit.rangesProven = allProven;
    const TransferOutcome committed = runTransfer(session.sftp(), session.session(), request, commit, {}, nullptr);
    QVERIFY2(committed.succeeded(), qPrintable(transferErrorText(committed)));
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
    QCOMPARE(entriesOf(QFileInfo(destination).path()), QStringList{name});
}

QTEST_GUILESS_MAIN(RangedProofTest)
#include "tst_rangedproof.moc"

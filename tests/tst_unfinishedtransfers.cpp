// Transfers cut off by a vanished server, driven through the real window against a real sshd:
// going on from what arrived (Resume in the question, Retry in the panel) gives the identical
// file for fewer bytes than the whole; a part file whose record is missing or does not fit is
// never gone on from; one changed behind our back is found out, and nothing wrong is saved.

#include "window/mainwindow.h"
#include "local/localpartfile.h"
#include "messageboxanswerer.h"
#include "transfers/overwritedialog.h"
#include "transfer/partjournal.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "transfers/transferpanel.h"
#include "queue/transferqueue.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <optional>

using tarnwick::PartJournal;
using tarnwick::TransferQueue;
using tarnwick::TransferRequest;
using namespace windowtesting;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileSize = 100 * kMiB + 4321;  // over the size that moves in ranges

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Answers the "Unfinished Transfer" question with Resume.
bool pressResume(QWidget *widget)
{
    auto *resume = widget->findChild<QPushButton *>("resumeButton");
    if (!qobject_cast<OverwriteDialog *>(widget) || !resume)
        return false;
    resume->click();
    return true;
}

// How the person goes on after signing in again.
enum class GoOn { Question, Retry };

} // namespace

Q_DECLARE_METATYPE(GoOn)

class UnfinishedTransfersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cutOffTransferGoesOn_data();
    void cutOffTransferGoesOn();
    void partWithoutAFittingRecordIsNotOffered_data();
    void partWithoutAFittingRecordIsNotOffered();
    void partChangedBehindTheRecordIsFoundOut_data();
    void partChangedBehindTheRecordIsFoundOut();

private:
    // Where a click transfer of `name` reads and writes, by direction.
    QString sourceOf(bool upload, const QString &name) const
    {
        return (upload ? m_env.home() : m_sshd.home()) + "/" + name;
    }
    QString destinationOf(bool upload, const QString &name) const
    {
        return (upload ? remoteDownloads() : m_env.downloadsPath()) + "/" + name;
    }
    QString remoteDownloads() const { return m_sshd.home() + "/Downloads"; }
    void startClickTransfer(MainWindow &window, MessageBoxAnswerer &answerer, bool upload, const QString &name);
    // Waits for a box with this title after the first `from` boxes; its text, or nothing.
    std::optional<QString> waitForBox(MessageBoxAnswerer &answerer, qsizetype from, const QString &title,
                                      int timeoutMs = 60000);
    // Cuts the transfer once `cutAt` bytes are reported, lets the queue give up and brings the
    // server back on the same port.
    bool cutOffAt(MainWindow &window, MessageBoxAnswerer &answerer, qint64 cutAt);
    bool signInAgain(MainWindow &window);
    // A split part of `name` as a run cut off at `done` bytes of each of two ranges leaves it.
    void leaveSplitPart(bool upload, const QString &name, qint64 done);

    TestEnvironment m_env;
    SshdFixture m_sshd;
};

void UnfinishedTransfersTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(QDir().mkpath(remoteDownloads()));
    m_sshd.giveToUser(m_sshd.home());
    QVERIFY(trustHost(m_env, m_sshd));
}

void UnfinishedTransfersTest::init()
{
    QDir(m_env.downloadsPath()).removeRecursively();
    for (const QString &name : entriesOf(remoteDownloads()))
        QFile::remove(remoteDownloads() + "/" + name);
}

void UnfinishedTransfersTest::startClickTransfer(MainWindow &window, MessageBoxAnswerer &answerer, bool upload,
                                                 const QString &name)
{
    answerer.queueAnswer(QMessageBox::Yes);
    QAbstractItemView *tree = upload ? localList(&window) : remoteList(&window);
    const QModelIndex row = rowNamed(tree, name);
    QVERIFY2(row.isValid(), qPrintable(rowNames(tree).join(", ")));
    clickRow(tree, row);
}

std::optional<QString> UnfinishedTransfersTest::waitForBox(MessageBoxAnswerer &answerer, qsizetype from,
                                                          const QString &title, int timeoutMs)
{
    std::optional<QString> text;
    (void)QTest::qWaitFor([&] {
        const QList<SeenBox> boxes = answerer.boxes();
        for (qsizetype i = from; i < boxes.size() && !text; ++i)
            if (boxes[i].title == title)
                text = boxes[i].text;
        return text.has_value();
    }, timeoutMs);
    return text;
}

bool UnfinishedTransfersTest::cutOffAt(MainWindow &window, MessageBoxAnswerer &answerer, qint64 cutAt)
{
    bool cut = false;
    const auto watch = connect(&window.transfers(), &TransferQueue::transferProgress, this,
                               [&](const TransferRequest &, qint64 done, qint64) {
                                   if (!cut && done >= cutAt) {
                                       cut = true;
                                       m_sshd.stop();
                                   }
                               });
    const qsizetype from = answerer.boxes().size();
    const bool lost = QTest::qWaitFor([&] { return cut; }, 60000)
                      && waitForBox(answerer, from, "Connection lost").has_value();
    disconnect(watch);
    return lost && m_sshd.restart();
}

// The window notices its own session is gone too; then Connect comes back to the same folder.
// (The login is typed again: without a credential store here the password box empties.)
bool UnfinishedTransfersTest::signInAgain(MainWindow &window)
{
    if (!QTest::qWaitFor([&] { return rowCount(remoteList(&window)) == 0; }, 60000))
        return false;
    fillLogin(&window, m_sshd);
    clickConnect(&window);
    return waitForRemoteListing(&window, m_sshd.home() + "/");
}

void UnfinishedTransfersTest::cutOffTransferGoesOn_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("streams");  // 1: the file moves whole
    QTest::addColumn<int>("cutAtPercent");
    QTest::addColumn<GoOn>("goOn");
    QTest::newRow("download in 2 ranges, cut early, Resume") << false << 2 << 25 << GoOn::Question;
    QTest::newRow("download in 2 ranges, cut late, Retry") << false << 2 << 80 << GoOn::Retry;
    QTest::newRow("download in 3 ranges, cut midway, Resume") << false << 3 << 50 << GoOn::Question;
    QTest::newRow("upload in 2 ranges, cut midway, Retry") << true << 2 << 50 << GoOn::Retry;
    QTest::newRow("upload in 2 ranges, cut late, Resume") << true << 2 << 85 << GoOn::Question;
    // The notes of an upload go beside its data without draining its window; each range is cut
    // after its second note here.
    QTest::newRow("upload in 3 ranges, cut midway, Resume") << true << 3 << 60 << GoOn::Question;
    QTest::newRow("download in 2 ranges, cut midway, Retry") << false << 2 << 60 << GoOn::Retry;
    QTest::newRow("download whole, Resume") << false << 1 << 40 << GoOn::Question;
    QTest::newRow("upload whole, Retry") << true << 1 << 40 << GoOn::Retry;
}

void UnfinishedTransfersTest::cutOffTransferGoesOn()
{
    QFETCH(bool, upload);
    QFETCH(int, streams);
    QFETCH(int, cutAtPercent);
    QFETCH(GoOn, goOn);
    const QString name = QStringLiteral("cut-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString source = sourceOf(upload, name);
    const QString destination = destinationOf(upload, name);
    QVERIFY(testfiles::writeRandomFile(source, kFileSize));
    m_sshd.giveToUser(source);

    MessageBoxAnswerer answerer;
    answerer.setOtherModalHandler(pressResume);
    MainWindow window;
    window.connection().setKeepaliveInterval(1);  // the window notices its own session is gone
    QVERIFY(connectWindow(&window, m_sshd));
    window.transfers().setStreamCount(streams);
    window.transfers().setRangeRamp(false);  // ranges on loopback too
    window.transfers().setReconnectPause(50);
    startClickTransfer(window, answerer, upload, name);
    QVERIFY(cutOffAt(window, answerer, kFileSize * cutAtPercent / 100));
    QVERIFY(!QFile::exists(destination));
    QVERIFY(signInAgain(window));

    const qsizetype from = answerer.boxes().size() + (goOn == GoOn::Question ? 1 : 0);  // after "… file?"
    if (goOn == GoOn::Question) {
        startClickTransfer(window, answerer, upload, name);
    } else {
        QPushButton *retry = nullptr;
        for (QPushButton *button : window.showTransfers()->findChildren<QPushButton *>())
            if (button->text() == "Retry Failed")
                retry = button;
        QVERIFY(retry);
        retry->click();
    }
    const std::optional<QString> result = waitForBox(answerer, from, upload ? "Upload" : "Download", 120000);
    QCOMPARE(result.value_or("no box"),
             upload ? QStringLiteral("File uploaded successfully!") : QStringLiteral("File downloaded successfully!"));
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
    QCOMPARE(entriesOf(QFileInfo(destination).path()), QStringList{name});
    // Only connections made after the server came back are running now.
    const SshdFixture::ConnectionIo io = m_sshd.connectionIo();
    const qint64 sent = upload ? io.written : io.read;
    QVERIFY2(sent > 0 && sent < kFileSize * (100 - cutAtPercent / 2) / 100,
             qPrintable(QString("%1 of %2 bytes sent again").arg(sent).arg(kFileSize)));
}

void UnfinishedTransfersTest::leaveSplitPart(bool upload, const QString &name, qint64 done)
{
    const QString source = sourceOf(upload, name);
    const QString destination = destinationOf(upload, name);
    QVERIFY(QDir().mkpath(QFileInfo(destination).path()));
    PartJournal journal;
    journal.fileSize = kFileSize;
    journal.sourceModified = QFileInfo(source).lastModified().toSecsSinceEpoch();
    journal.ranges = tarnwick::planRanges(kFileSize, 2);
    QFile from(source);
    QFile part(tarnwick::localSiblingPath(destination, tarnwick::kRangesPartSuffix));
    QVERIFY(from.open(QIODevice::ReadOnly) && part.open(QIODevice::WriteOnly));
    for (tarnwick::PartRange &range : journal.ranges) {
        range.done = done;
        QVERIFY(from.seek(range.offset) && part.seek(range.offset));
        QCOMPARE(part.write(from.read(done)), done);
    }
    part.close();
    QString error;
    QVERIFY2(tarnwick::writeLocalJournal(tarnwick::localSiblingPath(destination, tarnwick::kRangesJournalSuffix),
                                         journal, &error), qPrintable(error));
    m_sshd.giveToUser(QFileInfo(destination).path());
}

void UnfinishedTransfersTest::partWithoutAFittingRecordIsNotOffered_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("damage");
    QTest::newRow("download, record missing") << false << "missing";
    QTest::newRow("download, record altered") << false << "altered";
    QTest::newRow("upload, record missing") << true << "missing";
    QTest::newRow("upload, source changed since") << true << "source changed";
}

// The question offers only Start Over and Cancel; starting over leaves the whole file and nothing else.
void UnfinishedTransfersTest::partWithoutAFittingRecordIsNotOffered()
{
    QFETCH(bool, upload);
    QFETCH(QString, damage);
    const QString name = QStringLiteral("left-%1.bin").arg(damage).replace(' ', '-');
    const QString source = sourceOf(upload, name);
    const QString destination = destinationOf(upload, name);
    QVERIFY(testfiles::writeRandomFile(source, kFileSize));
    m_sshd.giveToUser(source);
    leaveSplitPart(upload, name, 10 * kMiB);
    const QString record = tarnwick::localSiblingPath(destination, tarnwick::kRangesJournalSuffix);
    if (damage == "missing") {
        QVERIFY(QFile::remove(record));
    } else if (damage == "altered") {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(tarnwick::journalSlotOffset(1) + 16));
        QVERIFY(file.write(QByteArray(1, '\x7f')) == 1);
    } else {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QFileInfo(source).lastModified().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QStringList offered;
    MessageBoxAnswerer answerer;
    answerer.setOtherModalHandler([&](QWidget *widget) {
        if (!qobject_cast<OverwriteDialog *>(widget))
            return false;
        for (const QPushButton *button : widget->findChildren<QPushButton *>())
            offered << button->objectName();
        widget->findChild<QPushButton *>("startOverButton")->click();
        return true;
    });
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    startClickTransfer(window, answerer, upload, name);
    const std::optional<QString> result = waitForBox(answerer, 1, upload ? "Upload" : "Download");
    QVERIFY(result);
    offered.sort();
    QCOMPARE(offered, QStringList({"cancelButton", "startOverButton"}));
    QCOMPARE(testfiles::sha256OfFile(destination), testfiles::sha256OfFile(source));
    QCOMPARE(entriesOf(QFileInfo(destination).path()), QStringList{name});
}

void UnfinishedTransfersTest::partChangedBehindTheRecordIsFoundOut_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("replacing");  // an older file is at the destination
    QTest::newRow("download, new file") << false << false;
    QTest::newRow("download, replacing") << false << true;
    QTest::newRow("upload, replacing") << true << true;
}

// A byte changed inside what the record says arrived: the question offers Resume, the rest
// arrives, and the proof before the file is put in place finds the change.
void UnfinishedTransfersTest::partChangedBehindTheRecordIsFoundOut()
{
    QFETCH(bool, upload);
    QFETCH(bool, replacing);
    const QString name = QStringLiteral("changed-%1-%2.bin").arg(upload).arg(replacing);
    const QString source = sourceOf(upload, name);
    const QString destination = destinationOf(upload, name);
    QVERIFY(testfiles::writeRandomFile(source, kFileSize));
    m_sshd.giveToUser(source);
    leaveSplitPart(upload, name, 20 * kMiB);
    if (replacing)
        QVERIFY(writeFile(destination, "the old version"));
    {
        QFile part(tarnwick::localSiblingPath(destination, tarnwick::kRangesPartSuffix));
        QVERIFY(part.open(QIODevice::ReadWrite) && part.seek(5 * kMiB));
        const char changed = char(part.peek(1).at(0) ^ 0x20);
        QVERIFY(part.write(&changed, 1) == 1);
    }
    m_sshd.giveToUser(QFileInfo(destination).path());

    MessageBoxAnswerer answerer;
    answerer.setOtherModalHandler(pressResume);
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    window.transfers().setStreamCount(2);
    window.transfers().setRangeRamp(false);
    startClickTransfer(window, answerer, upload, name);
    QCOMPARE(waitForBox(answerer, 1, "Error").value_or("no box"),
             upload ? QStringLiteral("The uploaded file does not match the local one: its SHA-256 differs. "
                                     "Nothing was saved.")
                    : QStringLiteral("The downloaded file does not match the server's: its SHA-256 differs. "
                                     "Nothing was saved."));
    if (replacing)
        QCOMPARE(readAll(destination), QByteArray("the old version"));
    else
        QVERIFY(!QFile::exists(destination));
    QCOMPARE(entriesOf(QFileInfo(destination).path()), replacing ? QStringList{name} : QStringList());
}

QTEST_MAIN(UnfinishedTransfersTest)
#include "tst_unfinishedtransfers.moc"

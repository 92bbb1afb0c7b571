/*
 * Drives a real MainWindow against an SSH server started for the run and checks that the transfers
 * panel, the queue and the window's buttons agree. Setup puts one large and one small file on the
 * server and trusts its host key; the tests then enqueue downloads directly on window.transfers()
 * and poll with qWaitFor until the state they need is reached. The server, its host key and the
 * stream setting outlast a single test, so a change to them reaches later tests unless it is put
 * back.
 */
#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "transfers/transferpanel.h"
#include "windowtesting.h"

#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace windowtesting;
using tarnwick::TransferQueue;
using tarnwick::TransferRequest;
using State = TransferQueue::State;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Matches the whole label and gives null when no button has it; callers click the result
// unchecked, so a renamed button must be renamed here too.
QPushButton *panelButton(TransferPanel *panel, const QString &text)
{
    for (QPushButton *button : panel->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

// The transfers panel of the real window, and what the window shows for the queue.
class TransferPanelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void panelOpensFromKeyAndButton_data();
    void panelOpensFromKeyAndButton();
    void panelListsAndStopsTransfers();
    void parallelTransfersSettingIsKept();
    void changedHostKeyStopsWithTheMismatchBox();

private:
    TransferRequest download(const QString &name) const;

    TestEnvironment m_env;
    SshdFixture m_sshd;
};

void TransferPanelTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    // Large enough to be still moving when a test cancels it or restarts the server under it.
    QVERIFY(testfiles::writeRandomFile(m_sshd.home() + "/big.bin", 300 * kMiB));
    QVERIFY(writeFile(m_sshd.home() + "/small.txt", "small"));
    m_sshd.giveToUser(m_sshd.home());
    QVERIFY(trustHost(m_env, m_sshd));
    QVERIFY(QDir().mkpath(m_env.downloadsPath()));
}

// Sets only the two paths; the direction stays at TransferRequest's default.
TransferRequest TransferPanelTest::download(const QString &name) const
{
    TransferRequest request;
    request.remotePath = m_sshd.home() + '/' + name;
    request.localPath = m_env.downloadsPath() + '/' + name;
    return request;
}

void TransferPanelTest::panelOpensFromKeyAndButton_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Ctrl+T") << true;
    QTest::newRow("the button beside the bars") << false;
}

void TransferPanelTest::panelOpensFromKeyAndButton()
{
    QFETCH(bool, byKey);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (byKey)
        QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    else
        QTest::mouseClick(window.findChild<QToolButton *>("transfersButton"), Qt::LeftButton);
    // Looked up after the input, so it does not matter whether the window builds the panel early
    // or on demand.
    auto *panel = window.findChild<TransferPanel *>();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->view()->model(), window.transfers().model());
}

// Every transfer is a row with its state; Cancel All stops the running one and the queued
// ones, Clear Finished empties the list.
void TransferPanelTest::panelListsAndStopsTransfers()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    TransferPanel *panel = window.showTransfers();
    // With one stream big.bin occupies it and small.txt has to wait; with two, both could run and
    // the Queued checks would fail.
    panel->streamCount()->setValue(1);
    TransferQueue &queue = window.transfers();
    const quint64 big = queue.enqueue(download("big.bin"));
    const quint64 small = queue.enqueue(download("small.txt"));
    QCOMPARE(panel->view()->model()->rowCount(), 2);
    QVERIFY(QTest::qWaitFor([&] { return queue.item(big)->bytesDone > 0; }, 20000));
    QCOMPARE(queue.item(small)->state, State::Queued);
    // Rows follow the order of enqueueing: big.bin is row 0, small.txt row 1.
    const QModelIndex stateCell = queue.model()->index(1, TransferQueue::StateColumn);
    QCOMPARE(stateCell.data().toString(), QString("Queued"));
    QVERIFY(QTest::qWaitFor([&] {
        return window.findChild<QAbstractButton *>("cancelDownloadButton")->isEnabled();
    }, 2000));

    QTest::mouseClick(panelButton(panel, "Cancel All"), Qt::LeftButton);
    // The running transfer needs time to stop, so it is polled; the queued one must be cancelled
    // by then.
    QVERIFY(QTest::qWaitFor([&] { return queue.item(big)->state == State::Cancelled; }, 20000));
    QCOMPARE(queue.item(small)->state, State::Cancelled);
    QVERIFY(!QFile::exists(m_env.downloadsPath() + "/big.bin"));
    QVERIFY(!QFile::exists(m_env.downloadsPath() + "/small.txt"));
    QVERIFY(QTest::qWaitFor([&] {
        return !window.findChild<QAbstractButton *>("cancelDownloadButton")->isEnabled();
    }, 5000));

    QTest::mouseClick(panelButton(panel, "Clear Finished"), Qt::LeftButton);
    QCOMPARE(panel->view()->model()->rowCount(), 0);
}

void TransferPanelTest::parallelTransfersSettingIsKept()
{
    {
        // This window is destroyed before the next is made, so the 5 read there can only come from
        // the kept setting.
        MainWindow window;
        window.showTransfers()->streamCount()->setValue(5);
        QCOMPARE(window.transfers().streamCount(), 5);
    }
    MainWindow next;
    QCOMPARE(next.transfers().streamCount(), 5);
    // Puts the default back, or later windows would start with 5 streams.
    next.showTransfers()->streamCount()->setValue(TransferQueue::kDefaultStreams);
}

// A reconnect under a download meets a new host key: everything stops, the box the sign-in
// shows for a changed key says so, and nothing was written.
void TransferPanelTest::changedHostKeyStopsWithTheMismatchBox()
{
    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    TransferQueue &queue = window.transfers();
    queue.setReconnectPause(100);
    const quint64 id = queue.enqueue(download("big.bin"));
    // Bytes must have moved first, so that the restart breaks a running download and not the first
    // sign-in.
    QVERIFY(QTest::qWaitFor([&] { return queue.item(id)->bytesDone > 0; }, 20000));
    QVERIFY(m_sshd.restartWithNewHostKey(SshdFixture::KeyType::Ed25519));
    QVERIFY(QTest::qWaitFor([&] { return queue.item(id)->state == State::Failed; }, 30000));
    QVERIFY(answerer.waitForBoxes(1, 10000));
    QVERIFY2(answerer.boxes().last().text.contains("known_hosts"), qPrintable(answerer.boxes().last().text));
    QVERIFY(!QFile::exists(m_env.downloadsPath() + "/big.bin"));
    QVERIFY(trustHost(m_env, m_sshd));  // the new key, for any test after this one
}

// Widgets need the QApplication that QTEST_MAIN creates here; the moc include is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TransferPanelTest)
#include "tst_transferpanel.moc"

// Handing a person's answer from one thread to the connection thread that waits inside libssh2.
#include "ssh/promptwaiter.h"

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <thread>

using namespace tarnwick;

class PromptWaiterTest : public QObject
{
    Q_OBJECT

private slots:
    void waitEnds_data();
    void waitEnds();
    void lateAnswerIsDropped();
};

void PromptWaiterTest::waitEnds_data()
{
    QTest::addColumn<QString>("how");  // what the other thread does after 200 ms
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("answered") << "answer" << false;
    QTest::newRow("answered with Cancel") << "cancel button" << true;
    QTest::newRow("connection stopping") << "cancel" << true;
    QTest::newRow("abort flag") << "abort" << true;
    // "nothing" matches no branch of the other thread, so only the 1500 ms limit ends this wait,
    // and that must read as cancelled.
    QTest::newRow("nobody answers: the limit") << "nothing" << true;
}

void PromptWaiterTest::waitEnds()
{
    QFETCH(QString, how);
    QFETCH(bool, cancelled);
    PromptWaiter waiter;
    std::atomic<bool> abort{false};
    waiter.open();
    std::thread other([&] {
        // The pause gives wait() time to block first, so the row tests the waking of a waiting
        // thread rather than an answer that is already there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (how == "answer")
            waiter.answer({false, {"one", "two"}});
        else if (how == "cancel button")
            waiter.answer({true, {}});
        else if (how == "cancel")
            waiter.cancel();
        else if (how == "abort")
            abort = true;
    });
    QElapsedTimer clock;
    clock.start();
    const PromptAnswer answer = waiter.wait(1500, abort);
    // Joined before the checks, because a failing QCOMPARE returns from the function and
    // destroying a joinable std::thread ends the program.
    other.join();
    QCOMPARE(answer.cancelled, cancelled);
    QCOMPARE(answer.answers, (cancelled ? QStringList() : QStringList{"one", "two"}));
    // The four rows that act at 200 ms must be back within 1000 ms, well before the 1500 ms limit,
    // so a wait that merely timed out fails them.
    QVERIFY2(clock.elapsed() < (how == "nothing" ? 3000 : 1000), qPrintable(QString::number(clock.elapsed())));
}

// An answer that comes after the question was given up must not answer the next question.
void PromptWaiterTest::lateAnswerIsDropped()
{
    PromptWaiter waiter;
    std::atomic<bool> abort{false};
    waiter.open();
    QVERIFY(waiter.wait(50, abort).cancelled);
    waiter.answer({false, {"too late"}});
    // If the late answer were kept past this open(), the second wait would return it uncancelled.
    waiter.open();
    QVERIFY(waiter.wait(100, abort).cancelled);
}

QTEST_GUILESS_MAIN(PromptWaiterTest)
#include "tst_promptwaiter.moc"

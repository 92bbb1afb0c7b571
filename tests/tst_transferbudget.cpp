#include <QtTest>

#include "transfer/runparts.h"
#include "transfer/transferbudget.h"

// The windows transfers take from the one memory budget: each gets what its link wants while
// the budget holds it, what is left once it runs low, never less than the smallest window, and
// what it held comes back when it ends.

using namespace tarnwick;

namespace {

constexpr size_t kMiB = 1024 * 1024;

} // namespace

class TransferBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    void windowsShareTheBudget_data();
    void windowsShareTheBudget();
    void endedWindowsGiveTheirShareBack();
};

void TransferBudgetTest::windowsShareTheBudget_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<qulonglong>("budgetMiB");
    QTest::addColumn<qulonglong>("wanted");  // uploads: the window the link wants
    QTest::addColumn<int>("windows");        // taken one after the other, all held
    QTest::addColumn<QList<qulonglong>>("sizes");

    const qulonglong full = kTransferBufferSize;
    const qulonglong least = kSmallestSendWindow;
    // Eight uploads with full windows (3 x 2.1 MB each) fit in 64 MiB: none shares another's.
    QTest::newRow("eight full upload windows") << true << qulonglong(64) << full << 8
                                               << QList<qulonglong>(8, full);
    QTest::newRow("loopback upload window stays small") << true << qulonglong(64) << qulonglong(9 * 30000) << 2
                                                        << QList<qulonglong>{least, least};
    // 10 MiB: the first full window takes 6.3 MB, the second a third of the rest in whole packets.
    QTest::newRow("upload windows past the budget") << true << qulonglong(10) << full << 3
                                                    << QList<qulonglong>{full, 1380000, least};
    // A download range is charged its buffer and the 8 MiB libssh2 reads ahead for it.
    QTest::newRow("six full download buffers") << false << qulonglong(64) << qulonglong(0) << 6
                                               << QList<qulonglong>(6, full);
    QTest::newRow("download buffers past the budget") << false << qulonglong(64) << qulonglong(0) << 8
                                                      << QList<qulonglong>{full, full, full, full, full, full,
                                                                           810000, least};
}

void TransferBudgetTest::windowsShareTheBudget()
{
    QFETCH(bool, upload);
    QFETCH(qulonglong, budgetMiB);
    QFETCH(qulonglong, wanted);
    QFETCH(int, windows);
    QFETCH(QList<qulonglong>, sizes);

    TransferBudget budget(budgetMiB * kMiB);
    std::vector<BudgetedWindow> held;
    QList<qulonglong> got;
    for (int i = 0; i < windows; ++i) {
        held.push_back(upload ? takeSendWindow(wanted, budget) : takeReadBuffer(budget));
        got.append(held.back().size);
        QCOMPARE(held.back().size % kSftpPacketPayload, size_t(0));
    }
    QCOMPARE(got, sizes);
}

void TransferBudgetTest::endedWindowsGiveTheirShareBack()
{
    TransferBudget budget(8 * kMiB);
    {
        const BudgetedWindow first = takeReadBuffer(budget);
        const BudgetedWindow second = takeReadBuffer(budget);
        QCOMPARE(second.size, kSmallestSendWindow);
        QVERIFY(budget.inUse() > 8 * kMiB);  // the least window is given even past the budget
    }
    QCOMPARE(budget.inUse(), size_t(0));
    QCOMPARE(takeSendWindow(kTransferBufferSize, budget).size, kTransferBufferSize);
}

QTEST_GUILESS_MAIN(TransferBudgetTest)
#include "tst_transferbudget.moc"

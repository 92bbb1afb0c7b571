// Putting a long list in order off the window's thread: the rows end in order, and a list that
// changes at any stage keeps its change and drops the order.
#include "lists/backgroundroworder.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <random>

using namespace tarnwick;

namespace {

// More rows than are copied, or put back, in one turn, so that those steps span turns.
constexpr int kRowsOverOneTurn = std::max(BackgroundRowOrder::kKeysPerTurn, BackgroundRowOrder::kRowsPutBackPerTurn) + 1;

// "f1" … "fN" in natural order.
QStringList orderedNames(int count)
{
    QStringList names;
    names.reserve(count);
    for (int i = 1; i <= count; ++i)
        names.append(QStringLiteral("f%1").arg(i));
    return names;
}

// The same in a shuffled but fixed order.
QStringList shuffledNames(int count)
{
    QStringList names = orderedNames(count);
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    return names;
}

void fill(QTreeWidget &tree, const QStringList &names)
{
    QList<QTreeWidgetItem *> rows;
    rows.reserve(names.size());
    for (const QString &name : names)
        rows.append(new QTreeWidgetItem(QStringList{name}));
    tree.addTopLevelItems(rows);
}

QStringList rowNames(const QTreeWidget &tree)
{
    QStringList names;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        names.append(tree.topLevelItem(i)->text(0));
    return names;
}

RemoteEntry keyOf(const QTreeWidgetItem *row)
{
    RemoteEntry entry;
    entry.name = row->text(0);
    return entry;
}

EntryOrder byName(bool descending)
{
    EntryOrder order;
    order.descending = descending;
    return order;
}

} // namespace

class BackgroundRowOrderTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsEndInOrder_data();
    void rowsEndInOrder();
    void changedListDropsTheOrder_data();
    void changedListDropsTheOrder();
    void newOrderReplacesTheOneUnderWay();
};

void BackgroundRowOrderTest::rowsEndInOrder_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("descending");
    QTest::newRow("a few, ascending") << 5 << false;
    QTest::newRow("a few, descending") << 5 << true;
    QTest::newRow("keys copied and rows put back over two turns") << kRowsOverOneTurn << false;
}

void BackgroundRowOrderTest::rowsEndInOrder()
{
    QFETCH(int, rows);
    QFETCH(bool, descending);
    QTreeWidget tree;
    fill(tree, shuffledNames(rows));
    BackgroundRowOrder order(&tree, keyOf);
    QSignalSpy ended(&order, &BackgroundRowOrder::ended);
    order.start(byName(descending));
    QVERIFY(order.isRunning());
    QVERIFY(!ended.isEmpty() || ended.wait(60000));
    QCOMPARE(ended.size(), 1);
    QVERIFY(!order.isRunning());
    QVERIFY(tree.updatesEnabled());

    // Natural order: f2 before f10.
    QStringList expected = orderedNames(rows);
    if (descending)
        std::reverse(expected.begin(), expected.end());
    QCOMPARE(rowNames(tree), expected);
}

void BackgroundRowOrderTest::changedListDropsTheOrder_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("clearAll");  // false: one row is added
    for (const bool clearAll : {true, false}) {
        const char *change = clearAll ? "cleared" : "a row added";
        QTest::addRow("%s while keys are copied", change) << kRowsOverOneTurn << "copying" << clearAll;
        QTest::addRow("%s while sorting", change) << 2000 << "sorting" << clearAll;
        QTest::addRow("%s between taking the rows out and putting them back", change)
            << 2000 << "moving" << clearAll;
        QTest::addRow("%s between two slices of rows put back", change) << kRowsOverOneTurn << "putting back"
                                                                          << clearAll;
    }
}

void BackgroundRowOrderTest::changedListDropsTheOrder()
{
    QFETCH(int, rows);
    QFETCH(QString, when);
    QFETCH(bool, clearAll);
    QTreeWidget tree;
    const QStringList names = shuffledNames(rows);
    fill(tree, names);
    BackgroundRowOrder order(&tree, keyOf);
    QSignalSpy ended(&order, &BackgroundRowOrder::ended);
    const auto change = [&] {
        if (clearAll)
            tree.clear();
        else
            tree.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("added")}));
    };
    // Each change comes in the turn after the step it follows, before the order's next step.
    const auto changeNextTurn = [&] { QTimer::singleShot(0, &tree, change); };
    if (when == QLatin1String("moving"))
        connect(tree.model(), &QAbstractItemModel::rowsRemoved, &tree, changeNextTurn, Qt::SingleShotConnection);
    if (when == QLatin1String("putting back"))
        connect(tree.model(), &QAbstractItemModel::rowsInserted, &tree, changeNextTurn, Qt::SingleShotConnection);
    order.start(byName(false));
    if (when == QLatin1String("copying") || when == QLatin1String("sorting"))
        changeNextTurn();  // due with the first slice of keys, so it comes right after it
    QVERIFY(!ended.isEmpty() || ended.wait(60000));
    QTest::qWait(50);  // nothing of the dropped order arrives late
    QCOMPARE(ended.size(), 1);
    QVERIFY(!order.isRunning());
    QVERIFY(tree.updatesEnabled());

    QStringList expected;
    if (!clearAll) {
        if (when == QLatin1String("copying") || when == QLatin1String("sorting"))
            expected = names;  // as they were
        else if (when == QLatin1String("putting back"))
            expected = orderedNames(BackgroundRowOrder::kRowsPutBackPerTurn);  // the slice back in; the rest was dropped
        expected.append(QStringLiteral("added"));
    }
    QCOMPARE(rowNames(tree), expected);
}

// A second order chosen while the first still sorts is the one the rows end in.
void BackgroundRowOrderTest::newOrderReplacesTheOneUnderWay()
{
    QTreeWidget tree;
    fill(tree, shuffledNames(5000));
    BackgroundRowOrder order(&tree, keyOf);
    QSignalSpy ended(&order, &BackgroundRowOrder::ended);
    order.start(byName(false));
    order.start(byName(true));
    QVERIFY(!ended.isEmpty() || ended.wait(60000));
    QTest::qWait(50);
    QCOMPARE(ended.size(), 1);
    const QStringList names = rowNames(tree);
    QCOMPARE(names.first(), QStringLiteral("f5000"));
    QCOMPARE(names.last(), QStringLiteral("f1"));
}

QTEST_MAIN(BackgroundRowOrderTest)
#include "tst_backgroundroworder.moc"

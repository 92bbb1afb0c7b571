#include <QtTest>

#include "queue/rangeramp.h"
#include "transfer/sftptransfer.h"

// How many ranges of a split file move at once, from the rates measured on the way: a table of
// rate sequences and the decision after each.

using namespace tarnwick;

namespace {

constexpr double kMB = 1e6;

// One letter a decision: M measure on, A add a range, S settled.
QString lettersOf(RangeRamp &ramp, const QList<double> &ratesMB)
{
    QString letters;
    for (const double rate : ratesMB) {
        switch (ramp.onRate(rate * kMB)) {
        case RangeRamp::Decision::Measure:
            letters += QLatin1Char('M');
            break;
        case RangeRamp::Decision::AddRange:
            letters += QLatin1Char('A');
            break;
        case RangeRamp::Decision::Settled:
            letters += QLatin1Char('S');
            break;
        }
    }
    return letters;
}

} // namespace

class RangeRampTest : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void splitsOnlyWhereTheLinkHolds_data();
    void splitsOnlyWhereTheLinkHolds();
};

void RangeRampTest::decisions_data()
{
    QTest::addColumn<int>("ranges");
    QTest::addColumn<int>("startWith");
    QTest::addColumn<double>("linkMB");      // one channel's window per round trip, MB/s
    QTest::addColumn<QList<double>>("rates"); // MB/s over each period
    QTest::addColumn<QString>("decisions");
    QTest::addColumn<int>("atOnce");

    // Loopback: one range is held by the processor far below what the link allows.
    QTest::newRow("held by the processor stays single") << 2 << 1 << 40000.0 << QList<double>{240, 250, 250, 250}
                                                       << "MSSS" << 1;
    QTest::newRow("unknown round trip stays single") << 4 << 1 << 0.0 << QList<double>{20, 20} << "MS" << 1;
    QTest::newRow("a file of one range has nothing to add") << 1 << 1 << 80.0 << QList<double>{70, 70} << "SS" << 1;
    // A long round trip: one range moves near its window per round trip.
    QTest::newRow("held by the link gets a second range") << 2 << 1 << 84.0 << QList<double>{30, 60, 110, 120}
                                                         << "MASS" << 2;
    QTest::newRow("adds while the rate rises, up to the ranges") << 4 << 1 << 84.0
                                                               << QList<double>{10, 60, 90, 115, 130, 160, 200, 210}
                                                               << "MAMAMASS" << 4;
    QTest::newRow("stops adding when a range brings no rise") << 8 << 1 << 84.0 << QList<double>{50, 60, 100, 118, 125, 130, 300}
                                                              << "MAMAMSS" << 3;
    QTest::newRow("a second range that lowers the rate ends the ramp") << 4 << 1 << 84.0 << QList<double>{60, 60, 40, 45, 90}
                                                                       << "MAMSS" << 2;
    QTest::newRow("two at the start, a third while the rate rises") << 4 << 2 << 40.0
                                                                   << QList<double>{50, 80, 70, 100, 90, 105} << "MAMASS" << 4;
    // The first period holds the start of the range: a slow start alone decides nothing.
    QTest::newRow("first period of each change is not judged") << 3 << 1 << 84.0 << QList<double>{1, 50, 1, 80, 1}
                                                               << "MAMAS" << 3;
    QTest::newRow("just under the link's share stays single") << 2 << 1 << 100.0 << QList<double>{34, 34.9} << "MS" << 1;
    QTest::newRow("just under a meaningful rise stops") << 3 << 1 << 100.0 << QList<double>{40, 40, 40, 45.9} << "MAMS" << 2;
}

void RangeRampTest::decisions()
{
    QFETCH(int, ranges);
    QFETCH(int, startWith);
    QFETCH(double, linkMB);
    QFETCH(QList<double>, rates);
    QFETCH(QString, decisions);
    QFETCH(int, atOnce);
    RangeRamp ramp(ranges, linkMB * kMB, startWith);
    QCOMPARE(lettersOf(ramp, rates), decisions);
    QCOMPARE(ramp.rangesAtOnce(), atOnce);
    QCOMPARE(ramp.settled(), decisions.endsWith(QLatin1Char('S')) || atOnce == ranges);
}

void RangeRampTest::splitsOnlyWhereTheLinkHolds_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<double>("roundTripMs");  // negative: not timed
    QTest::addColumn<int>("startWith");       // 0: the file moves whole
    QTest::newRow("download on loopback") << false << 0.1 << 0;
    QTest::newRow("upload on loopback") << true << 0.1 << 0;
    // libssh2's 8 MiB of read-ahead per 20 ms outruns what one stream's processor moves.
    QTest::newRow("download, 20 ms") << false << 20.0 << 0;
    QTest::newRow("download, 30 ms: measured first") << false << 30.0 << 1;
    QTest::newRow("upload, 20 ms") << true << 20.0 << 2;
    QTest::newRow("download, 100 ms") << false << 100.0 << 2;
    QTest::newRow("upload, 100 ms") << true << 100.0 << 2;
    QTest::newRow("round trip not timed") << false << -1.0 << 0;
}

void RangeRampTest::splitsOnlyWhereTheLinkHolds()
{
    QFETCH(bool, upload);
    QFETCH(double, roundTripMs);
    QFETCH(int, startWith);
    const qint64 roundTripNs = roundTripMs < 0 ? -1 : qint64(roundTripMs * 1e6);
    QCOMPARE(RangeRamp::rangesToStartWith(oneStreamLinkRate(upload, roundTripNs)), startWith);
}

QTEST_APPLESS_MAIN(RangeRampTest)
#include "tst_rangeramp.moc"

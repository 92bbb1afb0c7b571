/*
 * Runs planQueue() and splitFileMove() over tables of cases. For the planner, itemsFrom() and
 * streamsFrom() turn short codes into its input, and describe() turns the planned starts back into
 * phrases, so a row can be read as text and a failure shows the phrase that differs. For a split
 * file, a row names a phase and an event and gives the next phase and the action to take. Each row
 * is one call on fresh values, so the rows do not depend on each other.
 */
#include <QtTest>

#include "queue/queuescheduler.h"
#include "queue/splitfilephases.h"

// The queue's decisions that need no server: what its scheduler starts where and how many
// streams it opens, and how a split file moves from phase to phase.

using namespace tarnwick;

namespace {

// Items in the queue's order, ids 1, 2, …: "q" queued, "r:QRD" a split file in ranges with
// each range queued, running or done ("r2:QRD": at most two of them at once), "h" a job whose files are open to helpers, "hw" one that
// takes another helper now, "-" anything else (running whole, reconnecting).
QList<SchedulerItem> itemsFrom(const QStringList &codes)
{
    QList<SchedulerItem> items;
    for (const QString &code : codes) {
        SchedulerItem item;
        // The size is read before the append, so ids count from 1. Range and stream numbers count
        // from 0: "range 2.2 on 1" is the third range of the second item on the second stream.
        item.id = quint64(items.size() + 1);
        item.queued = code == QLatin1String("q");
        // Matches "hw" as well as "h", so an item that wants help is also one that has help to
        // give out.
        item.hasHelp = code.startsWith(QLatin1Char('h'));
        item.wantsHelp = code == QLatin1String("hw");
        if (code.startsWith(QLatin1Char('r'))) {
            item.inRanges = true;
            const qsizetype colon = code.indexOf(QLatin1Char(':'));
            // In "r:QRD" the colon is at 1 and rangesAtOnce keeps its default. In "r2:QRD" it is
            // at 2, and mid(1, 1) gives "2".
            if (colon > 1)
                item.rangesAtOnce = code.mid(1, colon - 1).toInt();
            for (const QChar range : code.mid(colon + 1))
                item.ranges.append(range == QLatin1Char('Q')   ? SchedulerItem::Range::Queued
                                   : range == QLatin1Char('R') ? SchedulerItem::Range::Running
                                                               : SchedulerItem::Range::Done);
        }
        items.append(item);
    }
    return items;
}

// Streams in the pool's order: 'i' idle, 's' signing in for no item, 'b' busy or paused.
QList<SchedulerStream> streamsFrom(const QString &code)
{
    QList<SchedulerStream> streams;
    for (const QChar c : code)
        streams.append(SchedulerStream{c == QLatin1Char('i'), c == QLatin1Char('s')});
    return streams;
}

// "item 2 on 0", "range 1.3 on 1", "commit 1 on 0", "help 4 on 2".
QStringList describe(const QList<SchedulerStart> &starts)
{
    QStringList words;
    for (const SchedulerStart &start : starts) {
        switch (start.what) {
        case SchedulerStart::What::Item:
            words << QStringLiteral("item %1 on %2").arg(start.itemId).arg(start.stream);
            break;
        case SchedulerStart::What::Range:
            words << QStringLiteral("range %1.%2 on %3").arg(start.itemId).arg(start.range).arg(start.stream);
            break;
        case SchedulerStart::What::Commit:
            words << QStringLiteral("commit %1 on %2").arg(start.itemId).arg(start.stream);
            break;
        case SchedulerStart::What::HelpJob:
            words << QStringLiteral("help %1 on %2").arg(start.itemId).arg(start.stream);
            break;
        }
    }
    return words;
}

} // namespace

class QueueSchedulerTest : public QObject
{
    Q_OBJECT
private slots:
    void plansTheQueue_data();
    void plansTheQueue();
    void movesASplitFile_data();
    void movesASplitFile();
};

void QueueSchedulerTest::plansTheQueue_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<int>("streamCount");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<int>("opened");

    QTest::newRow("nothing to do") << QStringList{} << QStringLiteral("ii") << 2 << QStringList{} << 0;
    QTest::newRow("nothing queued, no stream yet") << QStringList{"-"} << QString() << 2 << QStringList{} << 0;
    // Item 1 is not queued and stream 1 is busy, so items 2 and 3 get streams 0 and 2. Item 4 has
    // to wait, as the three allowed streams are all there.
    QTest::newRow("queued items go in order to idle streams")
        << QStringList{"-", "q", "q", "q"} << QStringLiteral("ibi") << 3
        << QStringList{"item 2 on 0", "item 3 on 2"} << 0;
    QTest::newRow("no stream yet: one opened per queued item")
        << QStringList{"q", "q"} << QString() << 2 << QStringList{} << 2;
    // Five items want a stream, but with one of three there only 3 - 1 = 2 can be opened.
    QTest::newRow("streams are opened up to the count")
        << QStringList{"q", "q", "q", "q", "q"} << QStringLiteral("b") << 3 << QStringList{} << 2;
    // The count leaves room for three more, but one of the two items can have the stream now
    // signing in, so one is opened.
    QTest::newRow("streams signing in already count")
        << QStringList{"q", "q"} << QStringLiteral("s") << 4 << QStringList{} << 1;
    QTest::newRow("every stream there: none opened")
        << QStringList{"q", "q", "q"} << QStringLiteral("bb") << 2 << QStringList{} << 0;
    // Here 1 - 3 is negative, and the number to open must still be 0.
    QTest::newRow("the count lowered below the streams there")
        << QStringList{"q"} << QStringLiteral("bbb") << 1 << QStringList{} << 0;
    QTest::newRow("ranges go before queued items")
        << QStringList{"q", "r:QRQ"} << QStringLiteral("ii") << 2
        << QStringList{"range 2.0 on 0", "range 2.2 on 1"} << 0;
    // One range takes the idle stream and two are left. There is room for 4 - 1 = 3 streams, so
    // the two left decide the number.
    QTest::newRow("queued ranges left open streams")
        << QStringList{"r:QQQ"} << QStringLiteral("i") << 4 << QStringList{"range 1.0 on 0"} << 2;
    // The commit takes an idle stream of its own and goes before the queued item.
    QTest::newRow("a split file with every range done is committed")
        << QStringList{"r:DDD", "q"} << QStringLiteral("ii") << 2 << QStringList{"commit 1 on 0", "item 2 on 1"} << 0;
    QTest::newRow("no commit while a range still runs")
        << QStringList{"r:DRD"} << QStringLiteral("i") << 2 << QStringList{} << 0;
    // Range 1.1 and item 2 are both left without a stream, but the count of three allows only one
    // more.
    QTest::newRow("the streams ran out in the ranges: queued items wait")
        << QStringList{"r:QQ", "q"} << QStringLiteral("ib") << 3 << QStringList{"range 1.0 on 0"} << 1;
    QTest::newRow("the last idle stream went to the ranges: items wait for another")
        << QStringList{"r:QD", "q"} << QStringLiteral("i") << 2 << QStringList{"range 1.0 on 0"} << 1;
    // The limit holds back ranges 1.1 and 1.2, not the queue: item 2 still gets the next stream,
    // and stream 2 stays idle.
    QTest::newRow("a file allowing one range at once starts one")
        << QStringList{"r1:QQQ", "q"} << QStringLiteral("iii") << 3
        << QStringList{"range 1.0 on 0", "item 2 on 1"} << 0;
    // A range that is done no longer counts against the limit, so 1.1 may start, while 1.2 waits
    // although a stream is idle.
    QTest::newRow("a file allowing one range at once starts the next when one is done")
        << QStringList{"r1:DQQ"} << QStringLiteral("ii") << 2 << QStringList{"range 1.1 on 0"} << 0;
    // The limit allows no start now, yet the two queued ranges count as demand and fill the room
    // of 3 - 1 = 2 streams.
    QTest::newRow("ranges held back still have streams opened for them")
        << QStringList{"r1:RQQ"} << QStringLiteral("b") << 3 << QStringList{} << 2;
    // One range runs and three may, so two start. Range 1.1 is done and skipped, and 1.4 stays
    // queued beside an idle stream.
    QTest::newRow("a file allowed more ranges tops up its running ones")
        << QStringList{"r3:RDQQQ"} << QStringLiteral("iii") << 4 << QStringList{"range 1.2 on 0", "range 1.3 on 1"} << 0;
    // The first item with open files gets both idle streams, even though item 3 is the one that
    // wants a helper now.
    QTest::newRow("idle streams left lend themselves to the first job with help")
        << QStringList{"-", "h", "hw"} << QStringLiteral("iib") << 3 << QStringList{"help 2 on 0", "help 2 on 1"} << 0;
    QTest::newRow("queued items before helping")
        << QStringList{"hw", "q"} << QStringLiteral("ii") << 2 << QStringList{"item 2 on 0", "help 1 on 1"} << 0;
    // Wanting help is open-ended demand, so the whole room is used: 4 - 1 = 3.
    QTest::newRow("a job wanting help opens every stream")
        << QStringList{"hw"} << QStringLiteral("b") << 4 << QStringList{} << 3;
    // Such a job may be lent streams that are idle anyway, but it is no reason to open new ones.
    QTest::newRow("a job not taking help opens none")
        << QStringList{"h"} << QStringLiteral("b") << 4 << QStringList{} << 0;
    QTest::newRow("busy streams only: nothing starts")
        << QStringList{"q", "r:QQ", "hw"} << QStringLiteral("bb") << 2 << QStringList{} << 0;
}

void QueueSchedulerTest::plansTheQueue()
{
    QFETCH(QStringList, items);
    QFETCH(QString, streams);
    QFETCH(int, streamCount);
    QFETCH(QStringList, starts);
    QFETCH(int, opened);

    SchedulerInput input;
    input.items = itemsFrom(items);
    input.streams = streamsFrom(streams);
    input.streamCount = streamCount;
    const SchedulerPlan plan = planQueue(input);
    // The lists are compared in order, so the sequence of the starts is checked along with their
    // content.
    QCOMPARE(describe(plan.starts), starts);
    QCOMPARE(plan.streamsToOpen, opened);
}

void QueueSchedulerTest::movesASplitFile_data()
{
    using Phase = TransferQueueTypes::Phase;
    using Event = SplitFileEvent;
    using Action = SplitFileAction;
    QTest::addColumn<Phase>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<Phase>("to");
    QTest::addColumn<Action>("action");

    QTest::newRow("large, no record: cleared first") << Phase::Preparing << Event::PlannedInRanges << Phase::Clearing << Action::RunBegin;
    QTest::newRow("a record: ranges go on from it") << Phase::Preparing << Event::PlannedFromRecord << Phase::Ranges << Action::None;
    QTest::newRow("small: moved whole") << Phase::Preparing << Event::PlannedWhole << Phase::Whole << Action::MoveWhole;
    // Phase::Whole is not only for files moved whole: a split file also goes back to it when it
    // ends or is queued again, and the action tells these cases apart.
    QTest::newRow("not to run: ends") << Phase::Preparing << Event::PlanEnded << Phase::Whole << Action::FinishWhole;
    QTest::newRow("cleared: its ranges") << Phase::Clearing << Event::StepDone << Phase::Ranges << Action::None;
    QTest::newRow("cleared while stopping: ends") << Phase::Clearing << Event::StepDoneWhileStopping << Phase::Whole << Action::FinishStopped;
    // Nothing has been moved yet at this point, so the file simply starts over from its
    // preparation.
    QTest::newRow("lost while clearing: prepared again") << Phase::Clearing << Event::StepLost << Phase::Whole << Action::Requeue;
    QTest::newRow("every range there: committed") << Phase::Ranges << Event::AllRangesThere << Phase::Committing << Action::RunCommit;
    QTest::newRow("committed: ends") << Phase::Committing << Event::StepDone << Phase::Whole << Action::FinishWhole;
    // No action is needed for the retry: back in Ranges with every range done, the file is again
    // one for which the planner starts a commit, as in the "r:DDD" row.
    QTest::newRow("lost while committing: the commit again") << Phase::Committing << Event::StepLost << Phase::Ranges << Action::None;
    // The part may not be discarded while other ranges still run, so the phase stays until the
    // event for nothing running arrives.
    QTest::newRow("failed range, others running: they stop first") << Phase::Ranges << Event::StoppedWhileRunning << Phase::Ranges << Action::Wait;
    QTest::newRow("failed, nothing running: the part goes") << Phase::Ranges << Event::StoppedNothingRunning << Phase::Discarding << Action::RunDiscard;
    // Unlike a failure, this goes past Discarding, so a later run can go on from the record as
    // PlannedFromRecord does.
    QTest::newRow("cut off by a lost connection: part and record stay") << Phase::Ranges << Event::StoppedKeepingPart << Phase::Whole << Action::FinishStopped;
    QTest::newRow("discarded: ends") << Phase::Discarding << Event::StepDone << Phase::Whole << Action::FinishStopped;
    // A lost discard is not tried again; it ends the file just as a finished one does.
    QTest::newRow("lost while discarding: ends") << Phase::Discarding << Event::StepLost << Phase::Whole << Action::FinishStopped;
    QTest::newRow("stopped again while discarding: no second discard") << Phase::Discarding << Event::StoppedNothingRunning << Phase::Discarding << Action::Wait;
    QTest::newRow("stopped while preparing: no part to discard") << Phase::Preparing << Event::StoppedNothingRunning << Phase::Whole << Action::FinishStopped;
    // Ranges has no step of its own to lose, so this is the fallback: the phase stays as it was
    // and the action alone ends the file.
    QTest::newRow("a step lost in another phase ends the file") << Phase::Ranges << Event::StepLost << Phase::Ranges << Action::FinishStopped;
}

void QueueSchedulerTest::movesASplitFile()
{
    using Phase = TransferQueueTypes::Phase;
    QFETCH(Phase, from);
    QFETCH(SplitFileEvent, event);
    QFETCH(Phase, to);
    QFETCH(SplitFileAction, action);

    const SplitFileMove move = splitFileMove(from, event);
    QCOMPARE(move.next, to);
    QCOMPARE(move.action, action);
}

QTEST_GUILESS_MAIN(QueueSchedulerTest)
#include "tst_queuescheduler.moc"

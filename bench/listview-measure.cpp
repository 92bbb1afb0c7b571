// Measures a list view over EntryListModel with millions of rows, offscreen: rows arrive in
// batches from a thread as a listing's would, then they are ordered, filtered and cleared. For
// each step it prints the GUI thread's longest pause and the process's resident memory.
//
//   tarnwick_listview_measure --view tree|table [--entries 2000000] [--batch 2000]

#include "lists/entrylistmodel.h"
#include "measure.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QSemaphore>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QTreeView>

#include <cstdio>
#include <memory>

using namespace tarnwick;

namespace {

// Returns 0 when the file can't be opened or the field is absent. For a line such as "VmRSS:
// 2048 kB", mid() skips the name and its colon, trimming drops the padding, and the first word
// gives 2048.
qint64 procStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

double rssMiB()
{
    return double(procStatusKiB("VmRSS")) / 1024.0;
}

// The view has no parent, so the caller owns it; the model stays the caller's too. Any kind other
// than "table" gives the tree.
QAbstractItemView *makeView(const QString &kind, EntryListModel *model)
{
    if (kind == QLatin1String("table")) {
        auto *table = new QTableView;
        table->setModel(model);
        table->setShowGrid(false);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table->verticalHeader()->hide();
        // Fixed sections keep the header from measuring rows by their contents, which would cost
        // time with millions of them.
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
        table->horizontalHeader()->setHighlightSections(false);
        table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setWordWrap(false);
        return table;
    }
    auto *tree = new QTreeView;
    tree->setModel(model);
    // With uniform heights the tree measures one row and reuses the result, instead of asking the
    // model about every row.
    tree->setUniformRowHeights(true);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return tree;
}

// Makes a listing's batches on a thread of its own and hands them to the model, a few at a
// time ahead of what the GUI thread took, as the connection's reader does.
class Listing : public QThread
{
public:
    Listing(EntryListModel *model, int entries, int batchRows)
        : m_model(model), m_entries(entries), m_batchRows(batchRows), m_room(4)
    {
    }

    // Runs on the worker thread and touches the model only through queued calls. The last batch
    // may be short: 5 entries in batches of 2 give rows 0-1, 2-3 and 4. batchRows must be at least
    // 1, since the loop advances by it.
    void run() override
    {
        for (int first = 0; first < m_entries; first += m_batchRows) {
            QList<RemoteEntry> batch;
            batch.reserve(m_batchRows);
            for (int i = first; i < std::min(m_entries, first + m_batchRows); ++i)
                batch.append(entryNumber(i));
            // Blocks while four batches are queued but not yet added, so a slow GUI thread holds
            // the producer back and memory isn't filled with waiting rows.
            m_room.acquire();
            // The lambda runs in the event loop of the model's thread, and its permit is given
            // back only after addRows returns. It uses this object, which must therefore outlive
            // the queued calls. It is mutable so that the rows can be moved out of it.
            QMetaObject::invokeMethod(
                m_model,
                [this, rows = std::move(batch)]() mutable {
                    m_model->addRows(std::move(rows));
                    m_room.release();
                },
                Qt::QueuedConnection);
        }
    }

private:
    // The entries come in no order: the sort has work to do.
    RemoteEntry entryNumber(int i) const
    {
        // 7919 is prime, so each number below m_entries comes up exactly once unless m_entries is
        // a multiple of 7919. With 2000000 entries, i = 1 gives 7919 and i = 253 gives 2003507 %
        // 2000000 = 3507. The product exceeds an int, hence qint64.
        const int number = int((qint64(i) * 7919) % m_entries);
        RemoteEntry entry;
        entry.name = QStringLiteral("file-%1.txt").arg(number, 7, 10, QLatin1Char('0'));
        // Numbers 0, 97, 194 and so on get a leading dot, the Unix mark of a hidden file. This
        // must come before the path is built from the name.
        if (number % 97 == 0)
            entry.name.prepend(QLatin1Char('.'));
        entry.path = QStringLiteral("/srv/big/") + entry.name;
        entry.isDirectory = number % 50 == 0;
        entry.size = (qint64(number) * 104729) % 10000000;
        // Dates lie 31 apart: number 2 gives 1600000062. At the default count the largest product
        // is 61999969, below the modulus, so no two entries share a date.
        entry.modified = 1600000000 + (number * 31) % 100000000;
        // Unix mode bits in octal: the file type (directory or regular file) together with the
        // permissions.
        entry.permissions = entry.isDirectory ? 040755 : 0100644;
        return entry;
    }

    EntryListModel *m_model;
    int m_entries;
    int m_batchRows;
    QSemaphore m_room;
};

// One measured action: start sets it off on the GUI thread, and done is polled until it returns
// true. Both may capture main's locals by reference, so a step can't outlive them.
struct Step {
    const char *name;
    std::function<void()> start;
    std::function<bool()> done;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("view"), QStringLiteral("tree or table"), QStringLiteral("kind"),
                      QStringLiteral("tree")});
    parser.addOption({QStringLiteral("entries"), QStringLiteral("rows listed"), QStringLiteral("count"),
                      QStringLiteral("2000000")});
    parser.addOption({QStringLiteral("batch"), QStringLiteral("rows per batch"), QStringLiteral("count"),
                      QStringLiteral("2000")});
    parser.process(app);
    const QString kind = parser.value(QStringLiteral("view"));
    const int entries = parser.value(QStringLiteral("entries")).toInt();
    const int batchRows = parser.value(QStringLiteral("batch")).toInt();

    EntryListModel model;
    const QIcon folderIcon = app.style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = app.style()->standardIcon(QStyle::SP_FileIcon);
    model.setIconFunction([&](const ListedEntry &entry) { return QVariant(entry.isDirectory() ? folderIcon : fileIcon); });
    // Declared after the model, so the view is destroyed while its model still exists.
    std::unique_ptr<QAbstractItemView> view(makeView(kind, &model));
    view->resize(900, 700);
    view->show();
    // The condition is never true, so this simply runs the event loop for 300 ms; the first layout
    // and paint are then part of the starting memory figure.
    bench::runEventLoopUntil([] { return false; }, 300);
    std::printf("%s view, %d entries in batches of %d; at start %.0f MiB\n", qPrintable(kind), entries, batchRows,
                rssMiB());

    // The view is scrolled and painted now and then, as a user would see it.
    QTimer scroller;
    int scrolls = 0;
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        // An empty model would make the modulo below divide by zero.
        if (model.rowCount() == 0)
            return;
        // Jumps around the list rather than scrolling evenly: with 1000 rows the first two targets
        // are 729 and 458.
        const int row = int((qint64(++scrolls) * 104729) % model.rowCount());
        view->scrollTo(model.index(row, 0));
        // repaint() paints at once inside this callback, so the cost of painting counts towards
        // the measured pauses.
        view->viewport()->repaint();
    });
    scroller.start(100);

    Listing listing(&model, entries, batchRows);
    const auto idle = [&] { return !model.isBusy(); };
    // Gives the following reorder a selection and a current row to carry along. With 2000000 rows
    // the stride is 285714, which selects seven rows from 10 to 1714294. The loop is entered only
    // with more than 10 rows, so the stride is never 0.
    const auto selectSome = [&] {
        QItemSelectionModel *selection = view->selectionModel();
        for (int row = 10; row < model.rowCount(); row += model.rowCount() / 7)
            selection->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->setCurrentIndex(model.index(model.rowCount() / 2, 0), QItemSelectionModel::NoUpdate);
    };
    EntryOrder bySizeDescending;
    bySizeDescending.key = EntryOrder::Key::Size;
    bySizeDescending.descending = true;
    EntryOrder byNameFoldersFirst;
    byNameFoldersFirst.foldersFirst = true;

    // The order matters, as each step starts from the rows, order, filter and selection the
    // previous one left. "select all" works synchronously, so its condition is true from the
    // outset.
    const QList<Step> steps = {
        {"listing", [&] { model.startListing(QStringLiteral("/srv/big")); listing.start(); },
         [&] { return listing.isFinished() && model.totalCount() == entries; }},
        {"end of listing (sorted by name)", [&] { model.finishListing(); }, idle},
        {"order by size, descending", [&] { selectSome(); model.setOrder(bySizeDescending); }, idle},
        {"order by name, folders first", [&] { model.setOrder(byNameFoldersFirst); }, idle},
        {"filter \"12\"", [&] { model.setFilterText(QStringLiteral("12")); }, idle},
        {"filter \"file-00\"", [&] { model.setFilterText(QStringLiteral("file-00")); }, idle},
        {"no filter, hidden off", [&] { model.setFilterText(QString()); model.setShowHidden(false); }, idle},
        {"hidden on", [&] { model.setShowHidden(true); }, idle},
        {"select all", [&] { view->selectAll(); }, [] { return true; }},
        {"order by date with all selected", [&] { EntryOrder byDate; byDate.key = EntryOrder::Key::Modified;
                                                   model.setOrder(byDate); }, idle},
        {"clear", [&] { view->clearSelection(); model.clear(); }, idle},
    };

    double worstPause = 0;
    for (const Step &step : steps) {
        bench::EventLoopGapMeter gaps;
        QElapsedTimer clock;
        clock.start();
        // The meter starts before the step so that work done directly inside step.start() shows up
        // as a pause too.
        gaps.start();
        step.start();
        // A step that exceeds 15 minutes is marked "!!" in the output and the run goes on with the
        // next one.
        const bool ended = bench::runEventLoopUntil(step.done, 15 * 60 * 1000);
        // A step's last effects (layout, painting) land in the turns after it ends.
        bench::runEventLoopUntil([] { return false; }, 300);
        gaps.stop();
        worstPause = std::max(worstPause, gaps.maxGapMs());
        // The view's own count of rows must follow the model's through every layout change.
        const auto *table = qobject_cast<QTableView *>(view.get());
        // A table's vertical header keeps its own section count, which can be compared with the
        // model. For the tree the model's count stands in, so the comparison can differ only for a
        // table.
        const int viewRows = table ? table->verticalHeader()->count() : model.rowCount();
        // The printed time includes the 300 ms of settling, so a step that ends at once still
        // shows about 0.30 s.
        std::printf("  %-36s %s %8.2f s  longest pause %7.1f ms  rows %8d%s  RSS %6.0f MiB\n", step.name,
                    ended ? "  " : "!!", double(clock.elapsed()) / 1000.0, gaps.maxGapMs(), model.rowCount(),
                    viewRows == model.rowCount() ? "" : " (view differs)", rssMiB());
        std::fflush(stdout);
    }
    listing.wait();
    bench::runEventLoopUntil([] { return false; }, 1000);
    // VmHWM is the kernel's peak for the whole process, start-up included.
    std::printf("longest pause %.1f ms, peak RSS %.0f MiB\n", worstPause, double(procStatusKiB("VmHWM")) / 1024.0);
    return 0;
}

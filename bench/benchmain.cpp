// Transfer benchmark: Tarnwick's own upload and download against the OpenSSH sftp client, on the
// same test sshd, the same file, on loopback and through a relay that adds a round-trip delay.
// It asserts no speed; it fails only when a transfer fails or a file arrives changed.

#include "browseprobe.h"
#include "delaylink.h"
#include "comparebench.h"
#include "listingprobe.h"
#include "measure.h"
#include "base/memorypolicy.h"
#include "opensshsftp.h"
#include "ourclient.h"
#include "sshdfixture.h"
#include "connection/sshworker.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "windowprobe.h"
#include "windowtesting.h"
#include "xvfbdisplay.h"

#include <libssh2.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

namespace bench {
namespace {

// Sizes on the command line are binary MiB, while the table reports decimal MB of 10^6 bytes. The
// default 256 MiB is 268,435,456 bytes and shows up as 268.435 MB, so the two units must not be
// mixed when a rate is computed.
constexpr qint64 kMiB = 1 << 20;

// parseOptions assigns each of these fields, from the command line or from the default string
// given to its option. A default changed here alone therefore has no effect on a run; the option's
// string and its help text have to change with it.
struct Options {
    qint64 sizeMiB = 256;
    int rttMs = 20;
    int runs = 3;
    QString only;  // a case name prefix such as "download-loopback"; empty: every case
    bool verbose = false;
    int sftpRequestBytes = 0;  // passed to sftp as -B; 0: sftp's own request size
    int listingEntries = 2000000;  // entries of the large folder the window lists
    int listingRttFiles = 100000;  // files of the folder listed through the 20 ms link
    int compareFiles = 20000;      // files of the compared tree through the 20 ms link
    int compareFolders = 1000;     // and its folders
    bool listingChild = false;     // this run is the large listing alone, for a parent run
    int panelTransfers = 2000;     // small downloads queued at once in the window
    int folderFiles = 500;         // files of 4 KiB in the folder cases
    int streams = tarnwick::TransferQueue::kDefaultStreams;  // the queue's connections
    qint64 largeMiB = 1024;  // the large file of the cases through the 20 ms link; 0: no such cases
};

using Direction = tarnwick::TransferRequest::Direction;
// Cases loop over this array, so the upload row of a case is created, and later printed, before
// its download row.
const Direction kDirections[] = {Direction::Upload, Direction::Download};

// These words become part of the case names that --only is matched against and that the report
// prints, so changing them renames the rows.
QString directionName(Direction direction)
{
    return direction == Direction::Upload ? QStringLiteral("upload") : QStringLiteral("download");
}

// The port is where a client connects: the sshd's own for loopback, the relay's for a delayed
// link. measureLargeFile also builds one with port 0, just to form case names before its relay
// exists.
struct Link {
    QString name;  // "loopback", "rtt20"
    quint16 port = 0;
};

// One row of the table: our timings against one way of running sftp.
struct Case {
    // This is the key row() searches by; two measurements using the same name add to the same row.
    QString name;
    // A time is added only after a run succeeded and its result hashed correctly, so this list can
    // be shorter than --runs, and empty when each run failed.
    QList<double> ours;
    QList<double> sftp;
    double megabytes = 0;  // what one run moves; 0: the --size-mib file
    // CPU seconds of each run's client side: our connection threads, sftp's ssh process.
    QList<double> oursCpu;
    // This gets an entry only when sftp's helper process reported a CPU time of zero or more, so
    // it may hold fewer values than the list of sftp times.
    QList<double> sftpCpu;
};

// A file the single-file cases move: its source on the server's side (uploads read the same
// file, the machine being one), where each direction puts it, and what it must hash to.
struct BenchFile {
    QString source;
    QString remoteUpload;
    QString localDownload;
    QByteArray hash;
    qint64 bytes = 0;
};

// The cases where one channel's window bounds a stream: the --size-mib file through this round trip.
constexpr int kLongRttMs = 100;
// The large file's cases always go through a link of this round trip, whatever --rtt-ms says.
constexpr int kLargeFileRttMs = 20;
// So does the listing of many files on the test sshd.
constexpr int kListingRttMs = 20;
// One string serves as the case name for --only, the prefix of the report lines and the name of
// the folder made in the sshd's home, which the window then opens by that name.
const QString kListingRttFolder = QStringLiteral("listing-rtt20");
// The folder comparison through a link of this round trip, against rsync's dry run.
constexpr int kCompareRttMs = 20;
const QString kCompareCase = QStringLiteral("compare-rtt20");
const QString kBrowseDuringDownload = QStringLiteral("browse-during-download");
constexpr int kBrowseEntries = 10000;
// The large listing on Qt's xcb platform, in a child run of this program: it ends before this.
constexpr int kXcbListingTimeoutMs = 40 * 60 * 1000;

// "1gib" or "2mib", for the large file's case names.
QString sizeName(qint64 mib)
{
    // Whole multiples of 1024 are named in GiB: 1024 gives "1gib", 1536 gives "1536mib". Zero
    // gives "0gib", which measureLargeFile forms before it sees that the size is 0 and returns.
    return mib % 1024 == 0 ? QStringLiteral("%1gib").arg(mib / 1024) : QStringLiteral("%1mib").arg(mib);
}

// The tiny warm-up file has this size too, and panelDownloadsIntact checks each small download
// against it.
constexpr qint64 kFolderFileBytes = 4096;
// The folder cases' tree: the files are spread over these folders, nested three deep.
const char *const kFolderParts[] = {"", "/a", "/a/b", "/a/b/c", "/d"};

// Progress, table and figures share this one buffered stream. Lines ended with "\n" may wait in
// its buffer, so the places that end a report flush it; failures go to stderr instead and can
// appear ahead of buffered text.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The program's debug lines would bury the table, so their categories are switched off. Qt
// itself prints two warnings on every offscreen window run (the offscreen platform has no
// window manager; Qt's style sheets know no CSS transitions), in no category of their own.
void quietDebugOutput()
{
    // This silences only the debug level of the program's own categories; their warnings still
    // come through.
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.*.debug=false"));
    // The handler replaces Qt's own for the whole process and drops a message by its first words
    // alone, whatever its level or category. The rest goes to stderr without a prefix, which keeps
    // stdout free for the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (message.startsWith(QLatin1String("This plugin does not support"))
            || message.startsWith(QLatin1String("Unknown property")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// One object carries a whole benchmark. run() calls prepare() and then the measure functions one
// after another; each sets up its link, runs both clients, checks what arrived and stores its
// figures in m_cases or in members of its own. printReport() reads only what was stored, so a case
// that didn't run has no figures to show. Problems go through fail(), which collects them, and a
// failed case normally doesn't stop the cases after it.
class Benchmark
{
public:
    Benchmark(const Options &options, const TestEnvironment &environment)
        : m_options(options), m_env(environment)
    {
    }
    int run();

private:
    bool prepare();
    bool learnNegotiatedAlgorithms();
    QStringList pinnedCrypto() const;
    bool prepareWindowFiles();
    bool wanted(const QString &name) const;
    void measureLink(const Link &link, const BenchFile &file, const QString &suffix, bool withDefaults);
    bool prepareLargeFile();
    void measureLargeFile();
    QString manyStreamsName(Direction direction, const Link &link) const;
    void measureManyStreams(const Link &link);
    bool prepareFolders();
    void measureFolders(const Link &link);
    void measureOursFolder(Direction direction, const Link &link, Case &row);
    void measureSftpFolder(Direction direction, const Link &link, Case &row);
    void clearFolderDestinations();
    bool folderArrivedIntact(const QString &parent, const QString &what);
    std::unique_ptr<OurClient> connectedClient(const Link &link, const Case &row, int streams);
    void measureLongRtt();
    void measureOurs(Direction direction, const Link &link, const BenchFile &file, Case &row, int streams,
                     double &peakRssMiB);
    void measureSftp(Direction direction, const Link &link, const BenchFile &file, const QStringList &crypto,
                     Case &row);
    bool arrivedIntact(const QString &path, const QByteArray &hash, const QString &what);
    void measureWindow();
    bool transferCasesWanted() const;
    bool runsListing(const QString &platformCase) const;
    void measureListing();
    void measureXcbListing();
    bool runListingOn(const QString &platform, const QString &display, QList<QPair<QString, QString>> *figures,
                      QString *error);
    bool prepareListingRttFolder();
    void measureListingRtt20();
    void measureOursListing(quint16 port, QList<double> &seconds);
    void measureSftpListing(quint16 port, QList<double> &seconds);
    void printListingReport();
    void measureCompareRtt20();
    void printCompareReport();
    void measureBrowseDuringDownload();
    void printBrowseReport();
    void printCpuPerMiB(const Case &row, double megabytes);
    void checkWindowRun(const WindowRun &run, const QString &result);
    void measurePanel();
    bool panelDownloadsIntact(const QStringList &paths);
    void clearDestinations(const BenchFile &file);
    Case &row(const QString &name);
    void printReport();
    void fail(const QString &message);

    qint64 sizeBytes() const { return m_options.sizeMiB * kMiB; }
    // The list is empty for 0, so sftp gets no -B at all and keeps its own request size.
    // measureLink is what adds it to sftp's arguments, so it reaches the single-file cases.
    QStringList sftpRequestSize() const
    {
        if (m_options.sftpRequestBytes == 0)
            return {};
        return {QStringLiteral("-B"), QString::number(m_options.sftpRequestBytes)};
    }
    QString source() const { return m_file.source; }
    // A 4 KiB file each stream of our client downloads once before the timed transfer.
    QString tinySource() const { return m_sshd.home() + QStringLiteral("/bench-tiny.bin"); }
    // The name keeps the files of different cases apart: "bench" gives bench-source.bin,
    // bench-upload.bin and bench-download.bin. The hash starts empty and has to be filled in once
    // the source is written, before a transfer is checked against it.
    BenchFile benchFile(const QString &name, qint64 bytes) const
    {
        return {m_sshd.home() + QStringLiteral("/%1-source.bin").arg(name),
                m_sshd.home() + QStringLiteral("/%1-upload.bin").arg(name),
                m_work.path() + QStringLiteral("/%1-download.bin").arg(name), {}, bytes};
    }
    // The folder cases: a source on each side, and a parent folder on each side it is copied into.
    QString localFolderSource() const { return m_work.path() + QStringLiteral("/bench-folder"); }
    // The last path part must stay the same as in localFolderSource(): a copy lands in its parent
    // under the source's name, and folderArrivedIntact looks for "bench-folder" there in both
    // directions.
    QString remoteFolderSource() const { return m_sshd.home() + QStringLiteral("/bench-folder"); }
    QString remoteFolderParent() const { return m_sshd.home() + QStringLiteral("/folder-uploads"); }
    QString localFolderParent() const { return m_work.path() + QStringLiteral("/folder-downloads"); }

    Options m_options;
    // Held by reference, so the environment must outlive the benchmark; main creates it first and
    // it is destroyed last.
    const TestEnvironment &m_env;
    SshdFixture m_sshd;
    // The client side's scratch folder: downloads, known_hosts files, sftp's working files and the
    // local trees live here and disappear with the object.
    QTemporaryDir m_work;
    BenchFile m_file;
    // Its byte count stays 0 until prepareLargeFile runs, and printReport uses that to decide
    // whether to describe the large-file rows.
    BenchFile m_largeFile;
    // The digest of the generated local tree, which both directions and both clients are compared
    // with.
    QByteArray m_folderDigest;
    std::deque<Case> m_cases;  // rows keep their address while more are added
    // The highest peak over our runs with the normal stream count, uncounted warm-ups and folder
    // runs included.
    double m_peakRssMiB = 0;
    double m_peakRssManyStreamsMiB = -1;  // -1: no run with the most streams
    // It starts true and is only ever combined by AND, so a single run whose peak was not from the
    // high-water mark changes the report's wording for the whole benchmark.
    bool m_peakFromHighWaterMark = true;
    double m_progressBarGapMs = 0;
    // It stays -1 until a window transfer arrives intact, and the report leaves its line out while
    // it is negative.
    double m_windowGapMs = -1;
    PanelRun m_panel;
    ListingRun m_listing;
    // Set once the listing was attempted, even if it failed, so the report still explains the
    // listing rows.
    bool m_listingMeasured = false;
    QList<QPair<QString, QString>> m_xcbListing;  // the child run's figures
    QString m_xcbListingMissing;  // why there are none, when the benchmark could not run it
    QList<double> m_listingRttOurs;
    QList<double> m_listingRttSftp;
    QList<double> m_compareOurs;
    QList<double> m_compareRsync;
    QString m_compareNotes;  // what each side found and moved, for the report
    double m_compareGapMs = 0;  // the GUI thread's longest pause while ours compared
    BrowseRun m_browse;
    QString m_loadAtStart;
    // An empty cipher means that no sign-in has been made to learn it yet. pinnedCrypto() depends
    // on these values, so learnNegotiatedAlgorithms() must come before the sftp and rsync runs
    // that use it.
    tarnwick::SignedInServer m_negotiated;
    // Being empty or not decides both the last line of the report and the exit status.
    QStringList m_failures;
};

// The exit status is 0 only when no failure was noted. If prepare() fails the function returns 1
// without a report; after that point the report is printed even when cases failed.
int Benchmark::run()
{
    // Taken before the random files are generated and hashed, so the benchmark's own work does not
    // raise the starting figure.
    m_loadAtStart = loadAverage();
    if (!prepare())
        return 1;
    // The rows with sftp's own algorithms double the sftp runs, so they run only in a full
    // benchmark or when --only names one of them. "--only upload-loopback" leaves them out, while
    // "--only upload-loopback-sftp-defaults" brings them in along with the case they belong to.
    const bool withDefaults = m_options.only.isEmpty() || m_options.only.endsWith(QStringLiteral("defaults"));
    measureLink({QStringLiteral("loopback"), m_sshd.port()}, m_file, QString(), withDefaults);
    {
        DelayLink delay;
        QString error;
        // start() is given half the round trip for each way, in microseconds: 20 ms becomes 20 *
        // 1000 / 2 = 10000. Multiplying first keeps the half of an odd value, so 1 ms gives 500
        // and not 0.
        if (delay.start(m_sshd.port(), m_options.rttMs * 1000 / 2, &error)) {
            measureLink({QStringLiteral("rtt%1").arg(m_options.rttMs), delay.port()}, m_file, QString(), withDefaults);
            // The folder cases run on this link alone; there is no loopback row for them.
            measureFolders({QStringLiteral("rtt%1").arg(m_options.rttMs), delay.port()});
        } else
            fail(error);
    }
    measureLongRtt();
    measureLargeFile();
    // The window transfers have no case name, so naming any case with --only leaves them out.
    if (m_options.only.isEmpty())
        measureWindow();
    if (m_options.only.isEmpty() || m_options.only == QLatin1String("panel"))
        measurePanel();
    // No condition is needed here, because measureListing() asks runsListing() for each platform.
    measureListing();
    if (m_options.only.isEmpty() || m_options.only == kListingRttFolder)
        measureListingRtt20();
    if (m_options.only.isEmpty() || m_options.only == kCompareCase)
        measureCompareRtt20();
    if (m_options.only.isEmpty() || m_options.only == kBrowseDuringDownload)
        measureBrowseDuringDownload();
    printReport();
    return m_failures.isEmpty() ? 0 : 1;
}

// The "listing-…" cases and the comparison need no file of the transfer cases.
bool Benchmark::transferCasesWanted() const
{
    // The prefix covers "listing", "listing-offscreen", "listing-xcb" and "listing-rtt20". "panel"
    // is not among the exceptions, since it downloads the tiny file and needs the host trusted,
    // both of which prepare() sets up after this check.
    return !m_options.only.startsWith(QLatin1String("listing")) && m_options.only != kCompareCase
           && m_options.only != kBrowseDuringDownload;
}

// A folder of 10,000 entries listed on an idle session and while the large file (--large-mib)
// downloads over the same session; the slowdown is the median listing time during the download
// divided by the idle one.
void Benchmark::measureBrowseDuringDownload()
{
    // A --large-mib of 0 leaves out the large-file cases but not this one, which needs a download
    // to run against and then uses 1024 MiB.
    const qint64 downloadMiB = m_options.largeMiB > 0 ? m_options.largeMiB : 1024;
    out() << kBrowseDuringDownload << ": a folder of " << kBrowseEntries << " entries while " << downloadMiB
          << " MiB download over the same session (one-time-code server)" << Qt::endl;
    // The qualified name is needed: unqualified, it would find this member function, which hides
    // the free function of the same name.
    m_browse = bench::measureBrowseDuringDownload(m_env, kBrowseEntries, downloadMiB, m_options.runs);
    if (!m_browse.ok)
        fail(QStringLiteral("%1: %2").arg(kBrowseDuringDownload, m_browse.error));
}

void Benchmark::printBrowseReport()
{
    if (!m_browse.ok)
        return;
    const Spread idle = spreadOf(m_browse.idleSeconds);
    const Spread during = spreadOf(m_browse.duringSeconds);
    out() << kBrowseDuringDownload << "-idle-seconds = " << QString::number(idle.median, 'f', 3) << "\n";
    out() << kBrowseDuringDownload << "-during-seconds = " << QString::number(during.median, 'f', 3) << " (each:";
    // Each time is printed beside the median, because a listing may have run when the download was
    // already over, and the median alone wouldn't show the difference.
    for (const double seconds : std::as_const(m_browse.duringSeconds))
        out() << " " << QString::number(seconds, 'f', 3);
    out() << ")\n";
    // When the download ended early, the later listings had the session to themselves, so the note
    // warns that the slowdown may look too small.
    out() << kBrowseDuringDownload << "-download-seconds = " << QString::number(m_browse.downloadSeconds, 'f', 1)
          << (m_browse.downloadStillRan ? "" : " (it ended before the last listing)") << "\n";
    out() << kBrowseDuringDownload << "-max-event-loop-gap-ms = " << QString::number(m_browse.maxEventLoopGapMs, 'f', 1)
          << "\n";
    // Here a higher figure is worse: 0.20 s idle and 0.50 s during the download give 2.50. The
    // "ratio" lines of the report run the other way.
    out() << "slowdown " << kBrowseDuringDownload << " = " << QString::number(during.median / idle.median, 'f', 2)
          << "\n";
}

// "listing" runs the large listing on both platforms, "listing-offscreen" or "listing-xcb" on one.
bool Benchmark::runsListing(const QString &platformCase) const
{
    // The names are compared whole, not as prefixes, so "listing-rtt20" selects neither platform
    // here and is left to its own case.
    const QString &only = m_options.only;
    return only.isEmpty() || only == QLatin1String("listing") || only == platformCase;
}

void Benchmark::measureListing()
{
    if (runsListing(QStringLiteral("listing-offscreen"))) {
        // The real platform name is printed because main chooses offscreen only when
        // QT_QPA_PLATFORM is empty; a platform set by the caller is used instead.
        out() << "listing " << m_options.listingEntries << " entries in the window (" << QGuiApplication::platformName()
              << ")" << Qt::endl;
        m_listing = measureLargeListing(m_env, m_options.listingEntries);
        m_listingMeasured = true;
        if (!m_listing.ok)
            fail(QStringLiteral("listing: ") + m_listing.error);
    }
    if (runsListing(QStringLiteral("listing-xcb")))
        measureXcbListing();
}

// The platform is chosen when QApplication starts, so the window a user sees (xcb, here on an
// Xvfb of our own) gets a run of this program of its own.
void Benchmark::measureXcbListing()
{
    // A missing Xvfb is not a failure. The reason is kept for an "n/a" line in the report and the
    // exit status stays as it was, whereas an installed Xvfb that does not start counts as a
    // failure below.
    if (XvfbDisplay::program().isEmpty()) {
        m_xcbListingMissing = QStringLiteral("Xvfb is not installed; scripts/install-deps.sh installs it");
        out() << "listing in the window under Xvfb (xcb): not measured, " << m_xcbListingMissing << Qt::endl;
        return;
    }
    // The display is a local object so that it lives until the child run below has ended.
    XvfbDisplay display;
    QString error;
    if (!display.start(&error)) {
        fail(QStringLiteral("listing-xcb: ") + error);
        return;
    }
    out() << "listing " << m_options.listingEntries << " entries in the window (xcb, Xvfb on " << display.display()
          << ", a run of its own)" << Qt::endl;
    if (!runListingOn(QStringLiteral("xcb"), display.display(), &m_xcbListing, &error))
        fail(QStringLiteral("listing-xcb: ") + error);
}

// This program again with --listing-child on another platform; its "listing-… = …" lines are
// the figures.
bool Benchmark::runListingOn(const QString &platform, const QString &display, QList<QPair<QString, QString>> *figures,
                             QString *error)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Setting this before the child starts makes its main keep xcb, since main falls back to
    // offscreen only when the variable is empty.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("XAUTHORITY"));  // our Xvfb asks for no cookie
    // Without this variable the child has no Wayland session to turn to and stays on the X display
    // it was given.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // The child's errors go straight to our stderr, while its stdout is kept apart to be parsed
    // below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // This runs in the child between fork and exec, and the setting survives the exec. If the
    // benchmark dies, the kernel kills the child too, so a listing that may take many minutes is
    // not left running.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Only the options that matter to a lone listing are passed on; --listing-child makes the new
    // run skip the Benchmark class, so it can't start a child of its own.
    QStringList arguments{QStringLiteral("--listing-child"), QStringLiteral("--listing-entries"),
                          QString::number(m_options.listingEntries)};
    if (m_options.verbose)
        arguments.append(QStringLiteral("--verbose"));
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(kXcbListingTimeoutMs)) {
        child.kill();
        // After kill() this wait collects the ended process, so the QProcess is not destroyed
        // while it still runs.
        child.waitForFinished();
        *error = QStringLiteral("the run on %1 did not end in time").arg(platform);
        return false;
    }
    const QString separator = QStringLiteral(" = ");
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // mid(8) cuts off "listing-", and only the first " = " separates name and value. A line
        // "listing-x = 5" gives the pair x and 5, which the report prints again as "listing-xcb-x
        // = 5". Lines without the separator are ignored.
        if (line.startsWith(QLatin1String("listing-")) && line.contains(separator))
            figures->append({line.section(separator, 0, 0).mid(8), line.section(separator, 1)});
    }
    // The figures were taken over before this check, so what a failed child managed to print still
    // appears in the report beside the failure.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        *error = QStringLiteral("the run on %1 failed (exit code %2)").arg(platform).arg(child.exitCode());
        return false;
    }
    return true;
}

// The folder of many empty files, written straight into the sshd's file system.
bool Benchmark::prepareListingRttFolder()
{
    const QString folder = m_sshd.home() + QLatin1Char('/') + kListingRttFolder;
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("cannot make ") + folder);
        return false;
    }
    // The counter is padded to at least six digits, or to as many as the count needs: 100000 files
    // give entry-000001.txt to entry-100000.txt, and 2000000 would use seven digits. All names are
    // then equally long and sort in number order.
    const int width = std::max(6, int(QString::number(m_options.listingRttFiles).size()));
    for (int i = 1; i <= m_options.listingRttFiles; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/entry-%1.txt").arg(i, width, 10, QLatin1Char('0')));
        // The files stay empty because only their directory entries matter to a listing. Plain
        // system calls keep the cost of each of the many files down to one open and one close.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail(QStringLiteral("cannot write ") + QFile::decodeName(path));
            return false;
        }
        ::close(fd);
    }
    // Ownership is handed over once for the finished folder, not file by file.
    m_sshd.giveToUser(folder);
    return true;
}

// The folder of many files through the 20 ms link: ours by a click in the real window, sftp by
// `ls -1`; neither side's time holds its connection set-up or sign-in.
void Benchmark::measureListingRtt20()
{
    out() << kListingRttFolder << ": a folder of " << m_options.listingRttFiles << " files through a " << kListingRttMs
          << " ms link" << Qt::endl;
    if (!prepareListingRttFolder())
        return;
    DelayLink delay;
    QString error;
    if (!delay.start(m_sshd.port(), kListingRttMs * 1000 / 2, &error)) {
        fail(error);
        return;
    }
    for (int run = 1; run <= m_options.runs; ++run) {
        out() << kListingRttFolder << " run " << run << "/" << m_options.runs << Qt::endl;
        // Odd runs start with ours and even runs with sftp. Three runs go ours, sftp, then sftp,
        // ours, then ours, sftp, so neither client is the one that goes second each time.
        const bool oursFirst = run % 2 == 1;
        if (oursFirst)
            measureOursListing(delay.port(), m_listingRttOurs);
        measureSftpListing(delay.port(), m_listingRttSftp);
        if (!oursFirst)
            measureOursListing(delay.port(), m_listingRttOurs);
    }
    QDir(m_sshd.home() + QLatin1Char('/') + kListingRttFolder).removeRecursively();
}

// The same tree on both sides but for one file changed here, compared through the 20 ms link:
// ours from the comparison's start to its result, rsync's dry run over an ssh connection signed
// in before; neither time holds a sign-in. The first run of ours also runs the upload plan,
// which must move the changed file alone.
void Benchmark::measureCompareRtt20()
{
    out() << kCompareCase << ": " << m_options.compareFiles << " files in " << m_options.compareFolders
          << " folders through a " << kCompareRttMs << " ms link" << Qt::endl;
    CompareTree tree;
    tree.local = m_work.path() + QStringLiteral("/compare-local");
    tree.remote = m_sshd.home() + QStringLiteral("/compare-remote");
    QString error;
    // This writes both trees and fills in tree.changed, the one path that differs, which the rsync
    // check and the notes below rely on.
    if (!writeCompareTree(&tree, m_options.compareFolders, m_options.compareFiles, &error)) {
        fail(error);
        return;
    }
    m_sshd.giveToUser(tree.remote);
    // A full benchmark has learned the algorithms in prepare(). With --only set to this case
    // prepare() returned earlier, so they are learned here, because rsync's ssh connection is
    // given the same cipher and MAC.
    if (m_negotiated.cipher.isEmpty() && !learnNegotiatedAlgorithms())
        return;
    DelayLink delay;
    if (!delay.start(m_sshd.port(), kCompareRttMs * 1000 / 2, &error)) {
        fail(error);
        return;
    }
    const QString knownHosts = m_work.path() + QStringLiteral("/compare-known_hosts");
    QFile hosts(knownHosts);
    // A host on a port other than 22 is written as [host]:port in known_hosts. The relay has a
    // port of its own, so an entry for the sshd's port would not match the connection made through
    // it.
    if (!hosts.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || hosts.write(QStringLiteral("[%1]:%2 ").arg(m_sshd.host()).arg(delay.port()).toUtf8() + m_sshd.hostPublicKeyLine() + "\n") < 0) {
        fail(QStringLiteral("cannot write ") + knownHosts);
        return;
    }
    // Closing writes out QFile's buffer; the comparison below reads the file by its path and must
    // find the whole line.
    hosts.close();
    // A machine without rsync still gets our own times. The gap is recorded as a note and not as a
    // failure.
    const bool rsync = rsyncAvailable();
    if (!rsync)
        m_compareNotes += QStringLiteral("rsync: not measured, no rsync on this machine\n");
    for (int run = 1; run <= m_options.runs; ++run) {
        out() << kCompareCase << " run " << run << "/" << m_options.runs << Qt::endl;
        const OursCompareRun ours = measureOursCompare(m_sshd, delay.port(), knownHosts, tree, false);
        // A quick but wrong comparison must not count, so a run is accepted only if it found
        // exactly the one changed file and planned exactly one copy. Anything else ends the case,
        // and the times gathered so far stay in the report.
        if (!ours.ok || ours.differences != 1 || ours.plannedCopies != 1) {
            fail(QStringLiteral("Tarnwick, %1: %2 (%3 differences, %4 copies planned)")
                     .arg(kCompareCase, ours.error).arg(ours.differences).arg(ours.plannedCopies));
            return;
        }
        m_compareOurs.append(ours.seconds);
        m_compareGapMs = std::max(m_compareGapMs, ours.maxEventLoopGapMs);
        if (m_options.verbose)
            out() << "  Tarnwick: " << ours.seconds << " s" << Qt::endl;
        if (!rsync)
            continue;
        const RsyncCompareRun peer = measureRsyncCompare(m_sshd, delay.port(), m_work.path() + QStringLiteral("/rsync"),
                                                         pinnedCrypto(), tree);
        // rsync must name the changed file and nothing else. A longer or shorter list means that
        // the two sides did not compare the same thing, and the time would be meaningless.
        if (!peer.ok || peer.files != QStringList{tree.changed}) {
            fail(QStringLiteral("rsync, %1: %2 (would send %3)").arg(kCompareCase, peer.error, peer.files.join(QStringLiteral(", "))));
            return;
        }
        m_compareRsync.append(peer.seconds);
        if (m_options.verbose)
            out() << "  rsync: " << peer.seconds << " s" << Qt::endl;
    }
    // This extra run, after the timed ones, passes true to carry out the plan as well. Its time is
    // not added to m_compareOurs; what counts is that exactly one step was done. It has to come
    // last, because it removes the difference that the timed runs look for.
    const OursCompareRun synchronized = measureOursCompare(m_sshd, delay.port(), knownHosts, tree, true);
    if (!synchronized.ok || synchronized.moved != 1) {
        fail(QStringLiteral("Tarnwick, %1 upload plan: %2 (%3 steps done)").arg(kCompareCase, synchronized.error).arg(synchronized.moved));
        return;
    }
    // Notes carry their own line ends, as printCompareReport writes the string out as it is.
    m_compareNotes += QStringLiteral("%1-synchronize-moved-files = %2 (%3)\n").arg(kCompareCase).arg(synchronized.moved).arg(tree.changed);
    QDir(tree.local).removeRecursively();
    QDir(tree.remote).removeRecursively();
}

// Each line needs the figures it is made of, so a case that did not run prints nothing but its
// notes, which are then empty too. The ratio is rsync's median over ours: 3.0 s against 1.5 s
// gives 2.00, and a value above 1 means that ours was quicker.
void Benchmark::printCompareReport()
{
    const Spread ours = spreadOf(m_compareOurs);
    const Spread rsync = spreadOf(m_compareRsync);
    if (!ours.isEmpty())
        out() << kCompareCase << "-ours-s = median " << QString::number(ours.median, 'f', 3) << " min "
              << QString::number(ours.min, 'f', 3) << " max " << QString::number(ours.max, 'f', 3) << "\n";
    if (!rsync.isEmpty())
        out() << kCompareCase << "-rsync-s = median " << QString::number(rsync.median, 'f', 3) << " min "
              << QString::number(rsync.min, 'f', 3) << " max " << QString::number(rsync.max, 'f', 3) << "\n";
    if (!ours.isEmpty())
        out() << kCompareCase << "-max-event-loop-gap-ms = " << QString::number(m_compareGapMs, 'f', 1) << "\n";
    if (!ours.isEmpty() && !rsync.isEmpty())
        out() << "ratio " << kCompareCase << " = " << QString::number(rsync.median / ours.median, 'f', 2) << "\n";
    out() << m_compareNotes;
}

// Each run gets a new window and a new connection, so no run starts from a folder that an earlier
// one has already listed. A failed run adds no time, but the remaining runs still go ahead.
void Benchmark::measureOursListing(quint16 port, QList<double> &seconds)
{
    WindowProbe window;
    QString error;
    if (!window.connectThrough(m_sshd, port, &error)) {
        fail(QStringLiteral("Tarnwick, %1: %2").arg(kListingRttFolder, error));
        return;
    }
    // The expected number of entries is passed along, and the number of rows comes back for the
    // verbose line.
    const FolderListingRun run = window.openRemoteFolder(kListingRttFolder, m_options.listingRttFiles);
    if (!run.ok) {
        fail(QStringLiteral("Tarnwick, %1: %2").arg(kListingRttFolder, run.error));
        return;
    }
    if (m_options.verbose)
        out() << "  Tarnwick: " << run.seconds << " s, " << run.rows << " rows" << Qt::endl;
    seconds.append(run.seconds);
}

void Benchmark::measureSftpListing(quint16 port, QList<double> &seconds)
{
    OpenSshSftp sftp(m_work.path() + QStringLiteral("/sftp"), m_sshd.password());
    QString error;
    double taken = 0;
    qsizetype lines = 0;
    // The listing is tried only if the start succeeded, so error holds the message of whichever
    // step failed.
    const bool ok = sftp.start(port, m_sshd.user(), pinnedCrypto(), &error)
                    && sftp.list(m_sshd.home() + QLatin1Char('/') + kListingRttFolder, &taken, &lines, &error);
    // quit() comes before the result is looked at, so the sftp process is ended on the failing
    // path as well.
    sftp.quit();
    if (!ok) {
        fail(QStringLiteral("sftp, %1: %2").arg(kListingRttFolder, error));
        return;
    }
    if (m_options.verbose)
        out() << "  sftp ls -1: " << taken << " s, " << lines << " lines" << Qt::endl;
    // An ls cut short would look fast, so fewer lines than files is a failure. More lines are
    // accepted, since the answer may hold some that are not entries.
    if (lines < m_options.listingRttFiles) {
        fail(QStringLiteral("sftp, %1: %2 lines for %3 files").arg(kListingRttFolder).arg(lines).arg(m_options.listingRttFiles));
        return;
    }
    seconds.append(taken);
}

// The steps build on each other: the sshd must run before the sign-in, the source must exist
// before it is hashed or linked into HOME, and ownership is handed over after the files are
// written. Any failure is noted and ends the whole benchmark.
bool Benchmark::prepare()
{
    if (!m_work.isValid() || !m_sshd.start()) {
        fail(QStringLiteral("cannot start the test sshd: ") + m_sshd.errorString());
        return false;
    }
    // The listing, comparison and browsing cases make their own data, so this saves them from
    // generating and hashing the random files.
    if (!transferCasesWanted())
        return true;
    if (!learnNegotiatedAlgorithms())
        return false;
    out() << "Generating a " << m_options.sizeMiB << " MiB random file…" << Qt::endl;
    m_file = benchFile(QStringLiteral("bench"), sizeBytes());
    if (!testfiles::writeRandomFile(source(), sizeBytes())) {
        fail(QStringLiteral("cannot write ") + source());
        return false;
    }
    if (!testfiles::writeRandomFile(tinySource(), kFolderFileBytes)) {
        fail(QStringLiteral("cannot write ") + tinySource());
        return false;
    }
    // The files were written by this process, so the whole home is handed to the account that the
    // clients sign in with. The folder tree is made after this and gets its own call in
    // prepareFolders.
    m_sshd.giveToUser(m_sshd.home());
    // The hash is read back from the disk after writing; later checks compare each arrived file
    // with it.
    m_file.hash = testfiles::sha256OfFile(source());
    return prepareFolders() && prepareWindowFiles();
}

// What our sign-in agrees on with the test sshd: sftp's pinned rows get the same cipher and MAC.
bool Benchmark::learnNegotiatedAlgorithms()
{
    OurClientSetup setup;
    setup.knownHostsPath = m_work.path() + QStringLiteral("/ours-known_hosts");
    // One connection is enough, because only the result of the sign-in is wanted and nothing is
    // transferred.
    setup.streams = 1;
    OurClient probe(setup);
    QString error;
    if (!probe.signInOnly(m_sshd.port(), m_sshd.user(), m_sshd.password(), &error)) {
        fail(QStringLiteral("cannot sign in to the test sshd: ") + error);
        return false;
    }
    m_negotiated = probe.signedIn();
    return true;
}

// This is only meaningful after learnNegotiatedAlgorithms(). Giving sftp the same cipher and MAC
// makes the pinned rows compare the clients and not the cost of different algorithms.
QStringList Benchmark::pinnedCrypto() const
{
    return OpenSshSftp::cryptoOptions(m_negotiated.cipher, m_negotiated.mac);
}

// The window's local tree starts in HOME, and it trusts only hosts in its known_hosts.
bool Benchmark::prepareWindowFiles()
{
    const QString localCopy = m_env.home() + QStringLiteral("/bench-window-upload.bin");
    // A hard link takes no time and no extra disk space. It fails when HOME and the sshd's home
    // are on different file systems, and then the file is copied. Either way the content is that
    // of the source, so m_file.hash is also right for the window's upload.
    if (::link(QFile::encodeName(source()).constData(), QFile::encodeName(localCopy).constData()) != 0
        && !QFile::copy(source(), localCopy)) {
        fail(QStringLiteral("cannot place the upload file in HOME"));
        return false;
    }
    if (!windowtesting::trustHost(m_env, m_sshd)) {
        fail(QStringLiteral("cannot write ") + m_env.knownHostsPath());
        return false;
    }
    return true;
}

// Finds the row by name or appends an empty one, so rows are reported in the order of their first
// use. The returned reference stays good while more rows are added, because push_back on a deque
// doesn't move its elements; measureLink holds one row while it creates another.
Case &Benchmark::row(const QString &name)
{
    for (Case &existing : m_cases) {
        if (existing.name == name)
            return existing;
    }
    m_cases.push_back({name, {}, {}, 0, {}, {}});
    return m_cases.back();
}

// --only takes a case name or its start; a "-sftp-defaults" row comes with its own case.
bool Benchmark::wanted(const QString &name) const
{
    const QString &only = m_options.only;
    // A start matches broadly: "upload-rtt20" also picks "upload-rtt20-1gib" and its many-streams
    // case. The last test goes the other way: "upload-loopback-sftp-defaults" is longer than
    // "upload-loopback", yet must select it, since the defaults row is filled in while that case
    // runs.
    return only.isEmpty() || name.startsWith(only) || only == name + QStringLiteral("-sftp-defaults");
}

// Runs interleave the clients and swap who goes first, so a slow spell of the machine hits both alike.
void Benchmark::measureLink(const Link &link, const BenchFile &file, const QString &suffix, bool withDefaults)
{
    for (const Direction direction : kDirections) {
        const QString name = directionName(direction) + '-' + link.name + suffix;
        if (!wanted(name))
            continue;
        Case &same = row(name);
        // The rate is computed from this value, so it must be the size of the file moved here and
        // not that of --size-mib, which differs for the large file.
        same.megabytes = double(file.bytes) / 1e6;
        // The first transfer after a pause pays for memory the machine has to hand out afresh
        // (page cache on both ends); an uncounted one takes that cost instead of run 1.
        out() << name << " warm-up (not counted)" << Qt::endl;
        // This row is thrown away and keeps its times out of the table. It carries the case's name
        // so that a failure message names the case; a failed warm-up still counts as a failure,
        // and its memory peak still goes into m_peakRssMiB.
        Case warmUp{name, {}, {}, 0, {}, {}};
        measureOurs(direction, link, file, warmUp, m_options.streams, m_peakRssMiB);
        for (int run = 1; run <= m_options.runs; ++run) {
            out() << name << " run " << run << "/" << m_options.runs << Qt::endl;
            const bool oursFirst = run % 2 == 1;
            if (oursFirst)
                measureOurs(direction, link, file, same, m_options.streams, m_peakRssMiB);
            // sftp sits between the two possible places for our run, which is how the order swaps
            // without a second copy of this code.
            measureSftp(direction, link, file, pinnedCrypto() + sftpRequestSize(), same);
            if (withDefaults) {
                Case &defaultsRow = row(name + QStringLiteral("-sftp-defaults"));
                defaultsRow.megabytes = same.megabytes;
                measureSftp(direction, link, file, sftpRequestSize(), defaultsRow);
            }
            if (!oursFirst)
                measureOurs(direction, link, file, same, m_options.streams, m_peakRssMiB);
        }
        // Our client isn't run again for the defaults row; it borrows the figures of the pinned
        // row. The copy is made after the loop, when all of our runs are in.
        if (withDefaults) {
            row(name + QStringLiteral("-sftp-defaults")).ours = same.ours;
            row(name + QStringLiteral("-sftp-defaults")).oursCpu = same.oursCpu;
        }
    }
}

// Upload and download through a relay of kLongRttMs, against sftp with the same cipher and MAC.
void Benchmark::measureLongRtt()
{
    const QString name = QStringLiteral("rtt%1").arg(kLongRttMs);
    // Checked before the relay is started, so an --only that names other cases doesn't set up a
    // link for nothing.
    const bool any = std::any_of(std::begin(kDirections), std::end(kDirections),
                                 [&](Direction direction) { return wanted(directionName(direction) + '-' + name); });
    if (!any)
        return;
    DelayLink delay;
    QString error;
    if (!delay.start(m_sshd.port(), kLongRttMs * 1000 / 2, &error)) {
        fail(error);
        return;
    }
    measureLink({name, delay.port()}, m_file, QString(), false);
}

// Written only when one of its cases runs: it takes a while and as much disk as it is large.
bool Benchmark::prepareLargeFile()
{
    out() << "Generating a " << m_options.largeMiB << " MiB random file…" << Qt::endl;
    m_largeFile = benchFile(QStringLiteral("large"), m_options.largeMiB * kMiB);
    if (!testfiles::writeRandomFile(m_largeFile.source, m_largeFile.bytes)) {
        fail(QStringLiteral("cannot write ") + m_largeFile.source);
        return false;
    }
    m_sshd.giveToUser(m_largeFile.source);
    m_largeFile.hash = testfiles::sha256OfFile(m_largeFile.source);
    return true;
}

// The large file through a 20 ms link with the default settings against sftp, then once more
// each way with the most streams the queue allows, for the memory that takes.
void Benchmark::measureLargeFile()
{
    // The suffix keeps these rows apart from those of the --size-mib file, which by default go
    // through a link of the same round trip: "upload-rtt20" against "upload-rtt20-1gib".
    const QString suffix = QLatin1Char('-') + sizeName(m_options.largeMiB);
    const Link link{QStringLiteral("rtt%1").arg(kLargeFileRttMs), 0};
    const bool any = std::any_of(std::begin(kDirections), std::end(kDirections), [&](Direction direction) {
        return wanted(directionName(direction) + '-' + link.name + suffix) || wanted(manyStreamsName(direction, link));
    });
    // The order of these tests matters: prepareLargeFile() comes last, so the file is written only
    // if the size is not 0 and at least one of its cases is wanted.
    if (m_options.largeMiB == 0 || !any || !prepareLargeFile())
        return;
    DelayLink delay;
    QString error;
    if (!delay.start(m_sshd.port(), kLargeFileRttMs * 1000 / 2, &error)) {
        fail(error);
        return;
    }
    // The relay's port is known only once it has started, so the link used for the names is built
    // again with the real port.
    const Link delayed{link.name, delay.port()};
    measureLink(delayed, m_largeFile, suffix, false);
    measureManyStreams(delayed);
    // The space is given back as soon as both groups of cases are done. The byte count in
    // m_largeFile stays, and the report still uses it.
    QFile::remove(m_largeFile.source);
}

// The name begins with that of the plain large-file case, so an --only for that case selects this
// one as well.
QString Benchmark::manyStreamsName(Direction direction, const Link &link) const
{
    return QStringLiteral("%1-%2-%3-%4-streams")
        .arg(directionName(direction), link.name, sizeName(m_options.largeMiB))
        .arg(tarnwick::TransferQueue::kMostStreams);
}

// Not timed against sftp: a row of ours alone, and the peak memory with every stream open.
void Benchmark::measureManyStreams(const Link &link)
{
    const int streams = tarnwick::TransferQueue::kMostStreams;
    for (const Direction direction : kDirections) {
        const QString name = manyStreamsName(direction, link);
        if (!wanted(name))
            continue;
        out() << name << " (ours only)" << Qt::endl;
        Case &many = row(name);
        many.megabytes = double(m_largeFile.bytes) / 1e6;
        // This lifts the -1 that stands for "no such run" to 0, so the report prints the line once
        // a run was attempted; measureOurs then raises it to the real peak.
        m_peakRssManyStreamsMiB = std::max(m_peakRssManyStreamsMiB, 0.0);
        // The peak goes into a variable of its own, since more streams take more memory and would
        // hide the figure for the normal settings.
        measureOurs(direction, link, m_largeFile, many, streams, m_peakRssManyStreamsMiB);
    }
}

namespace {

// Relative path and SHA-256 of every file under a folder, in one digest.
QByteArray folderDigest(const QString &top)
{
    QStringList files;
    QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(top.size()));
    // The iterator promises no order, and the digest depends on it; without the sort, two equal
    // trees could seem different.
    files.sort();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString &file : files)
        digest.addData((file + QLatin1Char(' ')).toUtf8() + testfiles::sha256OfFile(top + file));
    return digest.result();
}

} // namespace

// The same tree on both sides: the files spread over a few nested folders.
bool Benchmark::prepareFolders()
{
    const int parts = int(std::size(kFolderParts));
    for (int i = 0; i < m_options.folderFiles; ++i) {
        // Files go round the five folders in turn: number 7 gives 7 % 5 = 2 and lands in /a/b as
        // file-00007.bin. The default 500 files put 100 in each folder, and fewer than five leave
        // some folders out.
        const QString folder = localFolderSource() + QLatin1String(kFolderParts[i % parts]);
        const QString file = folder + QStringLiteral("/file-%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder) || !testfiles::writeRandomFile(file, kFolderFileBytes)) {
            fail(QStringLiteral("cannot write ") + file);
            return false;
        }
    }
    m_folderDigest = folderDigest(localFolderSource());
    QProcess copy;
    // The copy relies on the target not existing yet. If it did, cp would put the tree inside it,
    // one level too deep. It runs under a limit of 120 seconds.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), localFolderSource(), remoteFolderSource()});
    if (!copy.waitForFinished(120000) || copy.exitCode() != 0) {
        fail(QStringLiteral("cannot copy the folder to the server's side"));
        return false;
    }
    m_sshd.giveToUser(remoteFolderSource());
    return true;
}

void Benchmark::measureFolders(const Link &link)
{
    for (const Direction direction : kDirections) {
        const QString name = QStringLiteral("folder-") + directionName(direction) + '-' + link.name;
        if (!wanted(name))
            continue;
        Case &same = row(name);
        // 500 files of 4096 bytes are 2,048,000 bytes, or 2.048 MB, so the time in these rows is
        // mostly the cost per file and not the bytes.
        same.megabytes = double(m_options.folderFiles * kFolderFileBytes) / 1e6;
        for (int run = 1; run <= m_options.runs; ++run) {
            out() << name << " run " << run << "/" << m_options.runs << Qt::endl;
            const bool oursFirst = run % 2 == 1;
            if (oursFirst)
                measureOursFolder(direction, link, same);
            measureSftpFolder(direction, link, same);
            if (!oursFirst)
                measureOursFolder(direction, link, same);
        }
    }
}

// Both parents are emptied and made again before each run, whichever direction it takes, because
// the clients copy into an existing folder. The remote one is newly made by this process, so it
// must be handed to the signed-in account before anything can be uploaded into it.
void Benchmark::clearFolderDestinations()
{
    for (const QString &parent : {remoteFolderParent(), localFolderParent()}) {
        QDir(parent).removeRecursively();
        QDir().mkpath(parent);
    }
    m_sshd.giveToUser(remoteFolderParent());
    ::sync();
}

void Benchmark::measureOursFolder(Direction direction, const Link &link, Case &row)
{
    // Clearing and connecting both come before the client's own timing, so neither is part of
    // run.seconds.
    clearFolderDestinations();
    const auto client = connectedClient(link, row, m_options.streams);
    if (!client)
        return;
    const bool upload = direction == Direction::Upload;
    const TransferRun run = upload ? client->folder(direction, localFolderSource(), remoteFolderParent())
                                   : client->folder(direction, remoteFolderSource(), localFolderParent());
    if (!run.ok) {
        fail(QStringLiteral("Tarnwick, %1: %2").arg(row.name, run.error));
        return;
    }
    if (m_options.verbose)
        out() << "  Tarnwick: " << run.seconds << " s, peak RSS " << run.peakRssMiB << " MiB, largest GUI pause "
              << run.maxEventLoopGapMs << " ms" << Qt::endl;
    // Memory and pauses are recorded as soon as the transfer has succeeded, while the time counts
    // only if the tree also arrived intact.
    m_peakRssMiB = std::max(m_peakRssMiB, run.peakRssMiB);
    m_progressBarGapMs = std::max(m_progressBarGapMs, run.maxEventLoopGapMs);
    if (folderArrivedIntact(upload ? remoteFolderParent() : localFolderParent(), QStringLiteral("Tarnwick, ") + row.name))
        row.ours.append(run.seconds);
}

// This stores no CPU times, and neither does our side's folder run, so printCpuPerMiB leaves the
// folder rows out.
void Benchmark::measureSftpFolder(Direction direction, const Link &link, Case &row)
{
    clearFolderDestinations();
    OpenSshSftp sftp(m_work.path() + QStringLiteral("/sftp"), m_sshd.password());
    QString error;
    double seconds = 0;
    const bool upload = direction == Direction::Upload;
    const bool ok = sftp.start(link.port, m_sshd.user(), pinnedCrypto(), &error)
                    && (upload ? sftp.putFolder(localFolderSource(), remoteFolderParent(), &seconds, &error)
                               : sftp.getFolder(remoteFolderSource(), localFolderParent(), &seconds, &error));
    sftp.quit();
    if (!ok) {
        fail(QStringLiteral("sftp, %1: %2").arg(row.name, error));
        return;
    }
    if (m_options.verbose)
        out() << "  sftp -r: " << seconds << " s" << Qt::endl;
    if (folderArrivedIntact(upload ? remoteFolderParent() : localFolderParent(), QStringLiteral("sftp, ") + row.name))
        row.sftp.append(seconds);
}

// The digest covers parent/bench-folder, the name under which both clients put the source. A wrong
// tree is noted as a failure and false keeps the caller from adding its time.
bool Benchmark::folderArrivedIntact(const QString &parent, const QString &what)
{
    const bool intact = folderDigest(parent + QStringLiteral("/bench-folder")) == m_folderDigest;
    if (!intact)
        fail(what + QStringLiteral(": the folder arrived changed"));
    return intact;
}

// Removing both targets makes each transfer write a new file and not overwrite an old one. A
// target that isn't there is no error, so the results are ignored.
void Benchmark::clearDestinations(const BenchFile &file)
{
    QFile::remove(file.remoteUpload);
    QFile::remove(file.localDownload);
    // Write back the previous run's file now, not during the next timing.
    ::sync();
}

// A client signed in over the link with its streams warm, or none after a failure noted for the row.
std::unique_ptr<OurClient> Benchmark::connectedClient(const Link &link, const Case &row, int streams)
{
    OurClientSetup setup;
    setup.knownHostsPath = m_work.path() + QStringLiteral("/ours-known_hosts");
    setup.streams = streams;
    // Each stream downloads this small file while connecting, so opening the streams is paid for
    // before the timed transfer. prepare() must have written it.
    setup.warmUpRemoteFile = tinySource();
    setup.scratchFolder = m_work.path();
    auto client = std::make_unique<OurClient>(setup);
    QString error;
    if (!client->connectTo(link.port, m_sshd.user(), m_sshd.password(), &error)) {
        // The failure is noted here, so a caller that gets null only has to return.
        fail(QStringLiteral("Tarnwick, %1: %2").arg(row.name, error));
        return nullptr;
    }
    return client;
}

// Clears the targets, connects, transfers and then verifies, and adds figures only when all of it
// worked. The caller chooses which variable receives the memory peak, which keeps the many-streams
// runs apart from the rest.
void Benchmark::measureOurs(Direction direction, const Link &link, const BenchFile &file, Case &row, int streams,
                            double &peakRssMiB)
{
    clearDestinations(file);
    const auto client = connectedClient(link, row, streams);
    if (!client)
        return;
    const bool upload = direction == Direction::Upload;
    const TransferRun run = upload ? client->upload(file.source, file.remoteUpload)
                                   : client->download(file.source, file.localDownload);
    if (!run.ok) {
        fail(QStringLiteral("Tarnwick, %1: %2").arg(row.name, run.error));
        return;
    }
    if (m_options.verbose)
        out() << "  Tarnwick: " << run.seconds << " s, connection threads CPU " << run.connectionThreadCpuSeconds
              << " s, peak RSS " << run.peakRssMiB << " MiB, largest GUI pause " << run.maxEventLoopGapMs << " ms"
              << Qt::endl;
    peakRssMiB = std::max(peakRssMiB, run.peakRssMiB);
    // Peaks obtained in two ways are not quite comparable, so the report claims the high-water
    // mark only if each of these runs had it.
    m_peakFromHighWaterMark = m_peakFromHighWaterMark && run.peakFromHighWaterMark;
    m_progressBarGapMs = std::max(m_progressBarGapMs, run.maxEventLoopGapMs);
    if (arrivedIntact(upload ? file.remoteUpload : file.localDownload, file.hash, QStringLiteral("Tarnwick, ") + row.name))
    {
        // Both lists grow together, so a time and its CPU seconds keep the same position.
        row.ours.append(run.seconds);
        row.oursCpu.append(run.connectionThreadCpuSeconds);
    }
}

void Benchmark::measureSftp(Direction direction, const Link &link, const BenchFile &file, const QStringList &crypto,
                            Case &row)
{
    clearDestinations(file);
    OpenSshSftp sftp(m_work.path() + QStringLiteral("/sftp"), m_sshd.password());
    QString error;
    double seconds = 0;
    const bool upload = direction == Direction::Upload;
    // The crypto list holds all the extra arguments: cipher, MAC and perhaps -B for a pinned row,
    // or just -B or nothing when sftp chooses for itself.
    const bool ok = sftp.start(link.port, m_sshd.user(), crypto, &error)
                    && (upload ? sftp.put(file.source, file.remoteUpload, &seconds, &error)
                               : sftp.get(file.source, file.localDownload, &seconds, &error));
    sftp.quit();
    if (ok && m_options.verbose)
        out() << "  sftp" << (crypto.isEmpty() ? " (its defaults)" : "") << ": " << seconds << " s" << Qt::endl;
    if (!ok) {
        fail(QStringLiteral("sftp, %1: %2").arg(row.name, error));
        return;
    }
    if (arrivedIntact(upload ? file.remoteUpload : file.localDownload, file.hash, QStringLiteral("sftp, ") + row.name)) {
        row.sftp.append(seconds);
        // The CPU time is read after quit(), and a negative value means that there is none;
        // leaving it out keeps it from pulling the median down.
        if (sftp.lastSshCpuSeconds() >= 0)
            row.sftpCpu.append(sftp.lastSshCpuSeconds());
    }
}

bool Benchmark::arrivedIntact(const QString &path, const QByteArray &hash, const QString &what)
{
    const bool intact = testfiles::sha256OfFile(path) == hash;
    if (!intact)
        fail(what + QStringLiteral(": the file arrived changed"));
    // The file is removed even if it is wrong. With large files and many runs this keeps the disk
    // from filling up.
    QFile::remove(path);
    return intact;
}

// One click-started download and upload through the real window, on loopback.
void Benchmark::measureWindow()
{
    out() << "window-driven download and upload" << Qt::endl;
    ::sync();
    WindowProbe window;
    QString error;
    if (!window.connectTo(m_sshd, &error)) {
        fail(QStringLiteral("window: ") + error);
        return;
    }
    // The remote file is downloaded under its own name into the Downloads folder of the test
    // environment, which is where the result is looked for.
    checkWindowRun(window.download(QFileInfo(source()).fileName()),
                   m_env.downloadsPath() + QLatin1Char('/') + QFileInfo(source()).fileName());
    // This sends the link or copy that prepareWindowFiles put in HOME, and the result is expected
    // in Downloads on the server's side.
    checkWindowRun(window.upload(QStringLiteral("bench-window-upload.bin")),
                   m_sshd.home() + QStringLiteral("/Downloads/bench-window-upload.bin"));
}

// Many downloads of the tiny file at once, into a folder the window does not show.
void Benchmark::measurePanel()
{
    out() << m_options.panelTransfers << " small downloads queued at once in the window, transfers panel shown" << Qt::endl;
    ::sync();
    WindowProbe window;
    QString error;
    if (!window.connectTo(m_sshd, &error)) {
        fail(QStringLiteral("panel: ") + error);
        return;
    }
    const QString folder = m_work.path() + QStringLiteral("/panel-downloads");
    QDir().mkpath(folder);
    QStringList paths;
    // All downloads read the same remote file, but each has its own target, small-00000.bin
    // onwards, so none overwrites another and each can be checked.
    for (int i = 0; i < m_options.panelTransfers; ++i)
        paths.append(folder + QStringLiteral("/small-%1.bin").arg(i, 5, 10, QLatin1Char('0')));
    m_panel = window.downloadMany(tinySource(), paths);
    if (m_options.verbose)
        out() << "  panel: " << m_panel.seconds << " s, queueing " << m_panel.enqueueMs << " ms, largest GUI pause "
              << m_panel.maxEventLoopGapMs << " ms, " << m_panel.resultBoxes << " result boxes, CPU: GUI thread "
              << m_panel.guiThreadCpuSeconds << " s, connection threads " << m_panel.connectionThreadsCpuSeconds << " s"
              << Qt::endl;
    // If a file arrived changed, ok is cleared as well, which makes printReport leave out the
    // panel figures and not print times for a broken run.
    if (!m_panel.ok)
        fail(QStringLiteral("panel: %1 failed: %2").arg(m_panel.failed).arg(m_panel.error));
    else if (!panelDownloadsIntact(paths))
        m_panel.ok = false;
    QDir(folder).removeRecursively();
}

bool Benchmark::panelDownloadsIntact(const QStringList &paths)
{
    const QByteArray hash = testfiles::sha256OfFile(tinySource());
    for (const QString &path : paths) {
        // The size is compared first because it is cheap; only files of the right length are
        // hashed. The first wrong file ends the check, so one bad run gives one message and not
        // thousands.
        if (QFileInfo(path).size() != kFolderFileBytes || testfiles::sha256OfFile(path) != hash) {
            fail(QStringLiteral("panel: ") + path + QStringLiteral(" arrived changed"));
            return false;
        }
    }
    return true;
}

// The expected hash is that of the --size-mib file for both directions, since the window moves
// that content each way. The pause counts only if the result is intact.
void Benchmark::checkWindowRun(const WindowRun &run, const QString &result)
{
    if (m_options.verbose)
        out() << "  window: " << run.seconds << " s, largest GUI pause " << run.maxEventLoopGapMs << " ms" << Qt::endl;
    if (!run.ok)
        fail(QStringLiteral("window: ") + run.error);
    else if (arrivedIntact(result, m_file.hash, QStringLiteral("window")))
        m_windowGapMs = std::max(m_windowGapMs, run.maxEventLoopGapMs);
}

// This only records and prints the message; ending a case or the benchmark is up to the caller.
// Writing to stderr at once shows the problem while a long benchmark is still running.
void Benchmark::fail(const QString &message)
{
    m_failures.append(message);
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(message));
}

void Benchmark::printListingReport()
{
    if (m_listing.ok) {
        for (const auto &[name, value] : listingFigures(m_listing))
            out() << "listing-" << name << " = " << value << "\n";
    }
    for (const auto &[name, value] : std::as_const(m_xcbListing))
        out() << "listing-xcb-" << name << " = " << value << "\n";
    // This tells "could not be measured here" apart from "not asked for", which prints nothing.
    if (!m_xcbListingMissing.isEmpty())
        out() << "listing-xcb = n/a (" << m_xcbListingMissing << ")\n";
    const Spread ours = spreadOf(m_listingRttOurs);
    const Spread sftp = spreadOf(m_listingRttSftp);
    // If at least one side has times, both lines are printed, and the side without any shows
    // "n/a".
    if (!ours.isEmpty() || !sftp.isEmpty()) {
        out() << kListingRttFolder << "-files = " << m_options.listingRttFiles << "\n";
        out() << kListingRttFolder << "-seconds = " << (ours.isEmpty() ? QStringLiteral("n/a") : QString::number(ours.median, 'f', 2))
              << "\n";
        out() << kListingRttFolder << "-sftp-seconds = "
              << (sftp.isEmpty() ? QStringLiteral("n/a") : QString::number(sftp.median, 'f', 2)) << "\n";
    }
}

// The large listing alone on this run's platform, its figures as "listing-… = …" lines for the
// parent run that started it.
int runListingChild(const Options &options, const TestEnvironment &environment)
{
    const ListingRun run = measureLargeListing(environment, options.listingEntries);
    // The figures are printed even if the listing failed, and the parent reads them before it
    // looks at the exit status.
    for (const auto &[name, value] : listingFigures(run))
        out() << "listing-" << name << " = " << value << "\n";
    // The parent parses this output after the process ends, so the text has to leave the buffer
    // before the function returns.
    out().flush();
    if (!run.ok) {
        std::fprintf(stderr, "FAILED: listing on %s: %s\n", qPrintable(QGuiApplication::platformName()),
                     qPrintable(run.error));
        return 1;
    }
    return 0;
}

// The columns are median, minimum, maximum and rate. Their widths 7, 7, 7 and 8 with three spaces
// make 32, the width "(no run)" is padded to, so empty cells line up. The rate uses the median:
// 268.435 MB in 2.000 s gives 134.2.
QString secondsColumns(const Spread &spread, double megabytes)
{
    if (spread.isEmpty())
        return QStringLiteral("%1").arg(QStringLiteral("(no run)"), -32);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(spread.median, 7, 'f', 3)
        .arg(spread.min, 7, 'f', 3)
        .arg(spread.max, 7, 'f', 3)
        .arg(megabytes / spread.median, 8, 'f', 1);
}

QString libssh2Version()
{
    // Passing 0 as the required version makes libssh2 return its version string whatever it is.
    return QStringLiteral("libssh2 ") + QString::fromLatin1(libssh2_version(0));
}

QString openSshVersion()
{
    QProcess ssh;
    ssh.start(QStringLiteral("ssh"), {QStringLiteral("-V")});
    ssh.waitForFinished();
    // ssh -V writes its version to stderr, not stdout.
    return QString::fromUtf8(ssh.readAllStandardError()).trimmed();
}

// Median CPU milliseconds per MiB of each client side, and ours over sftp's.
void Benchmark::printCpuPerMiB(const Case &row, double megabytes)
{
    const Spread ours = spreadOf(row.oursCpu);
    const Spread sftp = spreadOf(row.sftpCpu);
    // Rows without CPU times on either side are left out, such as the many-streams rows, where
    // only ours ran.
    if (ours.isEmpty() || sftp.isEmpty() || megabytes <= 0)
        return;
    // The size is turned back from decimal MB into MiB: 268.435456 * 10^6 / 1048576 is 256. Half a
    // second of CPU time over that file is then 500 / 256 = 1.95 ms per MiB.
    const double mebibytes = megabytes * 1e6 / double(kMiB);
    const double oursMs = ours.median * 1000 / mebibytes;
    const double sftpMs = sftp.median * 1000 / mebibytes;
    // This ratio is ours over sftp's, so below 1 means that ours used less CPU. The "ratio" lines
    // for the times divide the other way round.
    out() << "cpu-per-mib " << row.name << " ours " << QString::number(oursMs, 'f', 2) << " ms sftp "
          << QString::number(sftpMs, 'f', 2) << " ms ratio "
          << (sftpMs > 0 ? QString::number(oursMs / sftpMs, 'f', 2) : QStringLiteral("n/a")) << "\n";
}

// The text for a reader comes first and the "name = value" lines after it. Each optional part
// checks that it has figures, so the same function serves a full benchmark and one narrowed by
// --only.
void Benchmark::printReport()
{
    const double megabytes = double(sizeBytes()) / 1e6;
    out() << "\nLoad average (1, 5, 15 min) at the start: " << m_loadAtStart << ", at the end: " << loadAverage()
          << " on " << QThread::idealThreadCount() << " cores; the figures mean little under other load.\n";
    out() << "File: " << m_options.sizeMiB << " MiB (" << megabytes << " MB), " << m_options.runs
          << " runs per client and case; times in seconds, transfer only (set-up excluded), MB = 10^6 bytes.\n"
          << "ours negotiates with the test sshd: key exchange " << m_negotiated.kex << ", host key "
          << m_negotiated.hostKey << ", cipher " << m_negotiated.cipher << ", MAC " << m_negotiated.mac << " ("
          << libssh2Version() << ").\n"
          << "sftp: " << openSshVersion() << "; rows without a suffix give it the same cipher and MAC ("
          << pinnedCrypto().join(' ') << "); \"-sftp-defaults\" rows leave sftp its own choice.\n"
          << "ours: a TransferQueue with " << m_options.streams << " streams, signed in and warm before the clock starts.\n"
          << "folder rows: " << m_options.folderFiles << " files of 4 KiB in five nested folders, ours as one "
          << "job against sftp's put -r / get -r.\n";
    if (m_largeFile.bytes > 0)
        out() << "-" << sizeName(m_options.largeMiB) << " rows: a " << m_options.largeMiB << " MiB file through a "
              << kLargeFileRttMs << " ms link, the same settings; \"-" << tarnwick::TransferQueue::kMostStreams
              << "-streams\" rows: ours alone with that many streams, one run.\n";
    if (m_listingMeasured || !m_xcbListing.isEmpty())
        out() << "listing rows: a folder of " << m_options.listingEntries << " entries from the misbehaving test "
              << "server, opened by a click in the real window: \"listing-\" on the " << QGuiApplication::platformName()
              << " platform, \"listing-xcb-\" on Qt's xcb platform under Xvfb (a run of this program of its own).\n";
    if (!m_listingRttOurs.isEmpty() || !m_listingRttSftp.isEmpty())
        out() << kListingRttFolder << " rows: " << m_options.listingRttFiles << " empty files on the test sshd through a "
              << kListingRttMs << " ms link, listing alone on both sides (sign-in excluded): ours from the click on the "
              << "folder's row to its last row in the window, sftp from writing `ls -1` to the answer of the `pwd` "
              << "written behind it; medians of " << m_options.runs << " runs.\n";
    if (m_options.sftpRequestBytes != 0)
        out() << "sftp runs with -B " << m_options.sftpRequestBytes << " (bytes per read or write request).\n";
    out() << "\n";
    out() << QStringLiteral("%1 | %2 | %3\n")
                 .arg(QStringLiteral("case"), -36)
                 .arg(QStringLiteral("ours median     min     max     MB/s"), -36)
                 .arg(QStringLiteral("sftp median     min     max     MB/s"));
    for (const Case &row : m_cases) {
        out() << QStringLiteral("%1 | %2 | %3\n")
                     .arg(row.name, -36)
                     .arg(secondsColumns(spreadOf(row.ours), row.megabytes > 0 ? row.megabytes : megabytes), 36)
                     .arg(secondsColumns(spreadOf(row.sftp), row.megabytes > 0 ? row.megabytes : megabytes), 36);
    }
    out() << "\nlargest GUI-thread pause with progress bars fed from the TransferQueue's totals: "
          << QString::number(m_progressBarGapMs, 'f', 1) << " ms; peak memory from "
          << (m_peakFromHighWaterMark ? "VmHWM after a clear_refs reset" : "VmRSS sampled every 10 ms") << "\n\n";
    for (const Case &row : m_cases) {
        const Spread ours = spreadOf(row.ours);
        const Spread sftp = spreadOf(row.sftp);
        if (!ours.isEmpty() && !sftp.isEmpty())
            out() << "ratio " << row.name << " = " << QString::number(sftp.median / ours.median, 'f', 2) << "\n";
    }
    for (const Case &row : m_cases)
        printCpuPerMiB(row, row.megabytes > 0 ? row.megabytes : megabytes);
    const Spread listingOurs = spreadOf(m_listingRttOurs);
    const Spread listingSftp = spreadOf(m_listingRttSftp);
    if (!listingOurs.isEmpty() && !listingSftp.isEmpty())
        out() << "ratio " << kListingRttFolder << " = " << QString::number(listingSftp.median / listingOurs.median, 'f', 2)
              << "\n";
    out() << "peak-rss-mib = " << QString::number(m_peakRssMiB, 'f', 1) << "\n";
    // A negative value means that no run with the most streams was attempted, so there is nothing
    // to print.
    if (m_peakRssManyStreamsMiB >= 0)
        out() << "peak-rss-mib-" << tarnwick::TransferQueue::kMostStreams << "-streams = "
              << QString::number(m_peakRssManyStreamsMiB, 'f', 1) << "\n";
    if (m_windowGapMs >= 0)
        out() << "max-event-loop-gap-ms = " << QString::number(m_windowGapMs, 'f', 1) << "\n";
    if (m_panel.ok) {
        out() << "panel-max-event-loop-gap-ms = " << QString::number(m_panel.maxEventLoopGapMs, 'f', 1) << "\n";
        out() << "panel-items = " << m_panel.panelRows << "\n";
        out() << "panel-seconds = " << QString::number(m_panel.seconds, 'f', 1) << "\n";
        out() << "panel-enqueue-ms = " << QString::number(m_panel.enqueueMs, 'f', 0) << "\n";
        out() << "panel-result-boxes = " << m_panel.resultBoxes << "\n";
    }
    printListingReport();
    printCompareReport();
    printBrowseReport();
    out() << (m_failures.isEmpty() ? "all transfers arrived intact\n" : "FAILED\n");
    out().flush();
}

// Reads the command line into options and checks the ranges the cases count on. On false a message
// has gone to stderr and the values must not be used, because they are stored before they are
// checked. The parser itself ends the program for --help and for unknown options.
bool parseOptions(const QCoreApplication &app, Options *options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Times Tarnwick's uploads and downloads against the OpenSSH sftp client."));
    parser.addHelpOption();
    const QCommandLineOption size(QStringLiteral("size-mib"), QStringLiteral("File size in MiB (256)."),
                                  QStringLiteral("N"), QStringLiteral("256"));
    const QCommandLineOption rtt(QStringLiteral("rtt-ms"), QStringLiteral("Round trip of the delayed link (20)."),
                                 QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Runs per client and case (3)."),
                                  QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Only the cases whose names start so, e.g. download-loopback (no "
                                                 "window run); \"listing\" (offscreen and xcb; or \"listing-offscreen\", "
                                                 "\"listing-xcb\"), \"listing-rtt20\" or \"panel\" for those window cases."),
                                  QStringLiteral("case"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Print each run's figures and the program's debug output."));
    const QCommandLineOption requestBytes(
        QStringLiteral("sftp-request-bytes"),
        QStringLiteral("Bytes per sftp read or write request (-B); libssh2 uses 30000. Default: sftp's own."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption listingEntries(QStringLiteral("listing-entries"),
                                            QStringLiteral("Entries of the large remote folder the window lists (2000000)."),
                                            QStringLiteral("N"), QStringLiteral("2000000"));
    const QCommandLineOption listingRttFiles(
        QStringLiteral("listing-rtt-files"),
        QStringLiteral("Files of the folder listed through the %1 ms link (100000).").arg(kListingRttMs),
        QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption compareFiles(QStringLiteral("compare-files"),
                                          QStringLiteral("Files of the tree compared through the %1 ms link (20000).").arg(kCompareRttMs),
                                          QStringLiteral("N"), QStringLiteral("20000"));
    const QCommandLineOption compareFolders(QStringLiteral("compare-folders"),
                                            QStringLiteral("Folders of that tree (1000)."), QStringLiteral("N"),
                                            QStringLiteral("1000"));
    QCommandLineOption listingChild(QStringLiteral("listing-child"),
                                    QStringLiteral("Only the large listing on this run's platform (the xcb run)."));
    // Hidden because it is meant for runListingOn and not for a user. Setting the flag changes the
    // option, which is why it is not const like the others.
    listingChild.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption folderFiles(QStringLiteral("folder-files"),
                                         QStringLiteral("Files of 4 KiB in the folder cases (500)."),
                                         QStringLiteral("N"), QStringLiteral("500"));
    const QCommandLineOption streams(
        QStringLiteral("streams"),
        QStringLiteral("Connections of Tarnwick's transfer queue, 1 to %1 (%2).")
            .arg(tarnwick::TransferQueue::kMostStreams)
            .arg(tarnwick::TransferQueue::kDefaultStreams),
        QStringLiteral("N"), QString::number(tarnwick::TransferQueue::kDefaultStreams));
    const QCommandLineOption largeMiB(
        QStringLiteral("large-mib"),
        QStringLiteral("Size of the large file sent through a %1 ms link, in MiB; 0 leaves those cases out (1024).")
            .arg(kLargeFileRttMs),
        QStringLiteral("N"), QStringLiteral("1024"));
    const QCommandLineOption panelTransfers(QStringLiteral("panel-transfers"),
                                            QStringLiteral("Small downloads queued at once in the window (2000)."),
                                            QStringLiteral("N"), QStringLiteral("2000"));
    parser.addOptions({size, rtt, runs, only, verbose, requestBytes, listingEntries, listingRttFiles, listingChild,
                       folderFiles, streams, largeMiB, panelTransfers, compareFiles, compareFolders});
    parser.process(app);
    // A text that is no number converts to 0, and 0 is a valid value for some options, so the
    // conversion flags are tested along with the ranges.
    bool sizeOk = false;
    bool rttOk = false;
    bool runsOk = false;
    bool requestBytesOk = false;
    options->sizeMiB = parser.value(size).toLongLong(&sizeOk);
    options->rttMs = parser.value(rtt).toInt(&rttOk);
    options->runs = parser.value(runs).toInt(&runsOk);
    options->only = parser.value(only);
    options->verbose = parser.isSet(verbose);
    options->sftpRequestBytes = parser.value(requestBytes).toInt(&requestBytesOk);
    bool listingOk = false;
    options->listingEntries = parser.value(listingEntries).toInt(&listingOk);
    options->listingChild = parser.isSet(listingChild);
    bool listingRttOk = false;
    options->listingRttFiles = parser.value(listingRttFiles).toInt(&listingRttOk);
    if (!listingRttOk || options->listingRttFiles < 1) {
        std::fprintf(stderr, "--listing-rtt-files must be at least 1\n");
        return false;
    }
    bool compareOk = false;
    bool compareFoldersOk = false;
    options->compareFiles = parser.value(compareFiles).toInt(&compareOk);
    options->compareFolders = parser.value(compareFolders).toInt(&compareFoldersOk);
    if (!compareOk || !compareFoldersOk || options->compareFolders < 1 || options->compareFiles < 2) {
        std::fprintf(stderr, "--compare-files must be at least 2, --compare-folders at least 1\n");
        return false;
    }
    bool folderFilesOk = false;
    options->folderFiles = parser.value(folderFiles).toInt(&folderFilesOk);
    bool panelOk = false;
    options->panelTransfers = parser.value(panelTransfers).toInt(&panelOk);
    if (!panelOk || options->panelTransfers < 1) {
        std::fprintf(stderr, "--panel-transfers must be at least 1\n");
        return false;
    }
    bool largeOk = false;
    options->largeMiB = parser.value(largeMiB).toLongLong(&largeOk);
    // 0 is allowed and leaves the large-file cases out; a text that is no number is refused and
    // not taken for 0.
    if (!largeOk || options->largeMiB < 0) {
        std::fprintf(stderr, "--large-mib must be a number of MiB, or 0 to leave the large file out\n");
        return false;
    }
    bool streamsOk = false;
    options->streams = parser.value(streams).toInt(&streamsOk);
    // The upper end is the queue's own limit, the count that the many-streams cases use.
    if (!streamsOk || options->streams < 1 || options->streams > tarnwick::TransferQueue::kMostStreams) {
        std::fprintf(stderr, "--streams must be between 1 and %d\n", tarnwick::TransferQueue::kMostStreams);
        return false;
    }
    if (!folderFilesOk || options->folderFiles < 1) {
        std::fprintf(stderr, "--folder-files must be at least 1\n");
        return false;
    }
    if (!listingOk || options->listingEntries < 1) {
        std::fprintf(stderr, "--listing-entries must be at least 1\n");
        return false;
    }
    // At least one run is needed for a median. The upper limit on the round trip also keeps the
    // relay's delay small enough for an int: 10000 * 1000 / 2 is 5,000,000.
    if (!sizeOk || !rttOk || !runsOk || options->sizeMiB < 1 || options->rttMs < 1 || options->rttMs > 10000
        || options->runs < 1) {
        std::fprintf(stderr, "--size-mib and --runs must be at least 1, --rtt-ms between 1 and 10000\n");
        return false;
    }
    if (!requestBytesOk || options->sftpRequestBytes < 0) {
        std::fprintf(stderr, "--sftp-request-bytes must be a number of bytes, or 0 for sftp's own size\n");
        return false;
    }
    return true;
}

} // namespace
} // namespace bench

// The order counts: the test environment first, then the platform variable, then QApplication,
// which reads it, and then the options. The exit status is 2 for bad options, 1 for a failure and
// 0 otherwise.
int main(int argc, char **argv)
{
    // First of all, so nothing reads the real HOME, ~/.ssh or settings.
    const TestEnvironment environment;
    // Only an empty variable is filled in, so the child started by runListingOn keeps its xcb, and
    // a caller can choose another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tarnwick::giveLargeBuffersBackWhenFreed();  // as the program does at start
    bench::Options options;
    if (!bench::parseOptions(app, &options))
        return 2;
    // Done before either kind of run starts. With --verbose the handler is not installed, so Qt's
    // own messages and the debug lines all appear.
    if (!options.verbose)
        bench::quietDebugOutput();
    // The child returns here without creating a Benchmark, so it starts no test sshd and writes no
    // transfer files.
    if (options.listingChild)
        return bench::runListingChild(options, environment);
    bench::Benchmark benchmark(options, environment);
    return benchmark.run();
}

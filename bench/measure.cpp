/*
 * Supplies the benchmarks' measurements: timing summaries, event loop pauses, and memory and CPU
 * figures read from Linux's /proc. The gap meter and the memory sampler are driven by timers, so
 * they need a running event loop, which runEventLoopUntil provides while it waits. Both are
 * started, then stopped, then read; stop() takes a last reading that the result depends on.
 */
#include "measure.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <unistd.h>

#include <algorithm>

namespace bench {

// Sorts its own copy. The timings 4, 1, 3, 2 give a median of (2 + 3) / 2 = 2.5, a minimum of 1
// and a maximum of 4. No timings give zeros, which isEmpty() recognises.
Spread spreadOf(QList<double> seconds)
{
    if (seconds.isEmpty())
        return {};
    std::sort(seconds.begin(), seconds.end());
    const int n = int(seconds.size());
    const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    return {median, seconds.first(), seconds.last()};
}

// Polls done every 2 ms in a nested event loop, so other slots run meanwhile. A condition that
// already holds returns without entering the loop. done is called repeatedly, and once more after
// a timeout, so it must tolerate that.
bool runEventLoopUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start(2);
    if (!done())
        loop.exec();
    return done();
}

EventLoopGapMeter::EventLoopGapMeter(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &EventLoopGapMeter::tick);
}

void EventLoopGapMeter::start()
{
    m_maxGapNs = 0;
    m_clock.start();
    m_lastTickNs = 0;
    m_timer.start();
}

void EventLoopGapMeter::stop()
{
    if (!m_timer.isActive())
        return;
    // Counts the time since the last timer tick; otherwise a block lasting right up to stop()
    // would be missed.
    tick();
    m_timer.stop();
}

// Ticks at 1, 2 and 40 ms leave a largest gap of 38 ms.
void EventLoopGapMeter::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    m_maxGapNs = std::max(m_maxGapNs, now - m_lastTickNs);
    m_lastTickNs = now;
}

qint64 procStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just its beginning.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

namespace {

// User plus system CPU time from a /proc/.../stat line, in seconds.
double cpuSecondsOfStat(const QByteArray &line)
{
    // Fields after the name in brackets: state is the 1st, utime the 12th and stime the 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 12)
        return 0;
    // The kernel counts in clock ticks: 250 user and 50 system ticks at 100 per second make 3
    // seconds.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

// Sums all threads of that name, and gives 0 if there are none. Linux keeps at most 15 bytes of a
// thread's name, so a longer argument can't match. A thread that ends during the scan is skipped
// when its files fail to open.
double threadCpuSeconds(const QByteArray &threadName)
{
    double seconds = 0;
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        const QString base = QStringLiteral("/proc/self/task/") + thread;
        QFile comm(base + QStringLiteral("/comm"));
        QFile stat(base + QStringLiteral("/stat"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != threadName
            || !stat.open(QIODevice::ReadOnly))
            continue;
        seconds += cpuSecondsOfStat(stat.readAll());
    }
    return seconds;
}

double mainThreadCpuSeconds()
{
    // On Linux the main thread's id equals the process id.
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(::getpid()));
    return stat.open(QIODevice::ReadOnly) ? cpuSecondsOfStat(stat.readAll()) : 0;
}

double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) ? cpuSecondsOfStat(stat.readAll()) : -1;
}

QList<qint64> childProcesses(qint64 pid)
{
    QList<qint64> children;
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!list.open(QIODevice::ReadOnly))
        return children;
    for (const QByteArray &child : list.readAll().split(' ')) {
        bool ok = false;
        const qint64 id = child.trimmed().toLongLong(&ok);
        // Splitting can leave an empty piece at the end, which doesn't parse as a number and is
        // dropped.
        if (ok)
            children.append(id);
    }
    return children;
}

PeakMemory::PeakMemory(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &PeakMemory::sample);
}

void PeakMemory::start()
{
    // "5" resets the kernel's peak resident size to the current one (Linux 4.0 and later).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    m_highWaterMarkReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    m_highWaterMarkKiB = 0;
    m_sampledPeakKiB = 0;
    sample();
    m_timer.start(10);
}

void PeakMemory::stop()
{
    sample();
    m_timer.stop();
    // The kernel's mark is used only if start() managed to reset it; otherwise it could include an
    // earlier peak.
    if (m_highWaterMarkReset)
        m_highWaterMarkKiB = procStatusKiB("VmHWM");
}

void PeakMemory::sample()
{
    m_sampledPeakKiB = std::max(m_sampledPeakKiB, procStatusKiB("VmRSS"));
}

double PeakMemory::peakMiB() const
{
    // Until stop() the high-water value is 0, so the sampled peak decides.
    return double(std::max(m_highWaterMarkKiB, m_sampledPeakKiB)) / 1024.0;
}

} // namespace bench

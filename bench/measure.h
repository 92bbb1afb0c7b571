#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace bench {

// Median, minimum and maximum of a few timings, in seconds.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    bool isEmpty() const { return median <= 0; }
};
Spread spreadOf(QList<double> seconds);

// Runs the event loop until `done` returns true or the time is up; it checks after every event
// and at least every few milliseconds, without the fixed sleeps of QTest::qWaitFor.
bool runEventLoopUntil(const std::function<bool()> &done, int timeoutMs);

// The largest pause between ticks of a 1 ms timer on the thread that owns it.
class EventLoopGapMeter : public QObject
{
    Q_OBJECT
public:
    explicit EventLoopGapMeter(QObject *parent = nullptr);
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    double maxGapMs() const { return m_maxGapNs / 1e6; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    qint64 m_maxGapNs = 0;
};

// Peak resident memory of this process from start() on: the kernel's high-water mark when it
// lets us reset it, otherwise the largest VmRSS seen by a 10 ms timer.
class PeakMemory : public QObject
{
    Q_OBJECT
public:
    explicit PeakMemory(QObject *parent = nullptr);
    void start();
    void stop();
    double peakMiB() const;
    bool usesHighWaterMark() const { return m_highWaterMarkReset; }

private:
    void sample();

    QTimer m_timer;
    bool m_highWaterMarkReset = false;
    qint64 m_sampledPeakKiB = 0;
    qint64 m_highWaterMarkKiB = 0;
};

// A "/proc/self/status" field in KiB, or -1.
qint64 procStatusKiB(const char *field);

// CPU time (user + system) used so far by this process's threads with this name, in seconds.
double threadCpuSeconds(const QByteArray &threadName);
// CPU time (user + system) used so far by the process's main (GUI) thread, in seconds.
double mainThreadCpuSeconds();
// CPU time (user + system) used so far by a process, in seconds; -1 when it is gone.
double processCpuSeconds(qint64 pid);
// The processes whose parent is `pid`.
QList<qint64> childProcesses(qint64 pid);

} // namespace bench

/*
 * Records an item's new byte count, updates its smoothed speed and has the host refresh the row
 * and the totals.
 */
#include "queue/queuetask.h"

namespace tarnwick {

namespace {

constexpr int kSpeedSampleMs = 500;

} // namespace

void QueueTask::noteBytes(Item &item, qint64 done)
{
    item.bytesDone = done;
    if (done > item.furthest) {
        item.furthest = done;
        item.reconnectTries = 0;  // it got further: a lost connection has all its tries again
    }
    const qint64 now = m_host.nowMs();
    if (now - item.sampleMs >= kSpeedSampleMs) {
        const double recent = double(done - item.sampleBytes) * 1000.0 / double(now - item.sampleMs);
        // Half old, half new: 100 followed by a recent 200 gives 150, while a speed of 0 is
        // replaced outright.
        item.bytesPerSecond = item.bytesPerSecond > 0 ? 0.5 * item.bytesPerSecond + 0.5 * recent : recent;
        item.sampleBytes = done;
        item.sampleMs = now;
    }
    m_host.rowChanged(item.id);
    m_host.markTotalsChanged(item.direction());
}

} // namespace tarnwick

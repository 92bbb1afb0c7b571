#pragma once

#include <QList>
#include <QString>

#include "base/connectiontypes.h"
#include "queue/rangeramp.h"
#include "transfer/sharedjobfiles.h"

#include <memory>
#include <optional>

namespace tarnwick {

// The queue's vocabulary: what a transfer in the list is and where it stands, shared by the
// queue, its scheduler, its tasks and the table the panel shows.
struct TransferQueueTypes {
    enum class State { Queued, Running, Reconnecting, Done, Failed, Cancelled };
    enum Column { NameColumn, DirectionColumn, SizeColumn, ProgressColumn, SpeedColumn, TimeLeftColumn,
                  StateColumn, ColumnCount };

    static constexpr int kDefaultStreams = 2;
    static constexpr int kMostStreams = 8;
    static constexpr int kReconnectTries = 3;
    // A file larger than this may move in ranges over the streams (see RangeRamp).
    static constexpr qint64 kSegmentThreshold = 64 * 1024 * 1024;

    // One range of a file split over the streams.
    struct Segment {
        enum class State { Queued, Running, Done };
        qint64 offset = 0;
        qint64 length = 0;
        qint64 done = 0;     // of its current run, counted from the range's start
        // The most of it that ever arrived: a range moved again after a lost connection
        // counts from 0 once more, but the bytes it moved before are still there.
        qint64 reached = 0;
        State state = State::Queued;
        bool proven = false;  // its last run matched the server's digest of the range
    };
    // Where a file item is: moving whole, or one of the steps of a file split into ranges.
    enum class Phase { Whole, Preparing, Clearing, Ranges, Committing, Discarding };

    // One transfer in the list: a file, or a job of files and folders.
    struct Item {
        quint64 id = 0;
        bool isJob = false;
        TransferRequest file;
        TransferJobRequest job;
        State state = State::Queued;
        qint64 bytesDone = 0;
        qint64 bytesTotal = -1;  // -1: not known yet
        qint64 filesDone = 0;
        qint64 filesTotal = 0;
        double bytesPerSecond = 0;
        QString detail;          // why it failed, or which reconnect try runs
        bool resumePart = false; // go on from the part file an interrupted run left
        bool inBars = true;      // counts in its direction's running totals
        Phase phase = Phase::Whole;
        QList<Segment> segments; // the ranges of a split file
        // How many of them move at once, from the rate; none: all of them (going on from a record).
        std::optional<RangeRamp> ramp;
        qint64 rampSampleBytes = 0;  // the ramp's last rate sample: bytes there, and when
        qint64 rampSampleMs = -1;
        bool stopping = false;   // cancelled or failed: its running steps are being stopped
        TransferOutcome stopReason;
        std::shared_ptr<SharedJobFiles> help;  // a job's small files, open to idle streams
        qint64 sampleBytes = 0;  // for the speed: bytes and time of the last sample
        qint64 sampleMs = 0;
        // The reconnect tries are the transfer's, not its connections': a sign-in that
        // succeeds gives it no new ones, only bytes past the furthest it ever got do.
        int reconnectTries = 0;
        qint64 furthest = 0;

        TransferRequest::Direction direction() const { return isJob ? job.direction : file.direction; }
        bool isActive() const { return state == State::Queued || state == State::Running
                                       || state == State::Reconnecting; }
    };

    // A direction's running totals, for its progress bar.
    struct Totals {
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
        int active = 0;        // queued, running or reconnecting
        bool sizeUnknown = false;
    };
};

} // namespace tarnwick

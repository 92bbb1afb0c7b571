#pragma once

// The second half of a folder job: moving the files its planner listed, small new ones side by
// side over several channels (and the queue's helping connections), the rest one at a time.

#include "transfer/jobtally.h"
#include "transfer/parallelsftp.h"

#include <QElapsedTimer>

namespace tarnwick {

// Moves a job's planned files and counts how each ended in the tally.
class JobMover
{
public:
    explicit JobMover(JobTally &tally) : m_tally(tally) {}

    // All the files, small ones with the help of other connections.
    void move();
    // The next files within the limit, without helpers, so that the session can serve other
    // requests before the next batch; true when no file is left (or the job stopped).
    bool moveBatch(const JobBatchLimit &limit);

private:
    // What the current batch has handed out so far.
    class Budget
    {
    public:
        explicit Budget(const JobBatchLimit &limit) : m_limit(limit) { m_clock.start(); }
        bool spent() const;
        void take(qint64 bytes) { ++m_files; m_bytes += std::max<qint64>(bytes, 0); }

    private:
        JobBatchLimit m_limit;
        qint64 m_files = 0;
        qint64 m_bytes = 0;
        QElapsedTimer m_clock;
    };
    enum class Phase { SmallFiles, OtherFiles, Done };

    // The transfers: small new files in parallel, the rest one after the other.
    void moveSmallFiles();
    void moveSmallFilesWithin(Budget &budget);
    ParallelFileMover::Callbacks smallFileCallbacks(SharedJobFiles *shared);
    bool runMover(const ParallelFileMover::Callbacks &callbacks);
    void waitForHelpers(SharedJobFiles &shared);
    void countHelpersWork(SharedJobFiles &shared);
    void moveOtherFiles();
    void moveOtherFilesWithin(Budget &budget);
    void moveOtherFile(const JobFile &file);
    void fileFinished(const JobFile &file, const TransferOutcome &outcome);

    JobTally &m_tally;
    Phase m_phase = Phase::SmallFiles;
    bool m_phaseStarted = false;  // its list rewound
};

} // namespace tarnwick

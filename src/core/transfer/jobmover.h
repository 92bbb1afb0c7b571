#pragma once

// The second half of a folder job: moving the files its planner listed, small new ones side by
// side over several channels (and the queue's helping connections), the rest one at a time.

#include "transfer/jobtally.h"
#include "transfer/parallelsftp.h"

namespace tarnwick {

// Moves a job's planned files and counts how each ended in the tally.
class JobMover
{
public:
    explicit JobMover(JobTally &tally) : m_tally(tally) {}

    void move();

private:
    // The transfers: small new files in parallel, the rest one after the other.
    void moveSmallFiles();
    bool runMover(const ParallelFileMover::Callbacks &callbacks);
    void waitForHelpers(SharedJobFiles &shared);
    void countHelpersWork(SharedJobFiles &shared);
    void moveOtherFiles();
    void fileFinished(const JobFile &file, const TransferOutcome &outcome);

    JobTally &m_tally;
};

} // namespace tarnwick

#pragma once

namespace tarnwick {

// What one step of an operation did.
enum class OperationStep {
    Moved,    // did something; step again soon
    Waiting,  // nothing to do until the network has moved (the session's socket)
    Parked,   // waits for a person's answer; stepped again once it came
    Finished  // done: its result stands, and it is stepped no more
};

// A piece of work on a session that advances without ever waiting: each step does what its
// channels and handles allow at that moment and says so. cancel() makes it end at its next step,
// cleanly (its own files removed or kept as it says), with its own result.
class Operation
{
public:
    virtual ~Operation() = default;
    virtual OperationStep step() = 0;
    // The session went while it ran (it broke, or was closed): the operation takes that as its
    // result, without another call on the session.
    virtual void endLost() = 0;
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
};

} // namespace tarnwick

#pragma once

#include "connectiontypes.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <optional>

namespace tarnwick {

// One question's answer handed from the GUI thread to the connection thread, which waits for
// it inside libssh2's synchronous sign-in calls. The wait is bounded and ends when cancelled.
class PromptWaiter
{
public:
    PromptWaiter() = default;
    ~PromptWaiter();
    PromptWaiter(const PromptWaiter &) = delete;
    PromptWaiter &operator=(const PromptWaiter &) = delete;

    void open();                               // a new question is out: forget stale answers
    void answer(const PromptAnswer &answer);   // any thread; dropped unless a question is out
    void cancel();                             // any thread: the waiting side gets "cancelled"
    PromptAnswer wait(int timeoutMs, const std::atomic<bool> &abort);

private:
    QMutex m_mutex;
    QWaitCondition m_answered;
    std::optional<PromptAnswer> m_answer;
    bool m_cancelled = false;
    bool m_questionOut = false;
};

// Overwrites a secret's characters before it is released.
void wipe(QString &secret);
void wipe(QStringList &secrets);
void wipe(QByteArray &secret);

} // namespace tarnwick

#pragma once

#include "base/connectiontypes.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <optional>

namespace tarnwick {

// Overwrites a secret's characters before it is released.
void wipe(QString &secret);
void wipe(QStringList &secrets);
void wipe(QByteArray &secret);

inline void wipeAnswer(PromptAnswer &answer) { wipe(answer.answers); }
inline void wipeAnswer(OverwriteAnswer &) {}

// One question's answer handed from the GUI thread to the connection thread, which waits for
// it (inside libssh2's synchronous sign-in calls, or between two files of a transfer). The
// wait is bounded and ends when cancelled; a default-made Answer means "cancelled".
template <typename Answer>
class AnswerWaiter
{
public:
    AnswerWaiter() = default;
    ~AnswerWaiter()
    {
        if (m_answer)
            wipeAnswer(*m_answer);
    }
    AnswerWaiter(const AnswerWaiter &) = delete;
    AnswerWaiter &operator=(const AnswerWaiter &) = delete;

    // A new question is out: forget stale answers.
    void open()
    {
        QMutexLocker lock(&m_mutex);
        forgetAnswer();
        m_cancelled = false;
        m_questionOut = true;
    }

    // Any thread; dropped unless a question is out.
    void answer(const Answer &answer)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_questionOut)
            return;  // too late: the question was given up
        m_answer = answer;
        m_answered.wakeAll();
    }

    // Any thread: the waiting side gets "cancelled".
    void cancel()
    {
        QMutexLocker lock(&m_mutex);
        m_cancelled = true;
        m_answered.wakeAll();
    }

    Answer wait(int timeoutMs, const std::atomic<bool> &abort)
    {
        constexpr int kAbortPollMs = 100;
        const QDeadlineTimer deadline(timeoutMs);
        QMutexLocker lock(&m_mutex);
        while (!m_answer && !m_cancelled && !abort && !deadline.hasExpired())
            m_answered.wait(&m_mutex, QDeadlineTimer(qMin<qint64>(kAbortPollMs, deadline.remainingTime())));
        Answer result;
        if (m_answer && !m_cancelled && !abort)
            result = *m_answer;
        forgetAnswer();
        m_questionOut = false;
        return result;
    }

private:
    void forgetAnswer()
    {
        if (m_answer)
            wipeAnswer(*m_answer);
        m_answer.reset();
    }

    QMutex m_mutex;
    QWaitCondition m_answered;
    std::optional<Answer> m_answer;
    bool m_cancelled = false;
    bool m_questionOut = false;
};

using PromptWaiter = AnswerWaiter<PromptAnswer>;
using OverwriteWaiter = AnswerWaiter<OverwriteAnswer>;

} // namespace tarnwick

/*
 * Hands one answer across threads through a slot guarded by a mutex. open() empties the slot and
 * lets an answer in, answer() or cancel() wakes the waiter, and wait() takes the answer and shuts
 * the slot, so open() has to come before each wait().
 */
#include "promptwaiter.h"

#include <QDeadlineTimer>

namespace tarnwick {

PromptWaiter::~PromptWaiter()
{
    if (m_answer)
        wipe(m_answer->answers);
}

void PromptWaiter::open()
{
    QMutexLocker lock(&m_mutex);
    if (m_answer)
        wipe(m_answer->answers);
    m_answer.reset();
    m_cancelled = false;
    m_questionOut = true;
}

void PromptWaiter::answer(const PromptAnswer &answer)
{
    QMutexLocker lock(&m_mutex);
    if (!m_questionOut)
        return;  // too late: the question was given up
    m_answer = answer;
    m_answered.wakeAll();
}

void PromptWaiter::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    m_answered.wakeAll();
}

PromptAnswer PromptWaiter::wait(int timeoutMs, const std::atomic<bool> &abort)
{
    constexpr int kAbortPollMs = 100;
    const QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_mutex);
    // Setting abort does not signal the condition, so with a finite timeout each sleep is cut to
    // 100 ms at most.
    while (!m_answer && !m_cancelled && !abort && !deadline.hasExpired())
        m_answered.wait(&m_mutex, QDeadlineTimer(qMin<qint64>(kAbortPollMs, deadline.remainingTime())));
    PromptAnswer result;
    // A cancel or abort beats an answer that has already arrived; the default PromptAnswer goes
    // back instead.
    if (m_answer && !m_cancelled && !abort)
        result = *m_answer;
    if (m_answer)
        wipe(m_answer->answers);
    m_answer.reset();
    m_questionOut = false;
    return result;
}

void wipe(QString &secret)
{
    secret.fill(QLatin1Char('\0'));
    secret.clear();
}

void wipe(QStringList &secrets)
{
    for (QString &secret : secrets)
        wipe(secret);
    secrets.clear();
}

void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

} // namespace tarnwick

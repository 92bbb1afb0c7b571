#include "queue/queuelogin.h"

namespace tarnwick {

bool QueueLogin::isSameAccount(const ConnectRequest &login) const
{
    return m_set && login.host == m_request.host && login.port == m_request.port && login.user == m_request.user;
}

void QueueLogin::set(const ConnectRequest &login)
{
    forget();
    m_request = login;
    m_set = true;
    m_recording = true;
}

void QueueLogin::recordAnswer(const PromptAnswer &answer)
{
    if (m_set && m_recording)
        m_answers.append(answer);
}

PromptAnswer QueueLogin::answer(int index) const
{
    return index >= 0 && index < m_answers.size() ? m_answers[index] : PromptAnswer{};
}

bool QueueLogin::trusts(const QString &fingerprint) const
{
    return !m_trustedFingerprint.isEmpty() && fingerprint == m_trustedFingerprint;
}

void QueueLogin::forget()
{
    m_request.password.fill(QLatin1Char('\0'));
    m_request = {};
    for (PromptAnswer &answer : m_answers)
        for (QString &text : answer.answers)
            text.fill(QLatin1Char('\0'));
    m_answers.clear();
    m_trustedFingerprint.clear();
    m_set = false;
    m_recording = false;
}

} // namespace tarnwick

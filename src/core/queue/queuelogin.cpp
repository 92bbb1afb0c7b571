/*
 * Keeps one login's request, passphrases and trusted fingerprint so that later connections can
 * reuse them. set() starts the recording, recordAnswer() files passphrases by key path until it
 * stops, and answerFor() replays them. set() begins with forget(), so nothing carries over from
 * the login before.
 */
#include "queue/queuelogin.h"

namespace tarnwick {

bool QueueLogin::isSameAccount(const ConnectRequest &login) const
{
    return m_set && login.host == m_request.host && login.port == m_request.port && login.user == m_request.user
           && login.identityFile == m_request.identityFile;
}

void QueueLogin::set(const ConnectRequest &login)
{
    forget();
    m_request = login;
    m_set = true;
    m_recording = true;
}

void QueueLogin::recordAnswer(const PromptRequest &question, const PromptAnswer &answer)
{
    if (!m_set || !m_recording || answer.cancelled)
        return;
    // Tested ahead of the empty-answer check, so a prompt confirmed without any text still marks
    // the login; the mark stays until forget().
    if (question.kind == PromptRequest::Kind::KeyboardInteractive) {
        m_needsPerson = true;
        return;
    }
    if (answer.answers.isEmpty())
        return;
    QString &kept = m_passphrases[question.keyPath];
    kept.fill(QLatin1Char('\0'));
    kept = answer.answers.first();
}

PromptAnswer QueueLogin::answerFor(const PromptRequest &question) const
{
    PromptAnswer answer;
    // A later try means the kept passphrase was wrong there: asking again would not help.
    if (question.kind != PromptRequest::Kind::Passphrase || question.attempt != 1)
        return answer;
    const auto kept = m_passphrases.constFind(question.keyPath);
    if (kept == m_passphrases.constEnd())
        return answer;
    answer.cancelled = false;
    answer.answers = QStringList{*kept};
    return answer;
}

bool QueueLogin::trusts(const QString &fingerprint) const
{
    // Before trust() is called the member is empty and would equal an empty fingerprint, so the
    // first test refuses that match.
    return !m_trustedFingerprint.isEmpty() && fingerprint == m_trustedFingerprint;
}

void QueueLogin::forget()
{
    m_request.password.fill(QLatin1Char('\0'));
    m_request = {};
    for (QString &passphrase : m_passphrases)
        passphrase.fill(QLatin1Char('\0'));
    m_passphrases.clear();
    m_trustedFingerprint.clear();
    m_set = false;
    m_recording = false;
    m_needsPerson = false;
}

} // namespace tarnwick

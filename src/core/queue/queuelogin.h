#pragma once

#include <QList>
#include <QString>

#include "base/connectiontypes.h"

namespace tarnwick {

// What the queue's connections sign in with: the window's request (its password too), the
// answers given at the window's sign-in and the host key it trusted. Held in memory only;
// forget() zero-fills the secrets before letting them go.
class QueueLogin
{
public:
    ~QueueLogin() { forget(); }

    bool isSet() const { return m_set; }
    bool isSameAccount(const ConnectRequest &login) const;
    // Keeps the request and records the answers of the sign-in it began.
    void set(const ConnectRequest &login);
    void stopRecording() { m_recording = false; }
    void recordAnswer(const PromptAnswer &answer);
    // The answer to the n-th prompt of a sign-in (0-based); empty when none was recorded.
    PromptAnswer answer(int index) const;
    void trust(const QString &fingerprint) { m_trustedFingerprint = fingerprint; }
    // A key the window's sign-in did not trust is not trusted here either.
    bool trusts(const QString &fingerprint) const;
    const ConnectRequest &request() const { return m_request; }
    void forget();

private:
    bool m_set = false;
    bool m_recording = false;
    ConnectRequest m_request;
    QList<PromptAnswer> m_answers;
    QString m_trustedFingerprint;
};

} // namespace tarnwick

#pragma once

#include <QHash>
#include <QString>

#include "base/connectiontypes.h"

namespace tarnwick {

// What the queue's connections sign in with: the window's request (its password too), the
// passphrases typed for local keys at the window's sign-in and the host key it trusted, and
// whether a second connection can sign in without the user at all. Answers a person typed to
// the server's prompts (one-time codes, "press enter once approved") are never kept: such a
// login needs the person, and the queue moves its files over the window's session instead.
// Held in memory only; forget() zero-fills the secrets before letting them go.
class QueueLogin
{
public:
    ~QueueLogin() { forget(); }

    bool isSet() const { return m_set; }
    bool isSameAccount(const ConnectRequest &login) const;
    // Keeps the request and records the answers of the sign-in it began.
    void set(const ConnectRequest &login);
    void stopRecording() { m_recording = false; }
    // A passphrase for a local key is ours to use again; the server's prompts mark the login as
    // one that needs the person.
    void recordAnswer(const PromptRequest &question, const PromptAnswer &answer);
    // What a queue connection answers to a question of its own sign-in: a recorded passphrase
    // for the same key on its first try, else cancelled (never a server prompt's answer).
    PromptAnswer answerFor(const PromptRequest &question) const;
    // The window's sign-in took answers that only the person can give again.
    bool needsPerson() const { return m_needsPerson; }
    void trust(const QString &fingerprint) { m_trustedFingerprint = fingerprint; }
    // A key the window's sign-in did not trust is not trusted here either.
    bool trusts(const QString &fingerprint) const;
    const ConnectRequest &request() const { return m_request; }
    void forget();

private:
    bool m_set = false;
    bool m_recording = false;
    bool m_needsPerson = false;
    ConnectRequest m_request;
    QHash<QString, QString> m_passphrases;  // by key file
    QString m_trustedFingerprint;
};

} // namespace tarnwick

#pragma once

// Signing in on a handshaken libssh2 session the way OpenSSH's ssh does: agent keys, identity
// files, keyboard-interactive and password, each only when the server lists it.

#include "base/connectiontypes.h"
#include "ssh/opensshconfig.h"
#include "ssh/promptwaiter.h"
#include "ssh/sshhandles.h"

#include <QProcessEnvironment>

#include <atomic>
#include <functional>
#include <optional>

namespace tarnwick {

// What a sign-in may use, taken from the boxes and the user's OpenSSH configuration.
struct SignInSettings {
    QString user;
    QString password;            // the password box; may be empty
    QStringList identityFiles;   // in ssh -G order
    QStringList namedIdentityFiles;  // those the config names (not ssh's default list)
    bool identitiesOnly = false;
    QString agentSocket;         // empty: no agent
};

SignInSettings signInSettingsFor(const OpenSshHostConfig &config, const QString &user,
                                 const QString &password, const QProcessEnvironment &environment);

// Asks a person and waits for the answer; nullopt when cancelled, timed out or aborted.
using AskPerson = std::function<std::optional<QStringList>(const PromptRequest &)>;

struct SignInOutcome {
    bool succeeded = false;
    int code = 0;                  // the last libssh2 error
    bool connectionLost = false;   // the server hung up (too many attempts, for one)
    QStringList acceptedMethods;
    QList<SignInAttempt> triedMethods;  // without secrets, in the order tried
    QList<SignInAttempt> refusedRsaKeys;
    QList<SignInAttempt> unusableKeys;  // key files only the agent can sign with here: not sent
    bool onlyPasswordTried() const
    {
        return triedMethods.size() == 1 && triedMethods.first().method == SignInAttempt::Method::Password;
    }
};

// Blocks on the session until signed in, or every usable method was tried. Secrets handed in
// (settings.password) are not copied anywhere that outlives the call.
SignInOutcome signIn(LIBSSH2_SESSION *session, const SignInSettings &settings, const AskPerson &ask,
                     const std::atomic<bool> &abort);

} // namespace tarnwick

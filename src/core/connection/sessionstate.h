#pragma once

#include <optional>

namespace tarnwick {

// Where one connection's session stands. It moves on only as nextSessionState() allows.
enum class SessionState {
    Idle,             // no attempt yet, or the last one's failure was shown and released
    Resolving,        // asking ssh -G where the typed host leads
    Connecting,       // TCP, or the jump host's or proxy command's child
    Handshake,        // the SSH handshake
    CheckingHostKey,  // the host key against known_hosts
    AskingHostKey,    // a new host key: waiting for the person's answer
    SigningIn,        // trying the sign-in methods
    AskingPrompt,     // a passphrase or a server's prompt: waiting for the person's answer
    Ready,            // signed in, SFTP running: operations step
    Failed,           // the attempt failed; its failure is shown before it is released
    Lost,             // the session broke under it; its operations ended as lost
    Closed            // closed in order (a new Connect, the window closing)
};

// What happens to a session.
enum class SessionEvent {
    ConnectAsked,
    Resolved,
    TransportOpen,
    HandshakeDone,
    HostKeyKnown,
    HostKeyUnknown,
    HostKeyTrusted,
    PromptAsked,
    PromptAnswered,
    SignedIn,
    AttemptFailed,
    Released,
    Broke,
    CloseAsked
};

// The one table of the session's moves: the state an event leads to, or nothing when the event
// cannot happen there (the session ignores it).
std::optional<SessionState> nextSessionState(SessionState state, SessionEvent event);

// Whether the session's connection is being made (a Connect is under way).
bool isConnecting(SessionState state);

} // namespace tarnwick

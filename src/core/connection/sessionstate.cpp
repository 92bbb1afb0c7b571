/*
 * Works out session moves purely from the state and event passed in; nothing is kept between
 * calls, so the caller has to store the state it gets back. Connect and close requests are settled
 * first, then an attempt's failures, then its forward steps from a table, and last the moves out
 * of Ready and Failed.
 */
#include "connection/sessionstate.h"

namespace tarnwick {

namespace {

// The states of an attempt under way: any of them may fail, be closed or break.
bool isAttempt(SessionState state)
{
    switch (state) {
    case SessionState::Resolving:
    case SessionState::Connecting:
    case SessionState::Handshake:
    case SessionState::CheckingHostKey:
    case SessionState::AskingHostKey:
    case SessionState::SigningIn:
    case SessionState::AskingPrompt:
        return true;
    default:
        return false;
    }
}

// The move an attempt makes forward: each state has the one event that takes it on.
std::optional<SessionState> forward(SessionState state, SessionEvent event)
{
    using S = SessionState;
    using E = SessionEvent;
    struct Move {
        S from;
        E event;
        S to;
    };
    // No state and event pair appears twice, so row order doesn't matter. SigningIn and
    // AskingPrompt lead back to each other, which allows several prompts in one sign-in.
    static constexpr Move moves[] = {
        {S::Resolving, E::Resolved, S::Connecting},
        {S::Connecting, E::TransportOpen, S::Handshake},
        {S::Handshake, E::HandshakeDone, S::CheckingHostKey},
        {S::CheckingHostKey, E::HostKeyKnown, S::SigningIn},
        {S::CheckingHostKey, E::HostKeyUnknown, S::AskingHostKey},
        {S::AskingHostKey, E::HostKeyTrusted, S::SigningIn},
        {S::SigningIn, E::PromptAsked, S::AskingPrompt},
        {S::AskingPrompt, E::PromptAnswered, S::SigningIn},
        {S::SigningIn, E::SignedIn, S::Ready},
    };
    for (const Move &move : moves) {
        if (move.from == state && move.event == event)
            return move.to;
    }
    return std::nullopt;
}

} // namespace

std::optional<SessionState> nextSessionState(SessionState state, SessionEvent event)
{
    // A Connect starts afresh from anywhere; whatever ran is closed first.
    if (event == SessionEvent::ConnectAsked)
        return SessionState::Resolving;
    // Closing from Closed yields Closed again, not an empty result; only Idle ignores it.
    if (event == SessionEvent::CloseAsked)
        return state == SessionState::Idle ? std::optional<SessionState>() : SessionState::Closed;
    if (isAttempt(state)) {
        if (event == SessionEvent::AttemptFailed)
            return SessionState::Failed;
        // A break before Ready counts as a failed attempt; Lost is reached from Ready alone.
        if (event == SessionEvent::Broke)
            return SessionState::Failed;
        return forward(state, event);
    }
    switch (state) {
    case SessionState::Ready:
        return event == SessionEvent::Broke ? std::optional<SessionState>(SessionState::Lost) : std::nullopt;
    case SessionState::Failed:
        return event == SessionEvent::Released ? std::optional<SessionState>(SessionState::Idle) : std::nullopt;
    // Idle, Lost and Closed end here: a late Broke in Closed, for example, changes nothing.
    default:
        return std::nullopt;
    }
}

bool isConnecting(SessionState state)
{
    return isAttempt(state);
}

} // namespace tarnwick

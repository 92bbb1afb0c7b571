// The session's moves as one table: every state an event leads to from every state, and the
// events a state ignores. No server.

#include "connection/sessionstate.h"

#include <QTest>

#include <optional>

using tarnwick::SessionEvent;
using tarnwick::SessionState;

Q_DECLARE_METATYPE(tarnwick::SessionState)
Q_DECLARE_METATYPE(tarnwick::SessionEvent)
Q_DECLARE_METATYPE(std::optional<tarnwick::SessionState>)

class SessionStateTest : public QObject
{
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
    void aSignInGoesThroughEveryStateInOrder();
};

void SessionStateTest::moves_data()
{
    using S = SessionState;
    using E = SessionEvent;
    QTest::addColumn<SessionState>("from");
    QTest::addColumn<SessionEvent>("event");
    QTest::addColumn<std::optional<SessionState>>("to");
    const auto row = [](const char *name, S from, E event, std::optional<S> to) {
        QTest::newRow(name) << from << event << to;
    };
    // Forward, one step each.
    row("resolved: connect", S::Resolving, E::Resolved, S::Connecting);
    row("transport open: handshake", S::Connecting, E::TransportOpen, S::Handshake);
    row("handshake done: host key", S::Handshake, E::HandshakeDone, S::CheckingHostKey);
    row("known key: sign in", S::CheckingHostKey, E::HostKeyKnown, S::SigningIn);
    row("unknown key: ask", S::CheckingHostKey, E::HostKeyUnknown, S::AskingHostKey);
    row("key trusted: sign in", S::AskingHostKey, E::HostKeyTrusted, S::SigningIn);
    row("a prompt: ask", S::SigningIn, E::PromptAsked, S::AskingPrompt);
    row("answered: sign in on", S::AskingPrompt, E::PromptAnswered, S::SigningIn);
    row("signed in: ready", S::SigningIn, E::SignedIn, S::Ready);
    // An attempt fails, or breaks, from any of its states.
    row("resolving fails", S::Resolving, E::AttemptFailed, S::Failed);
    row("handshake breaks", S::Handshake, E::Broke, S::Failed);
    row("asking the host key fails", S::AskingHostKey, E::AttemptFailed, S::Failed);
    row("a prompt's wait breaks", S::AskingPrompt, E::Broke, S::Failed);
    row("failure released", S::Failed, E::Released, S::Idle);
    // A ready session breaks into Lost; only a Connect or a close leaves Lost.
    row("ready breaks", S::Ready, E::Broke, S::Lost);
    row("lost, connect again", S::Lost, E::ConnectAsked, S::Resolving);
    row("ready, connect elsewhere", S::Ready, E::ConnectAsked, S::Resolving);
    row("in the middle of a sign-in, connect again", S::SigningIn, E::ConnectAsked, S::Resolving);
    row("ready, closed", S::Ready, E::CloseAsked, S::Closed);
    row("asking, closed", S::AskingPrompt, E::CloseAsked, S::Closed);
    row("closed, connect", S::Closed, E::ConnectAsked, S::Resolving);
    // Events a state does not know are ignored.
    row("idle ignores a close", S::Idle, E::CloseAsked, std::nullopt);
    row("ready ignores a sign-in", S::Ready, E::SignedIn, std::nullopt);
    row("a known key is not trusted again", S::SigningIn, E::HostKeyTrusted, std::nullopt);
    row("lost does not break again", S::Lost, E::Broke, std::nullopt);
    row("a failure is not lost", S::Failed, E::Broke, std::nullopt);
    row("no answer without a question", S::SigningIn, E::PromptAnswered, std::nullopt);
    row("nothing to release while ready", S::Ready, E::Released, std::nullopt);
    row("no skipping the handshake", S::Connecting, E::HandshakeDone, std::nullopt);
}

void SessionStateTest::moves()
{
    QFETCH(SessionState, from);
    QFETCH(SessionEvent, event);
    QFETCH(std::optional<SessionState>, to);
    QCOMPARE(tarnwick::nextSessionState(from, event), to);
}

// The events of a sign-in with a new host key and one prompt, in order, lead from Idle to Ready
// and are all connecting states on the way.
void SessionStateTest::aSignInGoesThroughEveryStateInOrder()
{
    using E = SessionEvent;
    SessionState state = SessionState::Idle;
    for (E event : {E::ConnectAsked, E::Resolved, E::TransportOpen, E::HandshakeDone, E::HostKeyUnknown,
                    E::HostKeyTrusted, E::PromptAsked, E::PromptAnswered}) {
        const std::optional<SessionState> next = tarnwick::nextSessionState(state, event);
        QVERIFY(next);
        state = *next;
        QVERIFY(tarnwick::isConnecting(state));
    }
    state = *tarnwick::nextSessionState(state, E::SignedIn);
    QCOMPARE(state, SessionState::Ready);
    QVERIFY(!tarnwick::isConnecting(state));
}

QTEST_APPLESS_MAIN(SessionStateTest)
#include "tst_sessionstate.moc"

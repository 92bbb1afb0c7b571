#pragma once

#include <libssh2.h>

#include "base/sftpwirefault.h"
#include "sftp/sftpwire.h"
#include "ssh/sshhandles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick {

// An SFTP session of our own on a channel of the connection, spoken without ever waiting: the
// requests go out as the channel takes them, many in flight at once, and each reply goes to
// the handler its request named. The libssh2 session must be in non-blocking mode while it is
// pumped; pump() writes and reads what it can at that moment and returns.
class SftpSession
{
public:
    enum class State { Closed, Opening, Ready, Broken };
    // Called with the reply to one request; its views point into the session's buffer and are
    // valid during the call only.
    using ReplyHandler = std::function<void(const sftpwire::Reply &reply)>;

    SftpSession() = default;
    SftpSession(const SftpSession &) = delete;
    SftpSession &operator=(const SftpSession &) = delete;
    ~SftpSession();

    // Starts the channel, the "sftp" subsystem, the version exchange and the question for the
    // server's limits; pump() carries them on until Ready (or Broken).
    void open(LIBSSH2_SESSION *session);
    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    // Frees the channel. In non-blocking mode libssh2 may need further calls to finish with it:
    // call with the session blocking, or keep pumping a closing channel (closeStep()).
    void close();

    std::uint32_t nextId() { return m_nextId++; }
    // Queues a whole request (made by sftpwire with `id`); `handler` gets its reply.
    void send(std::uint32_t id, std::string_view packet, ReplyHandler handler);
    // The bytes waiting to go out: a request may be appended in place (a WRITE's header and its
    // data read straight into it), then announced with expect().
    std::string &outgoing() { return m_state == State::Ready ? m_outgoing : m_held; }
    void expect(std::uint32_t id, ReplyHandler handler);
    // The answer to this request is not waited for: its reply is dropped when it comes.
    void forget(std::uint32_t id);

    // Writes what the channel takes and reads what has come, handing each reply to its handler;
    // true when anything moved. Never waits.
    bool pump();
    // Requests sent and not answered yet, and bytes not yet handed to the channel.
    std::size_t inFlight() const { return m_handlers.size(); }
    std::size_t bytesQueued() const { return m_outgoing.size() - m_outgoingSent; }

    // What the server takes per READ and WRITE (its limits@openssh.com, else what every server
    // takes), and the extensions it offers.
    std::uint32_t readLength() const { return m_readLength; }
    std::uint32_t writeLength() const { return m_writeLength; }
    bool hasPosixRename() const { return m_posixRename; }
    bool hasFsync() const { return m_fsync; }

    // Why it broke: a libssh2 error (0: none) or a fault of the server's bytes.
    int libssh2Error() const { return m_libssh2Error; }
    // It broke before it was ever ready: the server refused the channel or the subsystem, or
    // the session went meanwhile.
    bool brokeWhileOpening() const { return m_brokeWhileOpening; }
    SftpWireFault fault() const { return m_fault; }

private:
    bool stepOpening();
    bool startSubsystem();
    bool writeSome();
    bool readSome();
    bool answerReplies();
    bool answer(const sftpwire::Reply &reply);
    bool deliverLost();
    void takeVersion(const sftpwire::Reply &reply);
    void takeLimits(const sftpwire::Reply &reply);
    bool breakWith(int libssh2Error, SftpWireFault fault = SftpWireFault::None);

    enum class Opening { Channel, Subsystem, Version, Done };

    LIBSSH2_SESSION *m_session = nullptr;
    ChannelPtr m_channel;
    State m_state = State::Closed;
    Opening m_opening = Opening::Channel;
    std::string m_outgoing;           // requests, of which the first m_outgoingSent bytes went out
    std::size_t m_outgoingSent = 0;
    std::string m_held;               // requests queued before the server's VERSION came
    std::string m_received;           // bytes read, of which the first m_consumed are answered
    std::size_t m_consumed = 0;
    std::unordered_map<std::uint32_t, ReplyHandler> m_handlers;
    // Requests of a broken session, answered "connection lost" at the next pump.
    std::vector<std::pair<std::uint32_t, ReplyHandler>> m_lost;
    std::uint32_t m_nextId = 1;
    std::uint32_t m_readLength = sftpwire::kPortableReadLength;
    std::uint32_t m_writeLength = sftpwire::kPortableReadLength;
    bool m_posixRename = false;
    bool m_fsync = false;
    bool m_brokeWhileOpening = false;
    int m_libssh2Error = 0;
    SftpWireFault m_fault = SftpWireFault::None;
};

} // namespace tarnwick

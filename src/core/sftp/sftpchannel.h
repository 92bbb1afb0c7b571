#pragma once

#include <libssh2.h>

#include "base/sftpwirefault.h"
#include "sftp/sftpwire.h"
#include "ssh/sshhandles.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnwick {

// An SFTP session of our own on a channel of the connection, spoken packet by packet (see
// sftpwire.h), so that many requests can be in flight at once. Blocking like the rest of the
// session: call it on the connection's own thread.
class SftpChannel
{
public:
    SftpChannel() = default;
    SftpChannel(const SftpChannel &) = delete;
    SftpChannel &operator=(const SftpChannel &) = delete;

    // Opens a session channel, starts the "sftp" subsystem and agrees on version 3. False when
    // the server allows no further channel or subsystem, or answers in another version, or
    // the session broke (stopWaitingOnBrokenConnection has been called then).
    bool open(LIBSSH2_SESSION *session);
    bool isOpen() const { return bool(m_channel); }
    // Frees the channel (libssh2 says goodbye to the server first) and forgets what was read.
    void close();

    std::uint32_t nextRequestId() { return m_nextId++; }
    // The answer to this request is not waited for: receive() drops it when it comes.
    void ignoreAnswerTo(std::uint32_t id) { m_ignored.insert(id); }
    // Sends whole packets; false on a libssh2 error (libssh2Error()).
    bool send(std::string_view packets);
    // The next reply, whatever it answers; false on a libssh2 error or a reply that breaks
    // the protocol (fault()). The reply's views point into this channel's buffer: they are
    // valid until the next call.
    bool receive(sftpwire::Reply &reply);

    int libssh2Error() const { return m_libssh2Error; }
    SftpWireFault fault() const { return m_fault; }

private:
    bool agreeOnVersion();
    bool readMore();
    bool failWith(int libssh2Error);

    LIBSSH2_SESSION *m_session = nullptr;
    ChannelPtr m_channel;
    std::string m_received;      // bytes read, of which the first m_consumed are handled
    std::size_t m_consumed = 0;
    std::uint32_t m_nextId = 1;
    std::unordered_set<std::uint32_t> m_ignored;
    int m_libssh2Error = 0;
    SftpWireFault m_fault = SftpWireFault::None;
};

} // namespace tarnwick

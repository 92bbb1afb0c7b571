#include "sftp/sftpchannel.h"

#include "base/logging.h"

namespace tarnwick {

namespace {

// What one read from the channel takes at most: a few of OpenSSH's NAME replies.
constexpr std::size_t kReadChunk = 64 * 1024;

} // namespace

bool SftpChannel::open(LIBSSH2_SESSION *session)
{
    close();
    m_session = session;
    m_channel.reset(libssh2_channel_open_session(session));
    if (!m_channel)
        return failWith(libssh2_session_last_errno(session));
    // An SFTP server writes nothing to its standard error that a listing needs; kept, it
    // would fill the channel's window.
    libssh2_channel_handle_extended_data2(m_channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    const int rc = libssh2_channel_subsystem(m_channel.get(), "sftp");
    if (rc != 0 || !agreeOnVersion()) {
        if (rc != 0)
            failWith(rc);
        qCDebug(lcBrowse) << "No SFTP channel of its own for listings; libssh2 error" << m_libssh2Error
                          << "fault" << int(m_fault);
        close();
        return false;
    }
    return true;
}

bool SftpChannel::agreeOnVersion()
{
    if (!send(sftpwire::encodeInit()))
        return false;
    sftpwire::Reply reply;
    if (!receive(reply))
        return false;
    // Version 3 is what this code speaks; a server answers with the lower of both versions.
    if (reply.type != sftpwire::PacketType::Version || reply.version != sftpwire::kProtocolVersion) {
        m_fault = reply.type == sftpwire::PacketType::Version ? SftpWireFault::UnsupportedVersion
                                                              : SftpWireFault::UnexpectedReply;
        return false;
    }
    return true;
}

void SftpChannel::close()
{
    m_channel.reset();
    m_received.clear();
    m_consumed = 0;
    m_ignored.clear();
    m_libssh2Error = 0;
    m_fault = SftpWireFault::None;
}

bool SftpChannel::send(std::string_view packets)
{
    while (!packets.empty()) {
        const ssize_t rc = libssh2_channel_write(m_channel.get(), packets.data(), packets.size());
        if (rc < 0)
            return failWith(int(rc));
        packets.remove_prefix(std::size_t(rc));
    }
    return true;
}

bool SftpChannel::receive(sftpwire::Reply &reply)
{
    for (;;) {
        const std::string_view unread = std::string_view(m_received).substr(m_consumed);
        const sftpwire::Frame frame = sftpwire::nextFrame(unread);
        if (frame.state == sftpwire::Frame::State::Broken) {
            m_fault = frame.fault;
            return false;
        }
        if (frame.state == sftpwire::Frame::State::Complete) {
            m_consumed += frame.totalBytes;
            m_fault = sftpwire::decodeReply(
                unread.substr(sftpwire::kLengthFieldBytes, frame.totalBytes - sftpwire::kLengthFieldBytes), reply);
            if (m_fault != SftpWireFault::None)
                return false;
            if (reply.type == sftpwire::PacketType::Version || m_ignored.erase(reply.id) == 0)
                return true;
            continue;  // an answer nobody waits for
        }
        if (!readMore())
            return false;
    }
}

bool SftpChannel::readMore()
{
    m_received.erase(0, m_consumed);  // less than one packet is left over
    m_consumed = 0;
    const std::size_t kept = m_received.size();
    m_received.resize(kept + kReadChunk);
    const ssize_t rc = libssh2_channel_read(m_channel.get(), m_received.data() + kept, kReadChunk);
    m_received.resize(kept + std::size_t(rc > 0 ? rc : 0));
    if (rc < 0)
        return failWith(int(rc));
    if (rc == 0) {  // a blocking read returns nothing only at the channel's end
        m_fault = SftpWireFault::ChannelEnded;
        return false;
    }
    return true;
}

bool SftpChannel::failWith(int libssh2Error)
{
    m_libssh2Error = libssh2Error;
    stopWaitingOnBrokenConnection(m_session, libssh2Error);
    return false;
}

} // namespace tarnwick

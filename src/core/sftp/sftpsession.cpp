#include "sftp/sftpsession.h"

#include "base/logging.h"
#include "ssh/channelopenturn.h"

#include <algorithm>
#include <vector>

namespace tarnwick {

namespace {

// What one pump reads at most before it answers what came: a few of OpenSSH's largest DATA
// replies, so a fast download leaves the other requests of the thread their turn.
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kMostReadPerPump = 4 * 1024 * 1024;
// What one call hands libssh2 at most; it cuts it into channel packets itself.
constexpr std::size_t kWriteChunk = 256 * 1024;

sftpwire::Reply lostReply(std::uint32_t id)
{
    sftpwire::Reply reply;
    reply.type = sftpwire::PacketType::Status;
    reply.id = id;
    reply.status = sftpwire::kStatusConnectionLost;
    return reply;
}

} // namespace

SftpSession::~SftpSession()
{
    close();
}

void SftpSession::open(LIBSSH2_SESSION *session)
{
    close();
    m_session = session;
    m_state = State::Opening;
    m_opening = Opening::Channel;
    m_brokeWhileOpening = false;
}

void SftpSession::close()
{
    if (m_session)
        channelopenturn::give(m_session, this);
    m_channel.reset();
    m_state = State::Closed;
    m_outgoing.clear();
    m_outgoingSent = 0;
    m_received.clear();
    m_consumed = 0;
    m_handlers.clear();
    m_held.clear();
    m_lost.clear();
}

void SftpSession::send(std::uint32_t id, std::string_view packet, ReplyHandler handler)
{
    if (m_state == State::Ready)
        m_outgoing.append(packet.data(), packet.size());
    else
        m_held.append(packet.data(), packet.size());
    expect(id, std::move(handler));
}

void SftpSession::expect(std::uint32_t id, ReplyHandler handler)
{
    if (m_state == State::Broken || m_state == State::Closed) {
        m_lost.emplace_back(id, std::move(handler));
        return;
    }
    m_handlers[id] = std::move(handler);
}

void SftpSession::forget(std::uint32_t id)
{
    const auto found = m_handlers.find(id);
    if (found != m_handlers.end())
        found->second = nullptr;
}

bool SftpSession::pump()
{
    bool moved = deliverLost();
    if (m_state == State::Opening && m_opening != Opening::Version)
        moved |= stepOpening();
    // Until the subsystem runs there is nothing to write to or read from.
    const bool speaking = m_state == State::Ready || (m_state == State::Opening && m_opening == Opening::Version);
    if (!speaking)
        return moved;
    moved |= writeSome();
    moved |= readSome();
    moved |= deliverLost();
    return moved;
}

// The channel, then the subsystem, each a call that libssh2 answers with EAGAIN until the
// server has answered.
bool SftpSession::stepOpening()
{
    if (m_opening == Opening::Channel) {
        if (!channelopenturn::take(m_session, this))
            return false;  // another channel of the session is being opened
        m_channel.reset(libssh2_channel_open_session(m_session));
        if (!m_channel) {
            const int error = libssh2_session_last_errno(m_session);
            if (error == LIBSSH2_ERROR_EAGAIN)
                return false;
            channelopenturn::give(m_session, this);
            return breakWith(error);
        }
        // An SFTP server writes nothing to its standard error that we need; kept, it would
        // fill the channel's window.
        libssh2_channel_handle_extended_data2(m_channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
        m_opening = Opening::Subsystem;
    }
    if (m_opening == Opening::Subsystem) {
        const int rc = libssh2_channel_subsystem(m_channel.get(), "sftp");
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return true;
        channelopenturn::give(m_session, this);
        if (rc != 0)
            return breakWith(rc);
        // Requests wait until the server has said which version it speaks.
        m_outgoing = sftpwire::encodeInit();
        m_outgoingSent = 0;
        m_opening = Opening::Version;
    }
    return true;
}

bool SftpSession::writeSome()
{
    bool moved = false;
    while (bytesQueued() > 0) {
        const std::size_t size = std::min(bytesQueued(), kWriteChunk);
        const ssize_t rc = libssh2_channel_write(m_channel.get(), m_outgoing.data() + m_outgoingSent, size);
        if (rc == LIBSSH2_ERROR_EAGAIN)
            break;
        if (rc < 0)
            return breakWith(int(rc));
        m_outgoingSent += std::size_t(rc);
        moved = moved || rc > 0;
        if (rc == 0)
            break;
    }
    if (m_outgoingSent == m_outgoing.size()) {
        m_outgoing.clear();
        m_outgoingSent = 0;
    } else if (m_outgoingSent > kWriteChunk && m_outgoingSent > m_outgoing.size() / 2) {
        m_outgoing.erase(0, m_outgoingSent);
        m_outgoingSent = 0;
    }
    return moved;
}

bool SftpSession::readSome()
{
    bool moved = false;
    for (std::size_t taken = 0; taken < kMostReadPerPump && (m_state == State::Ready || m_state == State::Opening);) {
        if (m_consumed > 0) {
            m_received.erase(0, m_consumed);
            m_consumed = 0;
        }
        const std::size_t kept = m_received.size();
        m_received.resize(kept + kReadChunk);
        const ssize_t rc = libssh2_channel_read(m_channel.get(), m_received.data() + kept, kReadChunk);
        m_received.resize(kept + std::size_t(rc > 0 ? rc : 0));
        if (rc == LIBSSH2_ERROR_EAGAIN)
            break;
        if (rc < 0)
            return breakWith(int(rc));
        if (rc == 0) {
            if (libssh2_channel_eof(m_channel.get()))
                return breakWith(0, SftpWireFault::ChannelEnded);
            break;
        }
        moved = true;
        taken += std::size_t(rc);
        if (!answerReplies())
            return true;
    }
    return moved;
}

// Every whole reply that has come, in order; a reply that breaks the protocol ends the session.
bool SftpSession::answerReplies()
{
    for (;;) {
        const std::string_view unread = std::string_view(m_received).substr(m_consumed);
        const sftpwire::Frame frame = sftpwire::nextFrame(unread);
        if (frame.state == sftpwire::Frame::State::Broken)
            return breakWith(0, frame.fault);
        if (frame.state == sftpwire::Frame::State::NeedMore)
            return true;
        sftpwire::Reply reply;
        const SftpWireFault fault = sftpwire::decodeReply(
            unread.substr(sftpwire::kLengthFieldBytes, frame.totalBytes - sftpwire::kLengthFieldBytes), reply);
        if (fault != SftpWireFault::None)
            return breakWith(0, fault);
        if (m_state == State::Opening) {
            if (reply.type != sftpwire::PacketType::Version)
                return breakWith(0, SftpWireFault::UnexpectedReply);
            takeVersion(reply);
        } else if (!answer(reply)) {
            return false;
        }
        // The handler is done with the reply's views: its bytes may go.
        m_consumed += frame.totalBytes;
        if (m_state != State::Ready && m_state != State::Opening)
            return false;
    }
}

bool SftpSession::answer(const sftpwire::Reply &reply)
{
    const auto found = m_handlers.find(reply.id);
    if (found == m_handlers.end() || reply.type == sftpwire::PacketType::Version)
        return breakWith(0, SftpWireFault::UnknownRequest);
    // Taken out first: the handler may send further requests.
    const ReplyHandler handler = std::move(found->second);
    m_handlers.erase(found);
    if (handler)
        handler(reply);
    return true;
}

// Version 3 is what this code speaks; a server answers with the lower of both versions. The
// limits come next where the server tells them; requests held meanwhile then go out.
void SftpSession::takeVersion(const sftpwire::Reply &reply)
{
    if (reply.version != sftpwire::kProtocolVersion) {
        breakWith(0, SftpWireFault::UnsupportedVersion);
        return;
    }
    bool limits = false;
    for (const sftpwire::Extension &extension : reply.extensions) {
        m_posixRename = m_posixRename || extension.name == "posix-rename@openssh.com";
        m_fsync = m_fsync || extension.name == "fsync@openssh.com";
        limits = limits || extension.name == "limits@openssh.com";
    }
    m_state = State::Ready;
    m_opening = Opening::Done;
    if (limits) {
        const std::uint32_t id = nextId();
        m_outgoing += sftpwire::encodeLimits(id);
        m_handlers[id] = [this](const sftpwire::Reply &limitsReply) { takeLimits(limitsReply); };
    }
    m_outgoing += m_held;
    m_held.clear();
}

// limits@openssh.com: what the server reads and writes per request, within the packet size
// this code reads (a READ's DATA must fit).
void SftpSession::takeLimits(const sftpwire::Reply &reply)
{
    sftpwire::Limits limits;
    if (reply.type != sftpwire::PacketType::ExtendedReply || sftpwire::decodeLimits(reply.data, limits) != SftpWireFault::None)
        return;
    constexpr std::uint64_t kRoomForHeaders = 1024;
    const std::uint64_t most = sftpwire::kMaxPacketLength - kRoomForHeaders;
    if (limits.readLength > 0)
        m_readLength = std::uint32_t(std::min(limits.readLength, most));
    if (limits.writeLength > 0)
        m_writeLength = std::uint32_t(std::min(limits.writeLength, most));
}

// Every request still waiting gets a lost connection as its answer, at the next pump.
bool SftpSession::breakWith(int libssh2Error, SftpWireFault fault)
{
    if (m_state == State::Broken)
        return false;
    m_libssh2Error = libssh2Error;
    m_fault = fault;
    m_brokeWhileOpening = m_state == State::Opening;
    m_state = State::Broken;
    if (m_session)
        channelopenturn::give(m_session, this);
    qCDebug(lcTransfer) << "SFTP channel broke; libssh2 error" << libssh2Error << "fault" << int(fault);
    for (auto &[id, handler] : m_handlers)
        m_lost.emplace_back(id, std::move(handler));
    m_handlers.clear();
    stopWaitingOnBrokenConnection(m_session, libssh2Error);
    return true;
}

bool SftpSession::deliverLost()
{
    if (m_lost.empty())
        return false;
    std::vector<std::pair<std::uint32_t, ReplyHandler>> lost;
    lost.swap(m_lost);
    for (auto &[id, handler] : lost) {
        if (handler)
            handler(lostReply(id));
    }
    return true;
}

} // namespace tarnwick

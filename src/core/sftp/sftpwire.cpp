#include "sftp/sftpwire.h"

#include <initializer_list>

namespace tarnwick::sftpwire {

namespace {

// The smallest a NAME entry can be: two empty strings and an ATTRS block without flags.
constexpr std::size_t kSmallestNameEntry = 4 + 4 + 4;
// The smallest an extended pair can be: two empty strings.
constexpr std::size_t kSmallestExtendedPair = 4 + 4;

void appendUint32(std::string &out, std::uint32_t value)
{
    out.push_back(char((value >> 24) & 0xff));
    out.push_back(char((value >> 16) & 0xff));
    out.push_back(char((value >> 8) & 0xff));
    out.push_back(char(value & 0xff));
}

void appendString(std::string &out, std::string_view text)
{
    appendUint32(out, std::uint32_t(text.size()));
    out.append(text.data(), text.size());
}

void appendUint64(std::string &out, std::uint64_t value)
{
    appendUint32(out, std::uint32_t(value >> 32));
    appendUint32(out, std::uint32_t(value & 0xffffffffu));
}

// Builds a request: its type and id, then what `body` appends; the length goes in front last.
template <typename Body>
std::string request(PacketType type, std::uint32_t id, Body body)
{
    std::string packet(kLengthFieldBytes, '\0');
    packet.push_back(char(type));
    appendUint32(packet, id);
    body(packet);
    const std::uint32_t length = std::uint32_t(packet.size() - kLengthFieldBytes);
    for (std::size_t i = 0; i < kLengthFieldBytes; ++i)
        packet[i] = char((length >> (24 - 8 * i)) & 0xff);
    return packet;
}

// A packet with its length in front: the type, the request id and one string.
std::string requestWithString(PacketType type, std::uint32_t id, std::string_view text)
{
    return request(type, id, [text](std::string &out) { appendString(out, text); });
}

std::string requestWithTwoStrings(PacketType type, std::uint32_t id, std::string_view first, std::string_view second)
{
    return request(type, id, [first, second](std::string &out) {
        appendString(out, first);
        appendString(out, second);
    });
}

std::string extendedRequest(std::uint32_t id, std::string_view name, std::initializer_list<std::string_view> strings)
{
    return request(PacketType::Extended, id, [name, strings](std::string &out) {
        appendString(out, name);
        for (std::string_view text : strings)
            appendString(out, text);
    });
}

std::uint32_t uint32At(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// Reads big-endian numbers and length-prefixed strings off the front of a packet; every
// read that would pass the end fails and leaves the rest alone.
class Cursor
{
public:
    explicit Cursor(std::string_view bytes) : m_rest(bytes) {}

    std::size_t left() const { return m_rest.size(); }
    std::size_t used(std::string_view from) const { return from.size() - m_rest.size(); }

    bool byte(std::uint8_t &value)
    {
        if (m_rest.empty())
            return false;
        value = std::uint8_t(m_rest.front());
        m_rest.remove_prefix(1);
        return true;
    }

    bool uint32(std::uint32_t &value)
    {
        if (m_rest.size() < 4)
            return false;
        value = uint32At(m_rest.data());
        m_rest.remove_prefix(4);
        return true;
    }

    bool uint64(std::uint64_t &value)
    {
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        if (m_rest.size() < 8 || !uint32(high) || !uint32(low))
            return false;
        value = (std::uint64_t(high) << 32) | low;
        return true;
    }

    // The length is compared with what is left, never added to a position, so no length
    // (up to 4 GiB - 1) can wrap around.
    bool string(std::string_view &value)
    {
        if (m_rest.size() < 4)
            return false;
        const std::uint32_t length = uint32At(m_rest.data());
        if (length > m_rest.size() - 4)
            return false;
        value = m_rest.substr(4, length);
        m_rest.remove_prefix(4 + std::size_t(length));
        return true;
    }

    std::string_view rest() const { return m_rest; }

private:
    std::string_view m_rest;
};

SftpWireFault skipExtendedPairs(Cursor &cursor, Attributes &attributes)
{
    std::uint32_t count = 0;
    if (!cursor.uint32(count))
        return SftpWireFault::Truncated;
    if (count > cursor.left() / kSmallestExtendedPair)
        return SftpWireFault::CountTooLarge;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view type;
        std::string_view data;
        if (!cursor.string(type) || !cursor.string(data))
            return SftpWireFault::Truncated;
    }
    attributes.extendedCount = count;
    return SftpWireFault::None;
}

SftpWireFault readAttributes(Cursor &cursor, Attributes &attributes)
{
    attributes = Attributes();
    if (!cursor.uint32(attributes.flags))
        return SftpWireFault::Truncated;
    const std::uint32_t flags = attributes.flags;
    if ((flags & kAttrSize) && !cursor.uint64(attributes.size))
        return SftpWireFault::Truncated;
    if ((flags & kAttrUidGid) && !(cursor.uint32(attributes.uid) && cursor.uint32(attributes.gid)))
        return SftpWireFault::Truncated;
    if ((flags & kAttrPermissions) && !cursor.uint32(attributes.permissions))
        return SftpWireFault::Truncated;
    if ((flags & kAttrAcModTime) && !(cursor.uint32(attributes.atime) && cursor.uint32(attributes.mtime)))
        return SftpWireFault::Truncated;
    if (flags & kAttrExtended)
        return skipExtendedPairs(cursor, attributes);
    return SftpWireFault::None;
}

SftpWireFault readVersion(Cursor &cursor, Reply &reply)
{
    if (!cursor.uint32(reply.version))
        return SftpWireFault::Truncated;
    while (cursor.left() > 0) {  // extension pairs up to the end
        Extension extension;
        if (!cursor.string(extension.name) || !cursor.string(extension.data))
            return SftpWireFault::Truncated;
        reply.extensions.push_back(extension);
    }
    return SftpWireFault::None;
}

SftpWireFault readData(Cursor &cursor, Reply &reply)
{
    return cursor.string(reply.data) ? SftpWireFault::None : SftpWireFault::Truncated;
}

// Version 3 servers follow the code with a message and a language tag; a few old ones send
// the code alone, and libssh2 reads only the code, so a missing or broken message is no fault.
SftpWireFault readStatus(Cursor &cursor, Reply &reply)
{
    if (!cursor.uint32(reply.status))
        return SftpWireFault::Truncated;
    std::string_view message;
    if (cursor.string(message))
        reply.statusMessage = message;
    return SftpWireFault::None;
}

SftpWireFault readHandle(Cursor &cursor, Reply &reply)
{
    if (!cursor.string(reply.handle))
        return SftpWireFault::Truncated;
    return reply.handle.size() > kMaxHandleLength ? SftpWireFault::HandleTooLong : SftpWireFault::None;
}

SftpWireFault readNames(Cursor &cursor, Reply &reply)
{
    std::uint32_t count = 0;
    if (!cursor.uint32(count))
        return SftpWireFault::Truncated;
    // Checked before anything is reserved: a lying count must not make us allocate for it.
    if (count > cursor.left() / kSmallestNameEntry)
        return SftpWireFault::CountTooLarge;
    reply.names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        NameEntry entry;
        if (!cursor.string(entry.name) || !cursor.string(entry.longName))
            return SftpWireFault::Truncated;
        const SftpWireFault fault = readAttributes(cursor, entry.attributes);
        if (fault != SftpWireFault::None)
            return fault;
        reply.names.push_back(entry);
    }
    return SftpWireFault::None;
}

SftpWireFault readBody(Cursor &cursor, Reply &reply)
{
    switch (reply.type) {
    case PacketType::Status:
        return readStatus(cursor, reply);
    case PacketType::Handle:
        return readHandle(cursor, reply);
    case PacketType::Name:
        return readNames(cursor, reply);
    case PacketType::Attrs:
        return readAttributes(cursor, reply.attributes);
    case PacketType::Data:
        return readData(cursor, reply);
    case PacketType::ExtendedReply:
        reply.data = cursor.rest();
        return SftpWireFault::None;
    default:
        return SftpWireFault::UnexpectedReply;
    }
}

} // namespace

std::string encodeInit(std::uint32_t version)
{
    std::string packet;
    appendUint32(packet, 1 + 4);
    packet.push_back(char(PacketType::Init));
    appendUint32(packet, version);
    return packet;
}

std::string encodeOpendir(std::uint32_t id, std::string_view path)
{
    return requestWithString(PacketType::Opendir, id, path);
}

std::string encodeReaddir(std::uint32_t id, std::string_view handle)
{
    return requestWithString(PacketType::Readdir, id, handle);
}

std::string encodeClose(std::uint32_t id, std::string_view handle)
{
    return requestWithString(PacketType::Close, id, handle);
}

std::string encodeStat(std::uint32_t id, std::string_view path)
{
    return requestWithString(PacketType::Stat, id, path);
}

std::string encodeLstat(std::uint32_t id, std::string_view path)
{
    return requestWithString(PacketType::Lstat, id, path);
}

std::string encodeFstat(std::uint32_t id, std::string_view handle)
{
    return requestWithString(PacketType::Fstat, id, handle);
}

void appendAttributes(std::string &out, const Attributes &attributes)
{
    const std::uint32_t flags = attributes.flags & ~kAttrExtended;
    appendUint32(out, flags);
    if (flags & kAttrSize)
        appendUint64(out, attributes.size);
    if (flags & kAttrUidGid) {
        appendUint32(out, attributes.uid);
        appendUint32(out, attributes.gid);
    }
    if (flags & kAttrPermissions)
        appendUint32(out, attributes.permissions);
    if (flags & kAttrAcModTime) {
        appendUint32(out, attributes.atime);
        appendUint32(out, attributes.mtime);
    }
}

std::string encodeOpen(std::uint32_t id, std::string_view path, std::uint32_t flags, const Attributes &attributes)
{
    return request(PacketType::Open, id, [&](std::string &out) {
        appendString(out, path);
        appendUint32(out, flags);
        appendAttributes(out, attributes);
    });
}

std::string encodeRead(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t length)
{
    return request(PacketType::Read, id, [&](std::string &out) {
        appendString(out, handle);
        appendUint64(out, offset);
        appendUint32(out, length);
    });
}

void appendWriteHeader(std::string &out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                       std::uint32_t length)
{
    appendUint32(out, std::uint32_t(1 + 4 + 4 + handle.size() + 8 + 4 + length));
    out.push_back(char(PacketType::Write));
    appendUint32(out, id);
    appendString(out, handle);
    appendUint64(out, offset);
    appendUint32(out, length);
}

std::string encodeWrite(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::string_view data)
{
    std::string packet;
    packet.reserve(kLengthFieldBytes + 1 + 4 + 4 + handle.size() + 8 + 4 + data.size());
    appendWriteHeader(packet, id, handle, offset, std::uint32_t(data.size()));
    packet.append(data.data(), data.size());
    return packet;
}

std::string encodeSetstat(std::uint32_t id, std::string_view path, const Attributes &attributes)
{
    return request(PacketType::Setstat, id, [&](std::string &out) {
        appendString(out, path);
        appendAttributes(out, attributes);
    });
}

std::string encodeFsetstat(std::uint32_t id, std::string_view handle, const Attributes &attributes)
{
    return request(PacketType::Fsetstat, id, [&](std::string &out) {
        appendString(out, handle);
        appendAttributes(out, attributes);
    });
}

std::string encodeRemove(std::uint32_t id, std::string_view path)
{
    return requestWithString(PacketType::Remove, id, path);
}

std::string encodeMkdir(std::uint32_t id, std::string_view path, const Attributes &attributes)
{
    return request(PacketType::Mkdir, id, [&](std::string &out) {
        appendString(out, path);
        appendAttributes(out, attributes);
    });
}

std::string encodeRmdir(std::uint32_t id, std::string_view path)
{
    return requestWithString(PacketType::Rmdir, id, path);
}

std::string encodeRealpath(std::uint32_t id, std::string_view path)
{
    return requestWithString(PacketType::Realpath, id, path);
}

std::string encodeRename(std::uint32_t id, std::string_view from, std::string_view to)
{
    return requestWithTwoStrings(PacketType::Rename, id, from, to);
}

std::string encodeReadlink(std::uint32_t id, std::string_view path)
{
    return requestWithString(PacketType::Readlink, id, path);
}

std::string encodeSymlink(std::uint32_t id, std::string_view linkPath, std::string_view targetPath)
{
    return requestWithTwoStrings(PacketType::Symlink, id, targetPath, linkPath);
}

std::string encodePosixRename(std::uint32_t id, std::string_view from, std::string_view to)
{
    return extendedRequest(id, "posix-rename@openssh.com", {from, to});
}

std::string encodeFsync(std::uint32_t id, std::string_view handle)
{
    return extendedRequest(id, "fsync@openssh.com", {handle});
}

std::string encodeLimits(std::uint32_t id)
{
    return extendedRequest(id, "limits@openssh.com", {});
}

SftpWireFault decodeLimits(std::string_view data, Limits &limits)
{
    Cursor cursor(data);
    limits = Limits();
    if (!cursor.uint64(limits.packetLength) || !cursor.uint64(limits.readLength) || !cursor.uint64(limits.writeLength)
        || !cursor.uint64(limits.openHandles))
        return SftpWireFault::Truncated;
    return SftpWireFault::None;
}

Frame nextFrame(std::string_view received)
{
    Frame frame;
    if (received.size() < kLengthFieldBytes)
        return frame;
    const std::uint32_t length = uint32At(received.data());
    if (length == 0) {
        frame.state = Frame::State::Broken;
        frame.fault = SftpWireFault::EmptyPacket;
    } else if (length > kMaxPacketLength) {
        frame.state = Frame::State::Broken;
        frame.fault = SftpWireFault::PacketTooLong;
    } else if (received.size() - kLengthFieldBytes >= length) {
        frame.state = Frame::State::Complete;
        frame.totalBytes = kLengthFieldBytes + length;
    }
    return frame;
}

SftpWireFault decodeReply(std::string_view packet, Reply &reply)
{
    reply = Reply();
    if (packet.empty())
        return SftpWireFault::EmptyPacket;
    if (packet.size() > kMaxPacketLength)
        return SftpWireFault::PacketTooLong;
    Cursor cursor(packet);
    std::uint8_t type = 0;
    cursor.byte(type);
    reply.type = PacketType(type);
    if (reply.type == PacketType::Version)
        return readVersion(cursor, reply);
    if (!cursor.uint32(reply.id))
        return SftpWireFault::Truncated;
    return readBody(cursor, reply);
}

SftpWireFault decodeAttributes(std::string_view bytes, Attributes &attributes, std::size_t &used)
{
    Cursor cursor(bytes);
    const SftpWireFault fault = readAttributes(cursor, attributes);
    used = cursor.used(bytes);
    return fault;
}

} // namespace tarnwick::sftpwire

#pragma once

// SFTP version 3 as bytes on the wire: the few requests a listing sends (INIT, OPENDIR,
// READDIR, CLOSE, STAT, LSTAT) and the replies it reads (VERSION, HANDLE, STATUS, NAME,
// ATTRS). Plain C++ without Qt or libssh2, so the parser can be fuzzed on its own. Every
// length, count and string a server sends is checked against the packet that carries it.

#include "base/sftpwirefault.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::sftpwire {

constexpr std::uint32_t kProtocolVersion = 3;
// libssh2 refuses any packet longer than this (LIBSSH2_SFTP_PACKET_MAXLEN); a reply of
// OpenSSH's is far shorter (100 names at most per NAME).
constexpr std::size_t kMaxPacketLength = 256 * 1024;
// Handles are at most 256 bytes long in every version of the protocol.
constexpr std::size_t kMaxHandleLength = 256;
// Each packet starts with its length as four bytes, which do not count themselves.
constexpr std::size_t kLengthFieldBytes = 4;

enum class PacketType : std::uint8_t {
    Init = 1,
    Version = 2,
    Close = 4,
    Lstat = 7,
    Opendir = 11,
    Readdir = 12,
    Stat = 17,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
};

// STATUS codes this code tells apart; the rest are passed on as numbers.
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusEof = 1;
constexpr std::uint32_t kStatusBadMessage = 5;

// The bits of an ATTRS block's flags and the fields they announce.
constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrUidGid = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrAcModTime = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;

// An ATTRS block; a field counts only when its flag is set.
struct Attributes {
    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t permissions = 0;
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;
    std::uint32_t extendedCount = 0;  // type/data pairs that were present (and skipped)
};

// One name of a NAME reply; the views point into the packet it came in.
struct NameEntry {
    std::string_view name;      // the server's bytes: may be empty, hold "/", NUL, "." or ".."
    std::string_view longName;  // the `ls -l` line version 3 servers send beside it
    Attributes attributes;
};

// A decoded reply. Which fields hold something depends on the type; the views point into
// the packet it was decoded from and are valid as long as those bytes are.
struct Reply {
    PacketType type = PacketType::Status;
    std::uint32_t id = 0;              // the request answered (not for VERSION)
    std::uint32_t version = 0;         // VERSION
    std::uint32_t status = 0;          // STATUS
    std::string_view statusMessage;    // STATUS, where the server sent one
    std::string_view handle;           // HANDLE
    std::vector<NameEntry> names;      // NAME
    Attributes attributes;             // ATTRS
};

// Requests, each a whole packet with its length in front.
std::string encodeInit(std::uint32_t version = kProtocolVersion);
std::string encodeOpendir(std::uint32_t id, std::string_view path);
std::string encodeReaddir(std::uint32_t id, std::string_view handle);
std::string encodeClose(std::uint32_t id, std::string_view handle);
std::string encodeStat(std::uint32_t id, std::string_view path);
std::string encodeLstat(std::uint32_t id, std::string_view path);

// Where the next packet in a stream of received bytes ends.
struct Frame {
    enum class State { NeedMore, Complete, Broken };
    State state = State::NeedMore;
    std::size_t totalBytes = 0;  // Complete: the length field and the packet
    SftpWireFault fault = SftpWireFault::None;  // Broken: why
};
Frame nextFrame(std::string_view received);

// Decodes one packet (without its length field). Trailing bytes after a NAME's last entry or a
// STATUS's code are tolerated, as libssh2 and OpenSSH tolerate them; an unknown type is a fault.
SftpWireFault decodeReply(std::string_view packet, Reply &reply);

// Decodes an ATTRS block from the front of `bytes`; `used` tells how many bytes it took.
SftpWireFault decodeAttributes(std::string_view bytes, Attributes &attributes, std::size_t &used);

} // namespace tarnwick::sftpwire

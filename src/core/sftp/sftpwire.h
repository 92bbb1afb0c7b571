#pragma once

// SFTP version 3 as bytes on the wire: the requests a client sends (INIT, OPEN, READ, WRITE,
// CLOSE, the stats, SETSTATs, the folder and link requests, RENAME and the OpenSSH extensions
// it uses) and the replies it reads (VERSION with its extensions, HANDLE, STATUS, DATA, NAME,
// ATTRS, EXTENDED_REPLY). Plain C++ without Qt or libssh2, so the parser can be fuzzed on its
// own. Every length, count and string a server sends is checked against the packet that
// carries it.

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
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Readlink = 19,
    Symlink = 20,
    Extended = 200,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    ExtendedReply = 201,
};

// OPEN's flags.
constexpr std::uint32_t kOpenRead = 0x01;
constexpr std::uint32_t kOpenWrite = 0x02;
constexpr std::uint32_t kOpenAppend = 0x04;
constexpr std::uint32_t kOpenCreate = 0x08;
constexpr std::uint32_t kOpenTruncate = 0x10;
constexpr std::uint32_t kOpenExclusive = 0x20;

// What a READ's DATA, a WRITE's data and a request may hold: OpenSSH's server takes requests of
// up to 256 KiB and answers READs of up to about that; without its limits extension a client
// keeps to 32 KiB, which every server takes.
constexpr std::uint32_t kPortableReadLength = 32 * 1024;

// STATUS codes this code tells apart; the rest are passed on as numbers.
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusEof = 1;
constexpr std::uint32_t kStatusNoSuchFile = 2;
constexpr std::uint32_t kStatusPermissionDenied = 3;
constexpr std::uint32_t kStatusFailure = 4;
constexpr std::uint32_t kStatusBadMessage = 5;
constexpr std::uint32_t kStatusNoConnection = 6;
constexpr std::uint32_t kStatusConnectionLost = 7;
constexpr std::uint32_t kStatusOpUnsupported = 8;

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

// An extension a server names in its VERSION: "posix-rename@openssh.com" and its version.
struct Extension {
    std::string_view name;
    std::string_view data;
};

// A decoded reply. Which fields hold something depends on the type; the views point into
// the packet it was decoded from and are valid as long as those bytes are.
struct Reply {
    PacketType type = PacketType::Status;
    std::uint32_t id = 0;              // the request answered (not for VERSION)
    std::uint32_t version = 0;         // VERSION
    std::vector<Extension> extensions; // VERSION
    std::uint32_t status = 0;          // STATUS
    std::string_view statusMessage;    // STATUS, where the server sent one
    std::string_view handle;           // HANDLE
    std::string_view data;             // DATA; EXTENDED_REPLY: what follows the id
    std::vector<NameEntry> names;      // NAME
    Attributes attributes;             // ATTRS
};

// What OpenSSH's limits@openssh.com extension says; 0 where it says nothing.
struct Limits {
    std::uint64_t packetLength = 0;
    std::uint64_t readLength = 0;
    std::uint64_t writeLength = 0;
    std::uint64_t openHandles = 0;
};
// Decodes limits@openssh.com's EXTENDED_REPLY data.
SftpWireFault decodeLimits(std::string_view data, Limits &limits);

// Requests, each a whole packet with its length in front.
std::string encodeInit(std::uint32_t version = kProtocolVersion);
std::string encodeOpendir(std::uint32_t id, std::string_view path);
std::string encodeReaddir(std::uint32_t id, std::string_view handle);
std::string encodeClose(std::uint32_t id, std::string_view handle);
std::string encodeStat(std::uint32_t id, std::string_view path);
std::string encodeLstat(std::uint32_t id, std::string_view path);
std::string encodeFstat(std::uint32_t id, std::string_view handle);
std::string encodeOpen(std::uint32_t id, std::string_view path, std::uint32_t flags, const Attributes &attributes = {});
std::string encodeRead(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t length);
// A WRITE with its data.
std::string encodeWrite(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::string_view data);
// The front of a WRITE whose `length` bytes of data the caller appends right after it, so the
// data is copied once, into the packet itself.
void appendWriteHeader(std::string &out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                       std::uint32_t length);
std::string encodeSetstat(std::uint32_t id, std::string_view path, const Attributes &attributes);
std::string encodeFsetstat(std::uint32_t id, std::string_view handle, const Attributes &attributes);
std::string encodeRemove(std::uint32_t id, std::string_view path);
std::string encodeMkdir(std::uint32_t id, std::string_view path, const Attributes &attributes = {});
std::string encodeRmdir(std::uint32_t id, std::string_view path);
std::string encodeRealpath(std::uint32_t id, std::string_view path);
std::string encodeRename(std::uint32_t id, std::string_view from, std::string_view to);
std::string encodeReadlink(std::uint32_t id, std::string_view path);
// OpenSSH's server takes SYMLINK's two paths the other way round from the protocol's text
// (target first, then the link), as every client that talks to it does.
std::string encodeSymlink(std::uint32_t id, std::string_view linkPath, std::string_view targetPath);
// Extensions: posix-rename@openssh.com replaces an existing target at once; fsync@openssh.com
// flushes an open file to the server's disk; limits@openssh.com asks for the server's limits.
std::string encodePosixRename(std::uint32_t id, std::string_view from, std::string_view to);
std::string encodeFsync(std::uint32_t id, std::string_view handle);
std::string encodeLimits(std::uint32_t id);
// An ATTRS block: the fields whose flags are set.
void appendAttributes(std::string &out, const Attributes &attributes);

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

#pragma once

// What can be wrong with an SFTP reply as it arrives: plain C++, no Qt, so the parser that
// reports it builds on its own (for the fuzzer) and the texts can still give it words.

namespace tarnwick {

enum class SftpWireFault {
    None,
    Truncated,          // a length, count, string or attribute runs past the end of the packet
    EmptyPacket,        // a packet of length 0 holds not even its type
    PacketTooLong,      // longer than any packet a sane server sends
    CountTooLarge,      // more names or extended pairs than the packet could hold
    HandleTooLong,      // a handle longer than the protocol allows
    UnexpectedReply,    // a reply of a type that does not answer the request it names
    UnknownRequest,     // a reply to a request that was never sent or was already answered
    UnsupportedVersion, // the server speaks no SFTP version 3
    ChannelEnded,       // the server closed the channel in the middle of a reply
};

} // namespace tarnwick

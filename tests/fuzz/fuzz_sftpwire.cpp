// libFuzzer target for the SFTP reply parser: any bytes, read as the stream of packets a server
// sends and as one packet on their own. Built with clang beside the main build (tests/fuzz/CMakeLists.txt).

#include "sftp/sftpwire.h"

#include <cstdlib>

using namespace tarnwick::sftpwire;

namespace {

// Every view a decoded reply holds lies inside the packet it came from.
void requireInside(std::string_view view, std::string_view packet)
{
    if (view.empty())
        return;
    if (view.data() < packet.data() || view.data() + view.size() > packet.data() + packet.size())
        std::abort();
}

void decodeAndCheck(std::string_view packet)
{
    Reply reply;
    if (decodeReply(packet, reply) != tarnwick::SftpWireFault::None)
        return;
    requireInside(reply.handle, packet);
    requireInside(reply.statusMessage, packet);
    if (reply.names.size() > packet.size() / 12)
        std::abort();
    for (const NameEntry &name : reply.names) {
        requireInside(name.name, packet);
        requireInside(name.longName, packet);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string_view rest = input;
    for (;;) {
        const Frame frame = nextFrame(rest);
        if (frame.state != Frame::State::Complete)
            break;
        if (frame.totalBytes <= kLengthFieldBytes || frame.totalBytes > rest.size())
            std::abort();
        decodeAndCheck(rest.substr(kLengthFieldBytes, frame.totalBytes - kLengthFieldBytes));
        rest.remove_prefix(frame.totalBytes);
    }
    decodeAndCheck(input);
    Attributes attributes;
    std::size_t used = 0;
    decodeAttributes(input, attributes, used);
    if (used > size)
        std::abort();
    return 0;
}

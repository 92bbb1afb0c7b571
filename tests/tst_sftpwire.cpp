// The SFTP reply parser against packets a server may send, good and hostile: every length and
// count is checked against the packet, and a bad one is a named fault, never a read past the end.

#include "sftp/sftpwire.h"

#include <QByteArray>
#include <QStringList>
#include <QtTest>

using namespace tarnwick;
using namespace tarnwick::sftpwire;

// Builds SFTP packets field by field and compares them with what decodeReply(), nextFrame() and
// the encode functions make of them. The small helpers nest: integers and strings form attributes
// and name entries, these form a reply, and withLength() puts the length field in front.
// decodeReply() takes a packet without that field, while nextFrame() takes received bytes that
// start with it. Each _data() function fills the table for the test of the same name, which runs
// once per row. No server or connection takes part.
Q_DECLARE_METATYPE(tarnwick::SftpWireFault)

namespace {

// Writes the most significant byte first whatever the host's own order: u32(3) is 00 00 00 03.
QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray u64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A string on the wire is a 32-bit length and then its bytes, with no terminator: str("abc") takes
// 7 bytes. Tests of a wrong length write u32() and the bytes themselves instead.
QByteArray str(const QByteArray &text)
{
    return u32(quint32(text.size())) + text;
}

// A reply without its length field, as decodeReply takes it.
QByteArray reply(PacketType type, quint32 id, const QByteArray &body)
{
    return QByteArray(1, char(type)) + u32(id) + body;
}

// Size 42, uid/gid 1000, mode 0100644, atime/mtime 1700000000.
QByteArray fileAttrs()
{
    // The flags come first and tell which fields follow, in this fixed order; a field without its
    // flag takes no bytes. Here the block is 4 + 8 + 5 * 4 = 32 bytes long.
    return u32(kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAcModTime) + u64(42) + u32(1000) + u32(1000)
           + u32(0100644) + u32(1700000000) + u32(1700000000);
}

// Name, long name, attributes. The text before the name in the long name is 40 bytes, so
// entry("a") takes 5 + 45 + 8 = 58 bytes with the default attributes, which carry a directory's
// mode and nothing else.
QByteArray entry(const QByteArray &name, const QByteArray &attrs = u32(kAttrPermissions) + u32(040755))
{
    return str(name) + str("drwxr-xr-x 2 user user 4096 Nov 14 2023 " + name) + attrs;
}

// The count is passed apart from the entries, so a row can make the two disagree. The request id
// is fixed at 7.
QByteArray names(quint32 count, const QByteArray &entries)
{
    return reply(PacketType::Name, 7, u32(count) + entries);
}

// The length counts the bytes after it, not its own four.
QByteArray withLength(const QByteArray &packet)
{
    return u32(quint32(packet.size())) + packet;
}

// Copies by pointer and length, so a NUL inside a name does not cut the comparison short.
QByteArray bytesOf(std::string_view view)
{
    return QByteArray(view.data(), qsizetype(view.size()));
}

QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

class SftpWireTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesReplies_data();
    void decodesReplies();
    void decodesAttributesOfEachName();
    void findsWherePacketsEnd_data();
    void findsWherePacketsEnd();
    void encodesRequestsAsTheProtocolSays();
};

void SftpWireTest::decodesReplies_data()
{
    // A row with a fault is compared by fault and type alone, so its names and status are fillers.
    // Without a fault both count: a DATA row, for example, expects no names and status 0.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<SftpWireFault>("fault");
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<QByteArray>>("names");  // NAME: the names in order
    QTest::addColumn<quint32>("status");           // STATUS: the code; VERSION: the version

    const QList<QByteArray> none;
    const QByteArray threeNames = entry(".") + entry("..") + entry("file.txt", fileAttrs());
    QTest::newRow("NAME with several entries") << names(3, threeNames) << SftpWireFault::None
                                               << int(PacketType::Name)
                                               << QList<QByteArray>{".", "..", "file.txt"} << 0u;
    // Names come through byte for byte; judging them is not the decoder's part. The name with a
    // NUL is given its length of 3, since the literal alone would end after "x".
    QTest::newRow("NAME keeps empty, slash, NUL and non-UTF-8 names")
        << names(4, entry("") + entry("a/b") + entry(QByteArray("x\0y", 3)) + entry("caf\xe9"))
        << SftpWireFault::None << int(PacketType::Name)
        << QList<QByteArray>{"", "a/b", QByteArray("x\0y", 3), "caf\xe9"} << 0u;
    QTest::newRow("NAME with no entries") << names(0, {}) << SftpWireFault::None << int(PacketType::Name) << none << 0u;
    // The extended part comes last: a count, then that many pairs of strings. The second pair is
    // empty on both sides, which is still a valid pair of 8 bytes.
    QTest::newRow("NAME with extended attributes")
        << names(1, entry("x", u32(kAttrPermissions | kAttrExtended) + u32(0100600) + u32(2) + str("a@b")
                                   + str(QByteArray("\0\1", 2)) + str("") + str("")))
        << SftpWireFault::None << int(PacketType::Name) << QList<QByteArray>{"x"} << 0u;
    // The count decides where the entries end, so a byte left over after the last one is ignored.
    QTest::newRow("NAME with bytes after its last entry") << names(1, entry("x") + "\x01") << SftpWireFault::None
                                                          << int(PacketType::Name) << QList<QByteArray>{"x"} << 0u;
    // The smallest entry takes 12 bytes: two empty strings and the flags. A thousand need 12000
    // and only 116 follow, so the count itself is the fault.
    QTest::newRow("count far beyond the packet") << names(1000, entry("a") + entry("b"))
                                                 << SftpWireFault::CountTooLarge << int(PacketType::Name) << none << 0u;
    // Read as a signed 32-bit number this count would be -1 and slip under an upper limit.
    QTest::newRow("count of 2^32 - 1") << names(0xffffffffu, entry("a")) << SftpWireFault::CountTooLarge
                                       << int(PacketType::Name) << none << 0u;
    // Two entries of 136 bytes leave room for three of the smallest size, so the count is
    // plausible and the fault appears only when the third entry is missing.
    QTest::newRow("count one more than the entries") << names(3, entry(QByteArray(40, 'c')) + entry(QByteArray(40, 'd')))
                                                     << SftpWireFault::Truncated << int(PacketType::Name) << none << 0u;
    QTest::newRow("name string longer than the packet") << names(1, u32(64) + "only a dozen") << SftpWireFault::Truncated
                                                        << int(PacketType::Name) << none << 0u;
    // In 32 bits this length plus its own 4 bytes wraps round to 3, which would look as if it
    // fitted.
    QTest::newRow("name length of 2^32 - 1") << names(1, u32(0xffffffffu) + QByteArray(16, 'x'))
                                             << SftpWireFault::Truncated << int(PacketType::Name) << none << 0u;
    QTest::newRow("long name missing") << names(1, str("abc") + u32(8) + "ab") << SftpWireFault::Truncated
                                       << int(PacketType::Name) << none << 0u;
    // The size flag promises 8 bytes and 4 follow.
    QTest::newRow("attributes cut after their flags")
        << names(1, str("c") + str("c") + u32(kAttrSize | kAttrPermissions) + u32(0)) << SftpWireFault::Truncated
        << int(PacketType::Name) << none << 0u;
    // The eight letters bring the entry to 17 bytes, more than the 12 of a smallest entry, so the
    // missing flags are what fails and not the count.
    QTest::newRow("attributes without flags") << names(1, str("cccccccc") + str("c")) << SftpWireFault::Truncated
                                              << int(PacketType::Name) << none << 0u;
    // 2^28 pairs of at least 8 bytes each would need 2 GiB, and 10 bytes follow.
    QTest::newRow("extended count beyond the packet")
        << names(1, entry("x", u32(kAttrExtended) + u32(0x10000000) + str("a") + str("b")))
        << SftpWireFault::CountTooLarge << int(PacketType::Name) << none << 0u;
    QTest::newRow("extended pair cut short") << names(1, entry("x", u32(kAttrExtended) + u32(1) + str("type") + u32(9) + "ab"))
                                             << SftpWireFault::Truncated << int(PacketType::Name) << none << 0u;
    // The expected code is the plain number 1, which pins the value of kStatusEof as well.
    QTest::newRow("STATUS end of file") << reply(PacketType::Status, 9, u32(kStatusEof) + str("End of file") + str("en"))
                                        << SftpWireFault::None << int(PacketType::Status) << none << 1u;
    QTest::newRow("STATUS permission denied") << reply(PacketType::Status, 9, u32(3) + str("Denied") + str(""))
                                              << SftpWireFault::None << int(PacketType::Status) << none << 3u;
    // Message and language may be missing after the code; the code itself may not, as the next row
    // shows with 2 of its 4 bytes.
    QTest::newRow("STATUS with the code alone") << reply(PacketType::Status, 9, u32(4)) << SftpWireFault::None
                                                << int(PacketType::Status) << none << 4u;
    QTest::newRow("STATUS without its code") << reply(PacketType::Status, 9, QByteArray("\0\0", 2))
                                             << SftpWireFault::Truncated << int(PacketType::Status) << none << 0u;
    QTest::newRow("HANDLE") << reply(PacketType::Handle, 1, str("\0\0\0\1")) << SftpWireFault::None
                            << int(PacketType::Handle) << none << 0u;
    // All 300 bytes are there, so the packet is whole and the handle's own limit is what it
    // breaks.
    QTest::newRow("HANDLE longer than 256 bytes") << reply(PacketType::Handle, 1, str(QByteArray(300, 'h')))
                                                  << SftpWireFault::HandleTooLong << int(PacketType::Handle) << none << 0u;
    QTest::newRow("ATTRS") << reply(PacketType::Attrs, 2, fileAttrs()) << SftpWireFault::None << int(PacketType::Attrs)
                           << none << 0u;
    QTest::newRow("ATTRS cut in its size") << reply(PacketType::Attrs, 2, u32(kAttrSize) + u32(0))
                                           << SftpWireFault::Truncated << int(PacketType::Attrs) << none << 0u;
    // VERSION carries no request id: the version number follows the type directly, so reply()
    // cannot build it.
    QTest::newRow("VERSION with extensions")
        << QByteArray(1, char(PacketType::Version)) + u32(3) + str("posix-rename@openssh.com") + str("1")
        << SftpWireFault::None << int(PacketType::Version) << none << 3u;
    // Extensions come in pairs, so a name without its data is a cut packet.
    QTest::newRow("VERSION with a half extension") << QByteArray(1, char(PacketType::Version)) + u32(3) + str("name")
                                                   << SftpWireFault::Truncated << int(PacketType::Version) << none << 3u;
    // A READ's answer; a listing that gets one for its READDIR fails it itself (UnexpectedReply).
    QTest::newRow("DATA") << reply(PacketType::Data, 3, str("bytes")) << SftpWireFault::None << int(PacketType::Data)
                          << none << 0u;
    QTest::newRow("DATA cut short") << reply(PacketType::Data, 3, u32(9) + "bytes") << SftpWireFault::Truncated
                                    << int(PacketType::Data) << none << 0u;
    // The type is still reported with the fault, so a caller can tell what arrived.
    QTest::newRow("a request's type as a reply") << reply(PacketType::Read, 3, {}) << SftpWireFault::UnexpectedReply
                                                 << int(PacketType::Read) << none << 0u;
    // 200 does not fit a signed char: its byte would read back as -56 unless it is taken as
    // unsigned.
    QTest::newRow("unknown type") << reply(PacketType(200), 3, {}) << SftpWireFault::UnexpectedReply << 200 << none << 0u;
    QTest::newRow("type without an id") << QByteArray(1, char(PacketType::Name)) + "\0\0" << SftpWireFault::Truncated
                                        << int(PacketType::Name) << none << 0u;
    // There is no byte to take a type from; the decoded reply must then say Status.
    QTest::newRow("empty packet") << QByteArray() << SftpWireFault::EmptyPacket << int(PacketType::Status) << none << 0u;
}

void SftpWireTest::decodesReplies()
{
    QFETCH(QByteArray, packet);
    QFETCH(SftpWireFault, fault);
    QFETCH(int, type);
    QFETCH(QList<QByteArray>, names);
    QFETCH(quint32, status);

    Reply decoded;
    QCOMPARE(decodeReply(std::string_view(packet.constData(), std::size_t(packet.size())), decoded), fault);
    // Compared before the early return, so decodeReply() has to set the type even when it reports
    // a fault.
    QCOMPARE(int(decoded.type), type);
    if (fault != SftpWireFault::None)
        return;
    QList<QByteArray> decodedNames;
    for (const NameEntry &name : decoded.names)
        decodedNames << bytesOf(name.name);
    QCOMPARE(decodedNames, names);
    QCOMPARE(decoded.type == PacketType::Version ? decoded.version : decoded.status, status);
}

// Every field of each name's attributes lands where it belongs, so sizes, times and modes are
// the server's, and the extended pairs are stepped over to reach the next name.
void SftpWireTest::decodesAttributesOfEachName()
{
    // Without the size and owner flags the mode follows the flags at once. The two times differ, 5
    // and 6, so swapping them would show; in fileAttrs() they are equal and it would not.
    const QByteArray extended = u32(kAttrPermissions | kAttrAcModTime | kAttrExtended) + u32(0120777) + u32(5)
                                + u32(6) + u32(1) + str("vendor@example.com") + str("data");
    const QByteArray packet = names(3, entry("dir") + entry("file", fileAttrs()) + entry("link", extended));
    Reply decoded;
    QCOMPARE(decodeReply(std::string_view(packet.constData(), std::size_t(packet.size())), decoded), SftpWireFault::None);
    QCOMPARE(decoded.id, 7u);
    QCOMPARE(int(decoded.names.size()), 3);

    const Attributes &dir = decoded.names[0].attributes;
    // The flags must hold this one bit and no more: they tell a field the server left out from one
    // that is 0.
    QCOMPARE(dir.flags, kAttrPermissions);
    QCOMPARE(dir.permissions, 040755u);
    const Attributes &file = decoded.names[1].attributes;
    QCOMPARE(file.size, quint64(42));
    QCOMPARE(file.uid, 1000u);
    QCOMPARE(file.gid, 1000u);
    QCOMPARE(file.permissions, 0100644u);
    QCOMPARE(file.atime, 1700000000u);
    QCOMPARE(file.mtime, 1700000000u);
    QCOMPARE(bytesOf(decoded.names[1].longName), QByteArray("drwxr-xr-x 2 user user 4096 Nov 14 2023 file"));
    const Attributes &link = decoded.names[2].attributes;
    QCOMPARE(link.permissions, 0120777u);
    QCOMPARE(link.atime, 5u);
    QCOMPARE(link.mtime, 6u);
    QCOMPARE(link.extendedCount, 1u);
}

void SftpWireTest::findsWherePacketsEnd_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("totalBytes");
    QTest::addColumn<SftpWireFault>("fault");

    // Type, id and code make 9 bytes, 13 with the length field. The totalBytes of a complete frame
    // includes that field.
    const QByteArray status = withLength(reply(PacketType::Status, 1, u32(0)));
    QTest::newRow("nothing yet") << QByteArray() << int(Frame::State::NeedMore) << 0 << SftpWireFault::None;
    QTest::newRow("half a length") << QByteArray("\0\0", 2) << int(Frame::State::NeedMore) << 0 << SftpWireFault::None;
    QTest::newRow("a packet in part") << status.left(status.size() - 1) << int(Frame::State::NeedMore) << 0
                                      << SftpWireFault::None;
    QTest::newRow("a whole packet") << status << int(Frame::State::Complete) << int(status.size()) << SftpWireFault::None;
    // The 6 extra bytes must not change the result: totalBytes stays 13, which is where the next
    // packet starts.
    QTest::newRow("a packet and the start of the next") << status + status.left(6) << int(Frame::State::Complete)
                                                        << int(status.size()) << SftpWireFault::None;
    // A packet has at least its type byte, so length 0 is broken however many bytes follow.
    QTest::newRow("length 0") << u32(0) + "xyz" << int(Frame::State::Broken) << 0 << SftpWireFault::EmptyPacket;
    // The limit itself is still allowed; one more, in the next row, is refused from the length
    // field alone, without waiting for a body that long.
    QTest::newRow("the longest allowed, in part") << u32(quint32(kMaxPacketLength)) + char(PacketType::Name)
                                                  << int(Frame::State::NeedMore) << 0 << SftpWireFault::None;
    QTest::newRow("one byte longer than allowed") << u32(quint32(kMaxPacketLength) + 1) + char(PacketType::Name)
                                                  << int(Frame::State::Broken) << 0 << SftpWireFault::PacketTooLong;
    QTest::newRow("length of 2^32 - 1") << u32(0xffffffffu) << int(Frame::State::Broken) << 0
                                        << SftpWireFault::PacketTooLong;
}

void SftpWireTest::findsWherePacketsEnd()
{
    QFETCH(QByteArray, received);
    QFETCH(int, state);
    QFETCH(int, totalBytes);
    QFETCH(SftpWireFault, fault);

    const Frame frame = nextFrame(std::string_view(received.constData(), std::size_t(received.size())));
    QCOMPARE(int(frame.state), state);
    QCOMPARE(int(frame.totalBytes), totalBytes);
    QCOMPARE(frame.fault, fault);
}

// The requests in the byte layout of the protocol's version 3 (each checked once by hand).
void SftpWireTest::encodesRequestsAsTheProtocolSays()
{
    // INIT has no request id either: after the length of 5 come the type and the version, 3.
    QCOMPARE(bytesOf(encodeInit()), withLength(QByteArray(1, char(PacketType::Init)) + u32(3)));
    QCOMPARE(bytesOf(encodeOpendir(5, "/tmp/a b")), withLength(reply(PacketType::Opendir, 5, str("/tmp/a b"))));
    // Given with its length, because a handle is opaque bytes and the literal alone would end at
    // its first NUL.
    const std::string handle("\0\0\0\7", 4);
    QCOMPARE(bytesOf(encodeReaddir(6, handle)), withLength(reply(PacketType::Readdir, 6, str(QByteArray("\0\0\0\7", 4)))));
    QCOMPARE(bytesOf(encodeClose(7, handle)), withLength(reply(PacketType::Close, 7, str(QByteArray("\0\0\0\7", 4)))));
    // A path goes out as the bytes it is given: the lone e9 is not valid UTF-8 and must not be
    // converted.
    QCOMPARE(bytesOf(encodeStat(8, "caf\xe9")), withLength(reply(PacketType::Stat, 8, str("caf\xe9"))));
    QCOMPARE(bytesOf(encodeLstat(9, "x")), withLength(reply(PacketType::Lstat, 9, str("x"))));
}

QTEST_GUILESS_MAIN(SftpWireTest)
#include "tst_sftpwire.moc"

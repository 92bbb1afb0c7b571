/*
 * Turns a part file's record into bytes and back, and keeps those bytes in a local file or, over
 * SFTP, in a remote one. Both sides share one fixed layout, so a slot's place follows from its
 * index alone. The whole record has to be written before a slot can be updated, since an update
 * opens an existing file and replaces just that slot. Reading back goes through decodeJournal,
 * which yields either a fully checked record or nothing. The functions hold no state between
 * calls.
 */
#include "transfer/partjournal.h"

#include "ssh/sshhandles.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr char kMagic[4] = {'T', 'W', 'R', 'J'};
constexpr quint32 kVersion = 1;
// magic, version, file size, source date, range count, reserved, checksum
constexpr qint64 kHeaderSize = 4 + 4 + 8 + 8 + 4 + 4 + 8;
// offset, length, done, resumed from, checksum
constexpr qint64 kSlotSize = 8 + 8 + 8 + 8 + 8;

// FNV-1a: enough to tell a torn or altered slot from a written one.
quint64 checksum(const char *data, qint64 size, quint64 seed)
{
    // Callers pass a slot's index as the seed, so the same 32 bytes give another sum in another
    // slot, and a slot copied to the wrong place is refused.
    quint64 hash = 14695981039346656037ULL ^ seed;
    for (qint64 i = 0; i < size; ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be sign-extended
        // and the sum would differ between platforms.
        hash ^= quint8(data[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

void append64(QByteArray &bytes, quint64 value)
{
    char raw[8];
    qToLittleEndian(value, raw);
    bytes.append(raw, 8);
}

void append32(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

qint64 read64(const char *data) { return qint64(qFromLittleEndian<quint64>(data)); }
quint32 read32(const char *data) { return qFromLittleEndian<quint32>(data); }

// Has to be called before anything else can change errno, which is why the callers below take the
// text before they close the file.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Goes on after a short write and retries an interrupted one. pwrite takes the position as an
// argument and leaves the descriptor's own offset alone.
bool writeAllAt(int fd, const QByteArray &bytes, qint64 offset)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::pwrite(fd, bytes.constData() + written, size_t(bytes.size() - written),
                                       off_t(offset + written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// A record is a few hundred bytes at most; anything larger is not one.
constexpr qint64 kLargestJournal = kHeaderSize + kMostJournalRanges * kSlotSize;

// The handle's own position advances with each write, so one seek is enough. The session must be
// blocking: libssh2's "try again" code is negative and would count as a failure here.
bool writeRemoteAt(LIBSSH2_SFTP_HANDLE *handle, const QByteArray &bytes, qint64 offset)
{
    libssh2_sftp_seek64(handle, libssh2_uint64_t(offset));
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = libssh2_sftp_write(handle, bytes.constData() + written, size_t(bytes.size() - written));
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

SftpHandlePtr openRemote(LIBSSH2_SFTP *sftp, const QByteArray &path, unsigned long flags)
{
    return SftpHandlePtr(libssh2_sftp_open_ex(sftp, path.constData(), unsigned(path.size()), flags,
                                              LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR, LIBSSH2_SFTP_OPENFILE));
}

} // namespace

bool PartJournal::isComplete() const
{
    for (const PartRange &range : ranges)
        if (range.done != range.length)
            return false;
    // A record without ranges proves nothing about the file, so it does not count as complete.
    return !ranges.isEmpty();
}

qint64 PartJournal::bytesHeld() const
{
    qint64 held = 0;
    for (const PartRange &range : ranges)
        held += range.done;
    return held;
}

// resumedFrom and done count from the range's start, so a range at 100 of length 50 with
// resumedFrom 20 and done 30 gives 100, 120 and 130. A finished range adds no end of its own. An
// offset can appear twice, when resumedFrom equals done.
QList<qint64> PartJournal::boundaries() const
{
    QList<qint64> offsets;
    for (const PartRange &range : ranges) {
        offsets.append(range.offset);
        if (range.resumedFrom > 0)
            offsets.append(range.offset + range.resumedFrom);
        if (range.done > 0 && range.done < range.length)
            offsets.append(range.offset + range.done);
    }
    return offsets;
}

QList<PartRange> planRanges(qint64 size, int count)
{
    QList<PartRange> ranges;
    count = std::clamp(count, 1, kMostJournalRanges);
    for (int i = 0; i < count; ++i) {
        PartRange range;
        // A range ends by the same formula the next one starts with, so rounding leaves no gap or
        // overlap: size 10 in 3 ranges gives offsets 0, 3, 6 and lengths 3, 3, 4. The size must be
        // at least the count, as decodeJournal refuses empty ranges.
        range.offset = size * i / count;
        range.length = size * (i + 1) / count - range.offset;
        ranges.append(range);
    }
    return ranges;
}

qint64 journalSlotOffset(int index)
{
    // Header and slot are 40 bytes each, so slot 2 starts at 120.
    return kHeaderSize + qint64(index) * kSlotSize;
}

QByteArray encodeJournalSlot(int index, const PartRange &range)
{
    QByteArray slot;
    append64(slot, quint64(range.offset));
    append64(slot, quint64(range.length));
    append64(slot, quint64(range.done));
    append64(slot, quint64(range.resumedFrom));
    // The sum is taken over the 32 bytes appended so far, before its own 8 are added;
    // decodeJournal checks the same span.
    append64(slot, checksum(slot.constData(), slot.size(), quint64(index)));
    return slot;
}

QByteArray encodeJournal(const PartJournal &journal)
{
    QByteArray bytes(kMagic, 4);
    append32(bytes, kVersion);
    append64(bytes, quint64(journal.fileSize));
    append64(bytes, quint64(journal.sourceModified));
    append32(bytes, quint32(journal.ranges.size()));
    append32(bytes, 0);
    append64(bytes, checksum(bytes.constData(), bytes.size(), 0));
    for (int i = 0; i < journal.ranges.size(); ++i)
        bytes += encodeJournalSlot(i, journal.ranges[i]);
    return bytes;
}

std::optional<PartJournal> decodeJournal(const QByteArray &bytes)
{
    // The length comes first: it keeps the fixed header offsets read below within the bytes.
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.constData(), kMagic, 4) != 0)
        return std::nullopt;
    const char *data = bytes.constData();
    const quint32 count = read32(data + 24);
    // The count is bounded before it is used to work out a length, and the length must match
    // exactly (two ranges: 120 bytes), so every slot read in the loop lies inside the bytes.
    if (read32(data + 4) != kVersion || count < 1 || count > quint32(kMostJournalRanges)
        || bytes.size() != journalSlotOffset(int(count))
        || quint64(read64(data + 32)) != checksum(data, 32, 0))
        return std::nullopt;
    PartJournal journal;
    journal.fileSize = read64(data + 8);
    journal.sourceModified = read64(data + 16);
    // Each range must start where the one before ended, and the last must end at the file size
    // checked after the loop.
    qint64 expectedOffset = 0;
    for (int i = 0; i < int(count); ++i) {
        const char *slot = data + journalSlotOffset(i);
        if (quint64(read64(slot + 32)) != checksum(slot, 32, quint64(i)))
            return std::nullopt;
        PartRange range{read64(slot), read64(slot + 8), read64(slot + 16), read64(slot + 24)};
        if (range.offset != expectedOffset || range.length <= 0 || range.done < 0 || range.done > range.length
            || range.resumedFrom < 0 || range.resumedFrom > range.done)
            return std::nullopt;
        expectedOffset += range.length;
        journal.ranges.append(range);
    }
    if (expectedOffset != journal.fileSize)
        return std::nullopt;
    return journal;
}

bool journalFits(const PartJournal &journal, qint64 partSize, qint64 sourceSize, qint64 sourceModified)
{
    if (journal.fileSize != sourceSize || journal.sourceModified != sourceModified)
        return false;
    // The part file may be shorter than the source while ranges are unfinished. A range at 100
    // with 30 bytes done needs a part of at least 130; one with nothing done needs none.
    for (const PartRange &range : journal.ranges)
        if (range.done > 0 && range.offset + range.done > partSize)
            return false;
    return true;
}

// --- On the local disk ---------------------------------------------------------------------

bool writeLocalJournal(const QString &journalPath, const PartJournal &journal, QString *error)
{
    const int fd = ::open(QFile::encodeName(journalPath).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = errnoText();
        return false;
    }
    // The mode given to open applies just to a file it creates, so an existing one is narrowed
    // here before any content is written.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAllAt(fd, encodeJournal(journal), 0)
                         && ::fsync(fd) == 0;
    if (!written)
        *error = errnoText();
    ::close(fd);
    return written;
}

bool updateLocalJournalSlot(const QString &journalPath, int index, const PartRange &range, QString *error)
{
    // Neither creates nor truncates: a removed record stays removed, and the other ranges' slots
    // are kept.
    const int fd = ::open(QFile::encodeName(journalPath).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errnoText();
        return false;
    }
    const bool written = writeAllAt(fd, encodeJournalSlot(index, range), journalSlotOffset(index));
    if (!written)
        *error = errnoText();
    ::close(fd);
    return written;
}

std::optional<PartJournal> readLocalJournal(const QString &journalPath)
{
    const int fd = ::open(QFile::encodeName(journalPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // One byte more than the largest record (40 + 64 * 40 = 2600), so a longer file still fails
    // the exact length check instead of being cut to fit.
    QByteArray bytes(kLargestJournal + 1, Qt::Uninitialized);
    qint64 have = 0;
    while (have < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (count < 0 && errno == EINTR)
            continue;
        // A read error ends the loop like the end of the file does; decodeJournal then judges what
        // was read.
        if (count <= 0)
            break;
        have += count;
    }
    ::close(fd);
    bytes.truncate(have);
    return decodeJournal(bytes);
}

// --- On the server -------------------------------------------------------------------------

bool writeRemoteJournal(LIBSSH2_SFTP *sftp, const QByteArray &journalPath, const PartJournal &journal)
{
    SftpHandlePtr handle = openRemote(sftp, journalPath, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC);
    if (!handle || !writeRemoteAt(handle.get(), encodeJournal(journal), 0))
        return false;
    // Closing can report a failure too, so its result counts. release() gives up ownership first,
    // so the handle is not closed a second time.
    return libssh2_sftp_close_handle(handle.release()) == 0;
}

bool updateRemoteJournalSlot(LIBSSH2_SFTP *sftp, const QByteArray &journalPath, int index, const PartRange &range)
{
    SftpHandlePtr handle = openRemote(sftp, journalPath, LIBSSH2_FXF_WRITE);
    if (!handle || !writeRemoteAt(handle.get(), encodeJournalSlot(index, range), journalSlotOffset(index)))
        return false;
    return libssh2_sftp_close_handle(handle.release()) == 0;
}

// An absent record, a broken connection and a damaged record all give nothing; a caller that must
// tell them apart has to check the session itself, as sendRange does.
std::optional<PartJournal> readRemoteJournal(LIBSSH2_SFTP *sftp, const QByteArray &journalPath)
{
    SftpHandlePtr handle = openRemote(sftp, journalPath, LIBSSH2_FXF_READ);
    if (!handle)
        return std::nullopt;
    QByteArray bytes(kLargestJournal + 1, Qt::Uninitialized);
    qint64 have = 0;
    while (have < bytes.size()) {
        const ssize_t count = libssh2_sftp_read(handle.get(), bytes.data() + have, size_t(bytes.size() - have));
        if (count <= 0)
            break;
        have += count;
    }
    bytes.truncate(have);
    return decodeJournal(bytes);
}

} // namespace tarnwick

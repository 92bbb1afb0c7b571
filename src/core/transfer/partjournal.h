#pragma once

// The record beside a part file that moves in ranges: which ranges the file was cut into and
// how many bytes of each are written there. A later run goes on from each range's own end; a
// part file whose record is missing, unreadable or does not fit it is never gone on from.

#include "base/connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// A split file's part is ".<name>.tarnwick-ranges", its record ".<name>.tarnwick-ranges-journal"
// beside it; a whole file's part keeps ".<name>.tarnwick-part".
constexpr char kRangesPartSuffix[] = ".tarnwick-ranges";
constexpr char kRangesJournalSuffix[] = ".tarnwick-ranges-journal";

// A file over one range is not cut into more than this many.
constexpr int kMostJournalRanges = 64;

// What a record says: the source it was made for (size and date) and its ranges.
struct PartJournal {
    qint64 fileSize = 0;
    qint64 sourceModified = -1;  // seconds since the epoch; -1 when the source has no date
    QList<PartRange> ranges;

    bool isComplete() const;
    qint64 bytesHeld() const;
    // Where the ranges meet, and where each one went on after a break.
    QList<qint64> boundaries() const;
};

// `count` ranges of nearly equal length that cover [0, size) in order.
QList<PartRange> planRanges(qint64 size, int count);

// The record's bytes: a header, then one fixed-size slot per range, each with its own
// checksum, so that a range can rewrite its slot while the others write theirs.
QByteArray encodeJournal(const PartJournal &journal);
QByteArray encodeJournalSlot(int index, const PartRange &range);
qint64 journalSlotOffset(int index);
// Nothing when the bytes are not a whole, consistent record: a wrong length or checksum, ranges
// that do not cover the file in order, a range said to hold more than its length.
std::optional<PartJournal> decodeJournal(const QByteArray &bytes);

// The record of a local part file (`journalPath`): written whole (owner-only, never through a
// link), one slot rewritten in place, or read back.
bool writeLocalJournal(const QString &journalPath, const PartJournal &journal, QString *error);
bool updateLocalJournalSlot(const QString &journalPath, int index, const PartRange &range, QString *error);
std::optional<PartJournal> readLocalJournal(const QString &journalPath);

// The same on the server, for uploads.
bool writeRemoteJournal(LIBSSH2_SFTP *sftp, const QByteArray &journalPath, const PartJournal &journal);
bool updateRemoteJournalSlot(LIBSSH2_SFTP *sftp, const QByteArray &journalPath, int index, const PartRange &range);
std::optional<PartJournal> readRemoteJournal(LIBSSH2_SFTP *sftp, const QByteArray &journalPath);

// A record that fits its part file: made for the source as it is now (size and date), and every
// range's bytes lie within the part file's size.
bool journalFits(const PartJournal &journal, qint64 partSize, qint64 sourceSize, qint64 sourceModified);

} // namespace tarnwick

#pragma once

#include "lists/entrystore.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace tarnwick {

// The collation keys of a listing's display names, made once and kept: comparing two keys
// byte by byte orders the names as compareNames() does (natural, locale-aware, case-insensitive),
// at a fraction of its cost. The keys sit in blocks of bytes, a few dozen bytes a name.
// One thread at a time may use an object of this class.
class NameKeys
{
public:
    NameKeys();
    ~NameKeys();
    NameKeys(const NameKeys &) = delete;
    NameKeys &operator=(const NameKeys &) = delete;

    qsizetype count() const { return qsizetype(m_keys.size()); }
    // Makes the keys of the entries from count() up to the snapshot's end. False when cancelled
    // on the way (the keys made so far stay).
    bool extendTo(const EntryStore::Snapshot &entries, const std::atomic_bool &cancelled);
    // Negative, 0 or positive, as compareNames() of the two entries' display names.
    int compare(qsizetype left, qsizetype right) const { return std::strcmp(m_keys[size_t(left)], m_keys[size_t(right)]); }
    // The bytes the keys take: their blocks, whole, and the table of where each key starts.
    qint64 bytesHeld() const;

private:
    struct Collator;
    char *roomFor(qsizetype bytes);

    std::unique_ptr<Collator> m_collator;
    std::vector<const char *> m_keys;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    qsizetype m_blockUsed = 0;
    qsizetype m_blockSize = 0;
    qint64 m_blockBytes = 0;  // of every block
};

} // namespace tarnwick

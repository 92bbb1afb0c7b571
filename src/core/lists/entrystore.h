#pragma once

#include "base/connectiontypes.h"
#include "lists/listedentry.h"

#include <QString>

#include <memory>
#include <vector>

namespace tarnwick {

// The rows of one listing, in the order they came: entries in fixed blocks and their names in
// blocks of text, so that nothing already stored ever moves. A snapshot shares the blocks and
// may be read on another thread while more rows are appended here; the entries never change.
class EntryStore
{
public:
    static constexpr int kEntriesPerBlockBits = 16;
    static constexpr qsizetype kEntriesPerBlock = qsizetype(1) << kEntriesPerBlockBits;
    static constexpr qsizetype kCharsPerNameBlock = qsizetype(1) << 20;

    // What a thread may read: the first count() entries as they were when it was taken.
    class Snapshot
    {
    public:
        qsizetype count() const { return m_count; }
        const ListedEntry &at(qsizetype index) const
        {
            return m_entries[size_t(index >> kEntriesPerBlockBits)][index & (kEntriesPerBlock - 1)];
        }

    private:
        friend class EntryStore;
        std::vector<std::shared_ptr<const void>> m_owners;
        std::vector<const ListedEntry *> m_entries;
        qsizetype m_count = 0;
    };

    qsizetype count() const { return m_count; }
    const ListedEntry &at(qsizetype index) const
    {
        return m_entryBlocks[size_t(index >> kEntriesPerBlockBits)]->data[index & (kEntriesPerBlock - 1)];
    }

    // Takes an entry of a listing of folder. Its name is nameInFolder(folder, its path).
    void append(const QString &folder, const RemoteEntry &entry);
    Snapshot snapshot() const;
    // The bytes its blocks take, whole blocks counted (the last ones are filled as rows come).
    qint64 bytesHeld() const;

private:
    struct EntryBlock {
        ListedEntry data[kEntriesPerBlock];
    };
    struct NameBlock {
        explicit NameBlock(qsizetype chars) : data(new char16_t[size_t(chars)]), capacity(chars) {}
        std::unique_ptr<char16_t[]> data;
        qsizetype capacity;
        qsizetype used = 0;
    };

    const char16_t *storeText(QStringView text);

    std::vector<std::shared_ptr<EntryBlock>> m_entryBlocks;
    std::vector<std::shared_ptr<NameBlock>> m_nameBlocks;
    qint64 m_nameBlockBytes = 0;
    qsizetype m_count = 0;
};

} // namespace tarnwick

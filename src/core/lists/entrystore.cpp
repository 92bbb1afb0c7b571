/*
 * Copies each incoming entry into a fixed-size slot and its text into a character block, linking
 * the two by a raw pointer. Blocks are reached through shared pointers, so a growing vector moves
 * only the pointers and the addresses inside entries stay good. A snapshot holds those same
 * blocks, while append() writes only to slots and characters past what earlier snapshots cover.
 */
#include "lists/entrystore.h"

#include "base/remotenames.h"
#include "lists/entryroles.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Only names holding bytes that are not UTF-8 (kept as U+DC80 + byte) or a NUL look different.
bool mayDisplayDifferently(QStringView name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit == 0 || (unit >= 0xDC80 && unit <= 0xDCFF);
    });
}

} // namespace

void EntryStore::append(const QString &folder, const RemoteEntry &entry)
{
    // True when every slot is taken, also at first with no blocks: entry 65536 opens the second
    // block and lands in its slot 0.
    if (m_count == qsizetype(m_entryBlocks.size()) * kEntriesPerBlock)
        m_entryBlocks.push_back(std::make_shared<EntryBlock>());
    ListedEntry &stored = m_entryBlocks.back()->data[m_count & (kEntriesPerBlock - 1)];
    const QStringView inFolder = nameInFolder(folder, entry.path);
    // A path that gives no name in the folder is kept whole, and OwnPath tells name() to cut the
    // name out of it.
    const QStringView text = inFolder.isEmpty() ? QStringView(entry.path) : inFolder;
    stored.m_text = storeText(text);
    stored.m_length = quint32(text.size());
    stored.m_flags = 0;
    if (inFolder.isEmpty())
        stored.m_flags |= ListedEntry::OwnPath;
    if (entry.isDirectory)
        stored.m_flags |= ListedEntry::Folder;
    if (entry.isLink)
        stored.m_flags |= ListedEntry::Link;
    // name() reads the text, length and OwnPath flag, so these must be set by now.
    const QStringView name = stored.name();
    if (name == QLatin1String(".."))
        stored.m_flags |= ListedEntry::DotDot;
    else if (name == QLatin1String("."))
        stored.m_flags |= ListedEntry::Dot;
    // The cheap scan comes first, sparing ordinary names the conversion to bytes and back.
    if (mayDisplayDifferently(name) && remoteDisplayName(remoteBytes(name.toString())) != name)
        stored.m_flags |= ListedEntry::DisplayDiffers;
    stored.m_size = entry.size;
    stored.m_modified = entry.modified;
    stored.m_permissions = entry.permissions;
    ++m_count;
}

const char16_t *EntryStore::storeText(QStringView text)
{
    NameBlock *target = m_nameBlocks.empty() ? nullptr : m_nameBlocks.back().get();
    if (!target || target->capacity - target->used < text.size()) {
        const qsizetype chars = std::max(kCharsPerNameBlock, text.size());
        auto block = std::make_shared<NameBlock>(chars);
        m_nameBlockBytes += qint64(sizeof(NameBlock)) + chars * qint64(sizeof(char16_t));
        // Taken before the block is moved into the vector; the block itself stays put.
        target = block.get();
        // A name longer than a block gets one of its own; the block in use stays the last one.
        if (chars > kCharsPerNameBlock && !m_nameBlocks.empty())
            m_nameBlocks.insert(m_nameBlocks.end() - 1, std::move(block));
        else
            m_nameBlocks.push_back(std::move(block));
    }
    char16_t *start = target->data.get() + target->used;
    std::copy(text.utf16(), text.utf16() + text.size(), start);
    target->used += text.size();
    return start;
}

qint64 EntryStore::bytesHeld() const
{
    return qint64(m_entryBlocks.size() * sizeof(EntryBlock)) + m_nameBlockBytes
           + qint64(m_entryBlocks.capacity() * sizeof(m_entryBlocks.front()))
           + qint64(m_nameBlocks.capacity() * sizeof(m_nameBlocks.front()));
}

EntryStore::Snapshot EntryStore::snapshot() const
{
    Snapshot snapshot;
    snapshot.m_count = m_count;
    for (const auto &block : m_entryBlocks) {
        // Entries point into the name blocks, so the snapshot must own both kinds to outlive the
        // store.
        snapshot.m_owners.push_back(block);
        snapshot.m_entries.push_back(block->data);
    }
    for (const auto &block : m_nameBlocks)
        snapshot.m_owners.push_back(block);
    return snapshot;
}

} // namespace tarnwick

#include "lists/namekeys.h"

#include <QLocale>

#include <unicode/ucol.h>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr qsizetype kKeyBlockBytes = qsizetype(1) << 20;
// Room tried for a key before asking ICU for its length.
constexpr qsizetype kUsualKeyRoom = 512;

// How often a long run of keys looks whether it was cancelled.
constexpr qsizetype kKeysBetweenChecks = 4096;

} // namespace

// An ICU collator set up as QCollator sets up the one compareNames() uses: the locale's
// collation (a real locale's for the C locale), numeric mode, case-insensitive, normalised.
struct NameKeys::Collator {
    UCollator *handle = nullptr;

    Collator()
    {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        const QByteArray name = locale.bcp47Name().replace(u'-', u'_').toLatin1();
        UErrorCode status = U_ZERO_ERROR;
        handle = ucol_open(name.constData(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            handle = ucol_open("", &status);
        }
        ucol_setAttribute(handle, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        ucol_setAttribute(handle, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        ucol_setAttribute(handle, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setAttribute(handle, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    }
    ~Collator() { ucol_close(handle); }
};

NameKeys::NameKeys() = default;
NameKeys::~NameKeys() = default;

bool NameKeys::extendTo(const EntryStore::Snapshot &entries, const std::atomic_bool &cancelled)
{
    if (!m_collator)
        m_collator = std::make_unique<Collator>();
    // Exactly the first listing's rows; room to spare once rows come one by one afterwards.
    if (m_keys.capacity() < size_t(entries.count()))
        m_keys.reserve(std::max(size_t(entries.count()), m_keys.empty() ? 0 : m_keys.capacity() * 3 / 2));
    for (qsizetype index = count(); index < entries.count(); ++index) {
        if (index % kKeysBetweenChecks == 0 && cancelled.load(std::memory_order_relaxed))
            return false;
        const ListedEntry &entry = entries.at(index);
        const QString differing = entry.displayNameDiffers() ? entry.displayName() : QString();
        const QStringView name = entry.displayNameDiffers() ? QStringView(differing) : entry.name();
        const auto *text = reinterpret_cast<const UChar *>(name.utf16());
        const auto length = int32_t(name.size());
        char *room = roomFor(kUsualKeyRoom);
        int32_t needed = ucol_getSortKey(m_collator->handle, text, length, reinterpret_cast<uint8_t *>(room),
                                         int32_t(kUsualKeyRoom));
        if (needed > kUsualKeyRoom) {
            room = roomFor(needed);
            needed = ucol_getSortKey(m_collator->handle, text, length, reinterpret_cast<uint8_t *>(room), needed);
        }
        m_blockUsed += needed;
        m_keys.push_back(room);
    }
    return true;
}

// Where the next key goes: the rest of the current block, or a new block.
char *NameKeys::roomFor(qsizetype bytes)
{
    if (m_blocks.empty() || m_blockSize - m_blockUsed < bytes) {
        m_blockSize = std::max(kKeyBlockBytes, bytes);
        m_blocks.push_back(std::make_unique<char[]>(size_t(m_blockSize)));
        m_blockBytes += m_blockSize;
        m_blockUsed = 0;
    }
    return m_blocks.back().get() + m_blockUsed;
}

qint64 NameKeys::bytesHeld() const
{
    return qint64(m_keys.capacity() * sizeof(const char *)) + qint64(m_blocks.capacity() * sizeof(m_blocks.front()))
           + m_blockBytes;
}

} // namespace tarnwick

/*
 * Sorts a listing's entries and works out which of them stand in which row. orderedEntries() first
 * has the collation keys made, then stable-sorts plain store indexes through EntryComparison,
 * which looks entries and keys up by index. filteredRows() takes such an order and builds both
 * directions, row to entry and entry to row, so a new filter can be applied to the same order
 * without sorting again. Both give an empty result once they see the cancel flag set.
 */
#include "lists/rowarrangement.h"

#include "lists/namekeys.h"

#include <algorithm>
#include <numeric>

namespace tarnwick {

namespace {

constexpr qsizetype kRowsBetweenChecks = 4096;

// A folder's own size says nothing about its contents: folders count as size-less.
qint64 sizeKey(const ListedEntry &entry)
{
    // -1 lies below a size of 0, so with foldersFirst off an ascending order puts folders before
    // empty files; folders tie with each other and fall to the name.
    return entry.isDirectory() ? -1 : entry.size();
}

int compareDisplayNames(const ListedEntry &left, const ListedEntry &right)
{
    // Case-sensitive, unlike the collation keys: "README" comes before "readme".
    if (!left.displayNameDiffers() && !right.displayNameDiffers())
        return left.name().compare(right.name());
    return left.displayName().compare(right.displayName());
}

// As compareByKey in entrypresentation.cpp, with the names' collation keys for compareNames().
class EntryComparison
{
public:
    EntryComparison(const EntryStore::Snapshot &entries, const NameKeys &keys, const EntryOrder &order,
                    const std::atomic_bool &cancelled)
        : m_entries(entries), m_keys(keys), m_order(order), m_cancelled(cancelled)
    {
    }

    // Once cancelled, every comparison says "not less", which ends each of the sort's loops at once.
    bool operator()(int left, int right) const
    {
        // What the sort leaves behind is then in no meaningful order, so orderedEntries() has to
        // look at the flag again afterwards.
        if (m_cancelled.load(std::memory_order_relaxed))
            return false;
        const ListedEntry &a = m_entries.at(left);
        const ListedEntry &b = m_entries.at(right);
        // Decided before the direction is applied: a descending order turns only the key and the
        // name round, while the dot rows stay on top and folders above files.
        if (a.dotRank() != b.dotRank())
            return a.dotRank() < b.dotRank();
        if (m_order.foldersFirst && a.isDirectory() != b.isDirectory())
            return a.isDirectory();
        const int byKey = compareByKey(left, right, a, b);
        // Testing for > 0, not negating the ascending answer, keeps equal entries "not less" both
        // ways, as the sort requires.
        return m_order.descending ? byKey > 0 : byKey < 0;
    }

private:
    int compareByKey(int left, int right, const ListedEntry &a, const ListedEntry &b) const
    {
        switch (m_order.key) {
        case EntryOrder::Key::Size:
            if (sizeKey(a) != sizeKey(b))
                return sizeKey(a) < sizeKey(b) ? -1 : 1;
            break;
        case EntryOrder::Key::Modified:
            if (a.modified() != b.modified())
                return a.modified() < b.modified() ? -1 : 1;
            break;
        case EntryOrder::Key::Name:
            break;
        }
        // Reached directly for Key::Name and on a tie for the others: two files of 10 bytes are
        // ordered by name, and that too is reversed when descending.
        const int byName = m_keys.compare(left, right);
        // Names equal to the collator (case only) still get a fixed order.
        return byName != 0 ? byName : compareDisplayNames(a, b);
    }

    // The sort copies this object, but the copies refer to the same snapshot, keys and flag, which
    // must outlive it.
    const EntryStore::Snapshot &m_entries;
    const NameKeys &m_keys;
    const EntryOrder m_order;
    const std::atomic_bool &m_cancelled;
};

bool startsHidden(const ListedEntry &entry)
{
    return entry.name().startsWith(u'.');
}

bool nameContains(const ListedEntry &entry, const QString &text)
{
    if (entry.displayNameDiffers())
        return entry.displayName().contains(text, Qt::CaseInsensitive);
    return entry.name().contains(text, Qt::CaseInsensitive);
}

} // namespace

bool RowFilter::shows(const ListedEntry &entry) const
{
    if (entry.isDotRow())
        return true;
    if (!showHidden && startsHidden(entry))
        return false;
    // Looks for the exact stored name, not the display name that the text is matched against. A
    // set that is present but empty hides everything except the dot rows; a null one skips this
    // test.
    if (onlyNames && !onlyNames->contains(entry.name().toString()))
        return false;
    return text.isEmpty() || nameContains(entry, text);
}

QList<int> orderedEntries(const EntryStore::Snapshot &entries, NameKeys &keys, const EntryOrder &order,
                          const std::atomic_bool &cancelled)
{
    // compare() indexes the keys unchecked, so they must reach the snapshot's end before the sort
    // starts. Keys made before a cancel are kept, and the next call goes on from there.
    if (!keys.extendTo(entries, cancelled))
        return {};
    QList<int> ordered(entries.count());
    std::iota(ordered.begin(), ordered.end(), 0);
    std::stable_sort(ordered.begin(), ordered.end(), EntryComparison(entries, keys, order, cancelled));
    if (cancelled.load())
        return {};
    return ordered;
}

RowArrangement filteredRows(const EntryStore::Snapshot &entries, QList<int> order, const RowFilter &filter,
                            const std::atomic_bool &cancelled)
{
    RowArrangement rows;
    // Indexed by entry, so its size is the snapshot's, not that of order.
    rows.rowOfEntry.fill(-1, entries.count());
    const bool showsAll = !filter.hidesSome();
    if (!showsAll)
        rows.shown.reserve(order.size());
    for (qsizetype place = 0; place < order.size(); ++place) {
        if (place % kRowsBetweenChecks == 0 && cancelled.load(std::memory_order_relaxed))
            return {};
        const int entry = order.at(place);
        if (showsAll || filter.shows(entries.at(entry))) {
            // The size before the append is the row. With order {2, 0, 1} and entry 0 hidden,
            // shown becomes {2, 1} and rowOfEntry {-1, 1, 0}.
            rows.rowOfEntry[entry] = int(showsAll ? place : rows.shown.size());
            if (!showsAll)
                rows.shown.append(entry);
        }
    }
    // With nothing hidden, both lists share one block of data through QList's implicit sharing.
    // This has to come before order is moved away.
    rows.shown = showsAll ? order : rows.shown;
    rows.order = std::move(order);
    if (!showsAll)
        rows.shown.squeeze();
    return rows;
}

} // namespace tarnwick

#pragma once

#include "lists/entrystore.h"
#include "texts/entrypresentation.h"

#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

namespace tarnwick {

class NameKeys;

// Which entries a list shows: those whose display name contains the text (any case), and the
// hidden ones (a name starting with ".") only when asked for. ".." and "." always show.
struct RowFilter {
    QString text;
    bool showHidden = true;
    // The only names shown, where set (a comparison's differences); the dot rows stay.
    std::shared_ptr<const QSet<QString>> onlyNames;

    bool shows(const ListedEntry &entry) const;
    // Whether some entry may be left out (else every one shows, in order).
    bool hidesSome() const { return !text.isEmpty() || !showHidden || onlyNames; }
    bool operator==(const RowFilter &other) const
    {
        return text == other.text && showHidden == other.showHidden && onlyNames == other.onlyNames;
    }
    bool operator!=(const RowFilter &other) const { return !(*this == other); }
};

// The rows of a list: every entry in the list's order, the entries shown, and the row each
// entry stands in (-1 when the filter hides it). Entries are the store's indexes.
struct RowArrangement {
    QList<int> order;
    QList<int> shown;
    QList<int> rowOfEntry;
};

// The snapshot's entries (all of them) in the order, as entryLessThan() would put them: ".."
// then "." first, folders first when asked, the order's key, then the name; entries that
// compare equal keep the order they came in. The keys are made where missing. Empty when
// cancelled.
QList<int> orderedEntries(const EntryStore::Snapshot &entries, NameKeys &keys, const EntryOrder &order,
                          const std::atomic_bool &cancelled);

// The entries of order (each of them below entries.count()) that the filter shows, with the
// row of every entry of the snapshot. Empty when cancelled.
RowArrangement filteredRows(const EntryStore::Snapshot &entries, QList<int> order, const RowFilter &filter,
                            const std::atomic_bool &cancelled);

} // namespace tarnwick

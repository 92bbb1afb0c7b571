#pragma once

#include "sync/synctree.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

// A comparison as the lists look it up: the state of each path, the folders that hold a
// difference somewhere below, and which names of a folder on show are differences.
class ComparisonIndex
{
public:
    ComparisonIndex() = default;
    explicit ComparisonIndex(const Comparison &comparison);

    bool isEmpty() const { return m_entries.isEmpty(); }
    // The path of `folder` below `root` ("" for the root itself), or none when it is not inside.
    static std::optional<QString> below(const QString &root, const QString &folder);
    // The entry of a path below both roots, or null.
    const ComparedEntry *entry(const QString &path) const;
    // Whether anything below the folder differs.
    bool holdsDifferences(const QString &folder) const { return m_foldersWithDifferences.contains(folder); }
    // The names in a folder (below both roots) worth showing when only differences are: those
    // not the same, and the folders that hold a difference.
    std::shared_ptr<const QSet<QString>> differingNames(const QString &folder) const;

private:
    QHash<QString, ComparedEntry> m_entries;
    QSet<QString> m_foldersWithDifferences;
};

} // namespace tarnwick

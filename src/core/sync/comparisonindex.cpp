/*
 * Turns a comparison into lookups by path for the lists. The constructor fills the entries and the
 * set of folders above a difference, and the queries only read them.
 */
#include "sync/comparisonindex.h"

#include "sync/foldercompare.h"

namespace tarnwick {

ComparisonIndex::ComparisonIndex(const Comparison &comparison)
{
    for (const ComparedEntry &entry : comparison.entries) {
        m_entries.insert(entry.path, entry);
        if (entry.state == CompareState::Same)
            continue;
        // Climbs until it meets a recorded folder, whose own parents are then recorded too. A
        // difference at "a/b/c.txt" adds "a/b", "a" and "".
        for (QString folder = treeParentPath(entry.path); !m_foldersWithDifferences.contains(folder);
             folder = treeParentPath(folder)) {
            m_foldersWithDifferences.insert(folder);
            if (folder.isEmpty())
                break;
        }
    }
}

std::optional<QString> ComparisonIndex::below(const QString &root, const QString &folder)
{
    auto trimmed = [](QString path) {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    };
    const QString r = trimmed(root);
    const QString f = trimmed(folder);
    if (f == r)
        return QString();
    // The closing slash keeps siblings out: for root "/srv/a", "/srv/a/b/" gives "b" and "/srv/ab"
    // gives none.
    const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
    if (!f.startsWith(prefix))
        return std::nullopt;
    return f.mid(prefix.size());
}

const ComparedEntry *ComparisonIndex::entry(const QString &path) const
{
    const auto it = m_entries.constFind(path);
    return it == m_entries.cend() ? nullptr : &*it;
}

std::shared_ptr<const QSet<QString>> ComparisonIndex::differingNames(const QString &folder) const
{
    auto names = std::make_shared<QSet<QString>>();
    for (const ComparedEntry &entry : m_entries) {
        if (treeParentPath(entry.path) != folder)
            continue;
        // A folder present on both sides is Same by itself, so the set must also be asked.
        if (entry.state != CompareState::Same || m_foldersWithDifferences.contains(entry.path))
            names->insert(entry.path.mid(entry.path.lastIndexOf(QLatin1Char('/')) + 1));
    }
    return names;
}

} // namespace tarnwick

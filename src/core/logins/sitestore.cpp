/*
 * Stores the user's sites as a QSettings array, and the bookmarks and last folders of other places
 * in one map. A memory key decides where a change goes: updateMemory() writes into the stored site
 * whose key matches, else into the map, and remembered() reads by the same rule. Nothing is
 * cached, so each call reads the settings afresh and each change writes the whole array or map
 * back.
 */
#include "logins/sitestore.h"

#include <QSettings>
#include <QVariantMap>

#include <algorithm>

namespace tarnwick {

namespace {

const QString sitesKey = QStringLiteral("sites");
// The methods below call their parameter key: one named memoryKey, as in the header, would hide
// this constant.
const QString memoryKey = QStringLiteral("siteMemory");
const QString bookmarksField = QStringLiteral("bookmarks");
const QString lastRemoteField = QStringLiteral("lastRemoteFolder");
const QString lastLocalField = QStringLiteral("lastLocalFolder");

// The settings must already stand at the site's array index, as the keys are relative to it.
// fromSshConfig is not read and stays false, since config hosts are never stored.
Site readSite(const QSettings &settings)
{
    Site site;
    site.name = settings.value(QStringLiteral("name")).toString();
    site.host = settings.value(QStringLiteral("host")).toString();
    bool valid = false;
    const uint port = settings.value(QStringLiteral("port"), 22).toUInt(&valid);
    // Text that is no number, 0 and 70000 all become 22.
    site.port = valid && port >= 1 && port <= 65535 ? quint16(port) : 22;
    site.user = settings.value(QStringLiteral("user")).toString();
    site.keyFile = settings.value(QStringLiteral("keyFile")).toString();
    site.remoteStartFolder = settings.value(QStringLiteral("remoteStartFolder")).toString();
    site.localStartFolder = settings.value(QStringLiteral("localStartFolder")).toString();
    site.bookmarks = settings.value(bookmarksField).toStringList();
    site.lastRemoteFolder = settings.value(lastRemoteField).toString();
    site.lastLocalFolder = settings.value(lastLocalField).toString();
    return site;
}

// Writes at the current array index. The field names have to match those in readSite(), or a value
// is lost at the next load.
void writeSite(QSettings &settings, const Site &site)
{
    settings.setValue(QStringLiteral("name"), site.name);
    settings.setValue(QStringLiteral("host"), site.host);
    settings.setValue(QStringLiteral("port"), site.port);
    settings.setValue(QStringLiteral("user"), site.user);
    settings.setValue(QStringLiteral("keyFile"), site.keyFile);
    settings.setValue(QStringLiteral("remoteStartFolder"), site.remoteStartFolder);
    settings.setValue(QStringLiteral("localStartFolder"), site.localStartFolder);
    settings.setValue(bookmarksField, site.bookmarks);
    settings.setValue(lastRemoteField, site.lastRemoteFolder);
    settings.setValue(lastLocalField, site.lastLocalFolder);
}

// Fills only the remembered fields; name and host stay empty, so the result is no site to connect
// to. An empty map gives empty memory.
Site memoryFrom(const QVariantMap &entry)
{
    Site site;
    site.bookmarks = entry.value(bookmarksField).toStringList();
    site.lastRemoteFolder = entry.value(lastRemoteField).toString();
    site.lastLocalFolder = entry.value(lastLocalField).toString();
    return site;
}

QVariantMap memoryEntry(const Site &site)
{
    return {{bookmarksField, site.bookmarks},
            {lastRemoteField, site.lastRemoteFolder},
            {lastLocalField, site.lastLocalFolder}};
}

} // namespace

SiteStore::SiteStore(QSettings &settings)
    : m_settings(settings)
{
}

QList<Site> SiteStore::sites() const
{
    QList<Site> sites;
    const int count = m_settings.beginReadArray(sitesKey);
    for (int i = 0; i < count; ++i) {
        m_settings.setArrayIndex(i);
        sites.append(readSite(m_settings));
    }
    // Leaves the array's group; without it, later reads and writes through the shared settings
    // object would be taken as relative to the array.
    m_settings.endArray();
    return sites;
}

void SiteStore::setSites(const QList<Site> &sites)
{
    // Removing the array first keeps no leftover groups when the new list is shorter.
    m_settings.remove(sitesKey);
    m_settings.beginWriteArray(sitesKey);
    int index = 0;
    for (const Site &site : sites) {
        if (site.fromSshConfig)
            continue;
        // The index advances only for sites that are written, so skipped config hosts leave no
        // gaps: a stored site, a config host and another stored site get the indexes 0 and 1.
        m_settings.setArrayIndex(index++);
        writeSite(m_settings, site);
    }
    m_settings.endArray();
}

std::optional<Site> SiteStore::site(const QString &name) const
{
    // Names are compared case-sensitively, and the first match wins.
    for (const Site &site : sites()) {
        if (site.name == name)
            return site;
    }
    return std::nullopt;
}

QList<Site> SiteStore::sitesWithConfigHosts(const QStringList &configHostNames) const
{
    QList<Site> all = sites();
    // Fixed before the loop appends, so that config hosts are checked against stored sites only,
    // not against each other.
    const int stored = all.size();
    for (const QString &name : configHostNames) {
        const bool shadowed = std::any_of(all.cbegin(), all.cbegin() + stored,
                                          [&name](const Site &site) { return site.name == name; });
        if (shadowed)
            continue;
        Site site;
        site.name = name;
        site.host = name;
        site.fromSshConfig = true;
        // Name and fromSshConfig must be set before this call, as memoryKey() is built from them:
        // "web" gives "config:web".
        const Site memory = remembered(site.memoryKey());
        site.bookmarks = memory.bookmarks;
        site.lastRemoteFolder = memory.lastRemoteFolder;
        site.lastLocalFolder = memory.lastLocalFolder;
        all.append(site);
    }
    return all;
}

// Stored sites have keys that begin with "site:", so a "config:" or "account:" key finds none of
// them.
int SiteStore::storedIndexOf(const QString &key, const QList<Site> &sites) const
{
    for (int i = 0; i < sites.size(); ++i) {
        if (sites[i].memoryKey() == key)
            return i;
    }
    return -1;
}

// For a stored site this returns the whole site, for other keys only the remembered fields are
// filled.
Site SiteStore::remembered(const QString &key) const
{
    const QList<Site> stored = sites();
    const int index = storedIndexOf(key, stored);
    if (index >= 0)
        return stored[index];
    return memoryFrom(m_settings.value(memoryKey).toMap().value(key).toMap());
}

QStringList SiteStore::bookmarks(const QString &key) const
{
    return remembered(key).bookmarks;
}

void SiteStore::updateMemory(const QString &key, const std::function<void(Site &)> &change)
{
    QList<Site> stored = sites();
    const int index = storedIndexOf(key, stored);
    if (index >= 0) {
        change(stored[index]);
        // A stored site carries its memory in its own fields, so the array is rewritten and the
        // map stays untouched.
        setSites(stored);
        return;
    }
    QVariantMap memory = m_settings.value(memoryKey).toMap();
    Site site = memoryFrom(memory.value(key).toMap());
    change(site);
    memory.insert(key, memoryEntry(site));
    m_settings.setValue(memoryKey, memory);
}

bool SiteStore::addBookmark(const QString &key, const QString &folder)
{
    if (folder.isEmpty() || bookmarks(key).contains(folder))
        return false;
    // The lambda may hold folder by reference because updateMemory() runs it before returning.
    updateMemory(key, [&folder](Site &site) { site.bookmarks.append(folder); });
    return true;
}

void SiteStore::rememberLastFolders(const QString &key, const QString &remoteFolder, const QString &localFolder)
{
    const Site before = remembered(key);
    // Unchanged folders cause no write. Otherwise both are replaced together, so an empty one
    // clears what was remembered, and the next Connect opens the start folder instead.
    if (before.lastRemoteFolder == remoteFolder && before.lastLocalFolder == localFolder)
        return;
    updateMemory(key, [&](Site &site) {
        site.lastRemoteFolder = remoteFolder;
        site.lastLocalFolder = localFolder;
    });
}

} // namespace tarnwick

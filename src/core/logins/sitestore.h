#pragma once

#include "logins/site.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSettings;

namespace tarnwick {

// Keeps the user's sites, and what is remembered of every place connected to (last folders,
// bookmarks), in the settings store. Never a secret.
//
// Settings keys: "sites" (an array of the sites' fields, in the user's order) and "siteMemory"
// (a map from a memory key to the bookmarks and last folders of a config host or of a
// connection typed by hand). A settings file without either key holds no sites.
class SiteStore
{
public:
    // The settings object belongs to the caller and must outlive this store.
    explicit SiteStore(QSettings &settings);

    QList<Site> sites() const;
    // Replaces every stored site; sites taken from the OpenSSH config are left out.
    void setSites(const QList<Site> &sites);
    std::optional<Site> site(const QString &name) const;

    // The stored sites, then the config hosts whose name no stored site has, with what is
    // remembered of them.
    QList<Site> sitesWithConfigHosts(const QStringList &configHostNames) const;

    QStringList bookmarks(const QString &memoryKey) const;
    // Adds the folder at the end of the key's bookmarks; false when it is there already.
    bool addBookmark(const QString &memoryKey, const QString &folder);
    // The folders on show when a session ended, opened again by the next Connect.
    void rememberLastFolders(const QString &memoryKey, const QString &remoteFolder, const QString &localFolder);
    // The last folders remembered under the key, as a site carries them; empty when none are.
    Site remembered(const QString &memoryKey) const;

private:
    // The stored site the key names, or -1 (a config host or a connection typed by hand).
    int storedIndexOf(const QString &memoryKey, const QList<Site> &sites) const;
    void updateMemory(const QString &memoryKey, const std::function<void(Site &)> &change);

    QSettings &m_settings;
};

} // namespace tarnwick

/*
 * Supplies the comparison of sites, the keys under which their memory is kept, and free names for
 * copies. The prefixes "site:", "config:" and "account:" keep a stored site, a config host and a
 * typed connection apart even when their names are equal.
 */
#include "logins/site.h"

namespace tarnwick {

QString Site::memoryKey() const
{
    return (fromSshConfig ? QStringLiteral("config:") : QStringLiteral("site:")) + name;
}

bool Site::operator==(const Site &other) const
{
    return name == other.name && host == other.host && port == other.port && user == other.user
           && keyFile == other.keyFile && remoteStartFolder == other.remoteStartFolder
           && localStartFolder == other.localStartFolder && bookmarks == other.bookmarks
           && lastRemoteFolder == other.lastRemoteFolder && lastLocalFolder == other.lastLocalFolder
           && fromSshConfig == other.fromSshConfig;
}

QString accountMemoryKey(const QString &user, const QString &host, quint16 port)
{
    return QStringLiteral("account:%1@%2:%3").arg(user, host).arg(port);
}

QString unusedSiteName(const QString &name, const QList<Site> &sites)
{
    const auto taken = [&sites](const QString &candidate) {
        for (const Site &site : sites) {
            if (site.name == candidate)
                return true;
        }
        return false;
    };
    // The name itself is returned when it is free. With "web" and "web (2)" taken, "web" gives
    // "web (3)"; a number already in the name is not parsed, so "web (2)" gives "web (2) (2)".
    if (!taken(name))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(name).arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace tarnwick

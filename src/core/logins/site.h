#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick {

// A server the user goes back to: where it is, whom to sign in as and where to begin. Never
// holds a secret (a saved password stays in the credential store, under host and user).
struct Site {
    QString name;
    QString host;
    quint16 port = 22;
    QString user;               // empty: the OpenSSH config's user
    QString keyFile;            // empty: the keys the OpenSSH config names
    QString remoteStartFolder;  // empty: the home folder on the server
    QString localStartFolder;   // empty: the local home folder
    QStringList bookmarks;      // remote folders, in the order added
    QString lastRemoteFolder;   // where the last session of this site ended; empty: none
    QString lastLocalFolder;
    bool fromSshConfig = false; // a Host of ~/.ssh/config: shown read-only, never stored

    // The key under which what is remembered of this site (folders, bookmarks) is kept.
    QString memoryKey() const;
    // The folders a Connect to this site opens: the last ones when remembered, else the start ones.
    QString remoteFolderToOpen() const { return lastRemoteFolder.isEmpty() ? remoteStartFolder : lastRemoteFolder; }
    QString localFolderToOpen() const { return lastLocalFolder.isEmpty() ? localStartFolder : lastLocalFolder; }

    bool operator==(const Site &other) const;
    bool operator!=(const Site &other) const { return !(*this == other); }
};

// The memory key of a connection typed by hand, which belongs to no site: user@host:port.
QString accountMemoryKey(const QString &user, const QString &host, quint16 port);

// A copy named so that no site of the list has its name: "name (2)", "name (3)"…
QString unusedSiteName(const QString &name, const QList<Site> &sites);

} // namespace tarnwick

#pragma once

#include "sync/syncplan.h"

#include <QString>

#include <optional>

namespace tarnwick {

// The pairs of folders synchronized with one site (or user@host:port): for each pair the mode
// of its last run and both sides' state after it, kept in a file of the user's data folder.
class SyncPairStore
{
public:
    // The folder the records live in (under the user's data location unless told).
    explicit SyncPairStore(const QString &folder = {});

    struct Pair {
        QString account;     // "user@host:port", or a site's name
        QString localRoot;
        QString remoteRoot;
        SyncMode mode = SyncMode::UploadNewerAndMissing;
        PairState state;
    };
    // The pair's record, if it was synchronized before.
    std::optional<Pair> find(const QString &account, const QString &localRoot, const QString &remoteRoot) const;
    // The pair last synchronized for the account (what "Synchronize again" repeats).
    std::optional<Pair> last(const QString &account) const;
    // Records a run; false, with the reason in *error, when the file could not be written.
    bool save(const Pair &pair, QString *error = nullptr);

    static QString accountFor(const QString &user, const QString &host, quint16 port);

private:
    QString fileFor(const QString &account, const QString &localRoot, const QString &remoteRoot) const;
    QString lastFileFor(const QString &account) const;

    QString m_folder;
};

} // namespace tarnwick

/*
 * Stores each synchronized pair as a JSON file named by a hash of the account and both roots,
 * beside one small file per account that holds the roots of its latest pair. Saving writes the
 * record and then that pointer; looking up the latest pair reads the pointer and goes through find
 * for the record. A missing or malformed record reads as no record, not as an error.
 */
#include "sync/syncpairs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace tarnwick {

namespace {

QString keyOf(const QStringList &parts)
{
    // The NUL between parts keeps {"ab", "c"} and {"a", "bc"} from giving the same key. Changing
    // the separator, the order of the parts or the length kept would leave existing records
    // unfound.
    return QString::fromLatin1(QCryptographicHash::hash(parts.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QJsonObject toJson(const SyncPairStore::Pair &pair)
{
    QJsonObject files;
    // The four numbers are told apart by position alone, and fromFile reads them in this order.
    // They go through doubles, which are exact for whole numbers up to 2^53.
    for (auto it = pair.state.cbegin(); it != pair.state.cend(); ++it)
        files.insert(it.key(), QJsonArray{double(it->localSize), double(it->localModified), double(it->remoteSize),
                                          double(it->remoteModified)});
    return {{"account", pair.account}, {"local", pair.localRoot}, {"remote", pair.remoteRoot},
            {"mode", int(pair.mode)}, {"files", files}};
}

std::optional<SyncPairStore::Pair> fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    if (json.isEmpty())
        return std::nullopt;
    SyncPairStore::Pair pair;
    pair.account = json.value("account").toString();
    pair.localRoot = json.value("local").toString();
    pair.remoteRoot = json.value("remote").toString();
    const int mode = json.value("mode").toInt();
    // The mode is stored as its number, so renumbering SyncMode changes what saved records mean,
    // and a value placed after BothWays is refused until this bound moves.
    if (mode < 0 || mode > int(SyncMode::BothWays))
        return std::nullopt;
    pair.mode = SyncMode(mode);
    const QJsonObject files = json.value("files").toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonArray v = it.value().toArray();
        // An entry without exactly four values is dropped, and its file then counts as never
        // synchronized.
        if (v.size() == 4)
            pair.state.insert(it.key(), {qint64(v[0].toDouble()), qint64(v[1].toDouble()), qint64(v[2].toDouble()),
                                         qint64(v[3].toDouble())});
    }
    return pair;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the old one on commit, so a failed write
    // leaves the earlier record whole.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace

SyncPairStore::SyncPairStore(const QString &folder)
    : m_folder(folder.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sync-pairs")
                   : folder)
{
}

QString SyncPairStore::accountFor(const QString &user, const QString &host, quint16 port)
{
    return QStringLiteral("%1@%2:%3").arg(user, host).arg(port);
}

QString SyncPairStore::fileFor(const QString &account, const QString &localRoot, const QString &remoteRoot) const
{
    return m_folder + QLatin1Char('/') + keyOf({account, localRoot, remoteRoot}) + QStringLiteral(".json");
}

QString SyncPairStore::lastFileFor(const QString &account) const
{
    return m_folder + QStringLiteral("/last-") + keyOf({account}) + QStringLiteral(".json");
}

std::optional<SyncPairStore::Pair> SyncPairStore::find(const QString &account, const QString &localRoot,
                                                       const QString &remoteRoot) const
{
    auto pair = fromFile(fileFor(account, localRoot, remoteRoot));
    // The file name is only a hash, so the fields inside must match too before the record is taken
    // for this pair.
    if (pair && (pair->account != account || pair->localRoot != localRoot || pair->remoteRoot != remoteRoot))
        return std::nullopt;
    return pair;
}

std::optional<SyncPairStore::Pair> SyncPairStore::last(const QString &account) const
{
    QFile file(lastFileFor(account));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    return find(account, json.value("local").toString(), json.value("remote").toString());
}

bool SyncPairStore::save(const Pair &pair, QString *error)
{
    if (!QDir().mkpath(m_folder)) {
        if (error)
            *error = QStringLiteral("cannot make %1").arg(m_folder);
        return false;
    }
    const QJsonObject last{{"local", pair.localRoot}, {"remote", pair.remoteRoot}};
    // The record goes first: if writing it fails, the pointer is left alone and still names the
    // earlier pair.
    return writeFile(fileFor(pair.account, pair.localRoot, pair.remoteRoot), QJsonDocument(toJson(pair)).toJson(QJsonDocument::Compact), error)
        && writeFile(lastFileFor(pair.account), QJsonDocument(last).toJson(QJsonDocument::Compact), error);
}

} // namespace tarnwick

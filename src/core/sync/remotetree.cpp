#include "sync/remotetree.h"

#include "base/remotenames.h"
#include "connection/remoteconnection.h"
#include "sync/foldercompare.h"
#include "sync/offthread.h"
#include "sync/remotedigests.h"

#include <QDateTime>
#include <QSet>
#include <QUuid>

#include <cmath>

namespace tarnwick {

namespace {

// Every entry of a tree, however large: a search's own limit is for the results window.
constexpr qsizetype kMostTreeEntries = 50'000'000;
// A digest command's length (the exec request is one packet, and libssh2 sends none over
// 35,000 bytes; a server's argument limit is far above) and the most output it
// may give: a record of 67 bytes and the name for each name it holds, which takes at least
// three bytes more than itself in the command (a space, two quotes): at most 17 times as long.
constexpr qsizetype kMostDigestCommandBytes = 16 * 1024;
constexpr qsizetype kMostDigestOutputBytes = 20 * kMostDigestCommandBytes;
constexpr qsizetype kDigestCommandsAtOnce = 2;

TreeEntry treeEntryOf(const RemoteEntry &row)
{
    TreeEntry entry;
    entry.path = row.name;
    entry.kind = row.isLink ? TreeEntry::Kind::Link
                 : row.isDirectory ? TreeEntry::Kind::Folder : TreeEntry::Kind::File;
    entry.size = entry.isFile() ? row.size : 0;
    entry.modified = row.modified;
    return entry;
}

} // namespace

RemoteTreeReader::RemoteTreeReader(RemoteConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    connect(connection, &RemoteConnection::findRows, this, &RemoteTreeReader::onFindRows);
    connect(connection, &RemoteConnection::findFinished, this, &RemoteTreeReader::onFindFinished);
    connect(connection, &RemoteConnection::fileOperationFinished, this,
            &RemoteTreeReader::onFileOperationFinished);
    connect(connection, &RemoteConnection::fileStateRead, this, &RemoteTreeReader::onFileStateRead);
    connect(connection, &RemoteConnection::commandFinished, this, &RemoteTreeReader::onCommandFinished);
}

QString RemoteTreeReader::absolute(const QString &path) const
{
    return path.isEmpty() ? m_tree.root : childPath(m_tree.root, path);
}

void RemoteTreeReader::cancel()
{
    m_cancelled = true;
    if (m_connection && m_findId != 0)
        m_connection->cancelFind(m_findId);
    m_findId = 0;
    m_digestPaths.clear();
    m_digestBatches.clear();
    m_digestCommandsToSend.clear();
}

void RemoteTreeReader::startFind(const QString &folder, std::function<void(const FindResult &)> finished)
{
    FindRequest request;
    request.folder = folder;
    request.mostResults = kMostTreeEntries;
    m_findEntries.clear();
    m_findFinished = std::move(finished);
    m_findId = m_connection->find(request).id;
}

void RemoteTreeReader::onFindRows(const FindRows &rows)
{
    if (rows.id == m_findId && m_findId != 0)
        m_findEntries.append(rows.entries);
}

void RemoteTreeReader::onFindFinished(const FindResult &result)
{
    if (result.request.id != m_findId || m_findId == 0)
        return;
    m_findId = 0;
    if (result.connectionLost || result.sessionEnded) {
        emit connectionLost();
        return;
    }
    auto finished = std::move(m_findFinished);
    m_findFinished = nullptr;
    if (m_cancelled)
        return;
    if (result.cancelled || result.moreThanShown) {
        emit readStopped();
        return;
    }
    if (finished)
        finished(result);
}

// The clock: a folder is made in /tmp and one inside it, whose time the server's clock sets; a
// search of the first tells it. Our clock's middle of the second make's round trip is the moment.
void RemoteTreeReader::measureClock()
{
    if (!m_connection || !m_connection->isConnected()) {
        emit clockMeasured(false, 0);
        return;
    }
    m_clockFolder = QStringLiteral("/tmp/.tarnwick-clock-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    RemoteFileRequest request;
    request.kind = RemoteFileRequest::Kind::MakeFolder;
    request.paths = {m_clockFolder};
    m_clockMakeId = m_connection->fileOperation(request).id;
}

void RemoteTreeReader::onFileOperationFinished(const RemoteFileResult &result)
{
    if (result.request.id != m_clockMakeId || m_clockMakeId == 0 || m_cancelled)
        return;
    m_clockMakeId = 0;
    const bool outer = result.request.paths.value(0) == m_clockFolder;
    if (!result.succeeded) {
        if (!outer)
            removeClockFolder();  // ours, made a moment ago
        emit clockMeasured(false, 0);
        return;
    }
    if (outer) {
        RemoteFileRequest inner;
        inner.kind = RemoteFileRequest::Kind::MakeFolder;
        inner.paths = {m_clockFolder + QStringLiteral("/t")};
        m_clockAskedMs = QDateTime::currentMSecsSinceEpoch();
        m_clockMakeId = m_connection->fileOperation(inner).id;
        return;
    }
    m_clockAnsweredMs = QDateTime::currentMSecsSinceEpoch();
    startFind(m_clockFolder, [this](const FindResult &) { clockFolderMade(); });
}

void RemoteTreeReader::clockFolderMade()
{
    qint64 serverSeconds = -1;
    for (const RemoteEntry &entry : std::as_const(m_findEntries))
        if (entry.name == QLatin1String("t"))
            serverSeconds = entry.modified;
    removeClockFolder();
    if (serverSeconds < 0) {
        emit clockMeasured(false, 0);
        return;
    }
    const double ours = double(m_clockAskedMs + m_clockAnsweredMs) / 2000.0;
    // The server's time is whole seconds, cut: its moment lies within the second after it.
    emit clockMeasured(true, qint64(std::llround(double(serverSeconds) + 0.5 - ours)));
}

void RemoteTreeReader::removeClockFolder()
{
    RemoteFileRequest remove;
    remove.kind = RemoteFileRequest::Kind::Delete;
    remove.paths = {m_clockFolder};
    m_connection->fileOperation(remove);
}

void RemoteTreeReader::readTree(const QString &root)
{
    m_tree = FolderTree();
    m_tree.root = root;
    m_emptyFolders.clear();
    if (!m_connection || !m_connection->isConnected()) {
        emit connectionLost();
        return;
    }
    startFind(root, [this](const FindResult &result) { treeSearchFinished(result); });
}

namespace {

// The tree from a search's rows, and the folders it left empty (to look into when the search
// could not read some folder): made on a pool thread, as a large tree takes a moment.
struct BuiltTree {
    FolderTree tree;
    QStringList emptyFolders;
};

BuiltTree buildTree(FolderTree tree, const QList<RemoteEntry> &rows, bool someUnreadable)
{
    BuiltTree built;
    QSet<QString> holdsSomething;
    for (const RemoteEntry &row : rows) {
        const TreeEntry entry = treeEntryOf(row);
        holdsSomething.insert(treeParentPath(entry.path));
        tree.entries.insert(entry.path, entry);
    }
    if (someUnreadable)
        for (const TreeEntry &entry : std::as_const(tree.entries))
            if (entry.isFolder() && !holdsSomething.contains(entry.path))
                built.emptyFolders.append(entry.path);
    built.tree = std::move(tree);
    return built;
}

} // namespace

void RemoteTreeReader::treeSearchFinished(const FindResult &result)
{
    if (result.problem == FindResult::Problem::FolderUnreadable || result.problem == FindResult::Problem::NoSession) {
        m_tree.rootReadable = false;
        m_tree.rootError = result.lastErrorLine;
        emit treeRead(m_tree);
        return;
    }
    // The search says how many folders it could not read, not which: each empty one is looked at.
    runOffThread(this, [tree = m_tree, rows = std::exchange(m_findEntries, {}), unreadable = result.unreadable > 0] {
        return buildTree(tree, rows, unreadable);
    }, [](RemoteTreeReader *self, BuiltTree built) {
        if (self->m_cancelled)
            return;
        self->m_tree = std::move(built.tree);
        self->m_emptyFolders = std::move(built.emptyFolders);
        self->checkNextEmptyFolder();
    });
}

void RemoteTreeReader::checkNextEmptyFolder()
{
    if (m_emptyFolders.isEmpty()) {
        emit treeRead(m_tree);
        return;
    }
    const QString folder = m_emptyFolders.takeFirst();
    startFind(absolute(folder), [this, folder](const FindResult &result) {
        if (result.problem == FindResult::Problem::FolderUnreadable || result.unreadable > 0)
            m_tree.entries[folder].unreadable = true;
        checkNextEmptyFolder();
    });
}

void RemoteTreeReader::readDigests(const QString &root, const QStringList &paths)
{
    m_digestRoot = root;
    m_digestPaths.clear();
    m_digestBatches.clear();
    m_digests.clear();
    m_serverHasDigests = false;
    if (paths.isEmpty() || !m_connection) {
        emit digestsRead(m_digests, true);
        return;
    }
    // Many files a command, so a tree of small files costs a few channels, not one each.
    m_digestCommandsToSend = digestCommandsFor(root, paths, kMostDigestCommandBytes);
    sendDigestCommands();
}

// A few commands at a time: each takes a channel, and a server grants a session only so many.
void RemoteTreeReader::sendDigestCommands()
{
    while (m_digestBatches.size() < kDigestCommandsAtOnce && !m_digestCommandsToSend.isEmpty()) {
        const DigestCommand batch = m_digestCommandsToSend.takeFirst();
        m_digestBatches.insert(m_connection->runCommand(batch.command, kMostDigestOutputBytes), batch.paths);
    }
}

void RemoteTreeReader::onCommandFinished(const RemoteCommandResult &result)
{
    const auto it = m_digestBatches.constFind(result.id);
    if (it == m_digestBatches.cend() || m_cancelled)
        return;
    const QStringList batch = *it;
    m_digestBatches.erase(it);
    if (result.connectionLost) {
        m_digestBatches.clear();
        m_digestCommandsToSend.clear();
        m_digestPaths.clear();
        emit connectionLost();
        return;
    }
    // Not started: no channel was granted for a command. Cut: names shorter than ever thought.
    // Each file is then asked for on its own, as a file's state is read.
    if (!result.started || result.outputCut) {
        readDigestsOneByOne(batch);
        sendDigestCommands();
        return;
    }
    const QHash<QString, QByteArray> digests = parseDigestBatchOutput(result.output);
    // 127: no sha256sum, so no digests at all. A failure with no record (a sha256sum without -z,
    // or files all gone since the listing) leaves this batch without digests.
    if (result.exitStatus == 127)
        m_digestCommandsToSend.clear();
    if (!digests.isEmpty())
        m_serverHasDigests = true;
    m_digests.insert(digests);
    sendDigestCommands();
    digestsMaybeDone();
}

void RemoteTreeReader::readDigestsOneByOne(const QStringList &paths)
{
    for (const QString &path : paths)
        m_digestPaths.insert(m_connection->readFileState(childPath(m_digestRoot, path)), path);
    digestsMaybeDone();
}

void RemoteTreeReader::digestsMaybeDone()
{
    if (m_digestPaths.isEmpty() && m_digestBatches.isEmpty() && m_digestCommandsToSend.isEmpty())
        emit digestsRead(m_digests, m_serverHasDigests);
}

void RemoteTreeReader::onFileStateRead(const RemoteFileState &state)
{
    const auto it = m_digestPaths.constFind(state.id);
    if (it == m_digestPaths.cend() || m_cancelled)
        return;
    const QString path = *it;
    m_digestPaths.erase(it);
    if (state.connectionLost) {
        m_digestPaths.clear();
        emit connectionLost();
        return;
    }
    if (!state.sha256.isEmpty()) {
        m_digests.insert(path, state.sha256);
        m_serverHasDigests = true;
    }
    digestsMaybeDone();
}

} // namespace tarnwick

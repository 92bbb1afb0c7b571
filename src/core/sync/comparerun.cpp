/*
 * Runs one folder comparison as a chain of callbacks. start() sets off two branches at once: the
 * local tree read on a pool thread, and the clock offset followed by the remote tree read;
 * treesReady() lets the run go on once both are in. By size and time it goes straight to finish();
 * by content both sides first hash the same list of files and digestsReady() joins them. Callbacks
 * that arrive while no run is active find m_running false and return.
 */
#include "sync/comparerun.h"

#include "sync/foldercompare.h"
#include "sync/localtree.h"
#include "sync/offthread.h"
#include "sync/remotetree.h"
#include "sync/synctexts.h"


namespace tarnwick {

CompareRun::CompareRun(RemoteConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
}

// A reader of its own for each run, so that nothing a cancelled run asked for reaches the next.
void CompareRun::makeReader()
{
    // Disconnecting keeps signals of the old reader away from this run. deleteLater() matters
    // because a receiver of failed() may call start() while that very reader is still emitting,
    // and a plain delete would destroy it under its own signal.
    if (m_reader) {
        m_reader->cancel();
        m_reader->disconnect(this);
        m_reader->deleteLater();
    }
    m_reader = new RemoteTreeReader(m_connection, this);
    connect(m_reader, &RemoteTreeReader::clockMeasured, this, &CompareRun::onClock);
    connect(m_reader, &RemoteTreeReader::treeRead, this, &CompareRun::onRemoteRead);
    connect(m_reader, &RemoteTreeReader::digestsRead, this, &CompareRun::onRemoteDigests);
    connect(m_reader, &RemoteTreeReader::connectionLost, this, [this] {
        if (!m_running)
            return;
        // Ends the run before telling anyone, so a receiver sees isRunning() false and may start
        // again from its slot, and a second signal from the reader cannot report the same failure
        // twice.
        cancel();
        emit failed(syncText(SyncText::ConnectionLost));
    });
    connect(m_reader, &RemoteTreeReader::readStopped, this, [this] {
        if (!m_running)
            return;
        cancel();
        emit failed(syncText(SyncText::ReadStopped));
    });
}

CompareRun::~CompareRun()
{
    // Pool work holds its own shared pointer to the flag, so the flag outlives this object and the
    // work can still read it.
    if (m_stop)
        *m_stop = true;
}

void CompareRun::cancel()
{
    m_running = false;
    if (m_stop)
        *m_stop = true;
    if (m_reader)
        m_reader->cancel();
}

void CompareRun::start(const QString &localRoot, const QString &remoteRoot, SameBy sameBy)
{
    cancel();
    makeReader();
    // A new flag for each run: setting the old one back to false would let a cancelled pool task
    // carry on, and finish() tells runs apart by this pointer.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    m_running = true;
    m_options = CompareOptions();
    m_options.sameBy = sameBy;
    m_local = FolderTree();
    m_remote = FolderTree();
    // Set before any remote tree has arrived, because onClock() takes the folder to read from
    // here.
    m_remote.root = remoteRoot;
    m_localDone = m_remoteDone = false;
    m_localDigests.clear();
    m_remoteDigests.clear();
    m_localDigestsDone = m_remoteDigestsDone = false;
    m_contentUnavailable = false;
    m_clockMeasured = false;
    emit stage(syncText(SyncText::Reading));

    auto stop = m_stop;
    const std::optional<bool> givenFolds = m_givenFoldsCase;
    runOffThread(this, [localRoot, stop, givenFolds] {
        FolderTree tree = readLocalTree(localRoot, stop.get());
        const bool folds = givenFolds ? *givenFolds : tree.rootReadable && localFolderFoldsCase(localRoot);
        return std::make_pair(std::move(tree), folds);
    }, [](CompareRun *self, std::pair<FolderTree, bool> read) { self->onLocalRead(read.first, read.second); });
    // A given offset takes the place of the measurement and counts as measured in the result; the
    // remote read then begins right here, inside start().
    if (m_offsetGiven)
        onClock(true, m_givenOffset);
    else
        m_reader->measureClock();
}

void CompareRun::onClock(bool measured, qint64 offset)
{
    if (!m_running)
        return;
    m_clockMeasured = measured;
    // Without a measurement the run goes on with an offset of 0, and the result carries
    // clockMeasured as false.
    m_options.clockOffsetSeconds = measured ? offset : 0;
    m_reader->readTree(m_remote.root);
}

void CompareRun::onLocalRead(const FolderTree &tree, bool foldsCase)
{
    if (!m_running)
        return;
    m_local = tree;
    m_options.localFoldsCase = foldsCase;
    m_localDone = true;
    treesReady();
}

void CompareRun::onRemoteRead(const FolderTree &tree)
{
    if (!m_running)
        return;
    m_remote = tree;
    m_remoteDone = true;
    treesReady();
}

// Called by both branches; the first to arrive returns here and the second carries on.
void CompareRun::treesReady()
{
    if (!m_localDone || !m_remoteDone)
        return;
    if (m_options.sameBy == SameBy::SizeAndTime) {
        finish();
        return;
    }
    emit stage(syncText(SyncText::Hashing));
    const QStringList paths = pathsToHash(m_local, m_remote);
    auto stop = m_stop;
    const QString root = m_local.root;
    runOffThread(this, [root, paths, stop] { return hashLocalFiles(root, paths, stop.get()); },
              [](CompareRun *self, QHash<QString, QByteArray> digests) { self->onLocalDigests(digests); });
    m_reader->readDigests(m_remote.root, paths);
}

void CompareRun::onLocalDigests(const QHash<QString, QByteArray> &digests)
{
    if (!m_running)
        return;
    m_localDigests = digests;
    m_localDigestsDone = true;
    digestsReady();
}

void CompareRun::onRemoteDigests(const QHash<QString, QByteArray> &digests, bool serverHasDigests)
{
    if (!m_running)
        return;
    m_remoteDigests = digests;
    // Files that lack a digest on either side are then decided by size and time in compareFiles().
    m_contentUnavailable = !serverHasDigests;
    m_remoteDigestsDone = true;
    digestsReady();
}

void CompareRun::digestsReady()
{
    if (!m_localDigestsDone || !m_remoteDigestsDone)
        return;
    // operator[] would create an entry for a path the tree lacks; the paths asked for come from
    // pathsToHash(), which takes only those present in both trees.
    for (auto it = m_localDigests.cbegin(); it != m_localDigests.cend(); ++it)
        m_local.entries[it.key()].sha256 = it.value();
    for (auto it = m_remoteDigests.cbegin(); it != m_remoteDigests.cend(); ++it)
        m_remote.entries[it.key()].sha256 = it.value();
    finish();
}

// The comparison itself runs on a pool thread too: for a tree of 100,000 entries it takes a
// moment the window should not wait.
void CompareRun::finish()
{
    const bool measured = m_clockMeasured;
    const bool contentUnavailable = m_contentUnavailable;
    // The trees are moved into the task, not copied, so m_local and m_remote hold nothing usable
    // until start() fills them anew.
    runOffThread(this, [local = std::move(m_local), remote = std::move(m_remote), options = m_options, measured,
                        contentUnavailable] {
        Comparison comparison = compareTrees(local, remote, options);
        comparison.clockMeasured = measured;
        comparison.contentUnavailable = contentUnavailable;
        return comparison;
    }, [stop = m_stop](CompareRun *self, Comparison comparison) {
        // m_running alone is not enough, since a newer run sets it to true again; its m_stop is a
        // different pointer.
        if (!self->m_running || stop != self->m_stop)
            return;  // cancelled, or another run began meanwhile
        self->m_running = false;
        emit self->finished(comparison);
    });
}

} // namespace tarnwick

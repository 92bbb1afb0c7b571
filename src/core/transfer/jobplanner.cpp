/*
 * Walks the sources of a folder job, makes the destination folders on the way and sorts the
 * regular files into two lists of the tally, small new ones and all others; no file content moves
 * here. Each walk keeps its own stack of folder pairs, and both directions meet in planFile, which
 * settles what happens to an existing destination. Counts, problems, cancellation and a lost
 * connection are all noted in the shared tally, which the loops ask before each step. A problem
 * with one entry is recorded and the walk goes on with the next.
 */
#include "transfer/jobplanner.h"

#include "base/remotenames.h"
#include "local/localnames.h"
#include "sftp/remotedirectory.h"
#include "ssh/sshhandles.h"
#include "transfer/parallelsftp.h"
#include "transfer/sftptransfer.h"

#include <QHash>

#include <algorithm>

#include <sys/stat.h>

namespace tarnwick {

namespace {

using Kind = TransferJobProblem::Kind;

// Trailing slashes are dropped first, so "/srv/data//" gives "data". A path without a slash comes
// back whole, and "/" gives an empty name.
QString lastComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// The flags say which values the server really sent; one it left out keeps the default of
// FileFacts. That is why planFile tests a size for being at least 0 before it relies on it.
FileFacts remoteFacts(const QString &path, const LIBSSH2_SFTP_ATTRIBUTES &attributes)
{
    FileFacts facts;
    facts.path = path;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)
        facts.size = qint64(attributes.filesize);
    if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        facts.modified = qint64(attributes.mtime);
    return facts;
}

FileFacts localFacts(const QString &path, const struct stat &status)
{
    // Fractions of a second are dropped, because SFTP gives these times in whole seconds and
    // planFile compares the two for equality.
    return FileFacts{path, qint64(status.st_size), qint64(status.st_mtim.tv_sec)};
}

void JobPlanner::plan()
{
    // The asker has to be in place before the first file is planned, as planFile may put a
    // question at once.
    m_questions.setAsker(m_tally.callbacks.ask);
    const TransferJobRequest &request = m_tally.request;
    // The index ties a source to its entry in sourceNames; a download without such an entry takes
    // the last component of its path.
    for (qsizetype i = 0; i < request.sources.size(); ++i) {
        if (m_tally.noteCancel() || m_tally.stopped())
            break;
        const QString &source = request.sources.at(i);
        if (request.isUpload())
            planUpload(source, request.destinationFolder);
        else
            planDownload(source, request.sourceNames.value(i, lastComponent(source)), request.destinationFolder);
    }
}

void JobPlanner::planUpload(const QString &source, const QString &destinationFolder)
{
    struct stat status {};
    // The entry itself is examined and not what a link points to, so the link test below can catch
    // it.
    if (!localLstat(source, &status)) {
        m_tally.problem(Kind::Transfer, source, {}, localErrorText());
        return;
    }
    const QString destination = childPath(destinationFolder, lastComponent(source));
    if (S_ISLNK(status.st_mode)) {
        m_tally.problem(Kind::LinkNotFollowed, source);
    } else if (S_ISDIR(status.st_mode)) {
        walkLocalFolder(source, destination);
    } else if (!S_ISREG(status.st_mode)) {
        m_tally.problem(Kind::NotAFile, source);
    } else {
        // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
        // type: 0100644 becomes 0644.
        JobFile file{source, destination, qint64(status.st_size), qint64(status.st_mtim.tv_sec),
                     quint32(status.st_mode & 07777), true};
        const auto existing = remoteLstat(destination);
        std::optional<FileFacts> facts;
        if (existing)
            facts = remoteFacts(destination, *existing);
        // For a single file no folder listing is at hand, so each candidate name costs a question
        // to the server.
        planFile(file, facts, [this](const QString &path) { return remoteLstat(path).has_value(); });
    }
}

// Depth first, one folder's names in memory at a time.
void JobPlanner::walkLocalFolder(const QString &top, const QString &remoteTop)
{
    std::vector<std::pair<QString, QString>> folders{{top, remoteTop}};
    while (!folders.empty() && !m_tally.noteCancel() && !m_tally.stopped()) {
        // The pair is copied out, since a reference into the vector would dangle after pop_back.
        const auto [folder, remoteFolder] = folders.back();
        folders.pop_back();
        m_tally.currentPath = folder;
        m_tally.report();
        // Stays empty when the folder has just been made, so files going into it raise no
        // question.
        QHash<QString, FileFacts> existing;
        // Skipping here leaves out the whole subtree, because its subfolders are never put on the
        // stack.
        if (!makeRemoteFolder(remoteFolder, &existing))
            continue;
        QList<QString> names;
        QString error;
        if (!localFolderNames(folder, &names, &error)) {
            m_tally.problem(Kind::ReadFolder, folder, {}, error);
            continue;
        }
        // Collected apart until the folder is done. Subfolders a, b and c go on the stack as c, b,
        // a, so a and everything below it is walked before b.
        std::vector<std::pair<QString, QString>> subfolders;
        for (const QString &name : names) {
            const QString path = childPath(folder, name);
            const QString destination = childPath(remoteFolder, name);
            struct stat status {};
            if (!localLstat(path, &status)) {
                m_tally.problem(Kind::Transfer, path, {}, localErrorText());
            } else if (S_ISLNK(status.st_mode)) {
                m_tally.problem(Kind::LinkNotFollowed, path);
            } else if (S_ISDIR(status.st_mode)) {
                subfolders.emplace_back(path, destination);
            } else if (!S_ISREG(status.st_mode)) {
                m_tally.problem(Kind::NotAFile, path);
            } else {
                JobFile file{path, destination, qint64(status.st_size), qint64(status.st_mtim.tv_sec),
                             quint32(status.st_mode & 07777), true};
                // Looked up in the listing already fetched, which saves a round trip for each
                // file.
                const auto found = existing.constFind(name);
                planFile(file, found == existing.cend() ? std::nullopt : std::optional<FileFacts>(*found),
                         [&existing, &remoteFolder](const QString &candidate) {
                             // The candidate is a full path while the listing is keyed by bare
                             // names, so the folder is taken off before the lookup.
                             return existing.contains(nameInFolder(remoteFolder, candidate).toString());
                         });
            }
        }
        // Reversed, so the first subfolder by name is walked first.
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
}

// Makes the folder, or finds it there already; then *existing holds what it contains.
bool JobPlanner::makeRemoteFolder(const QString &path, QHash<QString, FileFacts> *existing)
{
    const QByteArray bytes = remoteBytes(path);
    // Creating first and looking only after a failure takes one request for a new folder, and
    // needs no separate test that could be out of date by the time of the call.
    if (libssh2_sftp_mkdir_ex(m_tally.connection.sftp, bytes.constData(), unsigned(bytes.size()), 0777) == 0) {
        ++m_tally.result.foldersMade;
        return true;
    }
    // Saved before the lookup below, which talks to the server again and could replace the error
    // the report should carry.
    const RemoteError mkdirError = lastRemoteError(m_tally.connection.session, m_tally.connection.sftp);
    const auto status = remoteLstat(path);
    // The type is read from the permissions, so an answer without them cannot prove a folder and
    // counts as a failure.
    if (!status || !(status->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || !LIBSSH2_SFTP_S_ISDIR(status->permissions)) {
        m_tally.problem(Kind::MakeFolder, path, mkdirError);
        return false;
    }
    std::vector<RemoteEntryFacts> entries;
    // Without a listing, files already there would pass for new ones, so the folder is given up
    // instead.
    if (!readRemoteFolder(path, &entries))
        return false;
    for (const RemoteEntryFacts &entry : entries)
        existing->insert(entry.name, remoteFacts(childPath(path, entry.name), entry.attributes));
    return true;
}

// An empty result covers a missing path as well as a lookup that failed. A broken session is noted
// in the tally, so callers need not tell the two apart themselves.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> JobPlanner::remoteLstat(const QString &path, int type)
{
    const RemoteStat status = remoteStat(m_tally.connection.sftp, remoteBytes(path), type);
    if (!status.exists) {
        if (sessionIsBroken(m_tally.connection.session))
            m_tally.result.connectionLost = true;
        return std::nullopt;
    }
    return status.attributes;
}

// The name for the local side comes separately from the source path, and it is the name that is
// checked and joined to the destination folder.
void JobPlanner::planDownload(const QString &source, const QString &name, const QString &destinationFolder)
{
    // Before the server is asked: a name that no local file can take is never cut to one.
    if (localNameProblem(destinationFolder, name) != LocalNameProblem::None) {
        m_tally.problem(Kind::UnsafeName, remoteDisplayName(remoteBytes(source)));
        return;
    }
    const auto status = remoteLstat(source);
    if (!status) {
        m_tally.remoteProblem(Kind::Transfer, source);
        return;
    }
    RemoteEntryFacts entry{name, *status};
    const QString destination = childPath(destinationFolder, entry.name);
    // Done before the type is tested, so an entry that is still a link below is one that was not
    // followed.
    followLinkToFile(source, &entry);
    if (entry.isLink())
        m_tally.problem(Kind::LinkNotFollowed, source);
    else if (entry.isDirectory())
        walkRemoteFolder(source, destination);
    else if (!entry.isFile())
        m_tally.problem(Kind::NotAFile, source);
    else
        planRemoteFile(source, destination, entry);
}

// With the request's leave, a link to a file stands for the file; a link to a folder never
// does, so a link loop cannot make the walk go round.
void JobPlanner::followLinkToFile(const QString &path, RemoteEntryFacts *entry)
{
    if (!entry->isLink() || !m_tally.request.followRemoteFileLinks)
        return;
    const auto target = remoteLstat(path, LIBSSH2_SFTP_STAT);
    // Size, time and mode all become those of the target, while the entry keeps the link's name. A
    // link whose target is missing or is not a regular file stays a link and is reported by the
    // caller.
    if (target && (target->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISREG(target->permissions))
        entry->attributes = *target;
}

void JobPlanner::planRemoteFile(const QString &path, const QString &destination, const RemoteEntryFacts &entry)
{
    const FileFacts facts = remoteFacts(path, entry.attributes);
    // hasMode goes along with the bits, so that a mode of 0 can be told from one the server did
    // not send.
    JobFile file{path, destination, facts.size, facts.modified, quint32(entry.attributes.permissions & 07777),
                 entry.hasMode()};
    struct stat status {};
    std::optional<FileFacts> existing;
    // A link at the destination counts as existing even when its target is gone, because the link
    // itself is looked at.
    if (localLstat(destination, &status))
        existing = localFacts(destination, status);
    planFile(file, existing, [](const QString &candidate) {
        struct stat taken {};
        return localLstat(candidate, &taken);
    });
}

void JobPlanner::walkRemoteFolder(const QString &top, const QString &localTop)
{
    std::vector<std::pair<QString, QString>> folders{{top, localTop}};
    while (!folders.empty() && !m_tally.noteCancel() && !m_tally.stopped()) {
        const auto [folder, localFolder] = folders.back();
        folders.pop_back();
        m_tally.currentPath = folder;
        m_tally.report();
        QString error;
        // The local folder is made before the remote one is read, so an empty remote folder still
        // gets its counterpart.
        if (!makeLocalFolder(localFolder, &error)) {
            m_tally.problem(Kind::MakeFolder, localFolder, {}, error);
            continue;
        }
        std::vector<RemoteEntryFacts> entries;
        if (!readRemoteFolder(folder, &entries))
            continue;
        std::vector<std::pair<QString, QString>> subfolders;
        // Not const, as followLinkToFile may replace the attributes of the entry.
        for (RemoteEntryFacts &entry : entries) {
            const QString path = childPath(folder, entry.name);
            // The check in readRemoteFolder looks at the remote name alone; this one also takes
            // the local folder into account, and comes before the name is joined to a local path.
            if (localNameProblem(localFolder, entry.name) != LocalNameProblem::None) {
                m_tally.problem(Kind::UnsafeName, childPath(folder, remoteDisplayName(remoteBytes(entry.name))));
                continue;
            }
            const QString destination = childPath(localFolder, entry.name);
            followLinkToFile(path, &entry);
            if (entry.isLink())
                m_tally.problem(Kind::LinkNotFollowed, path);
            else if (entry.isDirectory())
                subfolders.emplace_back(path, destination);
            else if (!entry.isFile())
                m_tally.problem(Kind::NotAFile, path);
            else
                planRemoteFile(path, destination, entry);
        }
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
}

// Every entry of a remote folder with its attributes, "." and ".." left out. A name that could
// lead outside the folder is reported and dropped here, before anything joins it to a path.
bool JobPlanner::readRemoteFolder(const QString &path, std::vector<RemoteEntryFacts> *entries)
{
    const QByteArray bytes = remoteBytes(path);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_tally.connection.sftp, bytes.constData(), unsigned(bytes.size()), 0, 0,
                                              LIBSSH2_SFTP_OPENDIR));
    if (!handle) {
        m_tally.remoteProblem(Kind::ReadFolder, path);
        return false;
    }
    // Works on the raw handle, so it is declared after the owner and is destroyed before it.
    RemoteFolderEntries reader(handle.get());
    bool ownEntriesSeen[2] = {false, false};  // "." and ".."
    for (;;) {
        const RemoteFolderEntries::Step step = reader.next();
        if (step == RemoteFolderEntries::Step::End)
            break;
        // The folder is reported, but the entries read so far are still handed to the caller
        // unless the job has stopped.
        if (step == RemoteFolderEntries::Step::Failed) {
            m_tally.remoteProblem(Kind::ReadFolder, path);
            return !m_tally.stopped();
        }
        const QByteArray &raw = reader.name();
        const RemoteEntryFacts entry{remoteString(raw), reader.attributes()};
        // Every folder lists itself and its parent once; anything else by those names is a lie.
        const int own = raw == "." ? 0 : raw == ".." ? 1 : -1;
        // A second "." or one that is not a folder is not passed over here, but goes on to the
        // name check below.
        if (own >= 0 && entry.isDirectory() && !ownEntriesSeen[own]) {
            ownEntriesSeen[own] = true;
            continue;
        }
        // The check takes the raw bytes from the server and not the string made from them.
        if (!isSafeRemoteName(raw)) {
            m_tally.problem(Kind::UnsafeName, childPath(path, remoteDisplayName(raw)));
            continue;
        }
        entries->push_back(entry);
    }
    // Servers list entries in no promised order; sorting gives the walks a steady order by name.
    std::sort(entries->begin(), entries->end(),
              [](const RemoteEntryFacts &a, const RemoteEntryFacts &b) { return a.name < b.name; });
    return true;
}

// Asks about an existing destination and plans the file as the answer says.
void JobPlanner::planFile(JobFile file, const std::optional<FileFacts> &existing,
                      const std::function<bool(const QString &)> &nameTaken)
{
    // When a job goes on after a lost connection, a destination with the same known size and time
    // counts as already moved. A file of 700 bytes adds 700 to both the total and the done bytes,
    // and no question is asked.
    if (existing && m_tally.request.goOnAfterLoss && file.size >= 0 && existing->size == file.size
        && existing->modified == file.modified) {
        ++m_tally.result.filesTotal;
        ++m_tally.result.filesDone;
        m_tally.bytesTotal += file.size;
        m_tally.bytesDone += file.size;
        m_tally.report();
        return;
    }
    if (existing) {
        // The fourth value is true only when the destination's size is known and smaller than the
        // source's: 300 bytes against 1000 gives true, 1000 against 1000 gives false.
        const OverwriteQuestion question{m_tally.request.isUpload(),
                                         FileFacts{file.source, file.size, file.modified},
                                         *existing,
                                         existing->size >= 0 && file.size > existing->size,
                                         true};
        // Stop and Skip return before the file is listed, so neither adds to filesTotal or
        // bytesTotal.
        const ExistingFilePlan plan = m_questions.decide(question, nameTaken);
        switch (plan.action) {
        case ExistingFilePlan::Action::Stop:
            m_tally.result.cancelled = true;
            return;
        case ExistingFilePlan::Action::Skip:
            ++m_tally.result.filesSkipped;
            return;
        // The destination changes but destinationExists is left alone, so a renamed file can still
        // join the small new ones.
        case ExistingFilePlan::Action::NewName:
            file.destination = plan.destination;
            break;
        case ExistingFilePlan::Action::Replace:
        case ExistingFilePlan::Action::Resume:
            file.destinationExists = true;
            file.onExisting = plan.action == ExistingFilePlan::Action::Resume ? OverwriteChoice::Resume
                                                                               : OverwriteChoice::Replace;
            break;
        }
    }
    // Only a new file with a known size up to and including kParallelFileLimit goes to the
    // parallel list. An unknown size, or a destination to replace or resume, goes to the list
    // moved one by one.
    const bool small = !file.destinationExists && file.size >= 0 && file.size <= kParallelFileLimit;
    if (!(small ? m_tally.smallNewFiles : m_tally.otherFiles).add(file)) {
        m_tally.problem(Kind::Transfer, file.source, {}, QStringLiteral("no room for the job's list of files"));
        return;
    }
    // Counted only after the list has taken the file, so the totals match what the mover will
    // find. An unknown size adds no bytes.
    ++m_tally.result.filesTotal;
    m_tally.bytesTotal += std::max<qint64>(file.size, 0);
    m_tally.report();
}

} // namespace tarnwick

#include "transfer/transferjob.h"

#include "local/localnames.h"
#include "base/logging.h"
#include "transfer/overwritechoices.h"
#include "transfer/parallelsftp.h"
#include "sftp/remotedirectory.h"
#include "base/remotenames.h"
#include "ssh/sshhandles.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryFile>
#include <QThread>

#include <optional>
#include <vector>

namespace tarnwick {

namespace {

using Failure = TransferOutcome::Failure;
using Kind = TransferJobProblem::Kind;

constexpr qint64 kProgressIntervalMs = 50;
// How often the job looks at what its helpers did once its own connection has nothing left.
constexpr unsigned long kHelperWaitMs = 10;

QDataStream &operator<<(QDataStream &out, const JobFile &file)
{
    return out << file.source << file.destination << file.size << file.modified << file.mode << file.hasMode
               << file.destinationExists << int(file.onExisting);
}

QDataStream &operator>>(QDataStream &in, JobFile &file)
{
    int onExisting = 0;
    in >> file.source >> file.destination >> file.size >> file.modified >> file.mode >> file.hasMode
        >> file.destinationExists >> onExisting;
    file.onExisting = OverwriteChoice(onExisting);
    return in;
}

// The files a job will move, kept in a temporary file so a job of any size holds one at a time.
class FileSpool
{
public:
    bool add(const JobFile &file)
    {
        if (!m_file.isOpen() && !m_file.open())
            return false;
        if (!m_stream.device())
            m_stream.setDevice(&m_file);
        m_stream << file;
        ++m_count;
        return m_stream.status() == QDataStream::Ok;
    }

    void rewind()
    {
        if (m_file.isOpen())
            m_file.seek(0);
        m_read = 0;
    }

    bool next(JobFile *file)
    {
        if (m_read >= m_count)
            return false;
        m_stream >> *file;
        ++m_read;
        return m_stream.status() == QDataStream::Ok;
    }

private:
    QTemporaryFile m_file;
    QDataStream m_stream;
    qint64 m_count = 0;
    qint64 m_read = 0;
};

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString lastComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

struct RemoteEntryFacts {
    QString name;
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    bool hasMode() const { return attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS; }
    bool isDirectory() const { return hasMode() && LIBSSH2_SFTP_S_ISDIR(attributes.permissions); }
    bool isLink() const { return hasMode() && LIBSSH2_SFTP_S_ISLNK(attributes.permissions); }
    bool isFile() const { return !hasMode() || LIBSSH2_SFTP_S_ISREG(attributes.permissions); }
};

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
    return FileFacts{path, qint64(status.st_size), qint64(status.st_mtim.tv_sec)};
}

// One job from the walk to the summary.
class JobRun
{
public:
    JobRun(const JobConnection &connection, const TransferJobRequest &request, const JobCallbacks &callbacks)
        : m_connection(connection), m_request(request), m_callbacks(callbacks)
    {
        m_result.request = request;
    }

    TransferJobResult run();

private:
    // The walk: folders are made on the other side as they are met, files are planned.
    void planUpload(const QString &source, const QString &destinationFolder);
    void planDownload(const QString &source, const QString &destinationFolder);
    void walkLocalFolder(const QString &folder, const QString &remoteFolder);
    void walkRemoteFolder(const QString &folder, const QString &localFolder);
    void followLinkToFile(const QString &path, RemoteEntryFacts *entry);
    void planRemoteFile(const QString &path, const QString &destination, const RemoteEntryFacts &entry);
    bool makeRemoteFolder(const QString &path, QHash<QString, FileFacts> *existing);
    bool readRemoteFolder(const QString &path, std::vector<RemoteEntryFacts> *entries);
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> remoteLstat(const QString &path, int type = LIBSSH2_SFTP_LSTAT);
    void planFile(JobFile file, const std::optional<FileFacts> &existing,
                  const std::function<bool(const QString &)> &nameTaken);

    // The transfers: small new files in parallel, the rest one after the other.
    void moveSmallFiles();
    bool runMover(const ParallelFileMover::Callbacks &callbacks);
    void waitForHelpers(SharedJobFiles &shared);
    void countHelpersWork(SharedJobFiles &shared);
    void moveOtherFiles();
    void fileFinished(const JobFile &file, const TransferOutcome &outcome);

    void problem(Kind kind, const QString &path, const RemoteError &remote = {}, const QString &localError = {});
    void remoteProblem(Kind kind, const QString &path);
    void report(bool force = false);
    bool stopped() const { return m_result.cancelled || m_result.connectionLost; }
    bool cancelRequested() const { return m_callbacks.cancel && m_callbacks.cancel->load(); }
    bool noteCancel();

    const JobConnection &m_connection;
    const TransferJobRequest &m_request;
    const JobCallbacks &m_callbacks;
    TransferJobResult m_result;
    OverwriteQuestions m_questions;
    FileSpool m_smallNewFiles;
    FileSpool m_otherFiles;
    qint64 m_bytesTotal = 0;
    qint64 m_bytesDone = 0;
    QString m_currentPath;
    QElapsedTimer m_sinceReport;
};

TransferJobResult JobRun::run()
{
    m_questions.setAsker(m_callbacks.ask);
    for (const QString &source : m_request.sources) {
        if (noteCancel() || stopped())
            break;
        if (m_request.isUpload())
            planUpload(source, m_request.destinationFolder);
        else
            planDownload(source, m_request.destinationFolder);
    }
    report(true);
    if (!stopped())
        moveSmallFiles();
    if (!stopped())
        moveOtherFiles();
    noteCancel();
    report(true);
    m_result.bytesDone = m_bytesDone;
    return m_result;
}

bool JobRun::noteCancel()
{
    if (cancelRequested())
        m_result.cancelled = true;
    return m_result.cancelled;
}

// --- The walk ---------------------------------------------------------------------------

void JobRun::planUpload(const QString &source, const QString &destinationFolder)
{
    struct stat status {};
    if (!localLstat(source, &status)) {
        problem(Kind::Transfer, source, {}, localErrorText());
        return;
    }
    const QString destination = joined(destinationFolder, lastComponent(source));
    if (S_ISLNK(status.st_mode)) {
        problem(Kind::LinkNotFollowed, source);
    } else if (S_ISDIR(status.st_mode)) {
        walkLocalFolder(source, destination);
    } else if (!S_ISREG(status.st_mode)) {
        problem(Kind::NotAFile, source);
    } else {
        JobFile file{source, destination, qint64(status.st_size), qint64(status.st_mtim.tv_sec),
                     quint32(status.st_mode & 07777), true};
        const auto existing = remoteLstat(destination);
        std::optional<FileFacts> facts;
        if (existing)
            facts = remoteFacts(destination, *existing);
        planFile(file, facts, [this](const QString &path) { return remoteLstat(path).has_value(); });
    }
}

// Depth first, one folder's names in memory at a time.
void JobRun::walkLocalFolder(const QString &top, const QString &remoteTop)
{
    std::vector<std::pair<QString, QString>> folders{{top, remoteTop}};
    while (!folders.empty() && !noteCancel() && !stopped()) {
        const auto [folder, remoteFolder] = folders.back();
        folders.pop_back();
        m_currentPath = folder;
        report();
        QHash<QString, FileFacts> existing;
        if (!makeRemoteFolder(remoteFolder, &existing))
            continue;
        QList<QString> names;
        QString error;
        if (!localFolderNames(folder, &names, &error)) {
            problem(Kind::ReadFolder, folder, {}, error);
            continue;
        }
        std::vector<std::pair<QString, QString>> subfolders;
        for (const QString &name : names) {
            const QString path = joined(folder, name);
            const QString destination = joined(remoteFolder, name);
            struct stat status {};
            if (!localLstat(path, &status)) {
                problem(Kind::Transfer, path, {}, localErrorText());
            } else if (S_ISLNK(status.st_mode)) {
                problem(Kind::LinkNotFollowed, path);
            } else if (S_ISDIR(status.st_mode)) {
                subfolders.emplace_back(path, destination);
            } else if (!S_ISREG(status.st_mode)) {
                problem(Kind::NotAFile, path);
            } else {
                JobFile file{path, destination, qint64(status.st_size), qint64(status.st_mtim.tv_sec),
                             quint32(status.st_mode & 07777), true};
                const auto found = existing.constFind(name);
                planFile(file, found == existing.cend() ? std::nullopt : std::optional<FileFacts>(*found),
                         [&existing, &remoteFolder](const QString &candidate) {
                             return existing.contains(candidate.mid(remoteFolder.size() + 1));
                         });
            }
        }
        // Reversed, so the first subfolder by name is walked first.
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
}

// Makes the folder, or finds it there already; then *existing holds what it contains.
bool JobRun::makeRemoteFolder(const QString &path, QHash<QString, FileFacts> *existing)
{
    const QByteArray bytes = remoteBytes(path);
    if (libssh2_sftp_mkdir_ex(m_connection.sftp, bytes.constData(), unsigned(bytes.size()), 0777) == 0) {
        ++m_result.foldersMade;
        return true;
    }
    const RemoteError mkdirError = lastRemoteError(m_connection.session, m_connection.sftp);
    const auto status = remoteLstat(path);
    if (!status || !(status->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || !LIBSSH2_SFTP_S_ISDIR(status->permissions)) {
        problem(Kind::MakeFolder, path, mkdirError);
        return false;
    }
    std::vector<RemoteEntryFacts> entries;
    if (!readRemoteFolder(path, &entries))
        return false;
    for (const RemoteEntryFacts &entry : entries)
        existing->insert(entry.name, remoteFacts(joined(path, entry.name), entry.attributes));
    return true;
}

std::optional<LIBSSH2_SFTP_ATTRIBUTES> JobRun::remoteLstat(const QString &path, int type)
{
    const RemoteStat status = remoteStat(m_connection.sftp, remoteBytes(path), type);
    if (!status.exists) {
        if (sessionIsBroken(m_connection.session))
            m_result.connectionLost = true;
        return std::nullopt;
    }
    return status.attributes;
}

void JobRun::planDownload(const QString &source, const QString &destinationFolder)
{
    const auto status = remoteLstat(source);
    if (!status) {
        remoteProblem(Kind::Transfer, source);
        return;
    }
    RemoteEntryFacts entry{lastComponent(source), *status};
    if (!isSafeRemoteName(remoteBytes(entry.name))) {
        problem(Kind::UnsafeName, source);
        return;
    }
    const QString destination = joined(destinationFolder, entry.name);
    followLinkToFile(source, &entry);
    if (entry.isLink())
        problem(Kind::LinkNotFollowed, source);
    else if (entry.isDirectory())
        walkRemoteFolder(source, destination);
    else if (!entry.isFile())
        problem(Kind::NotAFile, source);
    else
        planRemoteFile(source, destination, entry);
}

// With the request's leave, a link to a file stands for the file; a link to a folder never
// does, so a link loop cannot make the walk go round.
void JobRun::followLinkToFile(const QString &path, RemoteEntryFacts *entry)
{
    if (!entry->isLink() || !m_request.followRemoteFileLinks)
        return;
    const auto target = remoteLstat(path, LIBSSH2_SFTP_STAT);
    if (target && (target->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISREG(target->permissions))
        entry->attributes = *target;
}

void JobRun::planRemoteFile(const QString &path, const QString &destination, const RemoteEntryFacts &entry)
{
    const FileFacts facts = remoteFacts(path, entry.attributes);
    JobFile file{path, destination, facts.size, facts.modified, quint32(entry.attributes.permissions & 07777),
                 entry.hasMode()};
    struct stat status {};
    std::optional<FileFacts> existing;
    if (localLstat(destination, &status))
        existing = localFacts(destination, status);
    planFile(file, existing, [](const QString &candidate) {
        struct stat taken {};
        return localLstat(candidate, &taken);
    });
}

void JobRun::walkRemoteFolder(const QString &top, const QString &localTop)
{
    std::vector<std::pair<QString, QString>> folders{{top, localTop}};
    while (!folders.empty() && !noteCancel() && !stopped()) {
        const auto [folder, localFolder] = folders.back();
        folders.pop_back();
        m_currentPath = folder;
        report();
        QString error;
        if (!makeLocalFolder(localFolder, &error)) {
            problem(Kind::MakeFolder, localFolder, {}, error);
            continue;
        }
        std::vector<RemoteEntryFacts> entries;
        if (!readRemoteFolder(folder, &entries))
            continue;
        std::vector<std::pair<QString, QString>> subfolders;
        for (RemoteEntryFacts &entry : entries) {
            const QString path = joined(folder, entry.name);
            const QString destination = joined(localFolder, entry.name);
            followLinkToFile(path, &entry);
            if (entry.isLink())
                problem(Kind::LinkNotFollowed, path);
            else if (entry.isDirectory())
                subfolders.emplace_back(path, destination);
            else if (!entry.isFile())
                problem(Kind::NotAFile, path);
            else
                planRemoteFile(path, destination, entry);
        }
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
}

// Every entry of a remote folder with its attributes, "." and ".." left out. A name that could
// lead outside the folder is reported and dropped here, before anything joins it to a path.
bool JobRun::readRemoteFolder(const QString &path, std::vector<RemoteEntryFacts> *entries)
{
    const QByteArray bytes = remoteBytes(path);
    SftpHandlePtr handle(libssh2_sftp_open_ex(m_connection.sftp, bytes.constData(), unsigned(bytes.size()), 0, 0,
                                              LIBSSH2_SFTP_OPENDIR));
    if (!handle) {
        remoteProblem(Kind::ReadFolder, path);
        return false;
    }
    RemoteFolderEntries reader(handle.get());
    bool ownEntriesSeen[2] = {false, false};  // "." and ".."
    for (;;) {
        const RemoteFolderEntries::Step step = reader.next();
        if (step == RemoteFolderEntries::Step::End)
            break;
        if (step == RemoteFolderEntries::Step::Failed) {
            remoteProblem(Kind::ReadFolder, path);
            return !stopped();
        }
        const QByteArray &raw = reader.name();
        const RemoteEntryFacts entry{remoteString(raw), reader.attributes()};
        // Every folder lists itself and its parent once; anything else by those names is a lie.
        const int own = raw == "." ? 0 : raw == ".." ? 1 : -1;
        if (own >= 0 && entry.isDirectory() && !ownEntriesSeen[own]) {
            ownEntriesSeen[own] = true;
            continue;
        }
        if (!isSafeRemoteName(raw)) {
            problem(Kind::UnsafeName, joined(path, remoteDisplayName(raw)));
            continue;
        }
        entries->push_back(entry);
    }
    std::sort(entries->begin(), entries->end(),
              [](const RemoteEntryFacts &a, const RemoteEntryFacts &b) { return a.name < b.name; });
    return true;
}

// Asks about an existing destination and plans the file as the answer says.
void JobRun::planFile(JobFile file, const std::optional<FileFacts> &existing,
                      const std::function<bool(const QString &)> &nameTaken)
{
    if (existing && m_request.goOnAfterLoss && file.size >= 0 && existing->size == file.size
        && existing->modified == file.modified) {
        ++m_result.filesTotal;
        ++m_result.filesDone;
        m_bytesTotal += file.size;
        m_bytesDone += file.size;
        report();
        return;
    }
    if (existing) {
        const OverwriteQuestion question{m_request.isUpload(),
                                         FileFacts{file.source, file.size, file.modified},
                                         *existing,
                                         existing->size >= 0 && file.size > existing->size,
                                         true};
        const ExistingFilePlan plan = m_questions.decide(question, nameTaken);
        switch (plan.action) {
        case ExistingFilePlan::Action::Stop:
            m_result.cancelled = true;
            return;
        case ExistingFilePlan::Action::Skip:
            ++m_result.filesSkipped;
            return;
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
    const bool small = !file.destinationExists && file.size >= 0 && file.size <= kParallelFileLimit;
    if (!(small ? m_smallNewFiles : m_otherFiles).add(file)) {
        problem(Kind::Transfer, file.source, {}, QStringLiteral("no room for the job's list of files"));
        return;
    }
    ++m_result.filesTotal;
    m_bytesTotal += std::max<qint64>(file.size, 0);
    report();
}

// --- The transfers ----------------------------------------------------------------------

void JobRun::moveSmallFiles()
{
    m_smallNewFiles.rewind();
    const auto shared = std::make_shared<SharedJobFiles>(
        m_request.isUpload(), [this](JobFile *file) { return m_smallNewFiles.next(file); });
    if (m_callbacks.offerHelp)
        m_callbacks.offerHelp(shared);
    ParallelFileMover::Callbacks callbacks;
    callbacks.nextFile = [this, &shared](JobFile *file) {
        countHelpersWork(*shared);
        if (noteCancel()) {
            shared->stop();
            return false;
        }
        if (!shared->next(file))
            return false;
        m_currentPath = file->source;
        return true;
    };
    callbacks.finished = [this](const JobFile &file, const TransferOutcome &outcome) { fileFinished(file, outcome); };
    callbacks.moved = [this, &shared](qint64 bytes) {
        m_bytesDone += bytes;
        countHelpersWork(*shared);
        report();
    };
    callbacks.cancel = m_callbacks.cancel;
    bool connectionKept = runMover(callbacks);
    shared->close();
    // Files a helper gave back when its connection broke are this connection's to move.
    for (;;) {
        waitForHelpers(*shared);
        if (!connectionKept || stopped() || !shared->hasGivenBack())
            break;
        connectionKept = runMover(callbacks);
    }
    if (!connectionKept)
        m_result.connectionLost = true;
}

bool JobRun::runMover(const ParallelFileMover::Callbacks &callbacks)
{
    ParallelFileMover mover(m_connection.session, m_connection.sftp, m_connection.socket, m_connection.timeoutMs,
                            m_request.isUpload(), kExtraSftpChannels);
    return mover.run(callbacks);
}

void JobRun::waitForHelpers(SharedJobFiles &shared)
{
    while (shared.helpersLeft()) {
        if (noteCancel())
            shared.stop();
        countHelpersWork(shared);
        report();
        QThread::msleep(kHelperWaitMs);
    }
    countHelpersWork(shared);
}

void JobRun::countHelpersWork(SharedJobFiles &shared)
{
    SharedJobFiles::Report work = shared.take();
    // A file given back after a broken connection counts its bytes again when it moves again.
    m_bytesDone = std::min(m_bytesDone + work.bytesMoved, m_bytesTotal);
    for (const auto &[file, outcome] : work.finished) {
        if (outcome.succeeded())
            ++m_result.filesMovedByHelpers;
        fileFinished(file, outcome);
    }
}

void JobRun::moveOtherFiles()
{
    m_otherFiles.rewind();
    JobFile file;
    while (!noteCancel() && !stopped() && m_otherFiles.next(&file)) {
        m_currentPath = file.source;
        TransferRequest request;
        request.direction = m_request.direction;
        request.localPath = m_request.isUpload() ? file.source : file.destination;
        request.remotePath = m_request.isUpload() ? file.destination : file.source;
        request.onExisting = file.onExisting;
        const qint64 before = m_bytesDone;
        const auto progress = [this, before](qint64 done, qint64) {
            m_bytesDone = before + done;
            report();
        };
        const TransferOutcome outcome =
            runTransfer(m_connection.sftp, m_connection.session, request, progress, m_callbacks.cancel);
        m_bytesDone = before + std::max<qint64>(file.size, 0);
        fileFinished(file, outcome);
        if (outcome.failure != Failure::None && sessionIsBroken(m_connection.session))
            m_result.connectionLost = true;
    }
}

void JobRun::fileFinished(const JobFile &file, const TransferOutcome &outcome)
{
    if (outcome.succeeded()) {
        ++m_result.filesDone;
    } else if (outcome.failure == Failure::Cancelled) {
        m_result.cancelled = true;
    } else if (outcome.failure == Failure::Skipped) {
        ++m_result.filesSkipped;
    } else {
        TransferJobProblem failure;
        failure.kind = Kind::Transfer;
        failure.path = outcome.path.isEmpty() ? file.source : outcome.path;
        failure.outcome = outcome;
        if (m_result.problems.size() < kMaxJobProblemsKept)
            m_result.problems.append(failure);
        else
            ++m_result.problemsNotKept;
    }
    report();
}

void JobRun::problem(Kind kind, const QString &path, const RemoteError &remote, const QString &localError)
{
    if (m_result.problems.size() >= kMaxJobProblemsKept) {
        ++m_result.problemsNotKept;
        return;
    }
    TransferJobProblem found;
    found.kind = kind;
    found.path = path;
    found.remote = remote;
    found.localError = localError;
    m_result.problems.append(found);
}

void JobRun::remoteProblem(Kind kind, const QString &path)
{
    const RemoteError error = lastRemoteError(m_connection.session, m_connection.sftp);
    if (breaksConnection(error.code) || sessionIsBroken(m_connection.session)) {
        stopWaitingOnBrokenConnection(m_connection.session, error.code);
        m_result.connectionLost = true;
        return;
    }
    problem(kind, path, error);
}

void JobRun::report(bool force)
{
    if (!m_callbacks.progress)
        return;
    if (!force && m_sinceReport.isValid() && m_sinceReport.elapsed() < kProgressIntervalMs)
        return;
    m_sinceReport.start();
    TransferJobProgress progress;
    progress.request = m_request;
    progress.filesDone = m_result.filesDone;
    progress.filesTotal = m_result.filesTotal;
    progress.bytesDone = m_bytesDone;
    progress.bytesTotal = m_bytesTotal;
    progress.currentPath = m_currentPath;
    m_callbacks.progress(progress);
}

} // namespace

TransferJobResult runTransferJob(const JobConnection &connection, const TransferJobRequest &request,
                                 const JobCallbacks &callbacks)
{
    if (!connection.session || !connection.sftp) {
        TransferJobResult result;
        result.request = request;
        result.connectionLost = true;
        return result;
    }
    return JobRun(connection, request, callbacks).run();
}

namespace {

// What is at a single transfer's destination now, if anything but a folder.
std::optional<FileFacts> existingDestination(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    if (request.isUpload()) {
        const RemoteStat status = remoteStat(sftp, remoteBytes(request.remotePath), LIBSSH2_SFTP_STAT);
        if (!status.exists || (hasMode(status) && LIBSSH2_SFTP_S_ISDIR(status.attributes.permissions)))
            return std::nullopt;
        return remoteFacts(request.remotePath, status.attributes);
    }
    struct stat status {};
    if (::stat(remoteBytes(request.localPath).constData(), &status) != 0 || S_ISDIR(status.st_mode))
        return std::nullopt;
    return localFacts(request.localPath, status);
}

FileFacts sourceFacts(LIBSSH2_SFTP *sftp, const TransferRequest &request)
{
    if (request.isUpload()) {
        struct stat status {};
        if (::stat(remoteBytes(request.localPath).constData(), &status) != 0)
            return FileFacts{request.localPath};
        return localFacts(request.localPath, status);
    }
    const RemoteStat status = remoteStat(sftp, remoteBytes(request.remotePath), LIBSSH2_SFTP_STAT);
    return status.exists ? remoteFacts(request.remotePath, status.attributes) : FileFacts{request.remotePath};
}

bool destinationTaken(LIBSSH2_SFTP *sftp, bool upload, const QString &path)
{
    struct stat status {};
    return upload ? remoteStat(sftp, remoteBytes(path)).exists : localLstat(path, &status);
}

} // namespace

namespace {

// A part file an unfinished run left (after a crash, say): go on from it, or start over and ask
// about the destination as usual. False when the transfer stops here.
bool askAboutKeptPart(LIBSSH2_SFTP *sftp, const FileFacts &source, const OverwriteAsker &ask, TransferPlan *plan)
{
    const std::optional<KeptPart> part = keptPartFile(sftp, plan->request);
    if (!part || !ask)
        return true;
    OverwriteQuestion question;
    question.upload = plan->request.isUpload();
    question.source = source;
    question.destination = part->facts;
    // A split file's part without a record that fits it cannot be gone on from safely.
    question.resumeOffered = part->resumable() && (source.size < 0 || part->facts.size <= source.size);
    question.partFileFound = true;
    const OverwriteAnswer answer = ask(question);
    if (answer.cancelled) {
        plan->runs = false;
        plan->ended.request = plan->request;
        plan->ended.failure = Failure::Cancelled;
        return false;
    }
    plan->request.resumePart = question.resumeOffered && answer.choice == OverwriteChoice::Resume;
    if (!plan->request.resumePart) {
        discardKeptParts(sftp, plan->request);  // starting over: nothing of the earlier run stays
        return true;
    }
    if (part->journal)
        plan->resumeRanges = part->journal->ranges;
    return false;  // going on from the part file replaces the destination
}

// A transfer asked to go on from its part file (after a lost connection, or Retry): a split
// file's part goes on by its record, or starts over when it has none that fits.
void planGoingOn(LIBSSH2_SFTP *sftp, TransferPlan *plan)
{
    const std::optional<KeptPart> part = keptPartFile(sftp, plan->request);
    if (!part || !part->split)
        return;
    if (part->journal) {
        plan->resumeRanges = part->journal->ranges;
        return;
    }
    discardKeptParts(sftp, plan->request);
    plan->request.resumePart = false;
}

} // namespace

TransferPlan planTransferAsking(LIBSSH2_SFTP *sftp, const TransferRequest &request, const OverwriteAsker &ask)
{
    TransferPlan plan;
    plan.request = request;
    plan.request.askBeforeReplacing = false;
    if (!sftp)
        return plan;
    const FileFacts source = sourceFacts(sftp, request);
    plan.sourceSize = source.size;
    if (request.resumePart)
        planGoingOn(sftp, &plan);
    else if (request.askBeforeReplacing && !askAboutKeptPart(sftp, source, ask, &plan))
        return plan;
    const auto existing = request.askBeforeReplacing ? existingDestination(sftp, request) : std::nullopt;
    if (!existing)
        return plan;

    const OverwriteQuestion question{request.isUpload(), source, *existing,
                                     existing->size >= 0 && source.size > existing->size, false};
    OverwriteQuestions questions;
    questions.setAsker(ask);
    const ExistingFilePlan decided = questions.decide(
        question, [sftp, &request](const QString &path) { return destinationTaken(sftp, request.isUpload(), path); });
    plan.ended.request = request;
    plan.ended.path = existing->path;
    switch (decided.action) {
    case ExistingFilePlan::Action::Stop:
        plan.runs = false;
        plan.ended.failure = Failure::Cancelled;
        break;
    case ExistingFilePlan::Action::Skip:
        plan.runs = false;
        plan.ended.failure = Failure::Skipped;
        break;
    case ExistingFilePlan::Action::NewName:
        (request.isUpload() ? plan.request.remotePath : plan.request.localPath) = decided.destination;
        break;
    case ExistingFilePlan::Action::Replace:
        plan.request.onExisting = OverwriteChoice::Replace;
        break;
    case ExistingFilePlan::Action::Resume:
        plan.request.onExisting = OverwriteChoice::Resume;
        break;
    }
    return plan;
}

TransferOutcome runTransferAsking(LIBSSH2_SFTP *sftp, LIBSSH2_SESSION *session, const TransferRequest &request,
                                  const TransferStep &step, const TransferProgressCallback &progress,
                                  const OverwriteAsker &ask, const std::atomic<bool> *cancel)
{
    if (!request.askBeforeReplacing || !sftp)
        return runTransfer(sftp, session, request, step, progress, cancel);
    const TransferPlan plan = planTransferAsking(sftp, request, ask);
    if (!plan.runs) {
        TransferOutcome ended = plan.ended;
        ended.step = step;
        return ended;
    }
    TransferOutcome outcome = runTransfer(sftp, session, plan.request, step, progress, cancel);
    outcome.request = plan.request;
    return outcome;
}

} // namespace tarnwick

/*
 * Carries out what the EditRecord decides for one file, using the transfer queue, the watch and
 * the owner's answers. The download leads to a first look at the server's file, which sets up the
 * record and starts the watch. From then on each event goes to the record, and follow() turns the
 * result into a check, an upload, a question or the end. A check is split in two: checkRemote()
 * notes its purpose and emits a signal, and takeRemoteFacts() later resumes by that purpose.
 */
#include "editing/editsession.h"

#include "base/remotenames.h"
#include "queue/transferqueue.h"
#include "texts/usermessages.h"

#include <QFileInfo>

namespace tarnwick {

namespace {

QString parentOf(const QString &remotePath)
{
    const qsizetype slash = remotePath.lastIndexOf('/');
    // For "/a.txt" the slash is at 0 and left(0) would be empty, so the root is named outright.
    return slash <= 0 ? QStringLiteral("/") : remotePath.left(slash);
}

QString nameOf(const QString &remotePath)
{
    return remotePath.mid(remotePath.lastIndexOf('/') + 1);
}

} // namespace

EditSession::EditSession(TransferQueue &queue, const QString &remotePath, const EditCopyPlace &place,
                         QObject *parent)
    : QObject(parent), m_queue(queue), m_remotePath(remotePath), m_targetPath(remotePath), m_place(place),
      m_watch(place.filePath)
{
    connect(&m_watch, &EditWatch::saved, this, &EditSession::onSaved);
    connect(&m_queue, &TransferQueue::transferFinished, this, &EditSession::onTransferFinished);
}

EditSession::~EditSession() = default;

QString EditSession::besidePath() const
{
    // Built from the current target, so a second conflict after "plan (my edit).txt" gives "plan
    // (my edit) (my edit).txt".
    return childPath(parentOf(m_targetPath), myEditName(nameOf(m_targetPath)));
}

QString EditSession::savedAsName() const
{
    return m_targetPath == m_remotePath ? QString() : nameOf(m_targetPath);
}

bool EditSession::sendingSave() const
{
    switch (m_record.phase()) {
    case EditRecord::Phase::Checking:
    case EditRecord::Phase::Asking:
    case EditRecord::Phase::Uploading:
        return true;
    default:
        return false;
    }
}

void EditSession::open(int debounceMs)
{
    // Kept for later: the watch starts only when the download is done and the server's facts are
    // in.
    m_debounceMs = debounceMs;
    TransferRequest request;
    request.direction = TransferRequest::Direction::Download;
    request.remotePath = m_remotePath;
    request.localPath = m_place.filePath;
    m_downloadId = m_queue.enqueue(request);
}

void EditSession::answerConflict(EditConflictAnswer answer)
{
    follow(m_record.answered(answer));
    emit changed();
}

void EditSession::retry()
{
    follow(m_record.retry());
    emit changed();
}

void EditSession::settle()
{
    m_watch.settleNow();
}

// The watch runs on until the copy goes: a save made while the last one goes up is not lost.
void EditSession::stop()
{
    // Must come before the record's stop(): a save still in the debounce is unknown to the record,
    // which could then return RemoveCopy and lose it.
    settle();
    follow(m_record.stop());
    emit changed();
}

void EditSession::connectionLost()
{
    follow(m_record.connectionLost());
    emit changed();
}

void EditSession::signedIn()
{
    follow(m_record.signedIn());
    emit changed();
}

void EditSession::onSaved(const QByteArray &digest)
{
    follow(m_record.saved(digest));
    emit changed();
}

void EditSession::follow(EditRecord::Next next)
{
    switch (next) {
    case EditRecord::Next::Nothing:
        return;
    case EditRecord::Next::CheckRemote:
        checkRemote(CheckPurpose::BeforeUpload);
        return;
    case EditRecord::Next::Ask:
        emit conflict();
        return;
    case EditRecord::Next::Upload:
        upload(m_targetPath);
        return;
    case EditRecord::Next::UploadBeside:
        upload(besidePath());
        return;
    case EditRecord::Next::RemoveCopy:
        // The watch ends first, so that removing the folder does not set its timer going. The
        // callers emit changed() after follow() returns, so the session must outlive finished().
        m_watch.stop();
        removeEditCopyPlace(m_place);
        emit finished();
        return;
    }
}

void EditSession::upload(const QString &destination)
{
    // The digest of what is sent; a save while it moves is checked and sent after it.
    m_sentDigest = localFileDigest(m_place.filePath).value_or(QByteArray());
    m_uploadBeside = destination != m_targetPath;
    TransferRequest request;
    request.direction = TransferRequest::Direction::Upload;
    request.localPath = m_place.filePath;
    request.remotePath = destination;
    request.onExisting = OverwriteChoice::Replace;
    m_uploadId = m_queue.enqueue(request);
}

void EditSession::onTransferFinished(const TransferOutcome &outcome)
{
    const quint64 id = outcome.request.id;
    // The queue reports other transfers here too. An id of 0 is refused because 0 also marks an
    // empty m_downloadId or m_uploadId.
    if (id == 0 || (id != m_downloadId && id != m_uploadId))
        return;
    if (id == m_downloadId) {
        m_downloadId = 0;
        if (!outcome.succeeded()) {
            emit openFailed(outcome);
            return;
        }
        m_openedDigest = localFileDigest(m_place.filePath).value_or(QByteArray());
        checkRemote(CheckPurpose::Opened);
        return;
    }
    m_uploadId = 0;
    if (!outcome.succeeded()) {
        // A lost connection leaves the save waiting for the next sign-in, while any other failure
        // waits for Retry or a new save.
        follow(outcome.connectionLost ? m_record.connectionLost() : m_record.uploadFailed(transferErrorText(outcome)));
        emit changed();
        return;
    }
    emit uploaded(outcome.request.remotePath);
    // Saved beside: the file opened stays the other person's, and this edit's saves go beside
    // it from now on, checked against that file as this upload leaves it.
    if (std::exchange(m_uploadBeside, false))
        m_targetPath = outcome.request.remotePath;
    // The record stays in Uploading until these facts arrive, so sendingSave() is still true and a
    // new save waits its turn.
    checkRemote(CheckPurpose::AfterUpload);
}

void EditSession::checkRemote(CheckPurpose purpose)
{
    // Set before the signal, since a directly connected slot may call takeRemoteFacts() before
    // emit returns.
    m_checking = purpose;
    emit remoteFactsWanted(m_targetPath);
}

void EditSession::takeRemoteFacts(const RemoteVersion &facts, bool connectionLost)
{
    // Facts nobody is waiting for are dropped, such as a second answer to the same check.
    if (m_checking == CheckPurpose::None)
        return;
    if (connectionLost) {
        m_checking = CheckPurpose::None;
        follow(m_record.connectionLost());
        emit changed();
        return;
    }
    checked(facts);
}

void EditSession::checked(const RemoteVersion &version)
{
    // Cleared before the switch, not after: follow() may begin the next check at once, and a later
    // reset would wipe its purpose.
    const CheckPurpose purpose = std::exchange(m_checking, CheckPurpose::None);
    switch (purpose) {
    case CheckPurpose::None:
        return;
    case CheckPurpose::Opened:
        m_record = EditRecord(version, m_openedDigest);
        // Given the downloaded content's digest, the watch does not report the download itself as
        // a save.
        m_watch.start(m_openedDigest, m_debounceMs);
        emit opened(m_place.filePath);
        break;
    case CheckPurpose::BeforeUpload:
        follow(m_record.remoteChecked(version));
        break;
    case CheckPurpose::AfterUpload:
        follow(m_record.uploaded(m_sentDigest, version, QDateTime::currentDateTime()));
        break;
    }
    emit changed();
}

} // namespace tarnwick

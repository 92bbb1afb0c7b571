/*
 * Decides, one event at a time, what becomes of an edited file's saves, and tells the caller
 * through the returned Next. A save takes the phase from Editing to Checking, then to Uploading,
 * or to Asking when the server's file differs. A finished upload and a retry both pass through
 * startNextUpload(), so a save that came meanwhile gets its own check. Only the newest save is
 * remembered: a later one replaces it.
 */
#include "editing/editrecord.h"

namespace tarnwick {

bool isSameRemoteVersion(const RemoteVersion &expected, const RemoteVersion &now)
{
    // A default RemoteVersion has -1 in both fields, so even two of them differ, and the person is
    // asked instead.
    if (expected.size < 0 || now.size < 0 || expected.modified < 0 || now.modified < 0)
        return false;
    if (expected.size != now.size || expected.modified != now.modified)
        return false;
    return expected.digest.isEmpty() || now.digest.isEmpty() || expected.digest == now.digest;
}

QString myEditName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    const QString mark = QStringLiteral(" (my edit)");
    // No dot gives -1, a leading dot 0. In "a.tar.gz" the last dot is at 5, which gives "a.tar (my
    // edit).gz".
    if (dot <= 0)
        return fileName + mark;
    return fileName.left(dot) + mark + fileName.mid(dot);
}

EditRecord::EditRecord(const RemoteVersion &opened, const QByteArray &openedDigest)
    : m_expected(opened), m_uploadedDigest(openedDigest)
{
}

EditRecord::Next EditRecord::saved(const QByteArray &digest)
{
    m_pending = digest;
    if (m_phase == Phase::Editing || m_phase == Phase::UploadFailed)
        return startNextUpload();
    return Next::Nothing;  // checked or uploaded once what runs now is done
}

EditRecord::Next EditRecord::startNextUpload()
{
    // Content equal to the last upload is no unsent save. If B is saved while A goes up,
    // uploaded() for A comes here with B pending, and B is checked in turn.
    if (!hasUnsentSave())
        return idle();
    if (m_offline) {
        m_phase = Phase::WaitingForSignIn;
        return Next::Nothing;
    }
    m_phase = Phase::Checking;
    return Next::CheckRemote;
}

EditRecord::Next EditRecord::idle()
{
    m_phase = Phase::Editing;
    return m_stopping ? Next::RemoveCopy : Next::Nothing;
}

EditRecord::Next EditRecord::remoteChecked(const RemoteVersion &now)
{
    if (m_phase != Phase::Checking)
        return Next::Nothing;
    if (!isSameRemoteVersion(m_expected, now)) {
        m_phase = Phase::Asking;
        return Next::Ask;
    }
    m_phase = Phase::Uploading;
    m_inFlight = m_pending;
    return Next::Upload;
}

EditRecord::Next EditRecord::answered(EditConflictAnswer answer)
{
    if (m_phase != Phase::Asking)
        return Next::Nothing;
    switch (answer) {
    case EditConflictAnswer::Overwrite:
        m_phase = Phase::Uploading;
        m_inFlight = m_pending;
        return Next::Upload;
    case EditConflictAnswer::SaveBeside:
        m_phase = Phase::Uploading;
        m_inFlight = m_pending;
        return Next::UploadBeside;
    case EditConflictAnswer::KeepEditing:
        break;
    }
    // The save stays unsent and the edit goes on (a stop asked for is withdrawn): the next save
    // asks again.
    m_phase = Phase::Editing;
    m_stopping = false;
    return Next::Nothing;
}

EditRecord::Next EditRecord::uploaded(const QByteArray &digest, const RemoteVersion &after, const QDateTime &when)
{
    m_uploadedDigest = digest;
    // The upload itself changed the server's file: held against the old facts, the next check
    // would take that for someone else's change.
    m_expected = after;
    m_lastUploaded = when;
    m_failure.clear();
    m_inFlight.clear();
    return startNextUpload();
}

EditRecord::Next EditRecord::uploadFailed(const QString &reason)
{
    m_inFlight.clear();
    // m_pending is left alone, so the save still counts as unsent for retry(), signedIn() or
    // stop().
    m_failure = reason;
    m_phase = m_offline ? Phase::WaitingForSignIn : Phase::UploadFailed;
    return Next::Nothing;
}

EditRecord::Next EditRecord::retry()
{
    if (m_phase != Phase::UploadFailed)
        return Next::Nothing;
    return startNextUpload();
}

EditRecord::Next EditRecord::connectionLost()
{
    m_offline = true;
    // The flag is enough here: startNextUpload() sees it at the next save and waits.
    if (m_phase == Phase::Editing)
        return Next::Nothing;
    if (m_phase == Phase::Checking || m_phase == Phase::Uploading)
        m_inFlight.clear();
    // An open question keeps its phase until it is answered.
    if (m_phase != Phase::Asking)
        m_phase = hasUnsentSave() ? Phase::WaitingForSignIn : Phase::Editing;
    return Next::Nothing;
}

EditRecord::Next EditRecord::signedIn()
{
    m_offline = false;
    if (m_phase == Phase::WaitingForSignIn || m_phase == Phase::UploadFailed)
        return startNextUpload();
    return Next::Nothing;
}

EditRecord::Next EditRecord::stop()
{
    m_stopping = true;
    // Otherwise what runs now ends in idle(); a failed upload keeps the copy until Retry.
    if (m_phase == Phase::Editing)
        return startNextUpload();
    return Next::Nothing;
}

} // namespace tarnwick

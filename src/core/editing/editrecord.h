#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tarnwick {

// What the server's file was at one moment: enough to tell whether someone changed it.
struct RemoteVersion {
    qint64 size = -1;      // bytes; -1 when unknown
    qint64 modified = -1;  // seconds since the epoch; -1 when unknown
    QByteArray digest;     // SHA-256 when the server could run sha256sum; empty otherwise
};

// Whether the server's file is still the one the edit began from (or last uploaded): size and
// date must match, and the digest too where both sides have one. Unknown facts never match.
bool isSameRemoteVersion(const RemoteVersion &expected, const RemoteVersion &now);

// "name (my edit).ext" for "name.ext": where a save goes when the user keeps the server's
// version. A leading dot is part of the name (".bashrc (my edit)"), and only the last suffix moves.
QString myEditName(const QString &fileName);

// The person's answer when the server's file changed under an edit.
enum class EditConflictAnswer { Overwrite, SaveBeside, KeepEditing };

// One edited file's state: what was opened, what was uploaded, the save still to go, and what
// comes next. It decides; the caller does (checks the server's file, uploads, asks, removes).
class EditRecord
{
public:
    enum class Phase {
        Editing,          // watching; nothing to do
        Checking,         // looking at the server's file before an upload
        Asking,           // the server's file changed: waiting for the person's answer
        Uploading,
        UploadFailed,     // Retry checks and uploads again
        WaitingForSignIn  // the connection is gone; saves are kept for the next sign-in
    };
    // What the caller does next.
    enum class Next { Nothing, CheckRemote, Ask, Upload, UploadBeside, RemoveCopy };

    EditRecord(const RemoteVersion &opened, const QByteArray &openedDigest);

    Next saved(const QByteArray &digest);
    Next remoteChecked(const RemoteVersion &now);
    Next answered(EditConflictAnswer answer);
    // `after` is the server's file as the upload left it (the next check compares with it).
    Next uploaded(const QByteArray &digest, const RemoteVersion &after, const QDateTime &when);
    Next uploadFailed(const QString &reason);
    Next retry();
    Next connectionLost();
    Next signedIn();
    // The person ends the edit: the copy goes once its last save is uploaded. A save kept back
    // by Keep Editing is checked (and asked about) again; Keep Editing then withdraws the stop.
    Next stop();

    Phase phase() const { return m_phase; }
    bool stopping() const { return m_stopping; }
    // A save not yet on the server (closing the window asks about it).
    bool hasUnsentSave() const { return !m_pending.isEmpty() && m_pending != m_uploadedDigest; }
    QByteArray pendingDigest() const { return m_pending; }
    QByteArray uploadedDigest() const { return m_uploadedDigest; }
    QDateTime lastUploaded() const { return m_lastUploaded; }
    QString failure() const { return m_failure; }
    RemoteVersion expectedRemote() const { return m_expected; }

private:
    Next startNextUpload();
    Next idle();

    RemoteVersion m_expected;
    QByteArray m_uploadedDigest;
    QByteArray m_pending;
    QByteArray m_inFlight;
    QDateTime m_lastUploaded;
    QString m_failure;
    Phase m_phase = Phase::Editing;
    bool m_offline = false;
    bool m_stopping = false;
};

} // namespace tarnwick

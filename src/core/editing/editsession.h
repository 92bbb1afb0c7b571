#pragma once

#include <QObject>
#include <QString>

#include "base/connectiontypes.h"
#include "editing/editfolder.h"
#include "editing/editrecord.h"
#include "editing/editwatch.h"

#include <memory>

namespace tarnwick {

class TransferQueue;

// One remote file opened for editing: downloaded through the queue into its private copy,
// watched for saves, each new save checked against the server's file and uploaded through the
// queue (with its temporary file and rename on the server). For each check it asks for the
// server's facts of the file (remoteFactsWanted) and goes on when takeRemoteFacts() brings them.
// Once a save went up beside the file ("name (my edit).ext"), that file is the one edited: the
// next saves are checked against it and go there, and the file opened is never written again.
// It does what its EditRecord decides; the person's answers come in through answerConflict(),
// retry() and stop().
class EditSession : public QObject
{
    Q_OBJECT
public:
    EditSession(TransferQueue &queue, const QString &remotePath, const EditCopyPlace &place,
                QObject *parent = nullptr);
    ~EditSession() override;

    // Downloads the file; opened() follows once the copy is there and watched.
    void open(int debounceMs = EditWatch::kDefaultDebounceMs);
    void answerConflict(EditConflictAnswer answer);
    void retry();
    // Takes a save still settling in the watch as a save now (checked and uploaded as any).
    void settle();
    // Settles, then ends the edit: the copy is removed once its last save is uploaded
    // (finished() then); until then it is watched, and a failed upload keeps it.
    void stop();
    void connectionLost();
    void signedIn();
    // The answer to remoteFactsWanted: the file's facts (unknown ones when it is gone).
    void takeRemoteFacts(const tarnwick::RemoteVersion &facts, bool connectionLost);

    const EditRecord &record() const { return m_record; }
    // The server's file opened.
    QString remotePath() const { return m_remotePath; }
    // The server's file the saves go to: the one opened, or the one saved beside it.
    QString targetPath() const { return m_targetPath; }
    // The name of the file saved beside the one opened, once saves go there; empty until then.
    QString savedAsName() const;
    // Whether the queue's transfer `id` is this edit's download or upload (until it finished).
    bool runsTransfer(quint64 id) const { return id != 0 && (id == m_downloadId || id == m_uploadId); }
    QString localPath() const { return m_place.filePath; }
    // The server's path of "name (my edit).ext" beside the file.
    QString besidePath() const;
    // Whether a check or upload of a save is running or waiting for the person's answer.
    bool sendingSave() const;

signals:
    void remoteFactsWanted(const QString &remotePath);
    void opened(const QString &localPath);
    void openFailed(const tarnwick::TransferOutcome &outcome);
    // The server's file changed since it was opened (or last uploaded): ask, then answerConflict().
    void conflict();
    void uploaded(const QString &remotePath);
    // The record's phase or facts changed (for the panel's row).
    void changed();
    // Stopped and the copy removed.
    void finished();

private:
    enum class CheckPurpose { None, Opened, BeforeUpload, AfterUpload };

    void onSaved(const QByteArray &digest);
    void onTransferFinished(const TransferOutcome &outcome);
    void checkRemote(CheckPurpose purpose);
    void checked(const RemoteVersion &version);
    void upload(const QString &destination);
    void follow(EditRecord::Next next);

    TransferQueue &m_queue;
    QString m_remotePath;
    QString m_targetPath;
    EditCopyPlace m_place;
    EditWatch m_watch;
    EditRecord m_record{{}, {}};
    int m_debounceMs = EditWatch::kDefaultDebounceMs;
    quint64 m_downloadId = 0;
    quint64 m_uploadId = 0;
    QByteArray m_sentDigest;
    QByteArray m_openedDigest;
    CheckPurpose m_checking = CheckPurpose::None;
    bool m_uploadBeside = false;
};

} // namespace tarnwick

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "base/connectiontypes.h"
#include "editing/editapplication.h"
#include "editing/editsession.h"
#include "editing/edittablemodel.h"

#include <QHash>
#include <QSet>

#include <deque>
#include <memory>
#include <vector>

class QWidget;

namespace tarnwick {

class RemoteConnection;
class PortalChooser;
class RemoteFileFacts;
class TransferQueue;

// The window's edits in place: opens a remote file in an application (the desktop's default, or
// the program TARNWICK_EDIT_APPLICATION names), asks when the server's file changed, and reads
// the server's facts over the window's own connection (whatever it signed in with, a one-time
// code too), one edit at a time.
class EditController : public QObject
{
    Q_OBJECT
public:
    EditController(QWidget *window, RemoteConnection &session, TransferQueue &queue);
    ~EditController() override;

    // The server the window signs in to next: edits of another server wait until the window is
    // signed in to theirs again (no password is kept here).
    void setServer(const ConnectRequest &login);
    // Downloads `remotePath` into its private copy and opens it.
    void open(const QString &remotePath);
    // The same with an application the person picks: in the desktop's own chooser (the XDG
    // desktop portal) where one runs, otherwise from those registered for the file's type.
    void openWith(const QString &remotePath);
    // Whether the file of that path on the window's server is being edited (after a Save
    // Beside: the file saved beside, where the edit's saves now go).
    bool isEditing(const QString &remotePath) const;
    // Ends that edit: a save still settling is taken, and the copy goes once its last save is
    // uploaded (a failed upload keeps it, its row saying why).
    void stop(const QString &remotePath);
    void stopAll();
    // Takes each save still settling in a watch as a save now (closing the window settles first).
    void settleAll();
    // Edits whose save is being checked, asked about or uploaded.
    int sendingEdits() const;
    // The panel's row menu, by the row's EditTableModel::EditIdRole: checks and uploads again
    // the last save of an edit whose upload failed, or ends the edit.
    void retryEdit(quint64 edit);
    void stopEdit(quint64 edit);
    // One row per edit, for the transfers panel.
    EditTableModel *model() { return &m_model; }
    // Edits whose last save is not on the server yet.
    int unsentEdits() const;
    // Whether the queue's transfer `id` is an edit's: the window shows no box for those.
    // Asked from a slot of the queue's transferFinished connected before the edits' own.
    bool runsTransfer(quint64 id) const;
    int editCount() const { return int(m_sessions.size()); }
    // Says in the status line when copies left by an earlier run are kept (never removed here).
    void noteCopiesKeptFromEarlierRuns();
    void sessionLost();
    void sessionSignedIn();

signals:
    // A line for the status bar about an edit's state.
    void statusChanged(const QString &text);
    // An edit's state changed, or an edit ended.
    void editsChanged();

private:
    void wire(EditSession *session);
    // The edit of that path on the window's server.
    EditSession *sessionFor(const QString &remotePath) const;
    EditSession *listed(const EditSession *session) const;
    std::vector<QPointer<EditSession>> runningSessions() const;
    EditSession *sessionWithCopy(const QString &localPath) const;
    void askAbout(EditSession *session);
    void showState(const EditSession *session);
    void launch(const EditSession *session);
    void chooseFromDesktopFiles(const QString &localPath);
    void startEdit(const QString &remotePath, const EditApplication &application);
    void wantFacts(EditSession *session);
    void readNextFacts();
    void takeFacts(const RemoteVersion &facts, bool connectionLost);
    bool isOnCurrentServer(const EditSession *session) const;

    QWidget *m_window;
    RemoteConnection &m_session;
    TransferQueue &m_queue;
    QString m_serverKey;  // "user@host:port" of the window's sign-in
    std::vector<std::unique_ptr<EditSession>> m_sessions;
    EditTableModel m_model;
    std::unique_ptr<RemoteFileFacts> m_facts;
    std::deque<QPointer<EditSession>> m_waitingForFacts;
    bool m_factsBusy = false;
    // The application each edit opens with; unset: the desktop's default.
    QHash<const EditSession *, EditApplication> m_applications;
    // The edits that open in the application the person picks.
    QSet<const EditSession *> m_choosing;
    // Edits begun by Open With whose application was not started yet: none chosen ends them.
    QSet<const EditSession *> m_notLaunchedYet;
    PortalChooser *m_portal;
    // The server each edit belongs to.
    QHash<const EditSession *, QString> m_serverKeys;
};

} // namespace tarnwick

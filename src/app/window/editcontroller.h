#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "base/connectiontypes.h"
#include "editing/editsession.h"

#include <deque>
#include <memory>
#include <vector>

class QWidget;

namespace tarnwick {

class RemoteConnection;
class RemoteFileFacts;
class TransferQueue;

// The window's edits in place: opens a remote file in an application (the desktop's default, or
// the program TARNWICK_EDIT_APPLICATION names), asks when the server's file changed, and reads
// the server's facts over a channel borrowed from the window's session, one edit at a time.
class EditController : public QObject
{
    Q_OBJECT
public:
    EditController(QWidget *window, RemoteConnection &session, TransferQueue &queue);
    ~EditController() override;

    // Downloads `remotePath` of the session to `server` into its private copy and opens it.
    void open(const QString &remotePath, const ConnectRequest &server);
    void stopAll();
    // Edits whose last save is not on the server yet.
    int unsentEdits() const;
    int editCount() const { return int(m_sessions.size()); }
    void sessionLost();
    void sessionSignedIn();

signals:
    // A line for the status bar about an edit's state.
    void statusChanged(const QString &text);

private:
    void wire(EditSession *session);
    void askAbout(EditSession *session);
    void showState(const EditSession *session);
    void launch(const QString &localPath);
    void wantFacts(EditSession *session);
    void readNextFacts();
    void ensureFactsConnection();

    QWidget *m_window;
    RemoteConnection &m_session;
    TransferQueue &m_queue;
    ConnectRequest m_server;  // without its password
    std::vector<std::unique_ptr<EditSession>> m_sessions;
    std::unique_ptr<RemoteConnection> m_factsConnection;
    std::unique_ptr<RemoteFileFacts> m_facts;
    std::deque<QPointer<EditSession>> m_waitingForFacts;
    bool m_factsBusy = false;
};

} // namespace tarnwick

/*
 * Edits remote files through local copies: startEdit() makes a place for the copy, creates and
 * wires an EditSession, and once that reports opened(), launch() hands the copy to an application
 * or to the chooser. m_sessions owns the sessions, while the hashes, sets and table rows that
 * refer to them are cleared together when a session finishes. Requests for a remote file's facts
 * queue up and share one reader. setServer() has to run before an edit starts, because the edit
 * stores the server key of that moment and later lookups compare against it.
 */
#include "window/editcontroller.h"

#include "connection/remoteconnection.h"
#include "editing/desktopapplications.h"
#include "editing/editapplication.h"
#include "editing/editfolder.h"
#include "queue/transferqueue.h"
#include "texts/usermessages.h"
#include "window/portalchooser.h"
#include "window/remotefilefacts.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QInputDialog>
#include <QMimeDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

namespace tarnwick {

EditController::EditController(QWidget *window, RemoteConnection &session, TransferQueue &queue)
    : QObject(window), m_window(window), m_session(session), m_queue(queue),
      m_facts(std::make_unique<RemoteFileFacts>(session)), m_portal(new PortalChooser(this))
{
    connect(m_portal, &PortalChooser::unavailable, this, &EditController::chooseFromDesktopFiles);
    connect(m_portal, &PortalChooser::opened, this, [this](const QString &localPath) {
        // Once the portal has opened the copy, declining a later chooser no longer ends this edit.
        if (EditSession *session = sessionWithCopy(localPath))
            m_notLaunchedYet.remove(session);
    });
    // Nothing chosen: an edit that Open With began ends here (its copy holds no save yet).
    connect(m_portal, &PortalChooser::declined, this, [this](const QString &localPath) {
        EditSession *session = sessionWithCopy(localPath);
        // remove() is true only for an edit still marked as not launched, so closing the chooser
        // on an edit that already runs in an application leaves it running.
        if (session && m_notLaunchedYet.remove(session))
            session->stop();
    });
    // The path handed back by the reader is dropped: takeFacts() gives the answer to the session
    // at the front of the queue.
    connect(m_facts.get(), &RemoteFileFacts::factsRead, this,
            [this](const QString &, const RemoteVersion &facts, bool lost) { takeFacts(facts, lost); });
}

// Defined here, where RemoteFileFacts is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
EditController::~EditController() = default;

void EditController::setServer(const ConnectRequest &login)
{
    // User "ann" on host "box" with port 22 gives "ann@box:22", so the same host under another
    // user or port counts as another server.
    m_serverKey = QStringLiteral("%1@%2:%3").arg(login.user, login.host).arg(login.port);
}

bool EditController::isOnCurrentServer(const EditSession *session) const
{
    return m_serverKeys.value(session) == m_serverKey;
}

void EditController::open(const QString &remotePath)
{
    startEdit(remotePath, editApplicationFromEnvironment());
}

void EditController::openWith(const QString &remotePath)
{
    // An edit already running goes straight to the chooser and is not marked as not launched, so
    // choosing nothing does not end it.
    if (EditSession *running = sessionFor(remotePath)) {
        m_choosing.insert(running);
        launch(running);
        return;
    }
    startEdit(remotePath, {});
    // Looked up again because startEdit() returns nothing and creates no session when the copy's
    // place cannot be made. The marks have to be set before opened() reaches launch(), which would
    // otherwise use the desktop's default.
    if (EditSession *session = sessionFor(remotePath)) {
        m_choosing.insert(session);
        m_notLaunchedYet.insert(session);
    }
}

// Without a desktop portal: the applications the desktop files register for the type.
void EditController::chooseFromDesktopFiles(const QString &localPath)
{
    EditSession *session = sessionWithCopy(localPath);
    if (!session)
        return;
    const QString name = QFileInfo(localPath).fileName();
    // The type comes from the name alone, without reading the copy: "notes.txt" gives text/plain.
    const QString mimeType = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    const QList<DesktopApplication> applications = applicationsForMimeType(mimeType);
    // Nothing to open it with, or nothing chosen: an edit with no save yet ends here.
    if (applications.isEmpty()) {
        emit statusChanged(editNoApplicationsText(mimeType));
        if (m_notLaunchedYet.remove(session))
            session->stop();
        return;
    }
    QStringList names;
    for (const DesktopApplication &application : applications)
        names << application.name;
    bool chosen = false;
    const QString choice = QInputDialog::getItem(m_window, tr("Open With"), tr("Open %1 with:").arg(name), names, 0,
                                                 false, &chosen);
    // The contains() check also keeps indexOf() below from returning -1; names and applications
    // are filled in the same order, so one index fits both.
    if (!chosen || !names.contains(choice)) {
        if (m_notLaunchedYet.remove(session))
            session->stop();
        return;
    }
    const EditApplication application = applications.at(names.indexOf(choice)).command;
    m_applications.insert(session, application);
    // Cleared before the start is tried: an application that fails to start is reported, but the
    // edit goes on.
    m_notLaunchedYet.remove(session);
    if (!startEditApplication(application, localPath))
        emit statusChanged(editCouldNotStartText(name));
}

void EditController::startEdit(const QString &remotePath, const EditApplication &application)
{
    // A file already being edited on this server is launched again from its existing copy, not
    // downloaded a second time over unsent changes.
    if (EditSession *running = sessionFor(remotePath)) {
        m_applications.insert(running, application);
        // Drops a choice still pending from Open With, so that launch() uses the application just
        // stored and not the chooser.
        m_choosing.remove(running);
        launch(running);
        return;
    }
    const EditCopyPlace place = makeEditCopyPlace(m_serverKey, remotePath.toUtf8());
    if (!place.ok()) {
        emit statusChanged(editUploadFailedText(place.error));
        return;
    }
    auto session = std::make_unique<EditSession>(m_queue, remotePath, place);
    // Wired before open() is called, so that no signal sent during that call is missed.
    wire(session.get());
    EditSession *opened = session.get();
    m_applications.insert(opened, application);
    // The key stays with the edit when setServer() later names another server; that is how its
    // facts and sign-ins are held back until its own server returns.
    m_serverKeys.insert(opened, m_serverKey);
    // The local pointer is empty after the move, so the code below goes on with the raw one, which
    // stays valid when the vector grows.
    m_sessions.push_back(std::move(session));
    m_model.show(opened);
    opened->open();
}

void EditController::wire(EditSession *session)
{
    connect(session, &EditSession::opened, this, [this, session] { launch(session); });
    // The download failed: the edit ends, and its empty folder goes.
    connect(session, &EditSession::openFailed, this, [this, session](const TransferOutcome &outcome) {
        emit statusChanged(editOpenFailedText(QFileInfo(session->localPath()).fileName(), transferErrorText(outcome)));
        session->stop();
    });
    connect(session, &EditSession::remoteFactsWanted, this, [this, session] { wantFacts(session); });
    connect(session, &EditSession::conflict, this, [this, session] { askAbout(session); });
    // A stopped edit tells of its last change after finished(): its row stays gone.
    connect(session, &EditSession::changed, this, [this, session] {
        if (!listed(session))
            return;
        m_model.show(session);
        showState(session);
        emit editsChanged();
    });
    // Deleted later: finished() is emitted from inside the session.
    connect(session, &EditSession::finished, this, [this, session] {
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->get() == session) {
                m_model.remove(session);
                m_applications.remove(session);
                m_serverKeys.remove(session);
                m_choosing.remove(session);
                m_notLaunchedYet.remove(session);
                // release() empties the vector's pointer first, so erase() does not delete the
                // session while its own signal is still running. The entries keyed by its address
                // go before that, as a later session could be given the same address.
                it->release()->deleteLater();
                m_sessions.erase(it);
                emit editsChanged();
                return;
            }
        }
    });
}

// Editors that return at once (one instance handing the file to another) do not end the edit:
// the watch lasts until Stop editing or the window closes.
void EditController::launch(const EditSession *session)
{
    const QString localPath = session->localPath();
    // Taking the mark out makes the choice good for one launch: the next one uses the stored
    // application unless Open With marks the edit again.
    if (m_choosing.remove(session)) {
        m_portal->open(localPath);
        return;
    }
    const EditApplication chosen = m_applications.value(session);
    const bool started = chosen.isSet() ? startEditApplication(chosen, localPath)
                                        : QDesktopServices::openUrl(QUrl::fromLocalFile(localPath));
    if (!started)
        emit statusChanged(editCouldNotStartText(QFileInfo(localPath).fileName()));
}

void EditController::askAbout(EditSession *session)
{
    // For "/srv/a.txt" the last slash is at 4, so the name starts at 5. Without a slash
    // lastIndexOf() gives -1 and the whole path is the name.
    const QString name = session->targetPath().mid(session->targetPath().lastIndexOf('/') + 1);
    const UserMessage question = editConflictQuestion(name, myEditName(name));
    QMessageBox box(QMessageBox::Warning, question.title, question.text, QMessageBox::NoButton, m_window);
    QPushButton *overwrite = box.addButton(tr("Overwrite"), QMessageBox::DestructiveRole);
    QPushButton *beside = box.addButton(tr("Save Beside"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(tr("Keep Editing"), QMessageBox::RejectRole);
    // Enter picks the answer that leaves the server's file alone, and Escape or closing the box
    // picks Keep Editing, as does anything below that is neither of the other two buttons.
    box.setDefaultButton(beside);
    box.setEscapeButton(keep);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    session->answerConflict(clicked == overwrite ? EditConflictAnswer::Overwrite
                            : clicked == beside  ? EditConflictAnswer::SaveBeside
                                                 : EditConflictAnswer::KeepEditing);
}

void EditController::showState(const EditSession *session)
{
    const EditRecord &record = session->record();
    switch (record.phase()) {
    case EditRecord::Phase::UploadFailed:
        emit statusChanged(editUploadFailedText(record.failure()));
        return;
    case EditRecord::Phase::WaitingForSignIn:
        emit statusChanged(editWaitingForSignInText());
        return;
    default:
        emit statusChanged(editingStateText(record.lastUploaded()));
    }
}

void EditController::wantFacts(EditSession *session)
{
    m_waitingForFacts.push_back(session);
    readNextFacts();
}

// The answers come in the order the reads were asked for, one read at a time.
void EditController::takeFacts(const RemoteVersion &facts, bool connectionLost)
{
    // Freed first and popped before the session is told: taking the facts may ask for new ones,
    // and that nested request must find the queue already moved on.
    m_factsBusy = false;
    QPointer<EditSession> session = m_waitingForFacts.empty() ? nullptr : m_waitingForFacts.front();
    if (!m_waitingForFacts.empty())
        m_waitingForFacts.pop_front();
    if (session)
        session->takeRemoteFacts(facts, connectionLost);
    readNextFacts();
}

// An edit of another server than the window's waits for a sign-in to its own.
void EditController::readNextFacts()
{
    while (!m_waitingForFacts.empty() && !m_waitingForFacts.front())
        m_waitingForFacts.pop_front();
    if (m_factsBusy || m_waitingForFacts.empty())
        return;
    EditSession *next = m_waitingForFacts.front();
    // Answered at once as a lost connection, without a read, so an edit of another server does not
    // hold up those behind it. With A on another server and B on this one, A is told and B is
    // read.
    if (!isOnCurrentServer(next)) {
        m_waitingForFacts.pop_front();
        next->takeRemoteFacts({}, true);
        readNextFacts();
        return;
    }
    // Set before read(): if an answer came within the call, setting it afterwards would leave the
    // queue blocked for good.
    m_factsBusy = true;
    m_facts->read(next->targetPath());
}

bool EditController::runsTransfer(quint64 id) const
{
    for (const auto &session : m_sessions) {
        if (session->runsTransfer(id))
            return true;
    }
    return false;
}

int EditController::sendingEdits() const
{
    int count = 0;
    for (const auto &session : m_sessions)
        count += session->sendingSave() ? 1 : 0;
    return count;
}

int EditController::unsentEdits() const
{
    int count = 0;
    for (const auto &session : m_sessions)
        count += session->record().hasUnsentSave() ? 1 : 0;
    return count;
}

bool EditController::isEditing(const QString &remotePath) const
{
    return sessionFor(remotePath) != nullptr;
}

// Searches the edits of every server, unlike sessionFor(), since the chooser knows only the local
// path.
EditSession *EditController::sessionWithCopy(const QString &localPath) const
{
    for (const auto &session : m_sessions) {
        if (session->localPath() == localPath)
            return session.get();
    }
    return nullptr;
}

// Compares addresses and never follows the pointer, so it can be asked about a session that has
// already left the list.
EditSession *EditController::listed(const EditSession *session) const
{
    for (const auto &candidate : m_sessions) {
        if (candidate.get() == session)
            return candidate.get();
    }
    return nullptr;
}

EditSession *EditController::sessionFor(const QString &remotePath) const
{
    // The same path can be edited on two servers at once; only the edit whose stored key matches
    // the window's is found.
    for (const auto &session : m_sessions) {
        if (session->targetPath() == remotePath && isOnCurrentServer(session.get()))
            return session.get();
    }
    return nullptr;
}

void EditController::stop(const QString &remotePath)
{
    if (EditSession *session = sessionFor(remotePath))
        session->stop();
}

void EditController::retryEdit(quint64 edit)
{
    if (EditSession *session = listed(m_model.editWithId(edit)))
        session->retry();
}

void EditController::stopEdit(quint64 edit)
{
    if (EditSession *session = listed(m_model.editWithId(edit)))
        session->stop();
}

// A session that ends while they run leaves m_sessions: they go through a list of their own.
std::vector<QPointer<EditSession>> EditController::runningSessions() const
{
    std::vector<QPointer<EditSession>> all;
    for (const auto &session : m_sessions)
        all.push_back(session.get());
    return all;
}

void EditController::stopAll()
{
    // The list holds guarded pointers, so a session deleted while an earlier one is being stopped
    // reads as null and is passed over.
    for (const QPointer<EditSession> &session : runningSessions()) {
        if (session)
            session->stop();
    }
}

void EditController::settleAll()
{
    for (const QPointer<EditSession> &session : runningSessions()) {
        if (session)
            session->settle();
    }
}

// Whether such a copy's last save reached the server cannot be known, nor whether an editor
// still has it open: they stay for the person to look at.
void EditController::noteCopiesKeptFromEarlierRuns()
{
    const int kept = int(occupiedEditCopyFolders().size());
    if (kept > 0)
        emit statusChanged(editCopiesKeptText(kept, editCopiesRoot()));
}

void EditController::sessionLost()
{
    for (const auto &session : m_sessions)
        session->connectionLost();
}

void EditController::sessionSignedIn()
{
    // A lost connection is told to all edits, a sign-in only to those of the server signed in to.
    // setServer() must have named that server before this runs, or the wrong edits would be told.
    for (const auto &session : m_sessions) {
        if (isOnCurrentServer(session.get()))
            session->signedIn();
    }
}

} // namespace tarnwick

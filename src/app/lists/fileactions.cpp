/*
 * Carries out new folder, rename, delete, refresh and copy path for a local and a remote list,
 * from the context menu and from keys. A delete has two passes: a count, whose totals go into the
 * question and set the progress range, then the delete itself. Each side has one Walk slot for the
 * pass under way, and id 0 means the slot is free. Remote requests are answered later by signals
 * and matched by id, while local renames and new folders finish on the spot. Results go to the
 * window through the hooks.
 */
#include "lists/fileactions.h"

#include "base/remotenames.h"
#include "connection/remoteconnection.h"
#include "lists/entryroles.h"
#include "local/localfileops.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QShortcut>

#include <algorithm>
#include <climits>

using namespace tarnwick;

namespace {

using Kind = RemoteFileRequest::Kind;

// "/a/b" gives "/a". "/a", with its slash at 0, and a path with no slash both give "/".
QString parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Without a slash lastIndexOf() gives -1, so the whole string is returned. A path ending in a
// slash gives an empty name.
QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

RemoteFileRequest remoteRequest(Kind kind, const QStringList &paths, const QString &newPath = {})
{
    RemoteFileRequest request;
    request.kind = kind;
    request.paths = paths;
    request.newPath = newPath;
    return request;
}

// These kinds take the remote Walk slot and have a progress dialog; the others just wait for their
// result.
bool isWalk(Kind kind)
{
    return kind == Kind::Count || kind == Kind::Delete;
}

// The rows of the selection, one per row (its name column), in the list's order.
QModelIndexList selectedRowsInOrder(const QAbstractItemView *list)
{
    const QItemSelectionModel *selection = list->selectionModel();
    if (!selection)
        return {};
    QModelIndexList rows = selection->selectedRows(0);
    // The selection model returns rows by selected range, which depends on how the user picked
    // them, so they are sorted by row.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    return rows;
}

} // namespace

FileActions::FileActions(QWidget *window, QAbstractItemView *localList, QAbstractItemView *remoteList,
                         RemoteConnection *connection, Hooks hooks)
    : QObject(window),
      m_window(window),
      m_localList(localList),
      m_remoteList(remoteList),
      m_connection(connection),
      m_hooks(std::move(hooks)),
      m_localJob(new LocalFileJob(this))
{
    connect(connection, &RemoteConnection::fileOperationFinished, this, &FileActions::onRemoteResult);
    connect(connection, &RemoteConnection::fileOperationProgress, this, &FileActions::onRemoteProgress);
    // Queued, so that a signal is handled only after startLocalWalk() has stored the job's id in
    // the slot. Handled earlier, it would match no walk and be dropped.
    connect(m_localJob, &LocalFileJob::progress, this, &FileActions::onLocalProgress, Qt::QueuedConnection);
    connect(m_localJob, &LocalFileJob::finished, this, &FileActions::onLocalFinished, Qt::QueuedConnection);
    for (QAbstractItemView *list : {localList, remoteList}) {
        auto *rename = new QShortcut(QKeySequence(Qt::Key_F2), list);
        // The key works only while the focus is in this list, which keeps the same key on the
        // other list from clashing with it.
        rename->setContext(Qt::WidgetWithChildrenShortcut);
        connect(rename, &QShortcut::activated, this, [this, list] { renameSelected(list); });
        auto *remove = new QShortcut(QKeySequence(QKeySequence::Delete), list);
        remove->setContext(Qt::WidgetWithChildrenShortcut);
        connect(remove, &QShortcut::activated, this, [this, list] { deleteSelected(list); });
    }
}

void FileActions::addTo(QMenu &menu, QAbstractItemView *list)
{
    if (!menu.isEmpty())
        menu.addSeparator();
    const FileActionLabels labels = fileActionLabels();
    const bool changeable = canChange(list);
    // Dot rows are left out here, so a selection of nothing else offers neither rename nor delete.
    // Copy path below does count them.
    const QStringList changeableRows = selectedPaths(list, false);

    QAction *newFolder = menu.addAction(labels.newFolder, this, [this, list] { this->newFolder(list); });
    newFolder->setEnabled(changeable);
    if (changeable && changeableRows.size() == 1) {
        QAction *rename = menu.addAction(labels.rename, this, [this, list] { renameSelected(list); });
        rename->setShortcut(QKeySequence(Qt::Key_F2));
    }
    if (changeable && !changeableRows.isEmpty()) {
        QAction *remove = menu.addAction(labels.remove, this, [this, list] { deleteSelected(list); });
        remove->setShortcut(QKeySequence(QKeySequence::Delete));
        // One walk per side: the entry is greyed out while a count or delete runs there.
        remove->setEnabled(walkOf(isRemote(list)).id == 0);
    }
    QAction *refresh = menu.addAction(labels.refresh, this, [this, list] { m_hooks.refresh(list); });
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    refresh->setEnabled(!m_hooks.folderShown(list).isEmpty());
    QAction *copyPath = menu.addAction(labels.copyPath, this, [this, list] { copySelectedPaths(list); });
    copyPath->setEnabled(!selectedPaths(list, true).isEmpty());
}

// A list can be changed while it shows a folder, and the remote one while it is connected.
bool FileActions::canChange(const QAbstractItemView *list) const
{
    if (m_hooks.folderShown(list).isEmpty())
        return false;
    return !isRemote(list) || m_connection->isConnected();
}

// The selected rows' paths, in the list's order.
QStringList FileActions::selectedPaths(const QAbstractItemView *list, bool withDotRows) const
{
    QStringList paths;
    for (const QModelIndex &row : selectedRowsInOrder(list)) {
        if (withDotRows || !isDotRow(row.data(Qt::DisplayRole).toString()))
            paths.append(row.data(tarnwick::kPathRole).toString());
    }
    return paths;
}

// An empty result means that the user cancelled or that the name was unusable, which has been
// reported by then. Callers just stop on it.
QString FileActions::askForName(const UserMessage &question, const QString &proposed) const
{
    bool accepted = false;
    const QString name
        = QInputDialog::getText(m_window, question.title, question.text, QLineEdit::Normal, proposed, &accepted);
    if (!accepted)
        return QString();
    if (!isUsableName(name)) {
        m_hooks.showResult(invalidNameMessage(name));
        return QString();
    }
    return name;
}

// No is the default button, so pressing Enter without looking does not confirm. Anything but Yes
// counts as a refusal.
bool FileActions::ask(const UserMessage &question) const
{
    return QMessageBox::question(m_window, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

void FileActions::newFolder(QAbstractItemView *list)
{
    if (!canChange(list))
        return;
    // Read before the question opens, so the folder is made where the user asked for it even if
    // the list shows another one by the time of the answer.
    const QString folder = m_hooks.folderShown(list);
    const QString name = askForName(newFolderNameQuestion(), QString());
    // The name dialog runs its own event loop, in which the connection can drop or the list can
    // lose its folder, so the check is repeated.
    if (name.isEmpty() || !canChange(list))
        return;
    const QString path = childPath(folder, name);
    if (isRemote(list)) {
        sendRemote(remoteRequest(Kind::MakeFolder, {path}));
        return;
    }
    const LocalFileResult result = makeLocalFolder(path);
    if (!result.succeeded)
        m_hooks.showResult(localFileOperationFailedMessage(result));
    // Refreshes after a failure too, so the list shows what is on the disk.
    m_hooks.refresh(list);
}

void FileActions::renameSelected(QAbstractItemView *list)
{
    const QStringList paths = selectedPaths(list, false);
    // Needs exactly one path: the F2 shortcut gets here with whatever is selected, without the
    // menu's check.
    if (!canChange(list) || paths.size() != 1)
        return;
    const QString from = paths.first();
    const QString name = askForName(renameQuestion(nameOf(from)), nameOf(from));
    if (name.isEmpty() || name == nameOf(from) || !canChange(list))
        return;
    // Built from the item's own path and not from the folder shown: "/a/b.txt" renamed to "c.txt"
    // becomes "/a/c.txt".
    const QString to = childPath(parentOf(from), name);
    if (isRemote(list))
        sendRemote(remoteRequest(Kind::Rename, {from}, to));
    else
        renameLocally(from, to);
}

// The question waits for the count; the delete follows its answer. One count or delete runs
// on a list at a time: another Delete meanwhile brings its progress dialog forward.
void FileActions::deleteSelected(QAbstractItemView *list)
{
    const QStringList paths = selectedPaths(list, false);
    if (!canChange(list) || paths.isEmpty())
        return;
    const bool remote = isRemote(list);
    const Walk &running = walkOf(remote);
    if (running.id != 0) {
        // The dialog stays hidden during its initial delay and after a cancel; the key then does
        // nothing.
        if (running.dialog && running.dialog->isVisible()) {
            running.dialog->raise();
            running.dialog->activateWindow();
        }
        return;
    }
    // Both sides begin with a count, whose total is still unknown, hence 0 entries.
    if (remote)
        startRemoteWalk(Kind::Count, paths, 0);
    else
        startLocalWalk(false, paths, 0);
}

void FileActions::copySelectedPaths(QAbstractItemView *list)
{
    const QStringList paths = selectedPaths(list, true);
    // One path per line. With nothing selected the clipboard keeps what it holds.
    if (!paths.isEmpty())
        QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

// --- Counts and deletes under way -------------------------------------------------------

void FileActions::beginWalk(bool remote, quint64 id, bool deleting, const QStringList &paths, qint64 entries)
{
    Walk &walk = walkOf(remote);
    // Starts from a blank slot, so no cancel request or dialog of an earlier walk carries over.
    walk = Walk{};
    walk.id = id;
    walk.deleting = deleting;
    walk.paths = paths;
    walk.entries = entries;
    walk.progressText = walkStartedText(deleting, paths);
    // Comes after the fields above, because the dialog takes its label and range from them.
    walk.dialog = openProgressDialog(remote, walk);
    m_hooks.showWaiting(walk.progressText);
}

// Non-modal, so the window stays usable; it shows itself once the walk has taken
// kProgressDialogDelayMs, so a quick delete flashes nothing.
QProgressDialog *FileActions::openProgressDialog(bool remote, const Walk &walk)
{
    auto *dialog = new QProgressDialog(m_window);
    dialog->setObjectName(QStringLiteral("deleteProgressDialog"));
    dialog->setWindowTitle(fileActionLabels().remove);
    dialog->setModal(false);
    // With auto reset on, reaching the maximum would reset the dialog while the job may still be
    // working. It stays until endWalk() deletes it.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setLabelText(walk.progressText);
    // A count has no end to show yet: the bar only moves.
    dialog->setRange(0, walk.deleting ? int(std::min<qint64>(walk.entries, INT_MAX)) : 0);
    dialog->setMinimumDuration(kProgressDialogDelayMs);
    // Escape rejects the dialog without its canceled(): both stop the walk.
    connect(dialog, &QProgressDialog::canceled, this, [this, remote] { cancelWalk(remote); });
    connect(dialog, &QDialog::rejected, this, [this, remote] { cancelWalk(remote); });
    return dialog;
}

void FileActions::showWalkProgress(Walk &walk, qint64 files, qint64 folders, const QString &currentPath)
{
    // Kept in the slot as well as shown, because endWalk() of the other side puts this text back
    // in the status line.
    walk.progressText = walkProgressText(walk.deleting, files, folders, currentPath);
    m_hooks.showWaiting(walk.progressText);
    // Once a cancel is asked for, the dialog has been dismissed and is left alone; only the status
    // line goes on.
    if (!walk.dialog || walk.cancelAsked)
        return;
    walk.dialog->setLabelText(walk.progressText);
    // The folder may have grown since the count, so the value is capped: with 1200 entries
    // counted, the 1201st leaves the bar at 1200. A count has no range and sets no value.
    if (walk.deleting)
        walk.dialog->setValue(int(std::min<qint64>(files + folders, walk.dialog->maximum())));
}

void FileActions::cancelWalk(bool remote)
{
    Walk &walk = walkOf(remote);
    // One dismissal can arrive through both dialog signals; the second finds cancelAsked set and
    // stops here.
    if (walk.id == 0 || walk.cancelAsked)
        return;
    // This only asks. The slot stays taken until the job reports its end, so no new walk can start
    // on this side before that.
    walk.cancelAsked = true;
    // The dialog has hidden itself, and the window would otherwise be left without the keyboard.
    m_window->activateWindow();
    if (remote)
        m_connection->cancelFileOperation(walk.id);
    else
        m_localJob->cancel();
}

// The walk is over: its dialog goes, and the status line shows the other list's walk, if any.
FileActions::Walk FileActions::endWalk(bool remote)
{
    Walk &walk = walkOf(remote);
    // The caller still needs the paths and flags after the slot is cleared, so it gets a copy.
    Walk ended = walk;
    // The window takes the keyboard only if the dialog had it, so a walk ending in the background
    // does not pull the user out of another window.
    if (walk.dialog && walk.dialog->isActiveWindow())
        m_window->activateWindow();
    delete walk.dialog.data();
    // Cleared before the result is handled: the delete that follows a count goes into this same
    // slot and starts only if it is free.
    walk = Walk{};
    const Walk &other = walkOf(!remote);
    m_hooks.showWaiting(other.id != 0 ? other.progressText : QString());
    return ended;
}

// --- Remote list --------------------------------------------------------------------------

quint64 FileActions::sendRemote(RemoteFileRequest request)
{
    const quint64 id = m_connection->fileOperation(std::move(request)).id;
    // Remembered so that onRemoteResult() can tell this object's requests from others on the same
    // connection.
    m_sent.insert(id);
    return id;
}

void FileActions::startRemoteWalk(Kind kind, const QStringList &paths, qint64 entries)
{
    const quint64 id = sendRemote(remoteRequest(kind, paths));
    beginWalk(true, id, kind == Kind::Delete, paths, entries);
}

void FileActions::onRemoteProgress(const RemoteFileProgress &progress)
{
    if (progress.request.id == m_remoteWalk.id)
        showWalkProgress(m_remoteWalk, progress.files, progress.folders, progress.currentPath);
}

void FileActions::onRemoteResult(const RemoteFileResult &result)
{
    // Drops results of requests not sent from here, and by removing the id handles each of its own
    // once.
    if (!m_sent.remove(result.request.id))
        return;
    bool cancelAsked = false;
    // Done before the connection check below, so that the dialog and the waiting text go away even
    // when the connection was lost.
    if (isWalk(result.request.kind) && result.request.id == m_remoteWalk.id)
        cancelAsked = endWalk(true).cancelAsked;
    if (result.connectionLost) {
        m_hooks.connectionLost(interruptedFileOperationText(result.request));
        return;
    }
    switch (result.request.kind) {
    case Kind::Count:
        onRemoteCount(result, cancelAsked);
        return;
    case Kind::Delete:
        onRemoteDelete(result);
        return;
    case Kind::Rename:
        onRemoteRename(result);
        return;
    case Kind::MakeFolder:
        // Making a folder needs no handling of its own and uses the report and refresh below.
        break;
    }
    if (!result.succeeded)
        m_hooks.showResult(fileOperationFailedMessage(result));
    m_hooks.refresh(m_remoteList);
}

void FileActions::onRemoteCount(const RemoteFileResult &result, bool cancelAsked)
{
    // The count may have finished before the cancel reached it. The flag then keeps the question
    // from appearing after the user has already backed out.
    if (cancelAsked || result.problem == RemoteFileResult::Problem::Cancelled)
        return;
    if (!result.succeeded) {
        m_hooks.showResult(fileOperationFailedMessage(result));
        return;
    }
    const QStringList &paths = result.request.paths;
    if (!ask(deleteQuestion(paths, result.files, result.folders)))
        return;
    // Checked after the answer, since the connection may have dropped while the question was open.
    // The sum becomes the progress range: 40 files and 3 folders give 0 to 43.
    if (m_connection->isConnected() && m_remoteWalk.id == 0)
        startRemoteWalk(Kind::Delete, paths, result.files + result.folders);
}

// A delete that stopped part-way has removed something too: the list is shown again.
void FileActions::onRemoteDelete(const RemoteFileResult &result)
{
    // Tested before the general failure, so a cancelled delete is reported with what it had
    // removed by then and not as an error.
    if (result.problem == RemoteFileResult::Problem::Cancelled)
        m_hooks.showResult(deleteCancelledMessage(result.request.paths, result.files, result.folders));
    else if (!result.succeeded)
        m_hooks.showResult(fileOperationFailedMessage(result));
    m_hooks.refresh(m_remoteList);
}

void FileActions::onRemoteRename(const RemoteFileResult &result)
{
    if (result.destinationExists) {
        if (!ask(replaceOnRenameQuestion(result.request.newPath)) || !m_connection->isConnected())
            return;
        // The same request goes out again with leave to replace. It is tracked under the id
        // fileOperation() returns, and its result comes back to this method.
        RemoteFileRequest again = result.request;
        again.replaceExisting = true;
        sendRemote(again);
        return;
    }
    if (!result.succeeded)
        m_hooks.showResult(fileOperationFailedMessage(result));
    m_hooks.refresh(m_remoteList);
}

// --- Local list ---------------------------------------------------------------------------

void FileActions::renameLocally(const QString &from, const QString &to)
{
    // The first try may not replace anything. Only an existing destination leads to the question
    // and, on Yes, to a second try that may.
    LocalFileResult result = renameLocal(from, to, false);
    if (result.problem == LocalFileResult::Problem::DestinationExists) {
        if (!ask(replaceOnRenameQuestion(to)))
            return;
        result = renameLocal(from, to, true);
    }
    if (!result.succeeded)
        m_hooks.showResult(localFileOperationFailedMessage(result));
    m_hooks.refresh(m_localList);
}

void FileActions::startLocalWalk(bool deleting, const QStringList &paths, qint64 entries)
{
    // The job hands out the id that its later signals carry; beginWalk() stores it for matching.
    const quint64 id = deleting ? m_localJob->deletePaths(paths) : m_localJob->count(paths);
    beginWalk(false, id, deleting, paths, entries);
}

void FileActions::onLocalProgress(const LocalFileProgress &progress)
{
    // Queued progress can arrive after its walk has ended; its id no longer matches the slot and
    // it is ignored.
    if (progress.jobId == m_localWalk.id)
        showWalkProgress(m_localWalk, progress.files, progress.folders, progress.currentPath);
}

void FileActions::onLocalFinished(quint64 id, const LocalFileResult &result)
{
    if (id != m_localWalk.id)
        return;
    const Walk walk = endWalk(false);
    // The walk's copy tells which pass ended. A delete does not get cancelAsked: even if it
    // finished before the cancel took hold, the list has to be refreshed.
    if (walk.deleting)
        onLocalDelete(walk.paths, result);
    else
        onLocalCount(walk.paths, result, walk.cancelAsked);
}

void FileActions::onLocalCount(const QStringList &paths, const LocalFileResult &result, bool cancelAsked)
{
    if (cancelAsked || result.problem == LocalFileResult::Problem::Cancelled)
        return;
    if (!result.succeeded) {
        m_hooks.showResult(localFileOperationFailedMessage(result));
        return;
    }
    // ask() runs first, so the slot is looked at after the answer and a walk begun meanwhile is
    // not overwritten.
    if (ask(deleteQuestion(paths, result.files, result.folders)) && m_localWalk.id == 0)
        startLocalWalk(true, paths, result.files + result.folders);
}

void FileActions::onLocalDelete(const QStringList &paths, const LocalFileResult &result)
{
    if (result.problem == LocalFileResult::Problem::Cancelled)
        m_hooks.showResult(deleteCancelledMessage(paths, result.files, result.folders));
    else if (!result.succeeded)
        m_hooks.showResult(localFileOperationFailedMessage(result));
    // Reached on every outcome, because a cancelled or failed delete may have removed some
    // entries.
    m_hooks.refresh(m_localList);
}

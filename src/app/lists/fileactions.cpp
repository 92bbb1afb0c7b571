#include "lists/fileactions.h"

#include "local/localfileops.h"
#include "connection/remoteconnection.h"
#include "lists/entryroles.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <algorithm>

using namespace tarnwick;

namespace {

using Kind = RemoteFileRequest::Kind;

QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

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

} // namespace

FileActions::FileActions(QWidget *window, QAbstractItemView *localTree, QAbstractItemView *remoteTree,
                         RemoteConnection *connection, Hooks hooks)
    : QObject(window),
      m_window(window),
      m_localTree(localTree),
      m_remoteTree(remoteTree),
      m_connection(connection),
      m_hooks(std::move(hooks))
{
    connect(connection->worker(), &SshWorker::fileOperationFinished, this, &FileActions::onRemoteResult);
    for (QAbstractItemView *tree : {localTree, remoteTree}) {
        auto *rename = new QShortcut(QKeySequence(Qt::Key_F2), tree);
        rename->setContext(Qt::WidgetWithChildrenShortcut);
        connect(rename, &QShortcut::activated, this, [this, tree] { renameSelected(tree); });
        auto *remove = new QShortcut(QKeySequence(QKeySequence::Delete), tree);
        remove->setContext(Qt::WidgetWithChildrenShortcut);
        connect(remove, &QShortcut::activated, this, [this, tree] { deleteSelected(tree); });
    }
}

void FileActions::addTo(QMenu &menu, QAbstractItemView *tree)
{
    if (!menu.isEmpty())
        menu.addSeparator();
    const FileActionLabels labels = fileActionLabels();
    const bool changeable = canChange(tree);
    const QStringList changeableRows = selectedPaths(tree, false);

    QAction *newFolder = menu.addAction(labels.newFolder, this, [this, tree] { this->newFolder(tree); });
    newFolder->setEnabled(changeable);
    if (changeable && changeableRows.size() == 1) {
        QAction *rename = menu.addAction(labels.rename, this, [this, tree] { renameSelected(tree); });
        rename->setShortcut(QKeySequence(Qt::Key_F2));
    }
    if (changeable && !changeableRows.isEmpty()) {
        QAction *remove = menu.addAction(labels.remove, this, [this, tree] { deleteSelected(tree); });
        remove->setShortcut(QKeySequence(QKeySequence::Delete));
    }
    QAction *refresh = menu.addAction(labels.refresh, this, [this, tree] { m_hooks.refresh(tree); });
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    refresh->setEnabled(!m_hooks.folderShown(tree).isEmpty());
    QAction *copyPath = menu.addAction(labels.copyPath, this, [this, tree] { copySelectedPaths(tree); });
    copyPath->setEnabled(!selectedPaths(tree, true).isEmpty());
}

// A list can be changed while it shows a folder, and the remote one while it is connected.
bool FileActions::canChange(const QAbstractItemView *tree) const
{
    if (m_hooks.folderShown(tree).isEmpty())
        return false;
    return !isRemote(tree) || m_connection->isConnected();
}

// The selected rows' paths, in the list's order.
QStringList FileActions::selectedPaths(const QAbstractItemView *tree, bool withDotRows) const
{
    QModelIndexList rows = tree->selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex &row : std::as_const(rows)) {
        if (withDotRows || !isDotRow(row.data(Qt::DisplayRole).toString()))
            paths.append(row.data(kPathRole).toString());
    }
    return paths;
}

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

bool FileActions::ask(const UserMessage &question) const
{
    return QMessageBox::question(m_window, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

void FileActions::newFolder(QAbstractItemView *tree)
{
    if (!canChange(tree))
        return;
    const QString folder = m_hooks.folderShown(tree);
    const QString name = askForName(newFolderNameQuestion(), QString());
    if (name.isEmpty() || !canChange(tree))
        return;
    const QString path = childPath(folder, name);
    if (isRemote(tree)) {
        sendRemote(remoteRequest(Kind::MakeFolder, {path}));
        return;
    }
    const LocalFileResult result = makeLocalFolder(path);
    if (!result.succeeded)
        m_hooks.showResult(localFileOperationFailedMessage(result));
    m_hooks.refresh(tree);
}

void FileActions::renameSelected(QAbstractItemView *tree)
{
    const QStringList paths = selectedPaths(tree, false);
    if (!canChange(tree) || paths.size() != 1)
        return;
    const QString from = paths.first();
    const QString name = askForName(renameQuestion(nameOf(from)), nameOf(from));
    if (name.isEmpty() || name == nameOf(from) || !canChange(tree))
        return;
    const QString to = childPath(parentOf(from), name);
    if (isRemote(tree))
        sendRemote(remoteRequest(Kind::Rename, {from}, to));
    else
        renameLocally(from, to);
}

void FileActions::deleteSelected(QAbstractItemView *tree)
{
    const QStringList paths = selectedPaths(tree, false);
    if (!canChange(tree) || paths.isEmpty())
        return;
    // The remote question waits for the count; the delete follows its answer.
    if (isRemote(tree))
        sendRemote(remoteRequest(Kind::Count, paths));
    else
        deleteLocally(paths);
}

void FileActions::copySelectedPaths(QAbstractItemView *tree)
{
    const QStringList paths = selectedPaths(tree, true);
    if (!paths.isEmpty())
        QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

// --- Remote list --------------------------------------------------------------------------

void FileActions::sendRemote(RemoteFileRequest request)
{
    const QString waiting = fileOperationProgressText(request);
    m_sent.insert(m_connection->fileOperation(std::move(request)).id);
    if (!waiting.isEmpty())
        m_hooks.showWaiting(waiting);
}

void FileActions::onRemoteResult(const RemoteFileResult &result)
{
    if (!m_sent.remove(result.request.id))
        return;
    if (!fileOperationProgressText(result.request).isEmpty())
        m_hooks.showWaiting(QString());
    if (result.connectionLost) {
        m_hooks.connectionLost(interruptedFileOperationText(result.request));
        return;
    }
    switch (result.request.kind) {
    case Kind::Count:
        onRemoteCount(result);
        return;
    case Kind::Rename:
        onRemoteRename(result);
        return;
    case Kind::MakeFolder:
    case Kind::Delete:
        break;
    }
    if (!result.succeeded)
        m_hooks.showResult(fileOperationFailedMessage(result));
    // A delete that stopped part-way has removed something too.
    m_hooks.refresh(m_remoteTree);
}

void FileActions::onRemoteCount(const RemoteFileResult &result)
{
    if (!result.succeeded) {
        m_hooks.showResult(fileOperationFailedMessage(result));
        return;
    }
    const QStringList &paths = result.request.paths;
    if (!ask(deleteQuestion(paths, result.files, result.folders)))
        return;
    if (m_connection->isConnected())
        sendRemote(remoteRequest(Kind::Delete, paths));
}

void FileActions::onRemoteRename(const RemoteFileResult &result)
{
    if (result.destinationExists) {
        if (!ask(replaceOnRenameQuestion(result.request.newPath)) || !m_connection->isConnected())
            return;
        RemoteFileRequest again = result.request;
        again.replaceExisting = true;
        sendRemote(again);
        return;
    }
    if (!result.succeeded)
        m_hooks.showResult(fileOperationFailedMessage(result));
    m_hooks.refresh(m_remoteTree);
}

// --- Local list ---------------------------------------------------------------------------

void FileActions::renameLocally(const QString &from, const QString &to)
{
    LocalFileResult result = renameLocal(from, to, false);
    if (result.problem == LocalFileResult::Problem::DestinationExists) {
        if (!ask(replaceOnRenameQuestion(to)))
            return;
        result = renameLocal(from, to, true);
    }
    if (!result.succeeded)
        m_hooks.showResult(localFileOperationFailedMessage(result));
    m_hooks.refresh(m_localTree);
}

void FileActions::deleteLocally(const QStringList &paths)
{
    const LocalFileResult counted = countLocal(paths);
    if (!counted.succeeded) {
        m_hooks.showResult(localFileOperationFailedMessage(counted));
        return;
    }
    if (!ask(deleteQuestion(paths, counted.files, counted.folders)))
        return;
    const LocalFileResult deleted = deleteLocal(paths);
    if (!deleted.succeeded)
        m_hooks.showResult(localFileOperationFailedMessage(deleted));
    m_hooks.refresh(m_localTree);
}

/*
 * Turns clicks and typing in the window into requests to RemoteConnection, and its worker's
 * signals into tree rows, progress bars, status text and message boxes. A connect attempt goes
 * from on_connectButton_clicked to connectToServer, may pause for a host key or prompt answer, and
 * ends in onConnected, which lists both home folders, or onConnectFailed. The remote tree accepts
 * rows only for the listing whose id is in m_shownListing, so a newer request makes older batches
 * stale. Clicked files and finished archives end in uploadFile or downloadFile, whose results come
 * back through the onTransfer handlers.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "loginstore.h"
#include "logging.h"
#include "progressbarrange.h"
#include "promptdialog.h"
#include "promptwaiter.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QStandardPaths>

using namespace tarnwick;

namespace {

// Where the link under the picture leads: the project's own page.
constexpr auto kProjectPage = "https://tarnwick.invalid/";

constexpr int kPathRole = Qt::UserRole;
constexpr int kIsDirectoryRole = Qt::UserRole + 1;

// One row of a tree. Its path is its folder's path, shared by every row of the listing, and
// its own name, so a long folder path costs memory once rather than once per row.
class EntryRow : public QTreeWidgetItem
{
public:
    EntryRow(const QString &folder, const RemoteEntry &entry) : QTreeWidgetItem(QTreeWidgetItem::Type)
    {
        setText(0, entry.name);
        // The folder is split off only when the path continues it with a slash. With folder
        // "/srv/data", the path "/srv/data/a.txt" has a slash at index 9 and leaves "a.txt", while
        // "/srv/data2/a.txt" has "2" there and is kept whole.
        const bool inFolder = entry.path.size() > folder.size() + 1 && entry.path.startsWith(folder)
                              && entry.path.at(folder.size()) == QLatin1Char('/');
        // A null m_folder marks a path kept whole. The folder "/" leads to this too: "/etc" has
        // "e" at index 1, not a slash, so all of it goes into m_rest.
        m_folder = inFolder ? folder : QString();
        m_rest = inFolder ? entry.path.mid(folder.size() + 1) : entry.path;
        m_isDirectory = entry.isDirectory;
    }

    // Joins the path afresh on each request, so the caller gets a string that outlives the row.
    // Other roles and columns go to the base class, which holds the name set by setText.
    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == kPathRole)
            return m_folder.isNull() ? m_rest : m_folder + QLatin1Char('/') + m_rest;
        if (column == 0 && role == kIsDirectoryRole)
            return m_isDirectory;
        return QTreeWidgetItem::data(column, role);
    }

private:
    QString m_folder;
    QString m_rest;
    bool m_isDirectory = false;
};

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole name; "a/b.txt" has its slash
// at 1 and gives "b.txt".
QString lastPathComponent(const QString &name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// m_logins is built from settings, so settings must stay declared before it in the class: members
// are initialised in declaration order, not in the order written here.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_connection(new RemoteConnection(this)),
      settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")),
      m_logins(new LoginStore(settings, this))
{
    ui->setupUi(this);
    ui->label_9->setText(QStringLiteral("<html><head/><body><p><a href=\"%1\"><span style=\" "
                                        "text-decoration: underline; color:#0f1bff;\">Tarnwick</span></a></p>"
                                        "</body></html>")
                             .arg(QLatin1String(kProjectPage)));
    showPicture();
    ui->uploadProgressBar->setValue(0);
    ui->downloadProgressBar->setValue(0);
    ui->remoteFileTree->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->ipComboBox->setEditable(true);
    ui->usernameComboBox->setEditable(true);
    ui->passwordLineEdit->setEchoMode(QLineEdit::Password);
    // Filled before the editTextChanged connections below, so adding the remembered hosts and
    // users does not start password lookups.
    loadLoginDetails();

    // Escape leaves a listing that is still being read; the rows so far stay.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, m_connection,
            &RemoteConnection::leaveListing);
    connect(ui->remoteFileTree, &QTreeWidget::customContextMenuRequested, this,
            &MainWindow::on_remoteTreeContextMenuRequested);
    connect(ui->ipComboBox, &QComboBox::editTextChanged, this, &MainWindow::updatePasswordField);
    connect(ui->usernameComboBox, &QComboBox::editTextChanged, this, &MainWindow::updatePasswordField);
    connect(ui->remoteFileTree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { on_itemClicked(item); });
    connect(ui->localFileTree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { on_localItemClicked(item); });
    // Both cancel buttons lead to the same slot, which is told no direction; onTransferStarted and
    // onTransferFinished enable and disable the one that belongs to the request.
    connect(ui->cancelUploadButton, &QAbstractButton::clicked, m_connection,
            &RemoteConnection::cancelRunningTransfer);
    connect(ui->cancelDownloadButton, &QAbstractButton::clicked, m_connection,
            &RemoteConnection::cancelRunningTransfer);
    connect(m_logins, &LoginStore::passwordFound, this,
            [this](const QString &host, const QString &user, const QString &password) {
                // A late answer for a pair the user has already left is dropped.
                if (host == ui->ipComboBox->currentText() && user == ui->usernameComboBox->currentText())
                    ui->passwordLineEdit->setText(password);
            });
    wireConnection();
}

MainWindow::~MainWindow()
{
    delete ui;
    // m_connection, a child, ends the session and its thread when QObject deletes it.
}

void MainWindow::showPicture()
{
    // The view does not take ownership of a scene, so the window is made its parent. If the
    // picture cannot be loaded, the view keeps this empty scene.
    auto *scene = new QGraphicsScene(this);
    ui->graphicsView->setScene(scene);
    qCDebug(lcUi) << "graphicsView initialized and scene set.";
    const QPixmap picture(QStringLiteral(":/cat.png"));
    if (picture.isNull()) {
        qCDebug(lcUi) << "Failed to load image ':/cat.png'. Ensure it's in the resources.";
        return;
    }
    scene->addItem(new QGraphicsPixmapItem(picture));
    qCDebug(lcUi) << "Image successfully loaded and added to the scene.";
}

void MainWindow::wireConnection()
{
    // The worker runs on another thread, so with this window as receiver Qt queues the signals and
    // runs the handlers, the lambda included, on the window's thread, the one place where widgets
    // may be touched.
    const SshWorker *results = m_connection->worker();
    connect(results, &SshWorker::hostKeyQuestion, this, &MainWindow::onHostKeyQuestion);
    connect(results, &SshWorker::promptQuestion, this, &MainWindow::onPromptQuestion);
    connect(results, &SshWorker::knownHostsWriteFailed, this,
            [this](int code) { showMessage(knownHostsWriteFailedMessage(code)); });
    connect(results, &SshWorker::connectFailed, this, &MainWindow::onConnectFailed);
    connect(results, &SshWorker::connected, this, &MainWindow::onConnected);
    connect(results, &SshWorker::directoryRows, this, &MainWindow::onDirectoryRows);
    connect(results, &SshWorker::directoryListed, this, &MainWindow::onDirectoryListed);
    connect(results, &SshWorker::archiveFinished, this, &MainWindow::onArchiveFinished);
    connect(results, &SshWorker::transferStarted, this, &MainWindow::onTransferStarted);
    connect(results, &SshWorker::transferProgress, this, &MainWindow::onTransferProgress);
    connect(results, &SshWorker::transferFinished, this, &MainWindow::onTransferFinished);
}

void MainWindow::showMessage(const UserMessage &message)
{
    switch (message.icon) {
    case UserMessage::Icon::Information:
        QMessageBox::information(this, message.title, message.text);
        break;
    case UserMessage::Icon::Warning:
        QMessageBox::warning(this, message.title, message.text);
        break;
    case UserMessage::Icon::Critical:
        QMessageBox::critical(this, message.title, message.text);
        break;
    }
}

void MainWindow::showResultMessage(const UserMessage &message)
{
    // Indexed by the enum's integer value, so the order must match the declaration of
    // UserMessage::Icon; a new enumerator needs an entry here as well as a case in showMessage.
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical};
    auto *box = new QMessageBox(icons[int(message.icon)], message.title, message.text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
}

void MainWindow::showWaiting(const QString &what)
{
    ui->statusLabel->setText(what);
}

// --- Logins -----------------------------------------------------------------------------

void MainWindow::loadLoginDetails()
{
    const LoginHistory history = m_logins->load();
    ui->ipComboBox->addItems(history.hosts);
    ui->usernameComboBox->addItems(history.users);
}

void MainWindow::saveLoginDetails(const QString &host, const QString &username, const QString &password)
{
    m_logins->save(host, username, password);
}

void MainWindow::updatePasswordField()
{
    m_logins->lookupPassword(ui->ipComboBox->currentText(), ui->usernameComboBox->currentText());
}

// --- Connecting -------------------------------------------------------------------------

void MainWindow::on_connectButton_clicked()
{
    const QString host = ui->ipComboBox->currentText();
    const QString username = ui->usernameComboBox->currentText();
    const QString password = ui->passwordLineEdit->text();
    // Host and user go to the store before connectToServer checks the port, so they are handed
    // over even when the attempt is refused. Without the tick an empty password is passed instead
    // of the typed one.
    saveLoginDetails(host, username, ui->savePasswordCheckBox->isChecked() ? password : QString());
    connectToServer(host, username, password);
}

void MainWindow::connectToServer(const QString &host, const QString &username, const QString &password)
{
    if (m_connection->isConnecting())
        return;
    bool valid = false;
    // toUInt clears valid for empty text, letters, a minus sign or a number too large for uint.
    // "70000" parses but fails the range test; the quint16 cast further down would otherwise wrap
    // it to 4464.
    const uint port = ui->lineEdit->text().trimmed().toUInt(&valid);
    if (!valid || port < 1 || port > 65535) {
        showMessage(invalidPortMessage(ui->lineEdit->text()));
        return;
    }
    ConnectRequest request;
    request.host = host;
    request.port = quint16(port);
    request.user = username;
    request.password = password;
    // knownHostsPath stays empty: the worker reads every file the OpenSSH configuration names.
    ui->connectButton->setEnabled(false);
    // The button disabled above comes back in onConnected or onConnectFailed, so each attempt has
    // to end in one of them.
    m_connection->connectToServer(request);
}

void MainWindow::onHostKeyQuestion(const QString &host, const QString &fingerprint)
{
    const UserMessage question = hostKeyQuestion(host, fingerprint);
    // The box waits in a nested event loop. Closing it or pressing Escape counts as No, so an
    // answer is sent either way and only an explicit Yes accepts the key.
    const auto answer = QMessageBox::question(this, question.title, question.text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    m_connection->answerHostKey(answer == QMessageBox::Yes);
}

void MainWindow::onPromptQuestion(const PromptRequest &question)
{
    QList<bool> echo;
    for (const PromptRequest::Field &field : question.fields)
        echo.append(field.echo);
    PromptDialog dialog(promptTexts(question), echo, this);
    PromptAnswer answer;
    answer.cancelled = dialog.exec() != QDialog::Accepted;
    if (!answer.cancelled)
        answer.answers = dialog.answers();
    // The order matters: the answers are read before the fields are cleared, and the list is wiped
    // only after answerPrompt has been given it. A cancelled dialog still sends an answer, with
    // the flag set and an empty list.
    dialog.clearFields();
    m_connection->answerPrompt(answer);
    wipe(answer.answers);
}

void MainWindow::onConnectFailed(const ConnectFailure &failure)
{
    // A failure that is not shown still gets the release and the button below. With a box open,
    // both wait until the user has closed it.
    if (connectFailureIsShown(failure))
        showMessage(connectFailureMessage(failure));
    m_connection->releaseFailedAttempt();
    ui->connectButton->setEnabled(true);
}

void MainWindow::onConnected(const QString &homeDirectory)
{
    ui->connectButton->setEnabled(true);
    listRemoteFiles(homeDirectory);
    listLocalFiles(QDir::homePath());
}

// --- Remote tree ------------------------------------------------------------------------

void MainWindow::listRemoteFiles(const QString &path)
{
    if (!m_connection->isConnected()) {
        showMessage(noSftpSessionMessage());
        return;
    }
    if (m_connection->pendingTransfers() > 0)
        showWaiting(tr("Waiting for the running transfer to finish…"));
    // The new id makes batches still queued for an earlier listing stale. The old rows stay in the
    // tree until the first batch or the final result of this listing replaces them, so only the
    // flag is reset here.
    m_shownListing = m_connection->listDirectory(path);
    m_shownListingHasRows = false;
}

void MainWindow::onDirectoryRows(const RemoteRows &rows)
{
    if (rows.listingId == m_shownListing) {
        if (!m_shownListingHasRows)
            ui->remoteFileTree->clear();
        m_shownListingHasRows = true;
        appendRows(ui->remoteFileTree, rows.path, rows.entries);
        showWaiting(listingProgressText(rows.path, ui->remoteFileTree->topLevelItemCount()));
    }
    // Called for stale batches too, so the connection hears about each batch delivered, whether or
    // not it was shown.
    m_connection->rowsShown();
}

void MainWindow::onDirectoryListed(const RemoteListing &listing)
{
    if (listing.id != m_shownListing)
        return;  // left for another one
    showWaiting(QString());
    if (!listing.opened) {
        showResultMessage(remoteDirectoryOpenFailedMessage(listing.path, listing.openError));
        return;
    }
    // Without any batch the final result fills the tree, and an empty folder is thereby shown as
    // empty. After batches the rows are already there, and fillTree would clear them.
    if (!m_shownListingHasRows)
        fillTree(ui->remoteFileTree, listing.path, listing.entries);
    if (!listing.incompleteError.isEmpty())
        showResultMessage(remoteListingIncompleteMessage(listing.path, listing.incompleteError));
    else if (listing.limitReached)
        showResultMessage(remoteListingLimitMessage(listing.path, listing.entryCount));
}

void MainWindow::fillTree(QTreeWidget *tree, const QString &folder, const QList<RemoteEntry> &entries)
{
    // clear deletes the old items, so callers must not use a row pointer after this.
    tree->clear();
    appendRows(tree, folder, entries);
}

void MainWindow::appendRows(QTreeWidget *tree, const QString &folder, const QList<RemoteEntry> &entries)
{
    QList<QTreeWidgetItem *> rows;
    rows.reserve(entries.size());
    for (const RemoteEntry &entry : entries)
        rows.append(new EntryRow(folder, entry));
    tree->addTopLevelItems(rows);
}

void MainWindow::on_itemClicked(QTreeWidgetItem *item)
{
    // Path, kind and name are copied out before anything else: the question's nested event loop
    // can let a new listing replace the rows and delete the item.
    const QString path = item->data(0, kPathRole).toString();
    const bool isDirectory = item->data(0, kIsDirectoryRole).toBool();
    if (isDirectory) {
        listRemoteFiles(path);
        return;
    }
    const QString name = item->text(0);
    if (QMessageBox::question(this, tr("Download"), tr("Download file: ") + path + QStringLiteral("?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDir().mkpath(downloads);
    downloadFile(path, downloads + QLatin1Char('/') + lastPathComponent(name));
}

// --- Local tree -------------------------------------------------------------------------

void MainWindow::listLocalFiles(const QString &path)
{
    QList<RemoteEntry> entries;
    // AllEntries without NoDotAndDotDot keeps "." and "..", and the ".." row is the way up: in
    // "/srv/data" its path is "/srv/data/..", which is listed when clicked.
    const QFileInfoList infos = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &info : infos)
        entries.append({info.fileName(), info.filePath(), info.isDir()});
    fillTree(ui->localFileTree, path, entries);
}

void MainWindow::on_localItemClicked(QTreeWidgetItem *item)
{
    const QString path = item->data(0, kPathRole).toString();
    const bool isDirectory = item->data(0, kIsDirectoryRole).toBool();
    if (isDirectory) {
        listLocalFiles(path);
        return;
    }
    const QString name = item->text(0);
    if (QMessageBox::question(this, tr("Upload"),
                              tr("Upload file: ") + path + tr(" to ~/Downloads on the remote server?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    const QString remoteDownloads = m_connection->homeDirectory() + QStringLiteral("/Downloads");
    uploadFile(path, remoteDownloads + QLatin1Char('/') + name);
}

// --- Context menu and archives ----------------------------------------------------------

void MainWindow::on_remoteTreeContextMenuRequested(const QPoint &pos)
{
    QTreeWidgetItem *item = ui->remoteFileTree->itemAt(pos);
    if (!item)
        return;
    const QString path = item->data(0, kPathRole).toString();
    const bool isDirectory = item->data(0, kIsDirectoryRole).toBool();
    QMenu menu;
    QAction *action = menu.addAction(isDirectory ? tr("Download Directory as Zip") : tr("Download File"));
    // The path and kind are captured by value because the file dialogs run event loops of their
    // own, in which a new listing may delete the row.
    connect(action, &QAction::triggered, this, [this, path, isDirectory] {
        if (isDirectory) {
            const QString folder = QFileDialog::getExistingDirectory(
                this, tr("Select local directory to save zip"), QString(), QFileDialog::ShowDirsOnly);
            if (!folder.isEmpty())
                downloadZippedDirectory(path, folder);
            return;
        }
        const QString file = QFileDialog::getSaveFileName(this, tr("Save file as"));
        if (!file.isEmpty())
            downloadFile(path, file);
    });
    // The position is relative to the viewport, not to the tree widget with its header and frame,
    // so it is mapped from there.
    menu.exec(ui->remoteFileTree->viewport()->mapToGlobal(pos));
}

void MainWindow::downloadZippedDirectory(const QString &remoteDir, const QString &localDir)
{
    // The archive is placed beside the folder: "/srv/data" becomes "/srv/data.zip".
    zipRemoteDirectory(remoteDir, remoteDir + QStringLiteral(".zip"), localDir);
}

void MainWindow::zipRemoteDirectory(const QString &remoteDir, const QString &archivePath, const QString &localDir)
{
    if (!m_connection->isConnected()) {
        showMessage(noSftpSessionMessage());
        return;
    }
    if (m_connection->pendingTransfers() > 0)
        showWaiting(tr("Waiting for the running transfer to finish…"));
    // localDir travels in the request and comes back in onArchiveFinished, where it seeds the name
    // offered for saving.
    m_connection->archiveDirectory({remoteDir, archivePath, localDir});
}

void MainWindow::onArchiveFinished(const ArchiveResult &result)
{
    showWaiting(QString());
    if (result.stage != ArchiveResult::Stage::Ok) {
        showResultMessage(archiveFailedMessage(result));
        return;
    }
    const QString file = QFileDialog::getSaveFileName(this, tr("Save Zip As"),
                                                      result.request.localFolder + QStringLiteral(".zip"));
    if (!file.isEmpty())
        downloadFile(result.request.archivePath, file);
}

// --- Transfers --------------------------------------------------------------------------

void MainWindow::uploadFile(const QString &localFilePath, const QString &remoteFilePath)
{
    // Checked before the new upload is handed over, so it does not count itself: the text appears
    // only when another transfer is ahead.
    if (m_connection->pendingTransfers() > 0)
        showWaiting(tr("Upload queued behind the running transfer…"));
    // The click upload's destination folder is made on the server when it is missing.
    m_connection->upload(localFilePath, remoteFilePath, true);
}

void MainWindow::downloadFile(const QString &remoteFilePath, const QString &localFilePath)
{
    if (m_connection->pendingTransfers() > 0)
        showWaiting(tr("Download queued behind the running transfer…"));
    m_connection->download(remoteFilePath, localFilePath);
}

QProgressBar *MainWindow::progressBarFor(const TransferRequest &request) const
{
    return request.isUpload() ? ui->uploadProgressBar : ui->downloadProgressBar;
}

QAbstractButton *MainWindow::cancelButtonFor(const TransferRequest &request) const
{
    return request.isUpload() ? ui->cancelUploadButton : ui->cancelDownloadButton;
}

void MainWindow::onTransferStarted(const TransferRequest &request)
{
    showWaiting(QString());
    cancelButtonFor(request)->setEnabled(true);
}

void MainWindow::onTransferProgress(const TransferRequest &request, qint64 done, qint64 total)
{
    QProgressBar *bar = progressBarFor(request);
    // The maximum is set first because QProgressBar ignores a value outside its range: with an old
    // maximum of 100, a new value of 150 out of 200 would be lost.
    const auto [value, maximum] = progressBarRange(done, total);
    bar->setMaximum(maximum);
    bar->setValue(value);
}

void MainWindow::onTransferFinished(const TransferOutcome &outcome)
{
    cancelButtonFor(outcome.request)->setEnabled(false);
    // showResultMessage returns at once, so the start of a queued transfer can be handled while
    // this box is open.
    showResultMessage(transferFinishedMessage(outcome));
}

#include "window/mainwindow.h"
#include "ui_mainwindow.h"
#include "window/dialoglook.h"
#include "window/editcontroller.h"

#include "lists/coveredheaderview.h"
#include "texts/entrypresentation.h"
#include "lists/fileactions.h"
#include "window/formstretcher.h"
#include "window/lastsessionbar.h"
#include "logins/loginstore.h"
#include "base/logging.h"
#include "base/remotenames.h"
#include "texts/progressbarrange.h"
#include "transfers/overwritedialog.h"
#include "signin/hostkeychangedbox.h"
#include "signin/promptdialog.h"
#include "ssh/promptwaiter.h"
#include "lists/transferdragdrop.h"
#include "transfers/transferpanel.h"
#include "lists/filepane.h"
#include "lists/entryroles.h"
#include "local/localfolderreader.h"
#include "local/localnames.h"
#include "window/sitecontrols.h"
#include "window/syncbrowsing.h"
#include "sync/syncpairs.h"
#include "window/comparefolders.h"
#include "window/findonserver.h"
#include "window/terminalhere.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QStandardPaths>

#include <utility>

using namespace tarnwick;

namespace {

// Where the link under the picture leads: the project's own page.
constexpr auto kProjectPage = "https://tarnwick.invalid/";

// The window's size and place when it was last closed.
const QString windowGeometryKey = QStringLiteral("windowGeometry");
const QString followLinksKey = QStringLiteral("followRemoteFileLinks");
const QString parallelTransfersKey = QStringLiteral("parallelTransfers");

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_connection(new RemoteConnection(this)),
      m_transfers(new TransferQueue(this)),
      settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")),
      m_logins(new LoginStore(settings, this))
{
    // The form's style sheet reaches the dialogs opened over the window too.
    installDialogLook();
    ui->setupUi(this);
    ui->label_9->setText(QStringLiteral("<html><head/><body><p><a href=\"%1\"><span style=\" "
                                        "text-decoration: underline; color:#0f1bff;\">Tarnwick</span></a></p>"
                                        "</body></html>")
                             .arg(QLatin1String(kProjectPage)));
    fitTitle();
    letTheListsGrow();
    showPicture();
    ui->uploadProgressBar->setValue(0);
    ui->downloadProgressBar->setValue(0);
    ui->ipComboBox->setEditable(true);
    ui->usernameComboBox->setEditable(true);
    ui->passwordLineEdit->setEchoMode(QLineEdit::Password);
    loadLoginDetails();
    setUpLists();

    // Escape leaves a listing that is still being read, or one paused at its memory budget;
    // the rows so far stay.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, m_remotePane,
            &FilePane::leaveListing);
    connect(ui->remoteFileTree, &QWidget::customContextMenuRequested, this,
            &MainWindow::on_remoteTreeContextMenuRequested);
    connect(ui->localFileTree, &QWidget::customContextMenuRequested, this,
            &MainWindow::onLocalTreeContextMenuRequested);
    connect(ui->ipComboBox, &QComboBox::editTextChanged, this, &MainWindow::updatePasswordField);
    connect(ui->ipComboBox, &QComboBox::editTextChanged, this, &MainWindow::fillPortForHost);
    connect(ui->usernameComboBox, &QComboBox::editTextChanged, this, &MainWindow::updatePasswordField);
    // A plain click or Enter on a row (a click with Ctrl or Shift only selects rows).
    connect(m_remotePane, &FilePane::rowActivated, this, &MainWindow::on_itemClicked);
    connect(m_localPane, &FilePane::rowActivated, this, &MainWindow::on_localItemClicked);
    setUpHostKeyRepair();
    setUpTransfers();
    setUpEditing();
    connect(m_logins, &LoginStore::passwordFound, this, &MainWindow::onPasswordFound);
    connect(m_logins, &LoginStore::passwordNotStored, this, &MainWindow::onPasswordNotStored);
    setUpSites();
    wireConnection();
    setUpFileActions();
    setUpKeyboard();
    setUpSyncBrowsing();
    setUpServerTools();
    setUpCompare();
    restoreWindowGeometry();
    // The pair shown at start gets its password as after an edit, unless one is typed first.
    m_startLookupOpen = true;
    m_logins->lookupPassword(ui->ipComboBox->currentText(), ui->usernameComboBox->currentText());
}

MainWindow::~MainWindow()
{
    // The queue cancels what still runs as it ends, and says so: not to widgets already gone.
    disconnect(m_transfers, nullptr, this, nullptr);
    delete m_transfers;
    delete ui;
    // m_connection, a child, ends the session and its thread when QObject deletes it.
}

// The product name in the form's 32 pt bold italic is wider than its label in Noto Sans; a
// slightly narrower setting of the same face keeps the title whole in the space the form gives.
void MainWindow::fitTitle()
{
    QFont font = ui->label_5->font();
    const int room = ui->label_5->contentsRect().width();
    for (int stretch = 100; stretch > 75 && QFontMetrics(font).horizontalAdvance(ui->label_5->text()) > room; stretch -= 2)
        font.setStretch(stretch - 2);
    ui->label_5->setFont(font);
}

// Both lists: a pane each, which sets up its table, header, order, filter, keys and drops.
void MainWindow::setUpLists()
{
    m_localPane = new FilePane(FilePane::Side::Local, ui->localFileTree, ui->label_6, &settings, this);
    m_remotePane = new FilePane(FilePane::Side::Remote, ui->remoteFileTree, ui->label_7, &settings, this);
    m_remotePane->setConnection(m_connection);
    connect(m_localPane, &FilePane::pathEntered, this, &MainWindow::goToLocalPath);
    connect(m_remotePane, &FilePane::pathEntered, this, &MainWindow::listRemoteFiles);
    connect(m_remotePane, &FilePane::remoteListed, this, &MainWindow::onDirectoryListed);
    connect(m_localPane, &FilePane::localListed, this, &MainWindow::onLocalListed);
    auto *goTo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(goTo, &QShortcut::activated, this, &MainWindow::focusPathLine);
    for (FilePane *pane : {m_localPane, m_remotePane})
        wirePane(pane);
    setUpTransferDrops();
}

// The status line, F5 and what the pane cannot do alone.
void MainWindow::wirePane(FilePane *pane)
{
    connect(pane, &FilePane::waiting, this, &MainWindow::showWaiting);
    connect(pane, &FilePane::waitingOver, this, &MainWindow::endWaiting);
    connect(pane, &FilePane::refreshRequested, this, [this, pane] { refreshList(pane); });
}

FilePane *MainWindow::paneOf(const QAbstractItemView *view) const
{
    return view == ui->remoteFileTree ? m_remotePane : m_localPane;
}

QString MainWindow::remoteFolder() const
{
    return m_remotePane->folder();
}

QString MainWindow::localFolder() const
{
    return m_localPane->folder();
}

// Rows dragged from one list onto the other start a job into the folder dropped on.
void MainWindow::setUpTransferDrops()
{
    connect(m_localPane, &FilePane::pathsDropped, this,
            [this](const QStringList &paths, const QStringList &names, const QString &folder) {
                startJob(TransferRequest::Direction::Download, paths, folder.isEmpty() ? localFolder() : folder,
                         names);
            });
    connect(m_remotePane, &FilePane::pathsDropped, this,
            [this](const QStringList &paths, const QStringList &, const QString &folder) {
                startJob(TransferRequest::Direction::Upload, paths, folder.isEmpty() ? remoteFolder() : folder);
            });
}

// At the form's size everything stays where the form puts it; a larger window gives its extra
// width to the two lists (half each) and its extra height to the lists, and the bars, buttons,
// status and link below them move down with them.
void MainWindow::letTheListsGrow()
{
    using Share = FormStretcher::Share;
    setMinimumSize(size());
    auto *stretcher = new FormStretcher(ui->centralwidget, size());
    stretcher->add(ui->label_5, Share{1, 0, 0, 0});
    stretcher->add(ui->label_8, Share{1, 0, 0, 0});
    stretcher->add(ui->label_6, Share{0, 1, 0, 0});
    stretcher->add(ui->localFileTree, Share{0, 1, 0, 2});
    stretcher->add(ui->label_7, Share{1, 1, 0, 0});
    stretcher->add(ui->remoteFileTree, Share{1, 1, 0, 2});
    stretcher->add(ui->uploadProgressBar, Share{0, 1, 2, 0});
    stretcher->add(ui->cancelUploadButton, Share{1, 0, 2, 0});
    m_transfersButton = makeTransfersButton();
    stretcher->add(m_transfersButton, Share{1, 0, 2, 0});
    stretcher->add(ui->downloadProgressBar, Share{1, 1, 2, 0});
    stretcher->add(ui->statusLabel, Share{1, 1, 2, 0});
    stretcher->add(ui->cancelDownloadButton, Share{2, 0, 2, 0});
    stretcher->add(ui->label_9, Share{1, 0, 2, 0});
}

// After the password lookups are wired (a site's Connect waits for its pair's answer) and before
// Enter in the host box connects (a picked offer's fields go in first).
void MainWindow::setUpSites()
{
    m_sites = new SiteControls(this, settings, m_logins,
                               {ui->ipComboBox, ui->usernameComboBox, ui->passwordLineEdit, ui->lineEdit,
                                ui->connectButton},
                               m_localPane, m_remotePane, m_connection,
                               [this](const QString &notice) { showNotice(notice); });
    connect(m_sites, &SiteControls::remoteFolderChosen, this, &MainWindow::listRemoteFiles);
}

// Tab goes through the login, then the lists; Enter in any login field connects. (The lists'
// own keys are their panes'.)
void MainWindow::setUpKeyboard()
{
    const QList<QWidget *> order = {ui->ipComboBox, ui->usernameComboBox, ui->passwordLineEdit, ui->lineEdit,
                                    ui->connectButton, ui->localFileTree, ui->remoteFileTree};
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Enter in an editable box would otherwise add the text to its list.
    for (QComboBox *box : {ui->ipComboBox, ui->usernameComboBox}) {
        box->setInsertPolicy(QComboBox::NoInsert);
        connect(box->lineEdit(), &QLineEdit::returnPressed, ui->connectButton, &QAbstractButton::click);
    }
    for (QLineEdit *field : {ui->passwordLineEdit, ui->lineEdit})
        connect(field, &QLineEdit::returnPressed, ui->connectButton, &QAbstractButton::click);
}

void MainWindow::refreshList(FilePane *pane)
{
    if (pane == m_localPane) {
        m_localPane->refresh();
        return;
    }
    if (m_connection->isConnected() && !remoteFolder().isEmpty())
        listRemoteFiles(remoteFolder());
}

void MainWindow::restoreWindowGeometry()
{
    const QByteArray geometry = settings.value(windowGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (waitForEditsBeforeClosing()) {
        event->ignore();
        return;
    }
    if (!mayCloseWithUnsentEdits()) {
        event->ignore();
        return;
    }
    m_edits->stopAll();
    settings.setValue(windowGeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}

// The queue runs the transfers on connections of its own; the bars show its totals, their
// buttons cancel a direction, Ctrl+T and the button beside them show the panel.
void MainWindow::setUpTransfers()
{
    m_transfers->setStreamCount(settings.value(parallelTransfersKey, TransferQueue::kDefaultStreams).toInt());
    m_transfers->lendSessionOf(m_connection);
    connect(ui->cancelUploadButton, &QAbstractButton::clicked, this,
            [this] { m_transfers->cancelDirection(TransferRequest::Direction::Upload); });
    connect(ui->cancelDownloadButton, &QAbstractButton::clicked, this,
            [this] { m_transfers->cancelDirection(TransferRequest::Direction::Download); });
    connect(m_transfers, &TransferQueue::totalsChanged, this, &MainWindow::showTotals);
    connect(m_transfers, &TransferQueue::transferStarted, this, &MainWindow::onTransferStarted);
    connect(m_transfers, &TransferQueue::transferProgress, this, &MainWindow::onTransferProgress);
    connect(m_transfers, &TransferQueue::transferFinished, this, &MainWindow::onTransferFinished);
    connect(m_transfers, &TransferQueue::overwriteQuestion, this, &MainWindow::onOverwriteQuestion);
    connect(m_transfers, &TransferQueue::jobStarted, this, &MainWindow::onJobStarted);
    connect(m_transfers, &TransferQueue::jobProgress, this, &MainWindow::onJobProgress);
    connect(m_transfers, &TransferQueue::jobFinished, this, &MainWindow::onJobFinished);
    connect(m_transfers, &TransferQueue::hostKeyChanged, this, &MainWindow::showConnectFailure);
    connect(m_transfers, &TransferQueue::signInFailed, this, [this](const ConnectFailure &failure) {
        if (connectFailureIsShown(failure))
            showResultMessage(connectFailureMessage(failure));
    });

    auto *show = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    connect(show, &QShortcut::activated, this, &MainWindow::showTransfers);
    connect(m_transfersButton, &QToolButton::clicked, this, &MainWindow::showTransfers);
}

// Beside the upload bar's cancel button, in the same style.
QToolButton *MainWindow::makeTransfersButton()
{
    auto *button = new QToolButton(ui->centralwidget);
    button->setObjectName(QStringLiteral("transfersButton"));
    button->setGeometry(ui->cancelUploadButton->geometry().translated(-28, 0));
    button->setStyleSheet(ui->cancelUploadButton->styleSheet());
    button->setText(QStringLiteral("☰"));
    button->setToolTip(tr("Transfers (Ctrl+T)"));
    button->setAccessibleName(tr("Transfers"));
    return button;
}

TransferPanel *MainWindow::showTransfers()
{
    if (!m_transferPanel) {
        m_transferPanel = new TransferPanel(m_transfers, this);
        m_transferPanel->setEdits(m_edits->model());
        connect(m_transferPanel, &TransferPanel::retryEditRequested, m_edits, &EditController::retryEdit);
        connect(m_transferPanel, &TransferPanel::stopEditRequested, m_edits, &EditController::stopEdit);
        connect(m_transferPanel, &TransferPanel::streamCountChosen, this, [this](int count) {
            m_transfers->setStreamCount(count);
            settings.setValue(parallelTransfersKey, m_transfers->streamCount());
        });
    }
    m_transferPanel->show();
    m_transferPanel->raise();
    m_transferPanel->activateWindow();
    return m_transferPanel;
}

void MainWindow::showPicture()
{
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
    const RemoteConnection *results = m_connection;
    connect(results, &RemoteConnection::hostKeyQuestion, this, &MainWindow::onHostKeyQuestion);
    connect(results, &RemoteConnection::promptQuestion, this, &MainWindow::onPromptQuestion);
    connect(results, &RemoteConnection::knownHostsWriteFailed, this,
            [this](int code) { showResultMessage(knownHostsWriteFailedMessage(code)); });
    connect(results, &RemoteConnection::connectFailed, this, &MainWindow::onConnectFailed);
    connect(results, &RemoteConnection::connected, this, &MainWindow::onConnected);
    connect(results, &RemoteConnection::archiveFinished, this, &MainWindow::onArchiveFinished);
    connect(results, &RemoteConnection::connectionLost, this, &MainWindow::onConnectionLost);
}

void MainWindow::showResultMessage(const UserMessage &message)
{
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical};
    auto *box = new QMessageBox(icons[int(message.icon)], message.title, message.text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
}

void MainWindow::showResultMessageSoon(const UserMessage &message)
{
    QTimer::singleShot(0, this, [this, message] { showResultMessage(message); });
}

void MainWindow::showWaiting(const QString &what)
{
    m_waitingText = what;
    refreshStatus();
}

void MainWindow::endWaiting(const QString &what)
{
    if (!what.isEmpty() && m_waitingText == what)
        showWaiting(QString());
}

void MainWindow::showNotice(const QString &notice)
{
    m_noticeText = notice;
    m_noticeIsAboutTheSession = false;
    refreshStatus();
}

// A request waiting behind a transfer says so; otherwise the last notice stays readable.
void MainWindow::refreshStatus()
{
    const QString &text = m_waitingText.isEmpty() ? m_noticeText : m_waitingText;
    ui->statusLabel->setText(text);
    ui->statusLabel->setToolTip(text);
}

// --- Logins -----------------------------------------------------------------------------

void MainWindow::loadLoginDetails()
{
    const LoginHistory history = m_logins->load();
    ui->ipComboBox->addItems(history.hosts);
    ui->usernameComboBox->addItems(history.users);
    fillPortForHost();
}

// A host connected to before brings back the port it was reached on.
void MainWindow::fillPortForHost()
{
    const quint16 port = m_logins->portFor(ui->ipComboBox->currentText());
    if (port != 0)
        ui->lineEdit->setText(QString::number(port));
}

void MainWindow::saveLoginDetails(const QString &host, const QString &username, const QString &password)
{
    m_logins->save(host, username, password);
}

void MainWindow::updatePasswordField()
{
    m_startLookupOpen = false;
    m_logins->lookupPassword(ui->ipComboBox->currentText(), ui->usernameComboBox->currentText());
}

void MainWindow::onPasswordFound(const QString &host, const QString &user, const QString &password)
{
    // A late answer for a pair the user has already left is dropped.
    if (host != ui->ipComboBox->currentText() || user != ui->usernameComboBox->currentText())
        return;
    const bool typedBeforeStartAnswer = m_startLookupOpen && !ui->passwordLineEdit->text().isEmpty();
    m_startLookupOpen = false;
    if (typedBeforeStartAnswer)
        return;
    ui->passwordLineEdit->setText(password);
    // A remembered password was the user's choice to save: a Connect must not forget it unasked.
    if (!password.isEmpty())
        ui->savePasswordCheckBox->setChecked(true);
    if (m_reopening != Reopening::No)
        connectReopened(password);
}

void MainWindow::onPasswordNotStored(const QString &, const QString &, CredentialStoreFailure why,
                                     const QString &detail)
{
    if (m_passwordNoticeShown)
        return;
    m_passwordNoticeShown = true;
    showNotice(passwordNotSavedText(why, detail));
}

// --- Connecting -------------------------------------------------------------------------

void MainWindow::on_connectButton_clicked()
{
    const QString host = ui->ipComboBox->currentText();
    const QString username = ui->usernameComboBox->currentText();
    const QString password = ui->passwordLineEdit->text();
    if (m_connection->isConnected()) {
        ConnectRequest next;
        next.host = host;
        next.user = username;
        next.port = quint16(ui->lineEdit->text().trimmed().toUInt());
        if (!mayReplaceSession(next))
            return;
    }
    saveLoginDetails(host, username, ui->savePasswordCheckBox->isChecked() ? password : QString());
    connectToServer(host, username, password);
}

void MainWindow::connectToServer(const QString &host, const QString &username, const QString &password)
{
    if (m_connection->isConnecting())
        return;
    bool valid = false;
    const uint port = ui->lineEdit->text().trimmed().toUInt(&valid);
    if (!valid || port < 1 || port > 65535) {
        showResultMessage(invalidPortMessage(ui->lineEdit->text()));
        return;
    }
    m_logins->rememberPort(host, quint16(port));
    ConnectRequest request;
    request.host = host;
    request.port = quint16(port);
    request.user = username;
    request.password = password;
    // knownHostsPath stays empty: the worker reads every file the OpenSSH configuration names.
    if (request.host != m_server.host || request.user != m_server.user || request.port != m_server.port)
        m_resumeFolder.clear();
    m_sites->prepareConnect(request);
    m_server = request;
    m_server.password.clear();
    m_passwordTyped = !password.isEmpty();
    ui->connectButton->setEnabled(false);
    // A window that connects has nothing more to reopen.
    if (m_lastSessionBar)
        m_lastSessionBar->deleteLater();
    // The transfers sign in with the same password, kept in memory until the session ends.
    m_transfers->setLogin(request);
    m_edits->setServer(request);
    m_connection->connectToServer(request);
}

// The worker waits for the answer without blocking, so the question needs no nested event loop
// either: it is answered when the box closes (Escape or closing it says No).
void MainWindow::onHostKeyQuestion(const QString &host, const QString &fingerprint)
{
    const UserMessage question = hostKeyQuestion(host, fingerprint);
    auto *box = new QMessageBox(QMessageBox::Question, question.title, question.text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    connect(box, &QMessageBox::finished, this, [this, box, fingerprint] {
        const bool trusted = box->clickedButton() && box->clickedButton() == box->button(QMessageBox::Yes);
        if (trusted)
            m_transfers->trustHostKey(fingerprint);
        m_connection->answerHostKey(trusted);
    });
    box->show();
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
    dialog.clearFields();
    m_transfers->rememberPromptAnswer(question, answer);
    m_connection->answerPrompt(answer);
    wipe(answer.answers);
}

void MainWindow::onConnectFailed(const ConnectFailure &failure)
{
    showConnectFailure(failure);
    m_transfers->forgetLoginWhenIdle();
    m_connection->releaseFailedAttempt();
    ui->connectButton->setEnabled(true);
    setWindowTitle(windowTitleFor(QString()));
    // A session this attempt replaced is gone too: its rows offer nothing any more.
    clearRemoteList();
}

void MainWindow::onConnected(const QString &homeDirectory, const SignedInServer &server)
{
    ui->connectButton->setEnabled(true);
    // As ssh resolved the typed host: a config host's own name, port and user.
    setWindowTitle(windowTitleFor(server.port != 0 ? serverName(server.user, server.host, server.port)
                                                   : currentServer()));
    m_account = server.port != 0 ? SyncPairStore::accountFor(server.user, server.host, server.port)
                                 : SyncPairStore::accountFor(m_server.user, m_server.host, m_server.port);
    // A comparison belongs to the session it read: a new one starts without its marks.
    m_compare->close();
    // A new session makes the word about the last one stale; other notices stay readable.
    if (m_noticeIsAboutTheSession)
        showNotice(QString());
    // A site's folder that is gone by now gives way to the home folder, as a resumed one does.
    if (m_resumeFolder.isEmpty())
        m_resumeFolder = m_sites->remoteFolderToOpen();
    listRemoteFiles(m_resumeFolder.isEmpty() ? homeDirectory : m_resumeFolder);
    // A window of the last session comes back to its local folder, else a site's or home.
    listLocalFiles(m_reopenLocalFolder.isEmpty() ? m_sites->localFolderToOpen()
                                                 : std::exchange(m_reopenLocalFolder, QString()));
}

// A changed host key gets the box that can replace the old key; the others their result box.
void MainWindow::showConnectFailure(const ConnectFailure &failure)
{
    if (failure.error == ConnectError::HostKeyMismatch)
        m_hostKeys->show(failure);
    else if (connectFailureIsShown(failure))
        showResultMessage(connectFailureMessage(failure));
}

// Once the old key is replaced, the Connect that met it goes again, and passes without a question.
void MainWindow::setUpHostKeyRepair()
{
    m_hostKeys = new HostKeyChangedBox(this);
    connect(m_hostKeys, &HostKeyChangedBox::keyReplaced, this, [this](const QString &host, const KnownHostsRepair &repair) {
        showNotice(hostKeyReplacedText(host, repair));
        if (!m_connection->isConnected() && !m_connection->isConnecting())
            on_connectButton_clicked();
    });
    connect(m_hostKeys, &HostKeyChangedBox::replaceFailed, this,
            [this](const KnownHostsRepair &repair) { showResultMessage(hostKeyRepairFailedMessage(repair)); });
}

bool MainWindow::mayReplaceSession(const ConnectRequest &next)
{
    const UserMessage question
        = replaceConnectionQuestion(currentServer(), serverName(next.user, next.host, next.port));
    return QMessageBox::question(this, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

QString MainWindow::currentServer() const
{
    return serverName(m_server.user, m_server.host, m_server.port);
}

// The rows of a broken session offer nothing any more; the next Connect comes back to their folder.
void MainWindow::onConnectionLost()
{
    m_transfers->forgetLoginWhenIdle();
    m_resumeFolder = remoteFolder();
    setWindowTitle(windowTitleFor(QString()));
    clearRemoteList();
    showNotice(connectionLostStatus(currentServer()));
    m_noticeIsAboutTheSession = true;
}

void MainWindow::clearRemoteList()
{
    m_remotePane->clear();
}

void MainWindow::showConnectionLost(const QString &interrupted)
{
    showResultMessage(connectionLostMessage(currentServer(), interrupted));
}

// --- Remote tree ------------------------------------------------------------------------

void MainWindow::listRemoteFiles(const QString &path)
{
    if (!m_connection->isConnected()) {
        showResultMessage(noSftpSessionMessage());
        return;
    }
    m_remotePane->list(path);
}

// The remote pane has taken the listing's rows; what is left to say goes in a box.
void MainWindow::onDirectoryListed(const RemoteListing &listing)
{
    if (listing.connectionLost) {
        showConnectionLost(interruptedListingText(listing.path));
        return;
    }
    if (!listing.opened && m_syncBrowsing->takeFailedListing(listing))
        return;
    if (!listing.opened) {
        // The folder a lost connection was in may be gone by the time Connect comes back.
        if (listing.path == m_resumeFolder) {
            m_resumeFolder.clear();
            listRemoteFiles(m_connection->homeDirectory());
            return;
        }
        showResultMessage(remoteDirectoryOpenFailedMessage(listing.path, listing.openError));
        return;
    }
    m_resumeFolder.clear();
    // The box waits for the next turn: this one has just laid out the last rows.
    if (!listing.incompleteError.isEmpty())
        showResultMessageSoon(remoteListingIncompleteMessage(listing.path, listing.incompleteError));
    else if (listing.limitReached)
        showResultMessageSoon(remoteListingLimitMessage(listing.path, listing.entryCount));
}

void MainWindow::on_itemClicked(const QModelIndex &row)
{
    openRemoteRow(m_remotePane->pathOf(row), m_remotePane->storedNameOf(row), m_remotePane->isFolderRow(row));
}

void MainWindow::openRemoteRow(const QString &path, const QString &name, bool isFolder)
{
    if (isFolder) {
        listRemoteFiles(path);
        return;
    }
    // A name no file here can take is said before anything is asked, and never cut to fit.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const LocalNameProblem nameProblem = localNameProblem(downloads, name);
    if (nameProblem != LocalNameProblem::None) {
        showResultMessage(downloadNameRefusedMessage(downloads, name, nameProblem));
        return;
    }
    const UserMessage question = downloadFileQuestion(path);
    if (QMessageBox::question(this, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    QDir().mkpath(downloads);
    downloadFile(path, childPath(downloads, name), true);
}

// --- Local tree -------------------------------------------------------------------------

void MainWindow::listLocalFiles(const QString &path)
{
    m_localPane->list(path);
}

// A local listing that broke off part-way says so; a folder that cannot be opened shows empty.
void MainWindow::onLocalListed(const LocalListing &listing)
{
    if (listing.opened && !listing.left && !listing.error.isEmpty())
        showResultMessageSoon(localListingFailedMessage(listing));
}

// A typed path is looked at once, so that a mistyped one is said at once and changes nothing.
void MainWindow::goToLocalPath(const QString &path)
{
    ui->localFileTree->setFocus();
    if (!QFileInfo(path).isDir()) {
        showNotice(noSuchLocalFolderText(path));
        return;
    }
    listLocalFiles(path);
}

// Ctrl+L: the path line of the list the user is in; the remote one once connected.
void MainWindow::focusPathLine()
{
    const bool inLocal = ui->localFileTree->isAncestorOf(focusWidget()) || focusWidget() == ui->localFileTree;
    CoveredHeaderView *header = (inLocal || !m_connection->isConnected() ? m_localPane : m_remotePane)->header();
    header->pathLine()->setFocus(Qt::ShortcutFocusReason);
    header->pathLine()->selectAll();
}

void MainWindow::on_localItemClicked(const QModelIndex &row)
{
    openLocalRow(m_localPane->pathOf(row), m_localPane->storedNameOf(row), m_localPane->isFolderRow(row));
}

void MainWindow::openLocalRow(const QString &path, const QString &name, bool isFolder)
{
    if (isFolder) {
        listLocalFiles(path);
        return;
    }
    if (!m_connection->isConnected())
        return;  // nowhere to upload to: a file row offers nothing until Connect
    const UserMessage question = uploadFileQuestion(path);
    if (QMessageBox::question(this, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    const QString remoteDownloads = childPath(m_connection->homeDirectory(), QStringLiteral("Downloads"));
    uploadFile(path, childPath(remoteDownloads, name));
}

// --- Context menu and archives ----------------------------------------------------------

void MainWindow::on_remoteTreeContextMenuRequested(const QPoint &pos)
{
    const QModelIndex row = ui->remoteFileTree->indexAt(pos);
    QMenu menu;
    if (row.isValid())
        addDownloadAction(menu, row);
    addTransferActions(menu, m_remotePane);
    addFileActions(menu, m_remotePane);
    if (row.isValid())
        addEditActions(menu, row);
    addServerTools(menu);
    if (!menu.isEmpty())
        menu.exec(ui->remoteFileTree->viewport()->mapToGlobal(pos));
}

void MainWindow::onLocalTreeContextMenuRequested(const QPoint &pos)
{
    QMenu menu;
    addTransferActions(menu, m_localPane);
    addFileActions(menu, m_localPane);
    if (!menu.isEmpty())
        menu.exec(ui->localFileTree->viewport()->mapToGlobal(pos));
}

// The remote row's own entry, first in its menu: the file, or the folder as a zip archive.
void MainWindow::addDownloadAction(QMenu &menu, const QModelIndex &row)
{
    const QString path = m_remotePane->pathOf(row);
    const bool isDirectory = m_remotePane->isFolderRow(row);
    QAction *action = menu.addAction(isDirectory ? tr("Download Directory as Zip") : tr("Download File"));
    connect(action, &QAction::triggered, this, [this, path, isDirectory] {
        if (isDirectory) {
            const QString folder = QFileDialog::getExistingDirectory(
                this, zipFolderChooserTitle(), QString(), QFileDialog::ShowDirsOnly);
            if (!folder.isEmpty())
                downloadZippedDirectory(path, folder);
            return;
        }
        const QString file = QFileDialog::getSaveFileName(this, saveFileChooserTitle());
        if (!file.isEmpty())
            downloadFile(path, file);
    });
}

// --- Editing in place ------------------------------------------------------------------

void MainWindow::setUpEditing()
{
    m_edits = new EditController(this, *m_connection, *m_transfers);
    connect(m_edits, &EditController::statusChanged, this, &MainWindow::showNotice);
    m_edits->noteCopiesKeptFromEarlierRuns();
    connect(m_connection, &RemoteConnection::connected, m_edits, &EditController::sessionSignedIn);
    connect(m_connection, &RemoteConnection::connectionLost, m_edits, &EditController::sessionLost);
    connect(m_edits, &EditController::editsChanged, this, &MainWindow::closeOnceEditsAreUp);
    // Shift+Enter opens the current file row for editing, as "Open" in its menu does.
    auto *openCurrent = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), ui->remoteFileTree);
    openCurrent->setContext(Qt::WidgetShortcut);
    connect(openCurrent, &QShortcut::activated, this,
            [this] { editRemoteFile(ui->remoteFileTree->currentIndex()); });
}

// After the menu's entries of today, for file rows only.
void MainWindow::addEditActions(QMenu &menu, const QModelIndex &row)
{
    if (m_remotePane->isFolderRow(row) || !m_connection->isConnected())
        return;
    menu.addSeparator();
    QAction *open = menu.addAction(tr("Open"));
    connect(open, &QAction::triggered, this, [this, row = QPersistentModelIndex(row)] { editRemoteFile(row); });
    const QString path = m_remotePane->pathOf(row);
    QAction *openWith = menu.addAction(tr("Open With\u2026"));
    connect(openWith, &QAction::triggered, this, [this, path] { m_edits->openWith(path); });
    if (m_edits->isEditing(path)) {
        QAction *stop = menu.addAction(tr("Stop Editing"));
        connect(stop, &QAction::triggered, this, [this, path] { m_edits->stop(path); });
    }
}

void MainWindow::editRemoteFile(const QModelIndex &row)
{
    if (!row.isValid() || m_remotePane->isFolderRow(row) || !m_connection->isConnected())
        return;
    m_edits->open(m_remotePane->pathOf(row));
}

// Saves still settling in the watches count as saves; while any is being checked, asked about
// or uploaded, closing would drop it: the window stays until it is proven on the server (or
// cannot go up, which the question after it is about).
bool MainWindow::waitForEditsBeforeClosing()
{
    m_edits->settleAll();
    m_closingAfterEdits = m_edits->sendingEdits() > 0;
    if (m_closingAfterEdits)
        showNotice(closingOnceEditsAreUpText());
    return m_closingAfterEdits;
}

void MainWindow::closeOnceEditsAreUp()
{
    if (!m_closingAfterEdits)
        return;
    if (m_edits->sendingEdits() > 0) {
        showNotice(closingOnceEditsAreUpText());  // the edit's own state line came just before
        return;
    }
    m_closingAfterEdits = false;
    // Not from inside the edit's signal: closing stops the edits.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool MainWindow::mayCloseWithUnsentEdits()
{
    const int unsent = m_edits->unsentEdits();
    if (unsent == 0)
        return true;
    const UserMessage question = unsentEditsQuestion(unsent);
    return QMessageBox::question(this, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

void MainWindow::setUpFileActions()
{
    FileActions::Hooks hooks;
    hooks.folderShown = [this](const QAbstractItemView *view) { return paneOf(view)->folder(); };
    hooks.refresh = [this](QAbstractItemView *view) { refreshList(paneOf(view)); };
    hooks.showResult = [this](const UserMessage &message) { showResultMessage(message); };
    hooks.connectionLost = [this](const QString &interrupted) { showConnectionLost(interrupted); };
    hooks.showWaiting = [this](const QString &what) { showWaiting(what); };
    m_fileActions = new FileActions(this, ui->localFileTree, ui->remoteFileTree, m_connection, std::move(hooks));
}

// Whether a downloaded folder's links to files arrive as the files they lead to; remembered.
void MainWindow::addFollowLinksAction(QMenu &menu)
{
    QAction *follow = menu.addAction(tr("Download Links to Files as Files"));
    follow->setCheckable(true);
    follow->setChecked(settings.value(followLinksKey, false).toBool());
    connect(follow, &QAction::toggled, this, [this](bool on) {
        settings.setValue(followLinksKey, on);
    });
}

// "Download to…" / "Upload to…" for the selected rows.
void MainWindow::addTransferActions(QMenu &menu, FilePane *pane)
{
    const bool remote = pane == m_remotePane;
    const QStringList paths = pane->drops()->selectedPaths();
    if (paths.isEmpty())
        return;
    if (remote) {
        const QStringList names = pane->drops()->selectedNames();
        connect(menu.addAction(tr("Download to…")), &QAction::triggered, this, [this, paths, names] {
            const QString folder = QFileDialog::getExistingDirectory(this, downloadToChooserTitle(), localFolder(),
                                                                     QFileDialog::ShowDirsOnly);
            if (!folder.isEmpty())
                startJob(TransferRequest::Direction::Download, paths, folder, names);
        });
        addFollowLinksAction(menu);
        return;
    }
    QAction *upload = menu.addAction(tr("Upload to…"));
    upload->setEnabled(m_connection->isConnected());
    connect(upload, &QAction::triggered, this, [this, paths] {
        bool ok = false;
        const UserMessage question = uploadToQuestion();
        const QString folder = QInputDialog::getText(this, question.title, question.text, QLineEdit::Normal,
                                                     remoteFolder(), &ok);
        if (ok && !folder.trimmed().isEmpty())
            startJob(TransferRequest::Direction::Upload, paths, folder.trimmed());
    });
}

// New Folder, Rename, Delete, Refresh, Copy Path.
void MainWindow::addFileActions(QMenu &menu, FilePane *pane)
{
    m_fileActions->addTo(menu, pane->view());
}

void MainWindow::downloadZippedDirectory(const QString &remoteDir, const QString &localDir)
{
    zipRemoteDirectory(remoteDir, remoteDir + QStringLiteral(".zip"), localDir);
}

void MainWindow::zipRemoteDirectory(const QString &remoteDir, const QString &archivePath, const QString &localDir)
{
    if (!m_connection->isConnected()) {
        showResultMessage(noSftpSessionMessage());
        return;
    }
    m_connection->archiveDirectory({remoteDir, archivePath, localDir});
}

void MainWindow::onArchiveFinished(const ArchiveResult &result)
{
    showWaiting(QString());
    if (result.connectionLost) {
        showConnectionLost(interruptedArchiveText(result.request));
        return;
    }
    if (result.stage != ArchiveResult::Stage::Ok) {
        showResultMessage(archiveFailedMessage(result));
        return;
    }
    // The archive lies beside the folder on the server: in the folder shown, as a rule.
    if (isInFolder(result.request.archivePath, remoteFolder()))
        listRemoteFiles(remoteFolder());
    const QString file = QFileDialog::getSaveFileName(this, saveZipChooserTitle(),
                                                      result.request.localFolder + QStringLiteral(".zip"));
    if (file.isEmpty())
        return;
    TransferRequest download;
    download.direction = TransferRequest::Direction::Download;
    download.remotePath = result.request.archivePath;
    download.localPath = file;
    download.expectZipArchive = true;
    m_transfers->enqueue(download);
}

// --- Transfers --------------------------------------------------------------------------

// The click upload: asks before it replaces a file on the server.
void MainWindow::uploadFile(const QString &localFilePath, const QString &remoteFilePath)
{
    TransferRequest request;
    request.direction = TransferRequest::Direction::Upload;
    request.localPath = localFilePath;
    request.remotePath = remoteFilePath;
    // The click upload's destination folder is made on the server when it is missing.
    request.createRemoteFolder = true;
    request.askBeforeReplacing = true;
    m_transfers->enqueue(request);
}

void MainWindow::downloadFile(const QString &remoteFilePath, const QString &localFilePath, bool askBeforeReplacing)
{
    TransferRequest request;
    request.direction = TransferRequest::Direction::Download;
    request.remotePath = remoteFilePath;
    request.localPath = localFilePath;
    request.askBeforeReplacing = askBeforeReplacing;
    m_transfers->enqueue(request);
}

// Files and folders into one folder on the other side, one summary at the end.
void MainWindow::startJob(TransferRequest::Direction direction, const QStringList &sources,
                          const QString &destinationFolder, const QStringList &sourceNames)
{
    if (!m_connection->isConnected()) {
        showNotice(notConnectedText());
        return;
    }
    if (sources.isEmpty() || destinationFolder.isEmpty())
        return;
    TransferJobRequest request;
    request.direction = direction;
    request.sources = sources;
    request.sourceNames = sourceNames;
    request.destinationFolder = destinationFolder;
    request.followRemoteFileLinks = settings.value(followLinksKey, false).toBool();
    m_transfers->enqueue(request);
}

QProgressBar *MainWindow::progressBarFor(TransferRequest::Direction direction) const
{
    return direction == TransferRequest::Direction::Upload ? ui->uploadProgressBar : ui->downloadProgressBar;
}

QAbstractButton *MainWindow::cancelButtonFor(TransferRequest::Direction direction) const
{
    return direction == TransferRequest::Direction::Upload ? ui->cancelUploadButton : ui->cancelDownloadButton;
}

void MainWindow::onTransferStarted(const TransferRequest &)
{
    showWaiting(QString());
}

// The bar is busy while the size is unknown; the status line tells the bytes so far.
void MainWindow::onTransferProgress(const TransferRequest &request, qint64 done, qint64 total)
{
    if (total == 0 && done > 0)
        showWaiting(unknownSizeProgressText(request, done));
}

// Each bar shows everything its direction has to do: bytes done of bytes in all.
void MainWindow::showTotals(TransferRequest::Direction direction)
{
    const TransferQueue::Totals totals = m_transfers->totals(direction);
    QProgressBar *bar = progressBarFor(direction);
    // A size not known yet with bytes done: the bar shows that it is busy.
    const auto [value, maximum] = progressBarRange(totals.bytesDone, totals.sizeUnknown ? 0 : totals.bytesTotal);
    bar->setMaximum(maximum);
    bar->setValue(value);
    cancelButtonFor(direction)->setEnabled(totals.active > 0);
}

void MainWindow::onTransferFinished(const TransferOutcome &outcome)
{
    showWaiting(QString());
    // An edit's download or upload: its state shows in the status line, not in a box.
    if (m_edits->runsTransfer(outcome.request.id)) {
        if (outcome.succeeded() && outcome.request.isUpload())
            refreshListsAfter(outcome);
        return;
    }
    if (m_compare->runsTransfer(outcome.request.id))
        return;
    if (outcome.connectionLost) {
        showConnectionLost(interruptedTransferText(outcome.request));
        return;
    }
    // The person chose to keep the existing file: nothing went wrong, so no box.
    if (outcome.failure == TransferOutcome::Failure::Skipped) {
        showNotice(transferErrorText(outcome));
        return;
    }
    showResultMessage(transferFinishedMessage(outcome));
    refreshListsAfter(outcome);
}

// A file that arrived in a folder on show appears there at once.
void MainWindow::refreshListsAfter(const TransferOutcome &outcome)
{
    if (!outcome.succeeded())
        return;
    if (outcome.request.isUpload() && isInFolder(outcome.request.remotePath, remoteFolder()))
        listRemoteFiles(remoteFolder());
    if (!outcome.request.isUpload() && isInFolder(outcome.request.localPath, localFolder()))
        listLocalFiles(localFolder());
}

// --- Overwrite questions and jobs -------------------------------------------------------

// The connection waits for the answer; the dialog does not block the window meanwhile.
void MainWindow::onOverwriteQuestion(const OverwriteQuestion &question)
{
    auto *dialog = new OverwriteDialog(question, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] { m_transfers->answerOverwrite(dialog->answer()); });
    dialog->open();
}

void MainWindow::onJobStarted(const TransferJobRequest &)
{
    showWaiting(QString());
}

void MainWindow::onJobProgress(const TransferJobProgress &progress)
{
    showWaiting(jobProgressText(progress));
}

void MainWindow::onJobFinished(const TransferJobResult &result)
{
    showWaiting(QString());
    if (result.connectionLost) {
        showConnectionLost(interruptedJobText(result));
        return;
    }
    showResultMessage(jobSummaryMessage(result));
    refreshListsAfter(result);
}

// Files that arrived in the folder on show appear there at once.
void MainWindow::refreshListsAfter(const TransferJobResult &result)
{
    const QString destination = displayPath(result.request.destinationFolder);
    if (result.request.isUpload() && m_connection->isConnected() && destination == displayPath(remoteFolder()))
        listRemoteFiles(remoteFolder());
    if (!result.request.isUpload() && destination == displayPath(localFolder()))
        listLocalFiles(localFolder());
}

// --- Working on the server: a terminal there, a search ----------------------------------

void MainWindow::setUpServerTools()
{
    TerminalHere::Hooks terminal;
    terminal.destination = [this] { return m_server; };
    terminal.folder = [this] { return m_connection->isConnected() ? remoteFolder() : QString(); };
    terminal.showResult = [this](const UserMessage &message) { showResultMessage(message); };
    terminal.showNotice = [this](const QString &notice) { showNotice(notice); };
    m_terminal = new TerminalHere(this, std::move(terminal));
    addAction(m_terminal->action());

    FindOnServer::Hooks find;
    find.folder = [this] { return m_connection->isConnected() ? remoteFolder() : QString(); };
    find.showInList = [this](const QString &folder, const QString &name) {
        if (!m_connection->isConnected())
            return;
        m_remotePane->listSelecting(folder, name);
        activateWindow();
        ui->remoteFileTree->setFocus();
    };
    find.download = [this](const QStringList &paths) {
        const QString folder = QFileDialog::getExistingDirectory(this, downloadToChooserTitle(), localFolder(),
                                                                 QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty())
            startJob(TransferRequest::Direction::Download, paths, folder);
    };
    find.edit = [this](const QString &path) {
        if (m_connection->isConnected())
            m_edits->open(path);
    };
    find.showNotice = terminal.showNotice;
    m_find = new FindOnServer(this, m_connection, std::move(find));
    addAction(m_find->action());
}

// The remote list's menu, once connected: the server's own tools.
void MainWindow::addServerTools(QMenu &menu)
{
    if (!m_connection->isConnected())
        return;
    menu.addSeparator();
    menu.addAction(m_terminal->action());
    menu.addAction(m_find->action());
}

// Compare Folders and Synchronize again, on the window's own menu (and Alt+F) and by their keys;
// the lists' menus stay as they were.
void MainWindow::setUpCompare()
{
    CompareFolders::Hooks hooks;
    hooks.localFolder = [this] { return localFolder(); };
    hooks.remoteFolder = [this] { return m_connection->isConnected() ? remoteFolder() : QString(); };
    hooks.account = [this] { return m_account; };
    hooks.showNotice = [this](const QString &notice) { showNotice(notice); };
    hooks.showResult = [this](const UserMessage &message) { showResultMessageSoon(message); };
    hooks.refreshLists = [this] {
        refreshList(m_localPane);
        if (m_connection->isConnected())
            refreshList(m_remotePane);
    };
    m_compare = new CompareFolders(ui->centralwidget, m_localPane, m_remotePane, m_connection, m_transfers,
                                   std::move(hooks));
    addAction(m_compare->compareAction());
    addAction(m_compare->againAction());
}

// --- Sessions and synchronized browsing -------------------------------------------------

void MainWindow::setUpSyncBrowsing()
{
    SyncBrowsing::Hooks hooks;
    hooks.showNotice = [this](const QString &notice) { showNotice(notice); };
    hooks.isConnected = [this] { return m_connection->isConnected(); };
    m_syncBrowsing = new SyncBrowsing(m_localPane, m_remotePane, std::move(hooks), this);
    addAction(m_syncBrowsing->action());
}

WindowSession MainWindow::session() const
{
    WindowSession session;
    // A lost connection is remembered with the folder the next Connect goes back to.
    const QString remote = m_connection->isConnected() ? remoteFolder() : m_resumeFolder;
    if (!remote.isEmpty()) {
        session.host = m_server.host;
        session.port = m_server.port;
        session.user = m_server.user;
        session.passwordTyped = m_passwordTyped;
        session.remoteFolder = remote;
    }
    session.localFolder = localFolder();
    session.size = size();
    return session;
}

LastSessionBar *MainWindow::offerLastSession(const QString &offer)
{
    if (m_lastSessionBar)
        m_lastSessionBar->deleteLater();
    m_lastSessionBar = new LastSessionBar(offer, ui->remoteFileTree);
    return m_lastSessionBar;
}

void MainWindow::reopen(const WindowSession &session)
{
    if (session.size.isValid())
        resize(session.size.expandedTo(minimumSize()));
    ui->ipComboBox->setEditText(session.host);
    ui->usernameComboBox->setEditText(session.user);
    ui->lineEdit->setText(QString::number(session.port));
    // The folders come back at Connect: the remote one as after a lost connection.
    m_server.host = session.host;
    m_server.port = session.port;
    m_server.user = session.user;
    m_resumeFolder = session.remoteFolder;
    m_reopenLocalFolder = QFileInfo(session.localFolder).isDir() ? session.localFolder : QString();
    if (!m_reopenLocalFolder.isEmpty())
        listLocalFiles(m_reopenLocalFolder);
    m_reopening = session.passwordTyped ? Reopening::WithSavedPassword : Reopening::WithAnyPassword;
    m_startLookupOpen = false;
    m_logins->lookupPassword(session.host, session.user);
}

void MainWindow::connectReopened(const QString &password)
{
    const bool needsPassword = m_reopening == Reopening::WithSavedPassword;
    m_reopening = Reopening::No;
    if (needsPassword && password.isEmpty()) {
        showNotice(passwordNeededText(currentServer()));
        ui->passwordLineEdit->setFocus();
        return;
    }
    on_connectButton_clicked();
}

#include "window/mainwindow.h"
#include "ui_mainwindow.h"

#include "lists/backgroundroworder.h"
#include "lists/coveredheaderview.h"
#include "texts/entrypresentation.h"
#include "lists/fileactions.h"
#include "window/formstretcher.h"
#include "lists/listkeys.h"
#include "logins/loginstore.h"
#include "base/logging.h"
#include "texts/progressbarrange.h"
#include "lists/rowclickguard.h"
#include "transfers/overwritedialog.h"
#include "signin/promptdialog.h"
#include "ssh/promptwaiter.h"
#include "lists/transferdragdrop.h"
#include "transfers/transferpanel.h"
#include "lists/rowroles.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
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
#include <QTimer>
#include <QToolButton>
#include <QStandardPaths>

using namespace tarnwick;

namespace {

// Where the link under the picture leads: the project's own page.
constexpr auto kProjectPage = "https://tarnwick.invalid/";

// Up to this many rows, a listing's rows are put in order with every batch that arrives, on the
// spot (a few milliseconds); a longer list is put in order once, on a pool thread.
constexpr int kRowsOrderedAsTheyCome = 2000;

// A tree lays out all its rows again after each addition: a long one takes new rows less often,
// so that the window keeps time for the user between.
int rowFlushDelayMs(int rowsShown)
{
    return std::min(200, rowsShown / 5000);
}

// The columns of both lists.
enum Column { NameColumn, SizeColumn, ModifiedColumn, PermissionsColumn, ColumnCount };

// Wide enough at the form's size for a typical entry of each column; the name takes the rest.
constexpr int kColumnWidths[ColumnCount] = {140, 72, 132, 96};

// The window's size and place when it was last closed.
const QString windowGeometryKey = QStringLiteral("windowGeometry");
const QString followLinksKey = QStringLiteral("followRemoteFileLinks");
const QString parallelTransfersKey = QStringLiteral("parallelTransfers");

// Each list's remembered order, beside the login keys.
const QString localOrderKey = QStringLiteral("localListOrder");
const QString remoteOrderKey = QStringLiteral("remoteListOrder");

// Without a remembered choice, each list keeps the order it always had: the local one by
// name, the remote one by name, descending.
EntryOrder defaultOrder(bool remote)
{
    EntryOrder order;
    order.descending = remote;
    return order;
}

// The column whose title shows the order's key.
int columnOf(EntryOrder::Key key)
{
    switch (key) {
    case EntryOrder::Key::Size:
        return SizeColumn;
    case EntryOrder::Key::Modified:
        return ModifiedColumn;
    case EntryOrder::Key::Name:
        break;
    }
    return NameColumn;
}

} // namespace

// The desktop theme's icons for the kinds of rows.
struct MainWindow::EntryIcons {
    QIcon folder;
    QIcon file;
    QIcon link;

    EntryIcons()
    {
        const QFileIconProvider provider;
        folder = provider.icon(QAbstractFileIconProvider::Folder);
        file = provider.icon(QAbstractFileIconProvider::File);
        link = QIcon::fromTheme(QStringLiteral("inode-symlink"),
                                QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"), file));
    }

    const QIcon &of(const RemoteEntry &entry) const
    {
        // A link to a folder opens like one, so it looks like one.
        if (entry.isDirectory)
            return folder;
        return entry.isLink ? link : file;
    }
};

namespace {

void setUpColumns(QTreeWidget *tree)
{
    tree->setColumnCount(ColumnCount);
    tree->setRootIsDecorated(false);  // flat lists: no room kept for branch marks
    tree->setHeaderLabels({MainWindow::tr("Name"), MainWindow::tr("Size"), MainWindow::tr("Modified"),
                           MainWindow::tr("Permissions")});
    tree->headerItem()->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    for (int column = 0; column < ColumnCount; ++column)
        tree->setColumnWidth(column, kColumnWidths[column]);
}

// One row of a list. Column 0 keeps the row's name, path and folder flag; the other columns
// only show, and their texts, icon and tooltip are made from the entry when the view asks,
// so a row holds its entry and nothing more: a long listing stays small and
// quick to fill. Its path is its folder's path, shared by every row of the listing, and its
// own name, so a long folder path costs memory once rather than once per row.
class EntryRow : public QTreeWidgetItem
{
public:
    EntryRow(const QString &folder, const RemoteEntry &entry, const QIcon &icon)
        : QTreeWidgetItem(QTreeWidgetItem::Type), m_icon(icon), m_entry(entry)
    {
        const bool inFolder = entry.path.size() > folder.size() + 1 && entry.path.startsWith(folder)
                              && entry.path.at(folder.size()) == QLatin1Char('/');
        m_folder = inFolder ? folder : QString();
        m_rest = inFolder ? entry.path.mid(folder.size() + 1) : entry.path;
        if (m_rest == m_entry.name)
            m_rest = m_entry.name;  // one copy of the text for both
        m_entry.path.clear();  // the row's own path lives in m_folder and m_rest
    }

    QVariant data(int column, int role) const override
    {
        if (column == NameColumn && role == kPathRole)
            return m_folder.isNull() ? m_rest : m_folder + QLatin1Char('/') + m_rest;
        if (column == NameColumn && role == kIsDirectoryRole)
            return m_entry.isDirectory;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return textOf(Column(column));
        case Qt::DecorationRole:
            return column == NameColumn ? QVariant(m_icon) : QVariant();
        case Qt::ToolTipRole:
            return column == SizeColumn && showsSize() ? QVariant(exactSize(m_entry.size)) : QVariant();
        case Qt::TextAlignmentRole:
            return column == SizeColumn && showsSize() ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
        default:
            return QTreeWidgetItem::data(column, role);
        }
    }

    // What the list's order compares.
    const RemoteEntry &sortKey() const { return m_entry; }

private:
    bool showsSize() const { return !m_entry.isDirectory && m_entry.size >= 0; }

    QVariant textOf(Column column) const
    {
        switch (column) {
        case NameColumn:
            return m_entry.name;
        case SizeColumn:
            return showsSize() ? humanSize(m_entry.size) : QString();
        case ModifiedColumn:
            return modifiedText(m_entry.modified);
        case PermissionsColumn:
            return permissionsText(m_entry.permissions);
        case ColumnCount:
            break;
        }
        return QVariant();
    }

    QIcon m_icon;
    QString m_folder;
    QString m_rest;
    RemoteEntry m_entry;
};

RemoteEntry localEntry(const QFileInfo &info)
{
    RemoteEntry entry;
    entry.name = info.fileName();
    entry.path = info.filePath();
    entry.isDirectory = info.isDir();
    entry.isLink = info.isSymLink();
    entry.size = info.size();
    entry.modified = info.lastModified().isValid() ? info.lastModified().toSecsSinceEpoch() : -1;
    entry.permissions = modeFromPermissions(info.permissions(), entry.isDirectory, entry.isLink);
    return entry;
}

QString lastPathComponent(const QString &name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_connection(new RemoteConnection(this)),
      m_transfers(new TransferQueue(this)),
      settings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")),
      m_logins(new LoginStore(settings, this)),
      m_icons(std::make_unique<EntryIcons>())
{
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
    ui->remoteFileTree->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->localFileTree->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->ipComboBox->setEditable(true);
    ui->usernameComboBox->setEditable(true);
    ui->passwordLineEdit->setEchoMode(QLineEdit::Password);
    loadLoginDetails();
    setUpLists();

    // Escape leaves a listing that is still being read; the rows so far stay.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, m_connection,
            &RemoteConnection::leaveListing);
    connect(ui->remoteFileTree, &QTreeWidget::customContextMenuRequested, this,
            &MainWindow::on_remoteTreeContextMenuRequested);
    connect(ui->localFileTree, &QTreeWidget::customContextMenuRequested, this,
            &MainWindow::onLocalTreeContextMenuRequested);
    connect(ui->ipComboBox, &QComboBox::editTextChanged, this, &MainWindow::updatePasswordField);
    connect(ui->ipComboBox, &QComboBox::editTextChanged, this, &MainWindow::fillPortForHost);
    connect(ui->usernameComboBox, &QComboBox::editTextChanged, this, &MainWindow::updatePasswordField);
    // A click with Ctrl or Shift only selects rows.
    connect(ui->remoteFileTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        if (!m_clickGuards.value(ui->remoteFileTree)->isSelectionClick())
            on_itemClicked(item);
    });
    connect(ui->localFileTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        if (!m_clickGuards.value(ui->localFileTree)->isSelectionClick())
            on_localItemClicked(item);
    });
    setUpTransfers();
    connect(m_logins, &LoginStore::passwordFound, this, &MainWindow::onPasswordFound);
    connect(m_logins, &LoginStore::passwordNotStored, this, &MainWindow::onPasswordNotStored);
    wireConnection();
    setUpFileActions();
    setUpKeyboard();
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
    // Likewise a list's sort, which ends when its rows go.
    qDeleteAll(m_rowOrders);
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

// Both lists: header with path line under the title label, columns, order, click guard.
void MainWindow::setUpLists()
{
    m_localHeader = CoveredHeaderView::install(ui->localFileTree, ui->label_6);
    m_remoteHeader = CoveredHeaderView::install(ui->remoteFileTree, ui->label_7);
    // Shown while the remote list lists nothing: before the first connection and after a loss.
    m_remoteHeader->pathLine()->setPlaceholderText(remotePathNotConnectedText());
    connect(m_localHeader, &CoveredHeaderView::pathEntered, this, &MainWindow::goToLocalPath);
    connect(m_remoteHeader, &CoveredHeaderView::pathEntered, this, &MainWindow::listRemoteFiles);
    auto *goTo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(goTo, &QShortcut::activated, this, &MainWindow::focusPathLine);
    // The window orders the rows itself (".." first, the user's choice of key), not the view.
    ui->remoteFileTree->setSortingEnabled(false);
    m_rowFlush = new QTimer(this);
    m_rowFlush->setSingleShot(true);
    connect(m_rowFlush, &QTimer::timeout, this, &MainWindow::showPendingRows);
    for (QTreeWidget *tree : {ui->localFileTree, ui->remoteFileTree}) {
        setUpColumns(tree);
        // A list that grows gives the room to the names.
        CoveredHeaderView *header = tree == ui->localFileTree ? m_localHeader : m_remoteHeader;
        header->setFirstSectionMinimum(kColumnWidths[NameColumn]);
        setUpOrdering(tree);
        m_rowOrders[tree] = new BackgroundRowOrder(tree, [](const QTreeWidgetItem *row) {
            return static_cast<const EntryRow *>(row)->sortKey();
        });
        connect(m_rowOrders[tree], &BackgroundRowOrder::ended, this, &MainWindow::onRowsOrdered);
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_clickGuards[tree] = new RowClickGuard(tree);
    }
    setUpTransferDrops();
}

// Rows dragged from one list onto the other start a job into the folder dropped on.
void MainWindow::setUpTransferDrops()
{
    m_localDrops = new TransferDragDrop(ui->localFileTree, TransferDragDrop::Side::Local, kPathRole, kIsDirectoryRole);
    m_remoteDrops = new TransferDragDrop(ui->remoteFileTree, TransferDragDrop::Side::Remote, kPathRole, kIsDirectoryRole);
    connect(m_localDrops, &TransferDragDrop::pathsDropped, this, [this](const QStringList &paths, const QString &folder) {
        startJob(TransferRequest::Direction::Download, paths, folder.isEmpty() ? m_localFolder : folder);
    });
    connect(m_remoteDrops, &TransferDragDrop::pathsDropped, this, [this](const QStringList &paths, const QString &folder) {
        startJob(TransferRequest::Direction::Upload, paths, folder.isEmpty() ? m_remoteFolder : folder);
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

// Enter, Backspace and F5 in the lists; Tab through the login, then the lists; Enter in any
// login field connects.
void MainWindow::setUpKeyboard()
{
    auto *remoteKeys = new ListKeys(ui->remoteFileTree);
    connect(remoteKeys, &ListKeys::openRequested, this, &MainWindow::on_itemClicked);
    connect(remoteKeys, &ListKeys::upRequested, this, [this] { openParentRow(ui->remoteFileTree); });
    connect(remoteKeys, &ListKeys::refreshRequested, this, [this] { refreshList(ui->remoteFileTree); });
    auto *localKeys = new ListKeys(ui->localFileTree);
    connect(localKeys, &ListKeys::openRequested, this, &MainWindow::on_localItemClicked);
    connect(localKeys, &ListKeys::upRequested, this, [this] { openParentRow(ui->localFileTree); });
    connect(localKeys, &ListKeys::refreshRequested, this, [this] { refreshList(ui->localFileTree); });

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

// Backspace: the ".." row, as if it were clicked.
void MainWindow::openParentRow(QTreeWidget *tree)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = tree->topLevelItem(i);
        if (row->text(0) != QLatin1String(".."))
            continue;
        if (tree == ui->remoteFileTree)
            on_itemClicked(row);
        else
            on_localItemClicked(row);
        return;
    }
}

void MainWindow::refreshList(QTreeWidget *tree)
{
    if (tree == ui->localFileTree) {
        if (!m_localFolder.isEmpty())
            listLocalFiles(m_localFolder);
        return;
    }
    if (m_connection->isConnected() && !m_remoteFolder.isEmpty())
        listRemoteFiles(m_remoteFolder);
}

void MainWindow::restoreWindowGeometry()
{
    const QByteArray geometry = settings.value(windowGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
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
    connect(m_transfers, &TransferQueue::hostKeyChanged, this,
            [this](const ConnectFailure &failure) { showResultMessage(connectFailureMessage(failure)); });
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
    const SshWorker *results = m_connection->worker();
    connect(results, &SshWorker::hostKeyQuestion, this, &MainWindow::onHostKeyQuestion);
    connect(results, &SshWorker::promptQuestion, this, &MainWindow::onPromptQuestion);
    connect(results, &SshWorker::knownHostsWriteFailed, this,
            [this](int code) { showResultMessage(knownHostsWriteFailedMessage(code)); });
    connect(results, &SshWorker::connectFailed, this, &MainWindow::onConnectFailed);
    connect(results, &SshWorker::connected, this, &MainWindow::onConnected);
    connect(results, &SshWorker::directoryRows, this, &MainWindow::onDirectoryRows);
    connect(results, &SshWorker::directoryListed, this, &MainWindow::onDirectoryListed);
    connect(results, &SshWorker::archiveFinished, this, &MainWindow::onArchiveFinished);
    connect(results, &SshWorker::connectionLost, this, &MainWindow::onConnectionLost);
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
    m_server = request;
    m_server.password.clear();
    ui->connectButton->setEnabled(false);
    // The transfers sign in with the same password, kept in memory until the session ends.
    m_transfers->setLogin(request);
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
    if (connectFailureIsShown(failure))
        showResultMessage(connectFailureMessage(failure));
    m_transfers->forgetLoginWhenIdle();
    m_connection->releaseFailedAttempt();
    ui->connectButton->setEnabled(true);
    setWindowTitle(windowTitleFor(QString()));
    // A session this attempt replaced is gone too: its rows offer nothing any more.
    clearRemoteList();
}

void MainWindow::onConnected(const QString &homeDirectory)
{
    ui->connectButton->setEnabled(true);
    setWindowTitle(windowTitleFor(currentServer()));
    // A new session makes the word about the last one stale; other notices stay readable.
    if (m_noticeIsAboutTheSession)
        showNotice(QString());
    listRemoteFiles(m_resumeFolder.isEmpty() ? homeDirectory : m_resumeFolder);
    listLocalFiles(QDir::homePath());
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
    m_resumeFolder = m_remoteFolder;
    setWindowTitle(windowTitleFor(QString()));
    clearRemoteList();
    showNotice(connectionLostStatus(currentServer()));
    m_noticeIsAboutTheSession = true;
}

void MainWindow::clearRemoteList()
{
    dropPendingRows();
    ui->remoteFileTree->clear();
    m_remoteHeader->showPath(QString());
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
    dropPendingRows();
    m_shownListing = m_connection->listDirectory(path);
    m_shownListingHasRows = false;
}

// A batch of the shown listing waits for the next turn of the event loop, so the tree takes
// every batch that came meanwhile in one go and lays itself out once for them.
void MainWindow::onDirectoryRows(const RemoteRows &rows)
{
    if (rows.listingId != m_shownListing) {
        m_connection->rowsShown();
        return;
    }
    if (!m_shownListingHasRows)
        startShowingListing(rows.path);
    m_pendingRows.append(rows.entries);
    m_pendingFolder = rows.path;
    ++m_pendingBatches;
    if (!m_rowFlush->isActive())
        m_rowFlush->start(rowFlushDelayMs(ui->remoteFileTree->topLevelItemCount()));
}

void MainWindow::showPendingRows()
{
    m_rowFlush->stop();
    if (m_pendingBatches == 0)
        return;
    QTreeWidget *tree = ui->remoteFileTree;
    appendRows(tree, m_pendingFolder, m_pendingRows);
    // A short list is kept in order as its rows come; a long one is put in order once, when
    // its listing ends, as every sort costs the whole list.
    if (tree->topLevelItemCount() <= kRowsOrderedAsTheyCome)
        orderRows(tree);
    showWaiting(listingProgressText(m_pendingFolder, tree->topLevelItemCount()));
    dropPendingRows();
}

// The old rows go as the first rows of the next listing come, in a turn before those are added:
// deleting a long list takes a while of its own.
void MainWindow::startShowingListing(const QString &folder)
{
    ui->remoteFileTree->clear();
    // From its first rows on, the list shows this folder: a drop onto it goes there.
    m_remoteFolder = folder;
    m_shownListingHasRows = true;
}

// The reader goes on once the window has taken its batches, shown or not.
void MainWindow::dropPendingRows()
{
    m_rowFlush->stop();
    m_pendingRows.clear();
    for (; m_pendingBatches > 0; --m_pendingBatches)
        m_connection->rowsShown();
}

void MainWindow::onDirectoryListed(const RemoteListing &listing)
{
    if (listing.id != m_shownListing)
        return;  // left for another one
    showPendingRows();
    showWaiting(QString());
    if (listing.connectionLost) {
        showConnectionLost(interruptedListingText(listing.path));
        return;
    }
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
    m_remoteFolder = listing.path;
    m_resumeFolder.clear();
    m_remoteHeader->showPath(displayPath(listing.path));
    // A folder that sent no rows is empty (its rows come in batches, never in the summary). A
    // short list was kept in order as its rows came; a long one is put in order now.
    if (!m_shownListingHasRows)
        ui->remoteFileTree->clear();
    else if (ui->remoteFileTree->topLevelItemCount() > kRowsOrderedAsTheyCome)
        orderRowsInBackground(ui->remoteFileTree);
    // The box waits for the next turn: this one has just laid out the last rows.
    if (!listing.incompleteError.isEmpty())
        showResultMessageSoon(remoteListingIncompleteMessage(listing.path, listing.incompleteError));
    else if (listing.limitReached)
        showResultMessageSoon(remoteListingLimitMessage(listing.path, listing.entryCount));
}

void MainWindow::fillTree(QTreeWidget *tree, const QString &folder, const QList<RemoteEntry> &entries)
{
    tree->clear();
    appendRows(tree, folder, entries);
    orderRows(tree);
}

void MainWindow::appendRows(QTreeWidget *tree, const QString &folder, const QList<RemoteEntry> &entries)
{
    QList<QTreeWidgetItem *> rows;
    rows.reserve(entries.size());
    for (const RemoteEntry &entry : entries)
        rows.append(new EntryRow(folder, entry, m_icons->of(entry)));
    tree->addTopLevelItems(rows);
}

void MainWindow::on_itemClicked(QTreeWidgetItem *item)
{
    const QString path = item->data(0, kPathRole).toString();
    const bool isDirectory = item->data(0, kIsDirectoryRole).toBool();
    if (isDirectory) {
        listRemoteFiles(path);
        return;
    }
    const QString name = item->text(0);
    const UserMessage question = downloadFileQuestion(path);
    if (QMessageBox::question(this, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDir().mkpath(downloads);
    downloadFile(path, downloads + QLatin1Char('/') + lastPathComponent(name), true);
}

// --- Order of the rows ------------------------------------------------------------------

void MainWindow::setUpOrdering(QTreeWidget *tree)
{
    const bool remote = tree == ui->remoteFileTree;
    const QString key = remote ? remoteOrderKey : localOrderKey;
    m_orders[tree] = orderFromText(settings.value(key).toString(), defaultOrder(remote));
    QHeaderView *header = tree->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(columnOf(m_orders[tree].key),
                             m_orders[tree].descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this, tree](const QPoint &pos) { showOrderMenu(tree, pos); });
    connect(header, &QHeaderView::sectionClicked, this, [this, tree](int column) { orderByColumn(tree, column); });
}

EntryOrder MainWindow::orderOf(const QTreeWidget *tree) const
{
    return m_orders.value(tree, defaultOrder(tree == ui->remoteFileTree));
}

void MainWindow::setOrder(QTreeWidget *tree, const EntryOrder &order)
{
    m_orders[tree] = order;
    settings.setValue(tree == ui->remoteFileTree ? remoteOrderKey : localOrderKey, orderToText(order));
    tree->header()->setSortIndicator(columnOf(order.key), order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    orderRows(tree);
}

// Puts the list's rows in its order, the rows themselves, without copies of the listing.
void MainWindow::orderRows(QTreeWidget *tree)
{
    if (tree->topLevelItemCount() > kRowsOrderedAsTheyCome) {
        orderRowsInBackground(tree);
        return;
    }
    QList<QTreeWidgetItem *> rows = tree->invisibleRootItem()->takeChildren();
    const EntryOrder order = orderOf(tree);
    std::stable_sort(rows.begin(), rows.end(), [&order](const QTreeWidgetItem *left, const QTreeWidgetItem *right) {
        return entryLessThan(static_cast<const EntryRow *>(left)->sortKey(),
                             static_cast<const EntryRow *>(right)->sortKey(), order);
    });
    tree->addTopLevelItems(rows);
}

// A long list is sorted from a copy of its rows' keys on a pool thread; it stays usable meanwhile.
void MainWindow::orderRowsInBackground(QTreeWidget *tree)
{
    m_orderingText = orderingRowsText(tree->topLevelItemCount());
    m_rowOrders.value(tree)->start(orderOf(tree));
    showWaiting(m_orderingText);
}

void MainWindow::onRowsOrdered()
{
    if (m_waitingText == m_orderingText)
        showWaiting(QString());
}

// A click on a column's title orders by it; a second click turns the direction round.
void MainWindow::orderByColumn(QTreeWidget *tree, int column)
{
    static const EntryOrder::Key keys[] = {EntryOrder::Key::Name, EntryOrder::Key::Size, EntryOrder::Key::Modified};
    if (column < 0 || column >= int(std::size(keys)))
        return;
    EntryOrder order = orderOf(tree);
    if (order.key == keys[column]) {
        order.descending = !order.descending;
    } else {
        order.key = keys[column];
        order.descending = false;
    }
    setOrder(tree, order);
}

void MainWindow::showOrderMenu(QTreeWidget *tree, const QPoint &pos)
{
    const EntryOrder current = orderOf(tree);
    QMenu menu;
    const auto addChoice = [&](const QString &text, bool checked, auto change) {
        QAction *action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this, [this, tree, current, change] {
            EntryOrder order = current;
            change(order);
            setOrder(tree, order);
        });
    };
    const struct { const char *text; EntryOrder::Key key; } keys[] = {
        {"Sort by Name", EntryOrder::Key::Name}, {"Sort by Size", EntryOrder::Key::Size},
        {"Sort by Date", EntryOrder::Key::Modified},
    };
    for (const auto &key : keys)
        addChoice(tr(key.text), current.key == key.key, [key = key.key](EntryOrder &o) { o.key = key; });
    menu.addSeparator();
    addChoice(tr("Ascending"), !current.descending, [](EntryOrder &o) { o.descending = false; });
    addChoice(tr("Descending"), current.descending, [](EntryOrder &o) { o.descending = true; });
    menu.addSeparator();
    addChoice(tr("Folders First"), current.foldersFirst, [](EntryOrder &o) { o.foldersFirst = !o.foldersFirst; });
    menu.exec(tree->header()->viewport()->mapToGlobal(pos));
}

// --- Local tree -------------------------------------------------------------------------

void MainWindow::listLocalFiles(const QString &path)
{
    QList<RemoteEntry> entries;
    const QFileInfoList infos = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &info : infos)
        entries.append(localEntry(info));
    m_localFolder = path;
    m_localHeader->showPath(displayPath(path));
    fillTree(ui->localFileTree, path, entries);
}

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
    CoveredHeaderView *header = inLocal || !m_connection->isConnected() ? m_localHeader : m_remoteHeader;
    header->pathLine()->setFocus(Qt::ShortcutFocusReason);
    header->pathLine()->selectAll();
}

void MainWindow::on_localItemClicked(QTreeWidgetItem *item)
{
    const QString path = item->data(0, kPathRole).toString();
    const bool isDirectory = item->data(0, kIsDirectoryRole).toBool();
    if (isDirectory) {
        listLocalFiles(path);
        return;
    }
    if (!m_connection->isConnected())
        return;  // nowhere to upload to: a file row offers nothing until Connect
    const QString name = item->text(0);
    const UserMessage question = uploadFileQuestion(path);
    if (QMessageBox::question(this, question.title, question.text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    const QString remoteDownloads = m_connection->homeDirectory() + QStringLiteral("/Downloads");
    uploadFile(path, remoteDownloads + QLatin1Char('/') + name);
}

// --- Context menu and archives ----------------------------------------------------------

void MainWindow::on_remoteTreeContextMenuRequested(const QPoint &pos)
{
    QTreeWidgetItem *item = ui->remoteFileTree->itemAt(pos);
    QMenu menu;
    if (item)
        addDownloadAction(menu, item);
    addTransferActions(menu, ui->remoteFileTree);
    addFileActions(menu, ui->remoteFileTree);
    if (!menu.isEmpty())
        menu.exec(ui->remoteFileTree->viewport()->mapToGlobal(pos));
}

void MainWindow::onLocalTreeContextMenuRequested(const QPoint &pos)
{
    QMenu menu;
    addTransferActions(menu, ui->localFileTree);
    addFileActions(menu, ui->localFileTree);
    if (!menu.isEmpty())
        menu.exec(ui->localFileTree->viewport()->mapToGlobal(pos));
}

// The remote row's own entry, first in its menu: the file, or the folder as a zip archive.
void MainWindow::addDownloadAction(QMenu &menu, QTreeWidgetItem *item)
{
    const QString path = item->data(0, kPathRole).toString();
    const bool isDirectory = item->data(0, kIsDirectoryRole).toBool();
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

void MainWindow::setUpFileActions()
{
    FileActions::Hooks hooks;
    hooks.folderShown = [this](const QTreeWidget *tree) {
        return tree == ui->localFileTree ? m_localFolder : m_remoteFolder;
    };
    hooks.refresh = [this](QTreeWidget *tree) { refreshList(tree); };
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
void MainWindow::addTransferActions(QMenu &menu, QTreeWidget *tree)
{
    const bool remote = tree == ui->remoteFileTree;
    const QStringList paths = (remote ? m_remoteDrops : m_localDrops)->selectedPaths();
    if (paths.isEmpty())
        return;
    if (remote) {
        connect(menu.addAction(tr("Download to…")), &QAction::triggered, this, [this, paths] {
            const QString folder = QFileDialog::getExistingDirectory(this, downloadToChooserTitle(), m_localFolder,
                                                                     QFileDialog::ShowDirsOnly);
            if (!folder.isEmpty())
                startJob(TransferRequest::Direction::Download, paths, folder);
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
                                                     m_remoteFolder, &ok);
        if (ok && !folder.trimmed().isEmpty())
            startJob(TransferRequest::Direction::Upload, paths, folder.trimmed());
    });
}

// New Folder, Rename, Delete, Refresh, Copy Path.
void MainWindow::addFileActions(QMenu &menu, QTreeWidget *tree)
{
    m_fileActions->addTo(menu, tree);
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
    if (isInFolder(result.request.archivePath, m_remoteFolder))
        listRemoteFiles(m_remoteFolder);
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
                          const QString &destinationFolder)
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
    if (outcome.request.isUpload() && isInFolder(outcome.request.remotePath, m_remoteFolder))
        listRemoteFiles(m_remoteFolder);
    if (!outcome.request.isUpload() && isInFolder(outcome.request.localPath, m_localFolder))
        listLocalFiles(m_localFolder);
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
    if (result.request.isUpload() && m_connection->isConnected() && destination == displayPath(m_remoteFolder))
        listRemoteFiles(m_remoteFolder);
    if (!result.request.isUpload() && destination == displayPath(m_localFolder))
        listLocalFiles(m_localFolder);
}

#pragma once

#include <QHash>
#include <QMainWindow>
#include <QSettings>

#include <memory>

#include "texts/entrypresentation.h"
#include "logins/loginstore.h"
#include "connection/remoteconnection.h"
#include "queue/transferqueue.h"
#include "texts/usermessages.h"

class BackgroundRowOrder;
class CoveredHeaderView;
class FileActions;
class RowClickGuard;
class TransferDragDrop;
class TransferPanel;
class QAbstractButton;
class QMenu;
class QProgressBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
QT_END_NAMESPACE

// The one window: it reads the widgets, shows dialogs and wires the user's actions to the
// connection, which does the network work on its own thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The connection behind the window; tests shorten its time limits through it.
    tarnwick::RemoteConnection &connection() { return *m_connection; }
    // The transfers and the connections they run on.
    tarnwick::TransferQueue &transfers() { return *m_transfers; }
    // Shows the transfers panel (Ctrl+T); it stays until closed.
    TransferPanel *showTransfers();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_connectButton_clicked();
    void on_itemClicked(QTreeWidgetItem *item);
    void on_localItemClicked(QTreeWidgetItem *item);
    void updatePasswordField();
    void fillPortForHost();

private:
    void connectToServer(const QString &host, const QString &username, const QString &password);
    void listRemoteFiles(const QString &path);
    void listLocalFiles(const QString &path);
    void goToLocalPath(const QString &path);
    void focusPathLine();
    void refreshListsAfter(const tarnwick::TransferOutcome &outcome);
    void on_remoteTreeContextMenuRequested(const QPoint &pos);
    void onLocalTreeContextMenuRequested(const QPoint &pos);
    void addDownloadAction(QMenu &menu, QTreeWidgetItem *item);
    void addTransferActions(QMenu &menu, QTreeWidget *tree);
    void addFollowLinksAction(QMenu &menu);
    void addFileActions(QMenu &menu, QTreeWidget *tree);
    void setUpFileActions();
    void zipRemoteDirectory(const QString &remoteDir, const QString &archivePath, const QString &localDir);
    void downloadZippedDirectory(const QString &remoteDir, const QString &localDir);
    void uploadFile(const QString &localFilePath, const QString &remoteFilePath);
    void downloadFile(const QString &remoteFilePath, const QString &localFilePath, bool askBeforeReplacing = false);
    void startJob(tarnwick::TransferRequest::Direction direction, const QStringList &sources,
                  const QString &destinationFolder);
    void setUpTransferDrops();
    void loadLoginDetails();
    void saveLoginDetails(const QString &host, const QString &username, const QString &password);

    void fitTitle();
    void setUpLists();
    void setUpKeyboard();
    void openParentRow(QTreeWidget *tree);
    void refreshList(QTreeWidget *tree);
    void letTheListsGrow();
    void restoreWindowGeometry();
    void showPicture();
    void wireConnection();
    void onHostKeyQuestion(const QString &host, const QString &fingerprint);
    void onPromptQuestion(const tarnwick::PromptRequest &question);
    void onConnectFailed(const tarnwick::ConnectFailure &failure);
    void onConnected(const QString &homeDirectory);
    void onDirectoryRows(const tarnwick::RemoteRows &rows);
    void onDirectoryListed(const tarnwick::RemoteListing &listing);
    void onArchiveFinished(const tarnwick::ArchiveResult &result);
    void onTransferStarted(const tarnwick::TransferRequest &request);
    void onTransferProgress(const tarnwick::TransferRequest &request, qint64 done, qint64 total);
    void onTransferFinished(const tarnwick::TransferOutcome &outcome);
    void onOverwriteQuestion(const tarnwick::OverwriteQuestion &question);
    void onJobStarted(const tarnwick::TransferJobRequest &request);
    void onJobProgress(const tarnwick::TransferJobProgress &progress);
    void onJobFinished(const tarnwick::TransferJobResult &result);
    void refreshListsAfter(const tarnwick::TransferJobResult &result);
    void onConnectionLost();
    void showConnectionLost(const QString &interrupted);
    void clearRemoteList();
    void showPendingRows();
    void startShowingListing(const QString &folder);
    void dropPendingRows();
    QString currentServer() const;
    bool mayReplaceSession(const tarnwick::ConnectRequest &next);
    // A modal box for a result: shown without a nested event loop, so the slot that delivered
    // the result returns at once and later results are not handled inside the box.
    void showResultMessage(const tarnwick::UserMessage &message);
    void showResultMessageSoon(const tarnwick::UserMessage &message);  // in a turn of its own
    void showWaiting(const QString &what);
    void showNotice(const QString &notice);
    void refreshStatus();
    void onPasswordFound(const QString &host, const QString &user, const QString &password);
    void onPasswordNotStored(const QString &host, const QString &user, CredentialStoreFailure why,
                             const QString &detail);
    void setUpTransfers();
    QToolButton *makeTransfersButton();
    void showTotals(tarnwick::TransferRequest::Direction direction);
    QProgressBar *progressBarFor(tarnwick::TransferRequest::Direction direction) const;
    QAbstractButton *cancelButtonFor(tarnwick::TransferRequest::Direction direction) const;
    void fillTree(QTreeWidget *tree, const QString &folder, const QList<tarnwick::RemoteEntry> &entries);
    void appendRows(QTreeWidget *tree, const QString &folder, const QList<tarnwick::RemoteEntry> &entries);
    void orderRows(QTreeWidget *tree);
    void orderRowsInBackground(QTreeWidget *tree);
    void onRowsOrdered();
    void setUpOrdering(QTreeWidget *tree);
    tarnwick::EntryOrder orderOf(const QTreeWidget *tree) const;
    void setOrder(QTreeWidget *tree, const tarnwick::EntryOrder &order);
    void showOrderMenu(QTreeWidget *tree, const QPoint &pos);
    void orderByColumn(QTreeWidget *tree, int column);

    struct EntryIcons;

    Ui::MainWindow *ui;
    tarnwick::RemoteConnection *m_connection;
    tarnwick::TransferQueue *m_transfers;
    TransferPanel *m_transferPanel = nullptr;
    QToolButton *m_transfersButton = nullptr;
    QString m_offeredFingerprint;        // of the host key the last question showed
    QSettings settings;
    LoginStore *m_logins;
    quint64 m_shownListing = 0;         // the remote listing the tree shows or is filling with
    bool m_shownListingHasRows = false;
    QList<tarnwick::RemoteEntry> m_pendingRows;  // the shown listing's rows that came since the last turn
    QString m_pendingFolder;
    int m_pendingBatches = 0;            // batches taken but not yet said shown to the reader
    QTimer *m_rowFlush = nullptr;
    QString m_waitingText;  // what is under way: a listing or a job, and how far it is
    QString m_noticeText;   // the last thing worth telling that needs no box
    bool m_noticeIsAboutTheSession = false;  // the notice says a session was lost
    bool m_startLookupOpen = false;      // the lookup for the pair shown at start has not answered
    bool m_passwordNoticeShown = false;  // a store that cannot save is mentioned once per run
    tarnwick::ConnectRequest m_server;   // what Connect was last pressed with; never the password
    QString m_remoteFolder;              // the remote folder listed last
    QString m_localFolder;               // the local folder listed last
    CoveredHeaderView *m_localHeader = nullptr;
    CoveredHeaderView *m_remoteHeader = nullptr;
    QString m_resumeFolder;              // listed again when Connect follows a lost connection
    QHash<const QTreeWidget *, tarnwick::EntryOrder> m_orders;
    QHash<const QTreeWidget *, BackgroundRowOrder *> m_rowOrders;
    QString m_orderingText;              // the status line while a long list is put in order
    QHash<const QTreeWidget *, RowClickGuard *> m_clickGuards;
    TransferDragDrop *m_localDrops = nullptr;
    TransferDragDrop *m_remoteDrops = nullptr;
    std::unique_ptr<EntryIcons> m_icons;
    FileActions *m_fileActions = nullptr;
};

#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSettings>

#include "texts/entrypresentation.h"
#include "logins/loginstore.h"
#include "logins/sessionstore.h"
#include "connection/remoteconnection.h"
#include "queue/transferqueue.h"
#include "texts/usermessages.h"

namespace tarnwick { class EditController; }
class FileActions;
class LastSessionBar;
class CompareFolders;
class FindOnServer;
class HostKeyChangedBox;
class FilePane;
class SiteControls;
class SyncBrowsing;
class TerminalHere;
class TransferPanel;
class QAbstractButton;
class QAbstractItemView;
class QMenu;
class QModelIndex;
class QProgressBar;
class QToolButton;

namespace tarnwick { struct LocalListing; }

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
QT_END_NAMESPACE

// One window of the program, with its own connection: it reads the widgets, shows dialogs and
// wires the user's actions to the connection, which does the network work on its own thread.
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
    // Sites, the host box's offers and bookmarks (Ctrl+Shift+S, Ctrl+D, Ctrl+B).
    SiteControls *sites() { return m_sites; }
    // Find on the Server (Ctrl+Shift+F) and its results window.
    FindOnServer *finder() { return m_find; }
    // Compare Folders (Ctrl+Shift+C), its bar, plans and runs.
    CompareFolders *folderCompare() { return m_compare; }

    // What the window would bring back at the next start: its server (when it has one), its
    // folders and its size.
    WindowSession session() const;
    // Fills the form with a window of an earlier session and connects to its folders once the
    // password lookup has answered; where a password is needed and none is saved, the window
    // waits with its form filled.
    void reopen(const WindowSession &session);
    // Offers to reopen the last session in a bar over the empty remote list; the bar goes once
    // answered or when the window connects.
    LastSessionBar *offerLastSession(const QString &offer);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_connectButton_clicked();
    void on_itemClicked(const QModelIndex &row);
    void on_localItemClicked(const QModelIndex &row);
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
    void openRemoteRow(const QString &path, const QString &name, bool isFolder);
    void openLocalRow(const QString &path, const QString &name, bool isFolder);
    void addDownloadAction(QMenu &menu, const QModelIndex &row);
    void addEditActions(QMenu &menu, const QModelIndex &row);
    void editRemoteFile(const QModelIndex &row);
    void setUpEditing();
    bool mayCloseWithUnsentEdits();
    bool waitForEditsBeforeClosing();
    void closeOnceEditsAreUp();
    void addTransferActions(QMenu &menu, FilePane *pane);
    void addFollowLinksAction(QMenu &menu);
    void addFileActions(QMenu &menu, FilePane *pane);
    void setUpFileActions();
    void zipRemoteDirectory(const QString &remoteDir, const QString &archivePath, const QString &localDir);
    void downloadZippedDirectory(const QString &remoteDir, const QString &localDir);
    void uploadFile(const QString &localFilePath, const QString &remoteFilePath);
    void downloadFile(const QString &remoteFilePath, const QString &localFilePath, bool askBeforeReplacing = false);
    void startJob(tarnwick::TransferRequest::Direction direction, const QStringList &sources,
                  const QString &destinationFolder, const QStringList &sourceNames = {});
    void setUpTransferDrops();
    void loadLoginDetails();
    void saveLoginDetails(const QString &host, const QString &username, const QString &password);

    void fitTitle();
    void setUpLists();
    void setUpKeyboard();
    void setUpSites();
    FilePane *paneOf(const QAbstractItemView *view) const;
    QString remoteFolder() const;  // the folders on show; empty when none is
    QString localFolder() const;
    void refreshList(FilePane *pane);
    void letTheListsGrow();
    void restoreWindowGeometry();
    void showPicture();
    void wireConnection();
    void onHostKeyQuestion(const QString &host, const QString &fingerprint);
    void onPromptQuestion(const tarnwick::PromptRequest &question);
    void onConnectFailed(const tarnwick::ConnectFailure &failure);
    void showConnectFailure(const tarnwick::ConnectFailure &failure);
    void setUpHostKeyRepair();
    void onConnected(const QString &homeDirectory, const tarnwick::SignedInServer &server);
    void onDirectoryListed(const tarnwick::RemoteListing &listing);
    void onLocalListed(const tarnwick::LocalListing &listing);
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
    QString currentServer() const;
    bool mayReplaceSession(const tarnwick::ConnectRequest &next);
    // A modal box for a result: shown without a nested event loop, so the slot that delivered
    // the result returns at once and later results are not handled inside the box.
    void showResultMessage(const tarnwick::UserMessage &message);
    void showResultMessageSoon(const tarnwick::UserMessage &message);  // in a turn of its own
    void showWaiting(const QString &what);
    void endWaiting(const QString &what);  // clears the status line if it still says this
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
    void wirePane(FilePane *pane);
    void setUpSyncBrowsing();
    void setUpServerTools();
    void addServerTools(QMenu &menu);
    void setUpCompare();
    void connectReopened(const QString &password);

    Ui::MainWindow *ui;
    tarnwick::RemoteConnection *m_connection;
    tarnwick::TransferQueue *m_transfers;
    tarnwick::EditController *m_edits = nullptr;
    TransferPanel *m_transferPanel = nullptr;
    QToolButton *m_transfersButton = nullptr;
    QString m_offeredFingerprint;        // of the host key the last question showed
    QSettings settings;
    LoginStore *m_logins;
    QString m_waitingText;  // what is under way: a listing or a job, and how far it is
    QString m_noticeText;   // the last thing worth telling that needs no box
    bool m_noticeIsAboutTheSession = false;  // the notice says a session was lost
    bool m_startLookupOpen = false;      // the lookup for the pair shown at start has not answered
    bool m_passwordNoticeShown = false;  // a store that cannot save is mentioned once per run
    tarnwick::ConnectRequest m_server;   // what Connect was last pressed with; never the password
    QString m_resumeFolder;              // listed again when Connect follows a lost connection
    FilePane *m_localPane = nullptr;
    FilePane *m_remotePane = nullptr;
    FileActions *m_fileActions = nullptr;
    SiteControls *m_sites = nullptr;
    SyncBrowsing *m_syncBrowsing = nullptr;
    HostKeyChangedBox *m_hostKeys = nullptr;
    TerminalHere *m_terminal = nullptr;
    FindOnServer *m_find = nullptr;
    CompareFolders *m_compare = nullptr;
    QString m_account;                   // "user@host:port" of the session, as ssh resolved it
    bool m_passwordTyped = false;        // the last Connect had a password in its box
    bool m_closingAfterEdits = false;    // a close waits for saves of edited files going up
    enum class Reopening { No, WithAnyPassword, WithSavedPassword };
    Reopening m_reopening = Reopening::No;  // connects when the password lookup answers
    QString m_reopenLocalFolder;         // listed instead of the home folder at the next connect
    QPointer<LastSessionBar> m_lastSessionBar;
};

#pragma once

#include <QMainWindow>
#include <QSettings>

#include "remoteconnection.h"
#include "usermessages.h"

class QAbstractButton;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
QT_END_NAMESPACE

class LoginStore;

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

private slots:
    void on_connectButton_clicked();
    void on_itemClicked(QTreeWidgetItem *item);
    void on_localItemClicked(QTreeWidgetItem *item);
    void updatePasswordField();

private:
    void connectToServer(const QString &host, const QString &username, const QString &password);
    void listRemoteFiles(const QString &path);
    void listLocalFiles(const QString &path);
    void on_remoteTreeContextMenuRequested(const QPoint &pos);
    void zipRemoteDirectory(const QString &remoteDir, const QString &archivePath, const QString &localDir);
    void downloadZippedDirectory(const QString &remoteDir, const QString &localDir);
    void uploadFile(const QString &localFilePath, const QString &remoteFilePath);
    void downloadFile(const QString &remoteFilePath, const QString &localFilePath);
    void loadLoginDetails();
    void saveLoginDetails(const QString &host, const QString &username, const QString &password);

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
    // A modal box that waits for its answer in a nested event loop.
    void showMessage(const tarnwick::UserMessage &message);
    // A modal box for a result: shown without a nested event loop, so the slot that delivered
    // the result returns at once and later results are not handled inside the box.
    void showResultMessage(const tarnwick::UserMessage &message);
    void showWaiting(const QString &what);
    QProgressBar *progressBarFor(const tarnwick::TransferRequest &request) const;
    QAbstractButton *cancelButtonFor(const tarnwick::TransferRequest &request) const;
    void fillTree(QTreeWidget *tree, const QString &folder, const QList<tarnwick::RemoteEntry> &entries);
    void appendRows(QTreeWidget *tree, const QString &folder, const QList<tarnwick::RemoteEntry> &entries);

    Ui::MainWindow *ui;
    tarnwick::RemoteConnection *m_connection;
    QSettings settings;
    LoginStore *m_logins;
    quint64 m_shownListing = 0;         // the remote listing the tree shows or is filling with
    bool m_shownListingHasRows = false;
};

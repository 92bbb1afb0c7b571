#pragma once

#include "base/connectiontypes.h"
#include "logins/site.h"
#include "logins/sitestore.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class FilePane;
class LoginStore;
class QAbstractButton;
class QAction;
class QComboBox;
class QCompleter;
class QLineEdit;
class QMenu;
class QSettings;
class QStandardItemModel;
class QToolButton;
class QWidget;
class SitesDialog;

namespace tarnwick { class RemoteConnection; }

// The window's part of sites and bookmarks: the "Sites…" button and dialog (Ctrl+Shift+S),
// the host box's offers, the site a Connect goes to (its key file and the folders it opens),
// the folders remembered as the user moves, Ctrl+D and the bookmarks drop-down of the remote
// path line (Ctrl+B).
class SiteControls : public QObject
{
    Q_OBJECT
public:
    // The login boxes of the form, and Connect.
    struct LoginBoxes {
        QComboBox *host = nullptr;
        QComboBox *user = nullptr;
        QLineEdit *password = nullptr;
        QLineEdit *port = nullptr;
        QAbstractButton *connect = nullptr;
    };

    // Everything given belongs to the window and outlives this object.
    SiteControls(QWidget *window, QSettings &settings, LoginStore *logins, const LoginBoxes &boxes,
                 FilePane *localPane, FilePane *remotePane, tarnwick::RemoteConnection *connection,
                 std::function<void(const QString &)> showNotice);

    // For a Connect about to go out: the site the boxes show lends its key file, and the folders
    // it opens once connected.
    void prepareConnect(tarnwick::ConnectRequest &request);
    // Where the session that just signed in begins: the site's last remote folder or its start
    // folder (empty: the home folder), and a local folder that exists.
    QString remoteFolderToOpen() const;
    QString localFolderToOpen() const;

    SitesDialog *showSites();
    void addBookmark();
    QMenu *showBookmarks();

    QToolButton *sitesButton() const { return m_sitesButton; }
    QCompleter *hostCompleter() const { return m_completer; }

signals:
    // A bookmark was chosen: the remote list should go there.
    void remoteFolderChosen(const QString &folder);

private:
    void placeSitesButton();
    void setUpCompleter();
    void refreshOffers();
    int siteOfferedAs(const QString &text) const;
    void takeOfferBeforeEnter();
    void takePendingOffer();
    void takeOffer(int siteIndex);
    void fillLogin(const tarnwick::Site &site);
    void connectTo(const tarnwick::Site &site);
    void setUpBookmarks();
    void fillBookmarksMenu();
    void rememberFolders();
    QList<tarnwick::Site> allSites() const;

    QWidget *m_window;
    tarnwick::SiteStore m_store;
    LoginStore *m_logins;
    LoginBoxes m_boxes;
    FilePane *m_localPane;
    FilePane *m_remotePane;
    tarnwick::RemoteConnection *m_connection;
    std::function<void(const QString &)> m_showNotice;

    QToolButton *m_sitesButton = nullptr;
    QCompleter *m_completer = nullptr;
    QStandardItemModel *m_offers = nullptr;
    QList<tarnwick::Site> m_offeredSites;  // the sites behind the offers, by index
    std::optional<int> m_pendingOffer;       // picked, its site's fields not in the boxes yet
    QPair<QString, int> m_highlightedOffer;  // the text and site of the offer last highlighted
    QString m_pickedSite;                  // the name of the site last picked or connected from the dialog
    QMetaObject::Connection m_connectWhenPasswordKnown;

    QString m_memoryKey;              // of the session under way: where its folders are remembered
    bool m_rememberFolders = false;   // a site's session: its last folders are kept
    bool m_sessionListed = false;     // the remote list shows a folder of this session (not the last one's)
    tarnwick::Site m_openingSite;     // the site being connected to (its folders to open)
    QAction *m_bookmarksAction = nullptr;
    QMenu *m_bookmarksMenu = nullptr;
};

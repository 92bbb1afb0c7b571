#include "window/sitecontrols.h"

#include "connection/remoteconnection.h"
#include "lists/coveredheaderview.h"
#include "lists/filepane.h"
#include "logins/hostcompletion.h"
#include "logins/loginstore.h"
#include "logins/sshconfighosts.h"
#include "sites/sitesdialog.h"
#include "texts/usermessages.h"
#include "window/offerspassthrough.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

using namespace tarnwick;

namespace {

// The host box's offers: what is matched and put in the box, and the site behind it.
constexpr int kOfferTextRole = Qt::UserRole + 1;
constexpr int kOfferSiteRole = Qt::UserRole + 2;

QString sshDirectory()
{
    return QDir::homePath() + QStringLiteral("/.ssh");
}

} // namespace

SiteControls::SiteControls(QWidget *window, QSettings &settings, LoginStore *logins, const LoginBoxes &boxes,
                           FilePane *localPane, FilePane *remotePane, RemoteConnection *connection,
                           std::function<void(const QString &)> showNotice)
    : QObject(window), m_window(window), m_store(settings), m_logins(logins), m_boxes(boxes),
      m_localPane(localPane), m_remotePane(remotePane), m_connection(connection),
      m_showNotice(std::move(showNotice))
{
    placeSitesButton();
    setUpCompleter();
    setUpBookmarks();
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), window), &QShortcut::activated, this,
            &SiteControls::showSites);
    connect(m_remotePane, &FilePane::remoteListed, this, [this](const RemoteListing &listing) {
        if (!listing.opened)
            return;
        m_sessionListed = true;
        rememberFolders();
    });
    connect(m_localPane, &FilePane::localListed, this, [this](const LocalListing &listing) {
        if (listing.opened)
            rememberFolders();
    });
}

// In the free room right of Connect, so every widget of the form keeps its place; the keyboard
// reaches the dialog through Ctrl+Shift+S, and Tab still goes from Connect to the lists.
void SiteControls::placeSitesButton()
{
    QAbstractButton *connectButton = m_boxes.connect;
    m_sitesButton = new QToolButton(connectButton->parentWidget());
    m_sitesButton->setObjectName(QStringLiteral("sitesButton"));
    const QRect beside = connectButton->geometry();
    const int right = m_boxes.password->geometry().right();
    m_sitesButton->setGeometry(beside.right() + 7, beside.top() + 2, right - beside.right() - 6, beside.height() - 4);
    m_sitesButton->setText(tr("Sites…"));
    m_sitesButton->setToolTip(tr("Sites (Ctrl+Shift+S)"));
    m_sitesButton->setFocusPolicy(Qt::NoFocus);
    m_sitesButton->setStyleSheet(QStringLiteral(
        "QToolButton { border-radius: 6px; background-color: rgb(0, 12, 177); color: white; }"
        " QToolButton:hover { background-color: rgb(64, 0, 255); }"));
    m_sitesButton->show();
    connect(m_sitesButton, &QToolButton::clicked, this, &SiteControls::showSites);
}

// --- The host box's offers ----------------------------------------------------------------

QList<Site> SiteControls::allSites() const
{
    return m_store.sitesWithConfigHosts(sshConfigHostNames(sshDirectory()));
}

void SiteControls::setUpCompleter()
{
    m_offers = new QStandardItemModel(this);
    m_completer = new QCompleter(m_offers, this);
    m_completer->setObjectName(QStringLiteral("hostCompleter"));
    m_completer->setCompletionRole(kOfferTextRole);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_boxes.host->setCompleter(m_completer);
    new OffersPassThrough(m_completer);
    // The box puts the offered text in after activated() (its slot is connected at focus-in,
    // after this one), so the site's fields follow in the next turn. An Enter on an offer
    // reaches the box before the completer reports it, and connects: the highlighted offer's
    // fields go in first (takeOfferBeforeEnter). The completer filters its rows again as the
    // text goes in, so the index it reports may point at another row by then: the offer is
    // found by its text, and the row last highlighted tells apart sites offered under the same
    // text (one host, two sites).
    connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::highlighted), this,
            [this](const QModelIndex &offer) {
                m_highlightedOffer = {offer.data(kOfferTextRole).toString(), offer.data(kOfferSiteRole).toInt()};
            });
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &text) {
        m_pendingOffer = m_highlightedOffer.first == text ? m_highlightedOffer.second : siteOfferedAs(text);
        QTimer::singleShot(0, this, &SiteControls::takePendingOffer);
    });
    refreshOffers();
    // Connected before the window's Enter connects, so the fields are in before Connect reads them.
    connect(m_boxes.host->lineEdit(), &QLineEdit::returnPressed, this, &SiteControls::takeOfferBeforeEnter);
}

void SiteControls::refreshOffers()
{
    m_offeredSites = allSites();
    m_offers->clear();
    QStringList history;
    for (int i = 0; i < m_boxes.host->count(); ++i)
        history.append(m_boxes.host->itemText(i));
    for (const HostCompletion &offer : hostCompletions(m_offeredSites, history)) {
        auto *item = new QStandardItem(offer.siteIndex >= 0 ? siteOfferText(offer.text, m_offeredSites[offer.siteIndex])
                                                             : offer.text);
        item->setData(offer.text, kOfferTextRole);
        item->setData(offer.siteIndex, kOfferSiteRole);
        m_offers->appendRow(item);
    }
}

int SiteControls::siteOfferedAs(const QString &text) const
{
    const QModelIndexList found = m_offers->match(m_offers->index(0, 0), kOfferTextRole, text, 1, Qt::MatchExactly);
    return found.isEmpty() ? -1 : found.first().data(kOfferSiteRole).toInt();
}

void SiteControls::takeOfferBeforeEnter()
{
    if (m_completer->popup()->isVisible() && m_highlightedOffer.first == m_boxes.host->currentText())
        m_pendingOffer = m_highlightedOffer.second;
    takePendingOffer();
}

void SiteControls::takePendingOffer()
{
    if (!m_pendingOffer)
        return;
    const int index = *m_pendingOffer;
    m_pendingOffer.reset();
    takeOffer(index);
}

void SiteControls::takeOffer(int index)
{
    if (index < 0 || index >= m_offeredSites.size())
        return;
    fillLogin(m_offeredSites[index]);
}

void SiteControls::fillLogin(const Site &site)
{
    const LoginFields fields = loginFieldsFor(site);
    m_pickedSite = site.name;
    m_boxes.host->setEditText(fields.host);
    m_boxes.user->setEditText(fields.user);
    m_boxes.port->setText(QString::number(fields.port));
}

// --- Connecting ---------------------------------------------------------------------------

void SiteControls::prepareConnect(ConnectRequest &request)
{
    const QList<Site> sites = allSites();
    const int index = siteForLogin(sites, {request.host, request.user, request.port}, m_pickedSite);
    m_rememberFolders = index >= 0;
    m_openingSite = index >= 0 ? sites[index] : Site();
    m_memoryKey = index >= 0 ? sites[index].memoryKey() : accountMemoryKey(request.user, request.host, request.port);
    m_sessionListed = false;
    request.identityFile = m_openingSite.keyFile;
    refreshOffers();
}

QString SiteControls::remoteFolderToOpen() const
{
    return m_openingSite.remoteFolderToOpen();
}

QString SiteControls::localFolderToOpen() const
{
    QString folder = m_openingSite.localFolderToOpen();
    if (folder.startsWith(QLatin1String("~/")))
        folder = QDir::homePath() + folder.mid(1);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// A site's folders are kept as the user moves, so the next Connect (after a restart too)
// begins where this session is.
void SiteControls::rememberFolders()
{
    if (!m_rememberFolders || !m_sessionListed || !m_connection->isConnected() || m_remotePane->folder().isEmpty())
        return;
    m_store.rememberLastFolders(m_memoryKey, m_remotePane->folder(), m_localPane->folder());
}

// --- The dialog ---------------------------------------------------------------------------

SitesDialog *SiteControls::showSites()
{
    auto *dialog = new SitesDialog(allSites(), [this](const QList<Site> &sites) { m_store.setSites(sites); },
                                   m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("sitesDialog"));
    if (!m_pickedSite.isEmpty())
        dialog->choose(m_pickedSite);
    connect(dialog, &SitesDialog::connectRequested, this, &SiteControls::connectTo);
    connect(dialog, &QDialog::finished, this, &SiteControls::refreshOffers);
    dialog->open();
    return dialog;
}

// The password box gets the pair's saved password (or none) before Connect is pressed, so a
// password typed for another server never goes to this one.
void SiteControls::connectTo(const Site &site)
{
    fillLogin(site);
    m_boxes.password->clear();
    disconnect(m_connectWhenPasswordKnown);
    const QString host = m_boxes.host->currentText();
    const QString user = m_boxes.user->currentText();
    m_connectWhenPasswordKnown = connect(
        m_logins, &LoginStore::passwordFound, this, [this, host, user](const QString &foundHost, const QString &foundUser) {
            if (foundHost != host || foundUser != user)
                return;
            disconnect(m_connectWhenPasswordKnown);
            m_boxes.connect->click();
        });
    m_logins->lookupPassword(host, user);
}

// --- Bookmarks ----------------------------------------------------------------------------

void SiteControls::setUpBookmarks()
{
    QLineEdit *pathLine = m_remotePane->header()->pathLine();
    m_bookmarksMenu = new QMenu(pathLine);
    m_bookmarksMenu->setObjectName(QStringLiteral("bookmarksMenu"));
    m_bookmarksAction = pathLine->addAction(m_window->style()->standardIcon(QStyle::SP_ArrowDown),
                                            QLineEdit::TrailingPosition);
    m_bookmarksAction->setObjectName(QStringLiteral("bookmarksAction"));
    m_bookmarksAction->setToolTip(tr("Bookmarks (Ctrl+B)"));
    // Shown once a folder of a server is: a window without a session looks as the form does.
    m_bookmarksAction->setVisible(false);
    connect(m_bookmarksAction, &QAction::triggered, this, &SiteControls::showBookmarks);
    connect(m_remotePane, &FilePane::remoteListed, this, [this](const RemoteListing &listing) {
        m_bookmarksAction->setVisible(listing.opened || !m_remotePane->folder().isEmpty());
    });
    const RemoteConnection *results = m_connection;
    connect(results, &RemoteConnection::connectionLost, this, [this] { m_bookmarksAction->setVisible(false); });
    connect(results, &RemoteConnection::connectFailed, this, [this] { m_bookmarksAction->setVisible(false); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), m_window), &QShortcut::activated, this,
            &SiteControls::addBookmark);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), m_window), &QShortcut::activated, this,
            &SiteControls::showBookmarks);
}

void SiteControls::addBookmark()
{
    const QString folder = m_remotePane->folder();
    if (!m_connection->isConnected() || folder.isEmpty()) {
        m_showNotice(notConnectedText());
        return;
    }
    m_showNotice(m_store.addBookmark(m_memoryKey, folder) ? bookmarkAddedText(folder) : bookmarkKnownText(folder));
}

QMenu *SiteControls::showBookmarks()
{
    if (!m_connection->isConnected()) {
        m_showNotice(notConnectedText());
        return nullptr;
    }
    fillBookmarksMenu();
    QLineEdit *pathLine = m_remotePane->header()->pathLine();
    m_bookmarksMenu->popup(pathLine->mapToGlobal(pathLine->rect().bottomLeft()));
    return m_bookmarksMenu;
}

void SiteControls::fillBookmarksMenu()
{
    m_bookmarksMenu->clear();
    const QStringList folders = m_store.bookmarks(m_memoryKey);
    if (folders.isEmpty())
        m_bookmarksMenu->addAction(noBookmarksText())->setEnabled(false);
    for (const QString &folder : folders) {
        connect(m_bookmarksMenu->addAction(folder), &QAction::triggered, this,
                [this, folder] { emit remoteFolderChosen(folder); });
    }
}

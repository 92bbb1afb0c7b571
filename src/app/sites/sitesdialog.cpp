/*
 * Edits the saved sites and lists the read-only hosts of the ssh configuration below them. Row i
 * of the list widget stands for m_sites[i], so each change has to keep the two in step. Selecting
 * a row runs showSite, which fills the fields; typing runs takeFields, which writes them back and
 * hands the valid sites to the m_save callback. Config hosts are resolved on a pool thread and
 * shown once the answer arrives. Connect closes the dialog and emits the chosen site.
 */
#include "sites/sitesdialog.h"

#include "ssh/opensshconfig.h"
#include "texts/usermessages.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

using tarnwick::Site;

namespace {

// The button's object name is built from the field's, so the field must be named first:
// "siteKeyFile" gives "siteKeyFileChooser". Adding the field to the layout also makes the row its
// parent.
QWidget *withChooser(QLineEdit *field, const std::function<void()> &choose, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    auto *button = new QToolButton(row);
    button->setText(QStringLiteral("…"));
    button->setObjectName(field->objectName() + QStringLiteral("Chooser"));
    QObject::connect(button, &QToolButton::clicked, row, choose);
    layout->addWidget(button);
    return row;
}

} // namespace

SitesDialog::SitesDialog(const QList<Site> &sites, Save save, QWidget *parent)
    : QDialog(parent), m_sites(sites), m_save(std::move(save)), m_list(new QListWidget(this)),
      m_port(new QSpinBox(this)), m_problem(new QLabel(this))
{
    setWindowTitle(tr("Sites"));
    resize(640, 360);
    m_list->setObjectName(QStringLiteral("siteList"));
    m_name = addField(QStringLiteral("siteName"));
    m_host = addField(QStringLiteral("siteHost"));
    m_user = addField(QStringLiteral("siteUser"));
    m_keyFile = addField(QStringLiteral("siteKeyFile"));
    m_remoteStart = addField(QStringLiteral("siteRemoteStartFolder"));
    m_localStart = addField(QStringLiteral("siteLocalStartFolder"));
    m_port->setObjectName(QStringLiteral("sitePort"));
    m_port->setRange(1, 65535);
    m_port->setValue(22);
    // Connected after setRange and setValue, so the initial 22 does not run takeFields. The range
    // keeps the later quint16 cast lossless.
    connect(m_port, &QSpinBox::valueChanged, this, &SitesDialog::takeFields);
    m_problem->setObjectName(QStringLiteral("siteProblem"));
    m_problem->setWordWrap(true);
    m_user->setPlaceholderText(tr("as in ~/.ssh/config"));
    m_keyFile->setPlaceholderText(tr("the keys ~/.ssh/config names"));
    m_remoteStart->setPlaceholderText(tr("home folder"));
    m_localStart->setPlaceholderText(tr("home folder"));

    auto *form = new QFormLayout;
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Host:"), m_host);
    form->addRow(tr("Port:"), m_port);
    form->addRow(tr("Username:"), m_user);
    form->addRow(tr("Key file:"), withChooser(m_keyFile, [this] { chooseKeyFile(); }, this));
    form->addRow(tr("Remote folder:"), m_remoteStart);
    form->addRow(tr("Local folder:"), withChooser(m_localStart, [this] { chooseFolder(m_localStart); }, this));
    form->addRow(m_problem);
    m_editors = {m_name, m_host, m_port, m_user, m_keyFile, m_remoteStart, m_localStart};

    auto *add = new QPushButton(tr("Add"), this);
    m_duplicate = new QPushButton(tr("Duplicate"), this);
    m_delete = new QPushButton(tr("Delete"), this);
    m_connect = new QPushButton(tr("Connect"), this);
    add->setObjectName(QStringLiteral("addSiteButton"));
    m_duplicate->setObjectName(QStringLiteral("duplicateSiteButton"));
    m_delete->setObjectName(QStringLiteral("deleteSiteButton"));
    m_connect->setObjectName(QStringLiteral("connectSiteButton"));
    connect(add, &QPushButton::clicked, this, &SitesDialog::addSite);
    connect(m_duplicate, &QPushButton::clicked, this, &SitesDialog::duplicateSite);
    connect(m_delete, &QPushButton::clicked, this, &SitesDialog::deleteSite);
    connect(m_connect, &QPushButton::clicked, this, &SitesDialog::connectSite);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *listButtons = new QHBoxLayout;
    for (QPushButton *button : {add, m_duplicate, m_delete})
        listButtons->addWidget(button);
    auto *left = new QVBoxLayout;
    left->addWidget(m_list, 1);
    left->addLayout(listButtons);
    auto *right = new QVBoxLayout;
    right->addLayout(form);
    right->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_connect);
    bottom->addStretch(1);
    bottom->addWidget(close);
    right->addLayout(bottom);
    auto *columns = new QHBoxLayout(this);
    columns->addLayout(left, 2);
    columns->addLayout(right, 3);

    for (const Site &site : std::as_const(m_sites))
        m_list->addItem(tarnwick::siteListText(site));
    connect(m_list, &QListWidget::currentRowChanged, this, &SitesDialog::showSite);
    m_list->setCurrentRow(m_sites.isEmpty() ? -1 : 0);
    // With no sites the row stays -1 and currentRowChanged is not emitted, so this call is what
    // empties and disables the editors.
    showSite(m_list->currentRow());
}

QLineEdit *SitesDialog::addField(const QString &objectName)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(objectName);
    // textEdited fires for typing but not for setText, so showSite can fill these fields without
    // saving, and the choosers have to call takeFields themselves.
    connect(field, &QLineEdit::textEdited, this, &SitesDialog::takeFields);
    return field;
}

bool SitesDialog::choose(const QString &name)
{
    for (int i = 0; i < m_sites.size(); ++i) {
        if (m_sites[i].name == name) {
            m_list->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

bool SitesDialog::currentIsEditable() const
{
    const int row = m_list->currentRow();
    return row >= 0 && !m_sites[row].fromSshConfig;
}

void SitesDialog::showSite(int row)
{
    // setValue on the port emits valueChanged even when called from code. Without this flag
    // takeFields would run halfway through, when the user, key and folder fields still hold the
    // previous site's text, and write that into the new one.
    m_showing = true;
    Site site = row >= 0 && row < m_sites.size() ? m_sites[row] : Site();
    if (site.fromSshConfig) {
        // Shows the resolved values once known, else the plain entry. The lookup below goes by
        // m_sites[row].host, the alias, because site may by now hold the resolved host name.
        // m_sites itself is not changed.
        site = m_resolved.value(site.host, site);
        resolveConfigHost(m_sites[row].host);
    }
    m_name->setText(site.name);
    m_host->setText(site.host);
    m_port->setValue(site.port);
    m_user->setText(site.user);
    m_keyFile->setText(site.keyFile);
    m_remoteStart->setText(site.remoteStartFolder);
    m_localStart->setText(site.localStartFolder);
    for (QWidget *editor : std::as_const(m_editors))
        editor->setEnabled(currentIsEditable());
    for (QToolButton *chooser : findChildren<QToolButton *>())
        chooser->setEnabled(currentIsEditable());
    m_duplicate->setEnabled(row >= 0);
    m_delete->setEnabled(currentIsEditable());
    m_problem->setText(problemOfCurrent());
    m_connect->setEnabled(row >= 0 && m_problem->text().isEmpty());
    m_showing = false;
}

// ssh -G runs for a moment (longer on a slow Match exec): never on the window's thread.
void SitesDialog::resolveConfigHost(const QString &alias)
{
    // An alias already answered or still being looked up starts no second run. A failed lookup
    // ends up in neither container, so selecting the host again retries it.
    if (m_resolved.contains(alias) || m_resolving.contains(alias))
        return;
    m_resolving.insert(alias);
    auto *watcher = new QFutureWatcher<tarnwick::OpenSshHostConfig>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, alias] {
        watcher->deleteLater();
        m_resolving.remove(alias);
        const tarnwick::OpenSshHostConfig config = watcher->result();
        if (!config.resolved)
            return;
        Site resolved;
        resolved.fromSshConfig = true;
        resolved.name = alias;
        resolved.host = config.hostname;
        resolved.port = config.port;
        resolved.user = config.user;
        showResolved(alias, resolved);
    });
    // Started after the connect above, so finished cannot be missed. The task holds its own copy
    // of alias and uses nothing of the dialog, which may be gone before it ends.
    watcher->setFuture(QtConcurrent::run([alias] { return tarnwick::OpenSshConfig().resolve(alias); }));
}

void SitesDialog::showResolved(const QString &alias, const Site &resolved)
{
    // Stored before showSite, which calls resolveConfigHost again: the alias has left m_resolving
    // by now, so without this entry each answer would start another lookup. The fields are
    // refreshed only if the selection is still on this host.
    m_resolved.insert(alias, resolved);
    const int row = m_list->currentRow();
    if (row >= 0 && row < m_sites.size() && m_sites[row].fromSshConfig && m_sites[row].host == alias)
        showSite(row);
}

QString SitesDialog::problemOfCurrent() const
{
    const int row = m_list->currentRow();
    if (row < 0)
        return {};
    // The current site is taken out of the copy, or its name would clash with itself.
    QList<Site> others = m_sites;
    others.removeAt(row);
    return tarnwick::siteProblemText(m_sites[row], others);
}

// The fields, as typed, go into the current site; the store gets every site that may be saved.
void SitesDialog::takeFields()
{
    if (m_showing || !currentIsEditable())
        return;
    Site &site = m_sites[m_list->currentRow()];
    site.name = m_name->text().trimmed();
    site.host = m_host->text().trimmed();
    site.port = quint16(m_port->value());
    site.user = m_user->text().trimmed();
    site.keyFile = m_keyFile->text().trimmed();
    site.remoteStartFolder = m_remoteStart->text().trimmed();
    site.localStartFolder = m_localStart->text().trimmed();
    m_list->currentItem()->setText(tarnwick::siteListText(site));
    m_problem->setText(problemOfCurrent());
    m_connect->setEnabled(m_problem->text().isEmpty());
    saveValidSites();
}

// A site without a name or host, or with a name taken by an earlier one, waits to be finished.
void SitesDialog::saveValidSites()
{
    QList<Site> valid;
    for (const Site &site : std::as_const(m_sites)) {
        if (!site.fromSshConfig && tarnwick::siteProblemText(site, valid).isEmpty())
            valid.append(site);
    }
    m_save(valid);
}

// The user's own sites stand before the config's hosts.
int SitesDialog::firstConfigRow() const
{
    const auto first = std::find_if(m_sites.cbegin(), m_sites.cend(), [](const Site &site) { return site.fromSshConfig; });
    // Without config hosts find_if returns the end, and the result is the row after the last own
    // site.
    return int(first - m_sites.cbegin());
}

void SitesDialog::insertSite(int row, const Site &site)
{
    // m_sites must grow first: setCurrentRow runs showSite, which reads m_sites at the new row.
    m_sites.insert(row, site);
    m_list->insertItem(row, tarnwick::siteListText(site));
    m_list->setCurrentRow(row);
}

void SitesDialog::addSite()
{
    Site site;
    site.name = tarnwick::unusedSiteName(tr("New site"), m_sites);
    // Nothing is saved here, as the host is not filled in yet; the first edit of a field runs
    // takeFields, which does the saving.
    insertSite(firstConfigRow(), site);
    m_host->setFocus();
}

// A copy of a config host is a site of the user's own, editable, reaching the same host.
void SitesDialog::duplicateSite()
{
    const int row = m_list->currentRow();
    if (row < 0)
        return;
    // Taken by value, since the insertion may move the list's elements. It comes from m_sites, not
    // m_resolved, so a copied config host keeps its alias as host.
    Site copy = m_sites[row];
    copy.fromSshConfig = false;
    copy.name = tarnwick::unusedSiteName(copy.name, m_sites);
    copy.bookmarks.clear();
    copy.lastRemoteFolder.clear();
    copy.lastLocalFolder.clear();
    // Keeps own sites ahead of config hosts: with two own sites and three config hosts, a copy of
    // row 3 goes to row 2, and a copy of row 0 to row 1.
    insertSite(m_sites[row].fromSshConfig ? firstConfigRow() : row + 1, copy);
    saveValidSites();
}

void SitesDialog::deleteSite()
{
    if (!currentIsEditable())
        return;
    const int row = m_list->currentRow();
    m_sites.removeAt(row);
    delete m_list->takeItem(row);
    showSite(m_list->currentRow());
    saveValidSites();
}

void SitesDialog::connectSite()
{
    const int row = m_list->currentRow();
    if (row < 0 || !problemOfCurrent().isEmpty())
        return;
    // Copied before accept, and the signal comes after it, so the dialog is already closed when
    // the receiver starts. A config host is passed on with its alias, not the resolved values.
    const Site site = m_sites[row];
    accept();
    emit connectRequested(site);
}

void SitesDialog::chooseFolder(QLineEdit *field)
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Local folder"), field->text(),
                                                             QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    // setText does not emit textEdited, so the change is stored by calling takeFields directly. A
    // cancelled chooser gives an empty path and never gets here.
    field->setText(folder);
    takeFields();
}

void SitesDialog::chooseKeyFile()
{
    const QString start = m_keyFile->text().isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh") : m_keyFile->text();
    const QString file = QFileDialog::getOpenFileName(this, tr("Key file"), start);
    if (file.isEmpty())
        return;
    m_keyFile->setText(file);
    takeFields();
}

/*
 * Turns a folder opened in one list into a request to the other, without the two lists answering
 * each other endlessly. Both listing signals end in onOpened(), which works out the matching path
 * from the two roots and hands it to follow(), which notes it in asked before requesting it. When
 * that folder opens, onOpened() recognises the note and stops. A remote folder that fails to open
 * is matched to the same note by takeFailedListing().
 */
#include "window/syncbrowsing.h"

#include "base/remotenames.h"
#include "lists/filepane.h"
#include "local/localfolderreader.h"
#include "texts/entrypresentation.h"
#include "texts/usermessages.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

using namespace tarnwick;

SyncBrowsing::SyncBrowsing(FilePane *local, FilePane *remote, Hooks hooks, QObject *parent)
    : QObject(parent),
      m_hooks(std::move(hooks)),
      m_action(new QAction(tr("Synchronized Browsing"), this))
{
    m_local.pane = local;
    m_remote.pane = remote;
    m_action->setCheckable(true);
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y));
    connect(m_action, &QAction::toggled, this, &SyncBrowsing::setOn);
    connect(local, &FilePane::localListed, this, [this](const LocalListing &listing) {
        if (listing.opened)
            onOpened(m_local, m_remote, listing.folder);
    });
    connect(remote, &FilePane::remoteListed, this, [this](const RemoteListing &listing) {
        if (listing.opened && !listing.connectionLost)
            onOpened(m_remote, m_local, listing.path);
    });
}

bool SyncBrowsing::isOn() const
{
    return m_action->isChecked();
}

void SyncBrowsing::setOn(bool on)
{
    for (Side *side : {&m_local, &m_remote}) {
        side->root = on ? displayPath(side->pane->folder()) : QString();
        side->shown = side->root;
        side->asked.clear();
    }
}

void SyncBrowsing::onOpened(Side &from, Side &to, const QString &folder)
{
    if (!isOn())
        return;
    const QString opened = displayPath(folder);
    if (from.root.isEmpty())
        from.root = opened;
    const bool asked = !from.asked.isEmpty() && opened == from.asked;
    // Dropped whichever folder opened, so a request overtaken by the user's own move can't swallow
    // a later one.
    from.asked.clear();
    // A folder listed again, or one this opened itself, leads nowhere else.
    if (asked || opened == from.shown) {
        from.shown = opened;
        return;
    }
    from.shown = opened;
    if (to.root.isEmpty())
        return;
    // With roots /srv/www and /home/me/site, opening /srv/www/css gives "css", which is then
    // joined to /home/me/site.
    const QString relative = QDir(from.root).relativeFilePath(opened);
    follow(to, displayPath(childPath(to.root, relative)));
}

void SyncBrowsing::follow(Side &to, const QString &folder)
{
    if (folder == to.shown)
        return;
    if (to.pane->side() == FilePane::Side::Local) {
        if (!QFileInfo(folder).isDir()) {
            m_hooks.showNotice(syncFolderMissingText(folder));
            return;
        }
    } else if (!m_hooks.isConnected()) {
        return;
    }
    // Noted before list() is called, so the listing finds it even if it is reported before list()
    // returns.
    to.asked = folder;
    to.pane->list(folder);
}

bool SyncBrowsing::takeFailedListing(const RemoteListing &listing)
{
    if (m_remote.asked.isEmpty() || displayPath(listing.path) != m_remote.asked)
        return false;
    m_remote.asked.clear();
    m_hooks.showNotice(syncFolderMissingText(displayPath(listing.path)));
    return true;
}

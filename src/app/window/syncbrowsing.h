#pragma once

#include <QObject>
#include <QString>

#include <functional>

class FilePane;
class QAction;

namespace tarnwick { struct RemoteListing; }

// Synchronized browsing in one window: while it is on, a folder opened in one list opens the
// folder at the same path in the other, each path taken relative to the folder its list showed
// when browsing was synchronized (or the first it showed after).
class SyncBrowsing : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const QString &)> showNotice;  // the window's status line
        std::function<bool()> isConnected;                // the remote list can list
    };

    SyncBrowsing(FilePane *local, FilePane *remote, Hooks hooks, QObject *parent);

    // Checkable, Ctrl+Shift+Y; the window adds it to its actions.
    QAction *action() const { return m_action; }
    bool isOn() const;

    // A remote listing that could not be opened: when this asked for it, the status line says
    // so and the result is true, so the window shows no box.
    bool takeFailedListing(const tarnwick::RemoteListing &listing);

private:
    // What one list showed and what this asked it to show.
    struct Side {
        FilePane *pane = nullptr;
        QString root;   // the folder the relative paths start from
        QString shown;  // the folder last opened there
        QString asked;  // the folder this asked the list to open, until it is open
    };

    void setOn(bool on);
    void onOpened(Side &from, Side &to, const QString &folder);
    void follow(Side &to, const QString &folder);

    Side m_local;
    Side m_remote;
    Hooks m_hooks;
    QAction *m_action;
};

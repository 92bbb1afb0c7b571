#pragma once

#include "base/connectiontypes.h"
#include "texts/usermessages.h"

#include <QObject>

#include <functional>

class QAction;
class QWidget;

// Open Terminal Here (Ctrl+Alt+T, and the remote list's menu): the desktop's terminal emulator
// runs OpenSSH's ssh -t to the destination Connect used (the host or alias as typed, the user
// and port the boxes set, a site's key file), which opens the user's login shell in the folder
// the remote list shows. OpenSSH's own configuration, keys and known_hosts apply.
class TerminalHere : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<tarnwick::ConnectRequest()> destination;  // what Connect was pressed with
        std::function<QString()> folder;                          // the remote folder on show; empty: none
        std::function<void(const tarnwick::UserMessage &)> showResult;
        std::function<void(const QString &)> showNotice;
    };

    TerminalHere(QWidget *window, Hooks hooks);

    QAction *action() const { return m_action; }
    void open();

private:
    Hooks m_hooks;
    QAction *m_action;
};

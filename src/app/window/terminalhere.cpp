/*
 * Opens a terminal on the remote folder in view, asking the hooks for folder and destination at
 * each call so that the current session counts. Each step that can't go on reports through a hook
 * and ends the attempt.
 */
#include "window/terminalhere.h"

#include "local/terminalemulator.h"
#include "ssh/terminalcommand.h"

#include <QAction>
#include <QProcessEnvironment>
#include <QWidget>

using namespace tarnwick;

TerminalHere::TerminalHere(QWidget *window, Hooks hooks)
    : QObject(window), m_hooks(std::move(hooks)), m_action(new QAction(tr("Open Terminal Here"), this))
{
    m_action->setObjectName(QStringLiteral("openTerminalHereAction"));
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
    connect(m_action, &QAction::triggered, this, &TerminalHere::open);
}

void TerminalHere::open()
{
    const QString folder = m_hooks.folder();
    const ConnectRequest destination = m_hooks.destination();
    // Checked before the search, so without a session the notice comes first, even where no
    // terminal is installed.
    if (folder.isEmpty() || destination.host.isEmpty()) {
        m_hooks.showNotice(notConnectedText());
        return;
    }
    const TerminalSearch search = findTerminalEmulator(QProcessEnvironment::systemEnvironment());
    if (!search.found) {
        m_hooks.showResult(noTerminalFoundMessage(search.lookedFor));
        return;
    }
    if (!startInTerminal(*search.found, sshTerminalCommand(destination, folder)))
        m_hooks.showResult(terminalNotStartedMessage(search.found->program));
}

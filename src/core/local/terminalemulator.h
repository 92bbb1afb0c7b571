#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// A terminal emulator of the desktop, and how it takes a command to run.
struct TerminalEmulator {
    QString program;          // an absolute path
    QStringList arguments;    // its own, before the command (a desktop file's Exec= words)
    QString commandOption;    // what comes before the command's words: "-e", "--", "-x"; may be empty
    QString namedBy;          // where it was found: a desktop file's path, "$TERMINAL", or its name on PATH
};

// What the search for a terminal emulator found, and where it looked.
struct TerminalSearch {
    std::optional<TerminalEmulator> found;
    QStringList lookedFor;  // "xdg-terminals.list", "$TERMINAL", then the programs' names
};

// The programs looked for on PATH when neither the desktop nor $TERMINAL names a terminal.
QStringList fallbackTerminalPrograms();

// The desktop's terminal emulator, as the environment names it:
// 1. the first usable desktop entry listed in an xdg-terminals.list file (the freedesktop
//    default-terminal proposal that xdg-terminal-exec reads): "<desktop>-xdg-terminals.list" for
//    each $XDG_CURRENT_DESKTOP name, then "xdg-terminals.list", in $XDG_CONFIG_HOME, then each of
//    $XDG_CONFIG_DIRS; the entry is looked up in the "applications" and "xdg-terminals" folders
//    of $XDG_DATA_HOME and $XDG_DATA_DIRS, and takes the command after X-TerminalArgExec
//    (TerminalArgExec, X-ExecArg) where it says, else after "-e";
// 2. $TERMINAL;
// 3. the first of fallbackTerminalPrograms() on $PATH.
// gnome-terminal takes its command after "--", xfce4-terminal after "-x" (its "-e" takes one
// word), the others after "-e".
TerminalSearch findTerminalEmulator(const QProcessEnvironment &environment);

// The terminal's whole argument vector (after its program) to run `command`.
QStringList terminalArguments(const TerminalEmulator &terminal, const QStringList &command);

// Starts the terminal running `command` without a shell in between and without waiting for it.
// False when it cannot be started.
bool startInTerminal(const TerminalEmulator &terminal, const QStringList &command);

} // namespace tarnwick

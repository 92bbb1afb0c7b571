/*
 * Finds a terminal program for the user and starts a command in it. The search goes from the
 * desktop's preference lists through $TERMINAL to a fixed list of programs, and the first one that
 * can be run wins. Listed entries are resolved to desktop files, whose keys give the program, its
 * own words and the option that introduces a command; for the other sources that option follows
 * from the program's name. The lookups go by the environment passed in, so the caller decides
 * which variables count. terminalArguments() then joins the parts into the argument list that
 * startInTerminal() uses.
 */
#include "local/terminalemulator.h"

#include "local/desktopentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace tarnwick {

namespace {

QStringList pathList(const QProcessEnvironment &environment, const QString &name, const QString &fallback)
{
    // An empty variable counts as unset. Relative folders are dropped, so "conf:/etc/xdg" gives
    // just "/etc/xdg"; a value with nothing but relative folders gives an empty list and not the
    // fallback.
    const QString value = environment.value(name);
    QStringList folders;
    for (const QString &folder : (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    return folders;
}

// XDG_CONFIG_HOME, then XDG_CONFIG_DIRS, with the base directory rules' defaults.
QStringList configFolders(const QProcessEnvironment &environment)
{
    const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
    return pathList(environment, QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"))
           + pathList(environment, QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
}

QStringList dataFolders(const QProcessEnvironment &environment)
{
    const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
    return pathList(environment, QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"))
           + pathList(environment, QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
}

// The program, absolute or found on the environment's PATH; empty when there is none.
QString executable(const QProcessEnvironment &environment, const QString &program)
{
    if (program.isEmpty())
        return {};
    // A name with a slash is not looked up on PATH: "/opt/term" is taken if it is an executable
    // file, while "bin/term" is refused because it would depend on the current folder.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? program : QString();
    }
    const QStringList folders = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // findExecutable() searches this process's own PATH when it gets an empty list, which would
    // bypass the environment passed in.
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(program, folders);
}

// The entry ids the xdg-terminals.list files name, most wanted first, each once.
QStringList listedTerminalEntries(const QProcessEnvironment &environment)
{
    QStringList desktops;
    for (const QString &desktop :
         environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops.append(desktop.toLower());
    QStringList entries;
    for (const QString &folder : configFolders(environment)) {
        QStringList files;
        // With XDG_CURRENT_DESKTOP "ubuntu:GNOME", each folder is asked for
        // "ubuntu-xdg-terminals.list", then "gnome-xdg-terminals.list", then the plain list. The
        // folder outranks the desktop: a plain list in the user's folder comes before a desktop's
        // list in /etc/xdg.
        for (const QString &desktop : std::as_const(desktops))
            files.append(folder + QLatin1Char('/') + desktop + QStringLiteral("-xdg-terminals.list"));
        files.append(folder + QStringLiteral("/xdg-terminals.list"));
        for (const QString &path : std::as_const(files)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            for (const QByteArray &raw : file.readAll().split('\n')) {
                QString entry = QString::fromUtf8(raw).trimmed();
                // "#" comments, "/directives" and "-entry" (an entry left out) name no terminal to use.
                if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')) || entry.startsWith(QLatin1Char('/'))
                    || entry.startsWith(QLatin1Char('-')))
                    continue;
                if (entry.startsWith(QLatin1Char('+')))
                    entry.remove(0, 1);
                // "entry.desktop:action" names one of the entry's actions; the entry itself is used.
                entry = entry.section(QLatin1Char(':'), 0, 0);
                // The check comes after the "+" and the action are cut off, so "+foo.desktop" and
                // "foo.desktop:new" are one entry, which keeps its first and most wanted place.
                if (!entries.contains(entry))
                    entries.append(entry);
            }
        }
    }
    return entries;
}

// The desktop file of an entry id: "org.foo-Bar.desktop" may also lie at "org.foo/Bar.desktop".
QString desktopFileOf(const QProcessEnvironment &environment, const QString &entry)
{
    QStringList candidates{entry};
    // Each candidate turns one dash into a slash: "a-b-c.desktop" adds "a/b-c.desktop" and
    // "a-b/c.desktop" behind the plain id.
    for (qsizetype dash = entry.indexOf(QLatin1Char('-')); dash > 0; dash = entry.indexOf(QLatin1Char('-'), dash + 1)) {
        QString nested = entry;
        nested[dash] = QLatin1Char('/');
        candidates.append(nested);
    }
    // The order of the loops is the order of precedence: the user's data folder hides the
    // system's, "applications" comes before "xdg-terminals", and the plain id before its nested
    // forms.
    for (const QString &data : dataFolders(environment)) {
        for (const char *subfolder : {"/applications/", "/xdg-terminals/"}) {
            for (const QString &candidate : std::as_const(candidates)) {
                const QString path = data + QLatin1String(subfolder) + candidate;
                if (QFileInfo(path).isFile())
                    return path;
            }
        }
    }
    return {};
}

QString commandOptionOf(const QString &program)
{
    // The name is taken from the path as found, without resolving links, so "x-terminal-emulator"
    // gets "-e" whichever terminal it leads to.
    const QString name = QFileInfo(program).fileName();
    if (name == QLatin1String("gnome-terminal"))
        return QStringLiteral("--");
    if (name == QLatin1String("xfce4-terminal"))
        return QStringLiteral("-x");
    return QStringLiteral("-e");
}

std::optional<TerminalEmulator> terminalOfDesktopFile(const QProcessEnvironment &environment, const QString &path)
{
    const QHash<QString, QString> keys = desktopEntryKeys(path);
    // A file without a Type passes as an application. A null result here or below makes
    // findTerminalEmulator() go on to the next listed entry.
    if (keys.value(QStringLiteral("Type"), QStringLiteral("Application")) != QLatin1String("Application")
        || keys.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return std::nullopt;
    const QString tryExec = keys.value(QStringLiteral("TryExec"));
    // TryExec is only a test that the program is installed; what gets started comes from Exec.
    if (!tryExec.isEmpty() && executable(environment, tryExec).isEmpty())
        return std::nullopt;
    const QStringList words = execLineWords(keys.value(QStringLiteral("Exec")));
    const QString program = words.isEmpty() ? QString() : executable(environment, words.first());
    if (program.isEmpty())
        return std::nullopt;
    TerminalEmulator terminal;
    terminal.program = program;
    // The words after the program stay in front of the command, so "foot --title x" keeps
    // "--title" and "x" as the terminal's own arguments.
    terminal.arguments = words.mid(1);
    terminal.commandOption = commandOptionOf(program);
    // An empty value means the command follows the terminal's own words directly.
    for (const char *key : {"X-TerminalArgExec", "TerminalArgExec", "X-ExecArg"}) {
        // Presence decides and not the value, because an empty value has a meaning of its own. The
        // first key present wins over the later ones and over the option guessed from the
        // program's name.
        if (keys.contains(QLatin1String(key))) {
            terminal.commandOption = keys.value(QLatin1String(key));
            break;
        }
    }
    terminal.namedBy = path;
    return terminal;
}

std::optional<TerminalEmulator> terminalOfProgram(const QProcessEnvironment &environment, const QStringList &words,
                                                  const QString &namedBy)
{
    // An unset $TERMINAL gives no words and so no terminal. "xterm -bg black" gives xterm's full
    // path, the arguments "-bg" and "black", and the option "-e".
    const QString program = words.isEmpty() ? QString() : executable(environment, words.first());
    if (program.isEmpty())
        return std::nullopt;
    return TerminalEmulator{program, words.mid(1), commandOptionOf(program), namedBy};
}

} // namespace

QStringList fallbackTerminalPrograms()
{
    // findTerminalEmulator() tries these in order, so moving a name changes which terminal is used
    // where several are installed.
    return {QStringLiteral("x-terminal-emulator"), QStringLiteral("gnome-terminal"), QStringLiteral("konsole"),
            QStringLiteral("xfce4-terminal"), QStringLiteral("xterm")};
}

TerminalSearch findTerminalEmulator(const QProcessEnvironment &environment)
{
    // Each source is noted in lookedFor before it is tried, so after a failed search the list
    // names all of them, and after a success it ends with the one that gave the terminal.
    TerminalSearch search;
    search.lookedFor.append(QStringLiteral("xdg-terminals.list"));
    for (const QString &entry : listedTerminalEntries(environment)) {
        const QString path = desktopFileOf(environment, entry);
        if (path.isEmpty())
            continue;
        search.found = terminalOfDesktopFile(environment, path);
        if (search.found)
            return search;
    }
    search.lookedFor.append(QStringLiteral("$TERMINAL"));
    search.found = terminalOfProgram(environment, QProcess::splitCommand(environment.value(QStringLiteral("TERMINAL"))),
                                     QStringLiteral("$TERMINAL"));
    if (search.found)
        return search;
    for (const QString &program : fallbackTerminalPrograms()) {
        search.lookedFor.append(program);
        search.found = terminalOfProgram(environment, {program}, program);
        if (search.found)
            return search;
    }
    return search;
}

QStringList terminalArguments(const TerminalEmulator &terminal, const QStringList &command)
{
    QStringList arguments = terminal.arguments;
    // An empty option is left out altogether, since an empty string would reach the terminal as an
    // argument. With the option "--", the command "ssh", "host" becomes "--", "ssh", "host" behind
    // the terminal's own words.
    if (!terminal.commandOption.isEmpty())
        arguments.append(terminal.commandOption);
    return arguments + command;
}

bool startInTerminal(const TerminalEmulator &terminal, const QStringList &command)
{
    // The terminal runs on independently of this process. True means that the terminal was started
    // and says nothing about the command inside it; the words are passed on as they are, with no
    // shell in between.
    return QProcess::startDetached(terminal.program, terminalArguments(terminal, command));
}

} // namespace tarnwick

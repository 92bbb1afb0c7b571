// Open Terminal Here: which terminal emulator the desktop names and how it takes its command; and
// through the real window, a fake terminal named by the XDG default-terminal setting records the
// command, which then runs against a real sshd: the login shell starts in the folder shown,
// whatever its name.

#include "base/remotenames.h"
#include "local/terminalemulator.h"
#include "ssh/terminalcommand.h"
#include "texts/usermessages.h"
#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "sshclientenvironment.h"
#include "sshdfixture.h"
#include "sshkeys.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QDir>
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tarnwick;
using namespace windowtesting;

using Files = QMap<QString, QByteArray>;
using Variables = QMap<QString, QString>;

namespace {

// A login shell for the server's test user: run as "$SHELL -l" it prints the folder it was
// started in and ends; run with -c it is sh, as sshd uses it for a command.
const QByteArray kPrintingLoginShell =
    "#!/bin/sh\n"
    "if [ \"$1\" = -l ]; then pwd -P; exit 0; fi\n"
    "exec /bin/sh \"$@\"\n";

// Files a command slipped through the quoting would create in the login folder.
const QStringList kInjectedMarkers = {"pwned", "pwned2", "pwned3", "pwned4", "pwned5"};

// Stops at the first step that fails, so chmod is not reached for a file that was not written. The
// 0755 mode matters twice: the fake terminal has to be run, and the search has to see the stub
// files as programs.
bool writeExecutable(const QString &path, const QByteArray &text)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, text)
           && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// Gives an invalid index while no row has that path, so callers can poll it with isValid() until
// the listing has arrived. Indexes are looked up afresh at each call, not kept across a reload of
// the list.
QModelIndex rowWithPath(QAbstractItemView *list, const QString &path)
{
    for (int row = 0; row < rowCount(list); ++row) {
        if (pathOf(rowAt(list, row)) == path)
            return rowAt(list, row);
    }
    return {};
}

} // namespace

class TerminalHereTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void findsTheDesktopsTerminal_data();
    void findsTheDesktopsTerminal();
    void sshCommandLine_data();
    void sshCommandLine();
    void opensTheShellInTheFolderShown_data();
    void opensTheShellInTheFolderShown();
    void saysWhichTerminalsWereLookedFor();

private:
    // The fake terminal script has this path written into it once, in initTestCase(). A test that
    // waits for the file has to remove the old one first.
    QString recordPath() const { return m_env.home() + "/terminal-arguments"; }
    QStringList recordedArguments() const;

    TestEnvironment m_env;
    SshdFixture m_sshd;
    // Built from m_env.home(), so m_env has to stay declared above it: members are initialised in
    // the order of their declaration.
    SshClientEnvironment m_client{m_env.home()};
    int m_cases = 0;
};

// The server starts first because the ssh config written below needs its port and user. The
// config, the fake terminal and its list entry then serve the whole run, so a test that changes
// one of them has to put it back.
void TerminalHereTest::initTestCase()
{
    SshdFixture::Options options;
    options.loginShellScript = kPrintingLoginShell;
    QVERIFY2(m_sshd.start(options), qPrintable(m_sshd.errorString()));
    QVERIFY(trustHost(m_env, m_sshd));
    const UserKey key = generateUserKey(SshdFixture::KeyType::Ed25519, m_client.sshDirectory() + "/id_ed25519");
    QVERIFY(key.isValid() && m_sshd.addAuthorizedKey(key.publicKeyLine));
    // The alias gets its address, port and user from its own block, while the "Host *" part also
    // covers the case where the address is typed. BatchMode makes ssh fail rather than ask for a
    // password, which nobody could answer here, and IdentitiesOnly keeps it to the key made above.
    const QByteArray config = "Host termhost\n"
                              "    HostName 127.0.0.1\n"
                              "    Port " + QByteArray::number(m_sshd.port()) + "\n"
                              "    User " + m_sshd.user().toUtf8() + "\n"
                              "Host *\n"
                              "    BatchMode yes\n"
                              "    IdentitiesOnly yes\n"
                              "    IdentityFile " + QFile::encodeName(key.privateKeyPath) + "\n"
                              "    UserKnownHostsFile " + QFile::encodeName(m_env.knownHostsPath()) + "\n";
    QVERIFY(m_client.isValid() && m_client.writeSshFile("config", config));

    // The XDG default-terminal setting names a desktop file whose Exec is the fake terminal, which
    // writes its arguments, each ended by a NUL, to a file.
    const QString fake = m_env.home() + "/bin/fake-terminal";
    // The script writes to a ".part" file and then renames it, so once the record exists it is
    // complete and waiting for its existence is enough. NUL cannot occur inside an argument, so
    // names with newlines or spaces come back unsplit.
    QVERIFY(writeExecutable(fake, "#!/bin/sh\n"
                                  "for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done > '"
                                      + QFile::encodeName(recordPath()) + ".part'\n"
                                  "mv '" + QFile::encodeName(recordPath()) + ".part' '"
                                      + QFile::encodeName(recordPath()) + "'\n"));
    QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME") + "/applications"));
    // Exec carries arguments of its own so that the test can see them kept in front of the
    // command. With no X-TerminalArgExec key, the command is expected after "-e".
    QVERIFY(writeFile(qEnvironmentVariable("XDG_DATA_HOME") + "/applications/fake-terminal.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake Terminal\nExec=" + QFile::encodeName(fake)
                          + " --class Fake\nCategories=System;TerminalEmulator;\n"));
    QVERIFY(writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/xdg-terminals.list",
                      "# the terminal of the tests\nfake-terminal.desktop\n"));
}

// The record "a\0b\0" splits into "a", "b" and an empty piece, which is dropped. Decoding as UTF-8
// replaces invalid bytes, so a command holding such a byte in raw form would not survive being
// read here and run again.
QStringList TerminalHereTest::recordedArguments() const
{
    QStringList arguments;
    for (const QByteArray &argument : readAll(recordPath()).split('\0'))
        arguments.append(QString::fromUtf8(argument));
    arguments.removeLast();  // after the last NUL
    return arguments;
}

void TerminalHereTest::findsTheDesktopsTerminal_data()
{
    // Paths under a fresh root: "bin/…" files become programs, the rest plain files. The
    // environment's values name folders under the root as "{R}".
    QTest::addColumn<Files>("files");
    QTest::addColumn<Variables>("environment");
    QTest::addColumn<QString>("program");  // the file name found; empty: none
    QTest::addColumn<QStringList>("arguments");

    // Ends at "Exec=" so that a row can append the command line and, after a newline, further
    // keys.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Term\nExec=";
    // PATH is the root's own bin folder, so terminals installed on the machine running the test
    // cannot change a result.
    const Variables xdg{{"XDG_CONFIG_HOME", "{R}/config"}, {"XDG_CONFIG_DIRS", "{R}/etc"},
                                     {"XDG_DATA_HOME", "{R}/data"}, {"XDG_DATA_DIRS", "{R}/share"},
                                     {"PATH", "{R}/bin"}};
    // Works on a copy, so xdg stays the same for the other rows; a key given in both takes the
    // value from more.
    const auto with = [&xdg](const Variables &more) {
        Variables all = xdg;
        all.insert(more);
        return all;
    };
    // An interpreter line is enough, as these programs are looked up but not started.
    const QByteArray program = "#!/bin/sh\n";

    // The comment and the blank line in the list are skipped, the quoted "A b" stays one argument,
    // and %U vanishes as there is nothing to open. xterm is installed too, which shows that the
    // list goes before the search of PATH.
    QTest::newRow("the list names a desktop file")
        << Files{{"config/xdg-terminals.list", "# mine\n\nfoot.desktop\n"},
                                     {"data/applications/foot.desktop", entry + "foot --title \"A b\" %U\n"},
                                     {"bin/foot", program}, {"bin/xterm", program}}
        << xdg << "foot" << QStringList{"--title", "A b", "-e", "cmd", "arg"};
    // XDG_CURRENT_DESKTOP holds names separated by colons. "ubuntu" has no list here, "GNOME"
    // matches the lower-case gnome- prefix, and that file wins over the plain list. The entry's
    // X-TerminalArgExec then replaces "-e" with "--".
    QTest::newRow("the desktop's own list first")
        << Files{{"config/xdg-terminals.list", "foot.desktop\n"},
                                     {"config/gnome-xdg-terminals.list", "kgx.desktop\n"},
                                     {"data/applications/foot.desktop", entry + "foot\n"},
                                     {"data/applications/kgx.desktop", entry + "kgx\nX-TerminalArgExec=--\n"},
                                     {"bin/foot", program}, {"bin/kgx", program}}
        << with({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}) << "kgx" << QStringList{"--", "cmd", "arg"};
    // A key that is present but empty differs from a missing one: no separator is added, where a
    // missing key gives "-e".
    QTest::newRow("an empty X-TerminalArgExec: the command follows")
        << Files{{"config/xdg-terminals.list", "wez.desktop\n"},
                                     {"data/applications/wez.desktop", entry + "wez start\nX-TerminalArgExec=\n"},
                                     {"bin/wez", program}}
        << xdg << "wez" << QStringList{"start", "cmd", "arg"};
    // foot is installed, so hidden.desktop and tryexec.desktop are passed over for their Hidden
    // and TryExec keys, not for a missing program. The entry taken at last has a leading "+" and
    // an action after the colon, and its desktop file lies in xdg-terminals instead of
    // applications.
    QTest::newRow("hidden and unusable entries are passed over")
        << Files{{"config/xdg-terminals.list", "-foot.desktop\ngone.desktop\nhidden.desktop\n"
                                                                    "tryexec.desktop\n+alac.desktop:new-window\n"},
                                     {"data/applications/foot.desktop", entry + "foot\n"},
                                     {"data/applications/gone.desktop", entry + "no-such-terminal\n"},
                                     {"data/applications/hidden.desktop", entry + "foot\nHidden=true\n"},
                                     {"data/applications/tryexec.desktop", entry + "foot\nTryExec=no-such-program\n"},
                                     {"share/xdg-terminals/alac.desktop", entry + "alac\n"},
                                     {"bin/foot", program}, {"bin/alac", program}}
        << xdg << "alac" << QStringList{"-e", "cmd", "arg"};
    // A dash in an entry id can stand for a folder: org.kde-konsole.desktop is found as
    // org.kde/konsole.desktop. Both the list and the entry come from the system folders, since the
    // user's own have none.
    QTest::newRow("a list of the system, an entry id with a folder")
        << Files{{"etc/xdg-terminals.list", "org.kde-konsole.desktop\n"},
                                     {"share/applications/org.kde/konsole.desktop", entry + "konsole\n"},
                                     {"bin/konsole", program}, {"bin/xterm", program}}
        << xdg << "konsole" << QStringList{"-e", "cmd", "arg"};
    QTest::newRow("$TERMINAL without a list")
        << Files{{"bin/st", program}, {"bin/xterm", program}}
        << with({{"TERMINAL", "st -f mono"}}) << "st" << QStringList{"-f", "mono", "-e", "cmd", "arg"};
    QTest::newRow("$TERMINAL gnome-terminal")
        << Files{{"bin/gnome-terminal", program}} << with({{"TERMINAL", "gnome-terminal"}})
        << "gnome-terminal" << QStringList{"--", "cmd", "arg"};
    // missing-term is not in bin, so the search goes on to the known programs, where konsole comes
    // ahead of xterm.
    QTest::newRow("$TERMINAL not installed, then PATH in its order")
        << Files{{"bin/konsole", program}, {"bin/xterm", program}}
        << with({{"TERMINAL", "missing-term"}}) << "konsole" << QStringList{"-e", "cmd", "arg"};
    QTest::newRow("x-terminal-emulator first")
        << Files{{"bin/x-terminal-emulator", program}, {"bin/gnome-terminal", program}} << xdg
        << "x-terminal-emulator" << QStringList{"-e", "cmd", "arg"};
    // After -x the command stays separate arguments, so nothing has to be quoted into one string.
    QTest::newRow("xfce4-terminal takes the rest after -x")
        << Files{{"bin/xfce4-terminal", program}} << xdg << "xfce4-terminal"
        << QStringList{"-x", "cmd", "arg"};
    // A program on PATH that is no known terminal does not count. The empty name sends the test to
    // its check of the places looked in.
    QTest::newRow("none at all") << Files{{"bin/ls", program}} << xdg << QString() << QStringList();
}

void TerminalHereTest::findsTheDesktopsTerminal()
{
    QFETCH(Files, files);
    QFETCH(Variables, environment);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QTemporaryDir root;
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = root.path() + '/' + file.key();
        // The conditional binds more loosely than &&, so mkpath and writeFile together form the
        // branch for plain files.
        QVERIFY(file.key().startsWith("bin/") ? writeExecutable(path, file.value())
                                              : QDir().mkpath(QFileInfo(path).path()) && writeFile(path, file.value()));
    }
    // Starts empty rather than as a copy of the process's environment, so a TERMINAL or desktop
    // name set on the machine cannot leak into a row.
    QProcessEnvironment values;
    values.insert("HOME", root.path() + "/home");
    for (auto value = environment.cbegin(); value != environment.cend(); ++value)
        values.insert(value.key(), QString(value.value()).replace("{R}", root.path()));

    const TerminalSearch search = findTerminalEmulator(values);
    QCOMPARE(search.found ? QFileInfo(search.found->program).fileName() : QString(), program);
    if (search.found) {
        QVERIFY(QFileInfo(search.found->program).isAbsolute());
        QCOMPARE(terminalArguments(*search.found, {"cmd", "arg"}), arguments);
    } else {
        QCOMPARE(search.lookedFor, QStringList({"xdg-terminals.list", "$TERMINAL"}) + fallbackTerminalPrograms());
    }
}

void TerminalHereTest::sshCommandLine_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QStringList>("expected");

    // To the shell this reads '/srv/it'\''s': the quote is closed, an escaped one added, and the
    // quoting opened again. The && keeps the shell from starting in another folder when cd fails,
    // and "$SHELL" is left for the server to expand.
    const QString remote = "cd -- '/srv/it'\\''s' && exec \"$SHELL\" -l";
    // Port 22 and an empty user add no option, because -p or -l would override what the user's ssh
    // config says for the alias.
    QTest::newRow("an alias, the boxes left alone") << "myserver" << 22 << "" << ""
                                                    << QStringList{"ssh", "-t", "--", "myserver", remote};
    QTest::newRow("user and port typed") << "files.example" << 2222 << "alice" << ""
                                         << QStringList{"ssh", "-t", "-p", "2222", "-l", "alice", "--", "files.example", remote};
    // The tilde is passed as typed; no shell expands it, ssh does so itself for -i.
    QTest::newRow("a site's key file") << "files.example" << 22 << "" << "~/.ssh/site_key"
                                       << QStringList{"ssh", "-t", "-i", "~/.ssh/site_key", "--", "files.example", remote};
    // After "--" ssh takes the next word as the host, even when it begins with a dash.
    QTest::newRow("a host that looks like an option") << "-oProxyCommand=x" << 22 << "" << ""
                                                      << QStringList{"ssh", "-t", "--", "-oProxyCommand=x", remote};
}

void TerminalHereTest::sshCommandLine()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, keyFile);
    QFETCH(QStringList, expected);
    ConnectRequest destination;
    destination.host = host;
    destination.port = quint16(port);
    destination.user = user;
    destination.identityFile = keyFile;
    // Set so that the comparison of the whole list fails if the password ever reaches the
    // arguments.
    destination.password = "never on a command line";
    QCOMPARE(sshTerminalCommand(destination, "/srv/it's"), expected);
}

void TerminalHereTest::opensTheShellInTheFolderShown_data()
{
    QTest::addColumn<QByteArray>("folderName");
    QTest::addColumn<bool>("byAlias");  // else the address, user and port typed into the boxes

    // Bytes rather than strings, since one name is not valid UTF-8. The last five would each
    // create a marker of their own if a shell ran them, so a marker found tells which kind of
    // quoting gave way.
    const QList<QByteArray> names = {
        "with space", "single'quote", "double\"quote", "semi;colon", "dollar$HOME", "back`id`tick",
        "back\\slash %s", "new\nline", "ends in a newline\n", "-leading-dash", "Grüße 日本",
        "not UTF-8 \xff\xfe", "; touch pwned", "$(touch pwned2)", "`touch pwned3`", "'; touch pwned4; '",
        "\"; touch pwned5; \"",
    };
    for (const QByteArray &name : names)
        QTest::newRow(QByteArray(name).replace('\n', "\\n").constData()) << name << true;
    QTest::newRow("typed address, user and port") << QByteArray("it's here") << false;
}

// Goes through the window to the folder, picks the menu entry, compares the recorded arguments
// with the expected ones, then runs them against the server. The folder is made and compared as
// raw bytes; the window and the command use its text form from remoteString().
void TerminalHereTest::opensTheShellInTheFolderShown()
{
    QFETCH(QByteArray, folderName);
    QFETCH(bool, byAlias);
    // A parent of its own for each case: the window may come back to the folder the last one showed.
    const QString parent = m_sshd.home() + "/terminals/" + QString::number(++m_cases);
    const QByteArray folder = QFile::encodeName(parent) + '/' + folderName;
    QVERIFY(QDir().mkpath(parent));
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    m_sshd.giveToUser(m_sshd.home());
    // Without this the wait for the record would end at once on the one left by the case before.
    QFile::remove(recordPath());

    MainWindow window;
    window.show();
    if (byAlias)
        fillLogin(&window, "termhost", QString(), QString(), 22);
    else
        fillLogin(&window, m_sshd);
    clickConnect(&window);
    QAbstractItemView *list = remoteList(&window);
    QVERIFY(QTest::qWaitFor([&] { return rowCount(list) > 0; }, 20000));
    QLineEdit *pathLine = windowtesting::pathLine(list);
    pathLine->setText(parent);
    QTest::keyClick(pathLine, Qt::Key_Return);
    QVERIFY(waitForRemoteListing(&window, parent + "/"));
    const QString shownPath = remoteString(folder);
    QVERIFY(QTest::qWaitFor([&] { return rowWithPath(list, shownPath).isValid(); }, 10000));
    clickRow(list, rowWithPath(list, shownPath));
    // The list still shows the parent until the new listing arrives. A first row whose path begins
    // with the folder and a slash tells that it has moved on, although the folder itself is empty.
    QVERIFY(QTest::qWaitFor([&] { return pathOf(rowAt(list, 0)).startsWith(shownPath + "/"); }, 20000));

    MessageBoxAnswerer answerer;
    // Set before the menu is opened, so that the handler is there when the menu appears.
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open Terminal Here"); });
    // The invalid index asks for the menu of the list itself, not of a row, so the command is
    // meant for the folder shown.
    openContextMenu(list, QModelIndex());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(recordPath()); }, 20000));
    QCOMPARE(answerer.boxes().size(), 0);

    const QStringList arguments = recordedArguments();
    // If "-e" is missing this is -1, mid(0, -1) gives the whole list, and the checks below fail.
    const qsizetype command = arguments.indexOf("-e");
    QCOMPARE(arguments.mid(0, command), QStringList({"--class", "Fake"}));
    const QStringList ssh = arguments.mid(command + 1);
    const QStringList destination = byAlias ? QStringList{"ssh", "-t", "--", "termhost"}
                                            : QStringList{"ssh", "-t", "-p", QString::number(m_sshd.port()), "-l",
                                                          m_sshd.user(), "--", m_sshd.host()};
    QCOMPARE(ssh.mid(0, destination.size()), destination);
    // The remote command has to be a single argument: ssh would join several with spaces, and the
    // quoting would no longer hold as built.
    QCOMPARE(ssh.size(), destination.size() + 1);
    QCOMPARE(ssh.last(), remoteLoginShellInFolder(shownPath));

    // The recorded command itself, as the terminal would run it (no local shell in between).
    QProcess run;
    run.setProcessEnvironment(m_client.processEnvironment());
    run.start(ssh.first(), ssh.mid(1));
    // With its input a pipe that is closed at once, ssh has no local terminal, and a single -t
    // then allocates none on the server. The output keeps plain newlines, which the exact
    // comparison below needs.
    run.closeWriteChannel();
    QVERIFY(run.waitForFinished(30000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    // Compared untrimmed: for the folder whose name ends in a newline, the output ends in two. As
    // pwd -P resolves links, the server's home has to be a path without symbolic links.
    QCOMPARE(run.readAllStandardOutput(), folder + '\n');
    // The markers have relative names, so they would land in whatever folder was current when the
    // injected command ran.
    for (const QString &marker : kInjectedMarkers) {
        QVERIFY2(!QFile::exists(m_sshd.home() + '/' + marker), qPrintable(marker));
        QVERIFY2(!QFile::exists(parent + '/' + marker), qPrintable(marker));
    }
}

// With no terminal anywhere the box names where it looked, and nothing starts.
void TerminalHereTest::saysWhichTerminalsWereLookedFor()
{
    // PATH and the list belong to the whole process and to the other tests, so both are kept here
    // and put back once the box has appeared.
    const QByteArray path = qgetenv("PATH");
    const QString list = qEnvironmentVariable("XDG_CONFIG_HOME") + "/xdg-terminals.list";
    const QByteArray listed = readAll(list);
    QVERIFY(QFile::remove(list));
    qunsetenv("TERMINAL");
    QFile::remove(recordPath());

    MessageBoxAnswerer answerer;
    MainWindow window;
    QVERIFY(connectWindow(&window, m_sshd));
    // Changed after the window has connected and just before the action, so the search finds no
    // fallback program while the rest of the test runs with the usual PATH.
    qputenv("PATH", QFile::encodeName(m_env.home() + "/no-programs-here"));
    window.findChild<QAction *>("openTerminalHereAction")->trigger();
    QVERIFY(answerer.waitForBoxes(1));
    qputenv("PATH", path);
    QVERIFY(writeFile(list, listed));
    const QString text = answerer.boxes().at(0).text;
    QCOMPARE(text, noTerminalFoundMessage(QStringList({"xdg-terminals.list", "$TERMINAL"}) + fallbackTerminalPrograms()).text);
    // The comparison above builds its expectation from fallbackTerminalPrograms() itself; these
    // literal names also catch a program dropped from that list.
    for (const char *name : {"xdg-terminals.list", "$TERMINAL", "x-terminal-emulator", "gnome-terminal", "konsole",
                             "xfce4-terminal", "xterm"})
        QVERIFY2(text.contains(name), qPrintable(text));
    // The fake terminal and its desktop file are still in place, so a record here would mean that
    // it was started without being listed.
    QVERIFY(!QFile::exists(recordPath()));
}

// The tests show real widgets, so they need the full application object and not the one without a
// GUI.
QTEST_MAIN(TerminalHereTest)
#include "tst_terminalhere.moc"

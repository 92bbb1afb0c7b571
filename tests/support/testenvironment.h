#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a throwaway directory, so no test ever reads or writes
// the real ~/.ssh, settings or keyring. Create it before anything reads those variables
// (in initTestCase, or as a member of the test object).
class TestEnvironment
{
public:
    TestEnvironment();
    QString home() const { return m_root.path() + "/home"; }
    QString knownHostsPath() const { return home() + "/.ssh/known_hosts"; }
    QString configHome() const { return m_root.path() + "/config"; }
    QString downloadsPath() const { return home() + "/Downloads"; }

    // /etc/passwd with the caller's entry pointing at `home` (an entry is added if there is none),
    // for libnss-wrapper: OpenSSH finds ~ in the password database, not in $HOME.
    static QByteArray passwdWithHome(const QByteArray &home);

private:
    QTemporaryDir m_root;
};

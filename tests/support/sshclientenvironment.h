#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// The environment in which a test runs OpenSSH's client programs (ssh, ssh-add, ssh-agent).
//
// ssh finds ~/.ssh/config, known_hosts and keys through the home in the password database,
// not through $HOME, so the calling user's entry is replaced, through libnss-wrapper, by one
// whose home is the given (temporary) folder. No test may read the real user's ~/.ssh.
class SshClientEnvironment
{
public:
    explicit SshClientEnvironment(const QString &home);
    bool isValid() const { return m_valid; }
    QString home() const { return m_home; }
    QString sshDirectory() const { return m_home + QStringLiteral("/.ssh"); }
    // The system environment plus HOME and the libnss-wrapper variables.
    QProcessEnvironment processEnvironment() const;
    // Writes ~/.ssh/<name> (0600, ~/.ssh 0700); false when it cannot.
    bool writeSshFile(const QString &name, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
    QString m_home;
    bool m_valid = false;
};

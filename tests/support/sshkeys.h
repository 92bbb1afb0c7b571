#pragma once

#include "sshdfixture.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A user key pair made by ssh-keygen for a test.
struct UserKey {
    QString privateKeyPath;
    QString publicKeyLine; // "<type> <base64> <comment>", ready for SshdFixture::addAuthorizedKey
    bool isValid() const { return !publicKeyLine.isEmpty(); }
};

// Makes a key pair at privateKeyPath (and ".pub"); with a passphrase the private key is
// encrypted. The passphrase reaches ssh-keygen through SSH_ASKPASS, never its command line.
UserKey generateUserKey(SshdFixture::KeyType type, const QString &privateKeyPath,
                        const QString &passphrase = {});

// A security key (sk-ssh-ed25519@openssh.com) file as `ssh-keygen -t ed25519-sk` writes it, made
// without an authenticator: its key handle is random, so nothing can sign with it, but the file
// and its public half are what a person with a security key has, and ssh-add takes it.
UserKey writeSecurityKeyFile(const QString &privateKeyPath, const QString &comment);

// An SSH_ASKPASS program that answers the n-th prompt with the n-th of the given answers,
// taken from its environment, and notes each prompt text (never an answer) in a file.
class AskpassScript
{
public:
    AskpassScript();
    bool isValid() const { return m_valid; }
    // Adds SSH_ASKPASS, SSH_ASKPASS_REQUIRE=force and the answers; starts the count afresh.
    void addTo(QProcessEnvironment &environment, const QStringList &answers) const;
    QStringList prompts() const; // the prompts asked so far since the last addTo()

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// A real ssh-agent on a socket in a temporary folder, for one test. It is ended by stop() or
// the destructor, and dies with the test process.
class SshAgent
{
public:
    SshAgent();
    ~SshAgent();
    SshAgent(const SshAgent &) = delete;
    SshAgent &operator=(const SshAgent &) = delete;

    bool start();  // false, with errorString(), unless the socket appears within 5 s
    void stop();
    bool addKey(const QString &privateKeyPath, const QString &passphrase = {}); // ssh-add
    QStringList listedKeys() const; // `ssh-add -L` lines
    QString socketPath() const { return m_dir.path() + QStringLiteral("/agent.sock"); }
    QString errorString() const { return m_error; }

private:
    QProcessEnvironment clientEnvironment() const;
    bool fail(const QString &message);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    AskpassScript m_askpass;
    QString m_error;
};

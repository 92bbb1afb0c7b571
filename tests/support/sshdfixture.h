#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;
class QProcessEnvironment;

// A real OpenSSH sshd on 127.0.0.1 with a throwaway host key and user, for one test run.
//
// The user exists only for this sshd (through libnss-wrapper), its home is a temporary folder,
// and its login shell is /bin/sh. Run as root, the user gets a uid of its own, so file
// permissions apply to it; run as anyone else, the user shares the caller's uid, because a
// non-root sshd can sign in only the account it runs as.
class SshdFixture
{
public:
    enum class KeyType { Ed25519, Rsa, Ecdsa256, Ecdsa384, Ecdsa521 };
    // Keyboard-interactive sign-in through PAM (libpam-wrapper's pam_matrix): one prompt
    // "Password: " answered by password(), or that and a second, echoed "Password: " answered
    // by secondAnswer(). PAM then also serves password sign-in, which fails with two prompts.
    enum class KeyboardInteractive { Off, OnePrompt, TwoPrompts };
    struct Options {
        KeyType keyType = KeyType::Ed25519;
        bool withoutZip = false; // the session's PATH finds no `zip`, everything else as usual
        bool withoutDigestTools = false; // nor `sha256sum`, `sha1sum` or `md5sum`
        // Programs the session's PATH finds as these shell scripts instead (an empty script: not at all).
        QMap<QString, QByteArray> programScripts = {};
        bool passwordAuthentication = true;
        bool publicKeyAuthentication = true; // keys from addAuthorizedKey()
        bool acceptSshRsaUserKeys = false;   // SHA-1 RSA signatures, the only kind libssh2 1.10 makes
        KeyboardInteractive keyboardInteractive = KeyboardInteractive::Off;
        int maxAuthTries = 0;                // 0: sshd's own default (6)
        bool allowTcpForwarding = false;     // a jump host; the log then shows each forwarding (DEBUG)
        int maxSessions = 0;                 // session channels per connection; 0: sshd's own default (10)
        QStringList ciphers = {};            // sshd's Ciphers; empty: its own default
        QStringList macs = {};               // sshd's MACs; empty: its own default
        // The user's login shell: a script of this text in place of /bin/sh (empty: /bin/sh). sshd
        // runs every command as "<shell> -c <command>" and sets $SHELL to it.
        QByteArray loginShellScript = {};
        // ForceCommand internal-sftp, as SFTP-only accounts have: an exec request starts the SFTP
        // server instead of the command, so no command runs while SFTP works.
        bool sftpOnly = false;
    };

    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;

    bool start() { return start(Options()); }
    bool start(const Options &options); // false, with errorString(), if sshd did not come up
    void stop();                             // also ends every open connection
    // Kills the processes of every open connection, as a crash or a network failure ends them;
    // the server keeps listening, so a new connection works. Returns how many were killed.
    int dropConnections();
    // Stops the server and every open connection's processes where they are, as a link that
    // carries nothing for a while; thawConnections() lets them go on. Returns how many
    // connection processes were stopped.
    int freezeConnections();
    void thawConnections();
    bool restartWithNewHostKey(KeyType type); // same port, a freshly generated host key
    bool restart();                           // same port, same host key; open connections end
    int connectionCount() const;              // connections the server holds now
    // The server's processes below its listener: each connection's own, and one for each SFTP
    // channel or command a connection has open.
    int sessionProcessCount() const;
    bool isRunning() const;

    QString errorString() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString user() const { return QStringLiteral("tarnwick-test"); }
    QString password() const { return QStringLiteral("Fixture-Secret-4711"); }
    QString secondAnswer() const { return QStringLiteral("Fixture-Second-Answer-0815"); }
    QString home() const { return m_home; }
    uint userId() const { return m_uid; }
    uint groupId() const { return m_gid; }

    QString hostPublicKeyPath() const { return m_hostKeyPath + QStringLiteral(".pub"); }
    QByteArray hostPublicKeyLine() const; // "<type> <base64>", without the comment
    QString sshKeygenFingerprint() const; // "SHA256:…" as `ssh-keygen -lf <pub>` prints it
    QString logPath() const;
    QByteArray log() const;               // sshd's log so far, for failure messages
    // What the SFTP sides of the server's sessions running now have read and written in all (from
    // /proc/<pid>/io): for a download over fresh connections, about the file bytes they read; for
    // an upload, the bytes they wrote.
    struct ConnectionIo {
        qint64 read = 0;
        qint64 written = 0;
    };
    ConnectionIo connectionIo() const;

    void giveToUser(const QString &path) const; // chown -R path to the fixture user (no-op unless root)
    QString authorizedKeysPath() const { return m_home + QStringLiteral("/.ssh/authorized_keys"); }
    bool addAuthorizedKey(const QString &publicKeyLine) const; // appends one line; works while running

    static QString keyTypeName(KeyType type); // "ed25519", "rsa", "ecdsa-256", …
    static QStringList keygenTypeArguments(KeyType type); // ssh-keygen's -t (and -b) for the type
    static QString generatePublicKeyLine(KeyType type); // a fresh unrelated public key line

private:
    bool prepareAccount();
    bool writeAccountFiles();
    bool needsOwnBinDirectory() const;
    bool prepareBinDirectory();
    bool generateHostKey(KeyType type);
    bool writeConfig();
    QString authenticationConfig() const;
    bool writePamFiles();
    void addPamWrapper(QProcessEnvironment &environment) const;
    bool launch();
    bool waitUntilListening();
    QByteArray logSinceLaunch() const;
    bool fail(const QString &message);

    QTemporaryDir m_dir;
    QString m_root;
    QString m_home;
    QString m_hostKeyPath;
    QString m_error;
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    uint m_uid = 0;
    uint m_gid = 0;
    bool m_accountReady = false;
    QByteArray m_passwordHash;
    int m_hostKeyGeneration = 0;
    qint64 m_launchLogOffset = 0;
};

#pragma once

#include "base/connectiontypes.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// What the user's OpenSSH client configuration says about one host, as `ssh -G` reports it.
// When `resolved` is false (no ssh, or ssh refused the name or the config), hostname, user
// and port hold what the user typed and every other field keeps its default.
struct OpenSshHostConfig {
    bool resolved = false;
    SshConfigError error;            // why it is not resolved; never user secrets
    QString hostname;                // the HostName to connect to (lower case, as ssh uses it)
    QString user;                    // the config's User, else the local login name (as ssh)
    quint16 port = 22;
    QStringList identityFiles;       // absolute paths, `~`, %-tokens and ${VAR} expanded
    bool identitiesOnly = false;
    QString identityAgent;           // a socket path, "none", "SSH_AUTH_SOCK"; empty: not set
    QString proxyJump;               // as written, e.g. "user@jump:2222,other"; empty: none
    QString proxyCommand;            // as written (ssh expands its tokens only when it runs it)
    QStringList userKnownHostsFiles; // absolute paths
    QString hostKeyAlias;            // empty: none
    bool hashKnownHosts = false;     // new known_hosts lines are written hashed
    int connectTimeout = 0;          // seconds, 0 = none
    int serverAliveInterval = 0;     // seconds, 0 = off
    // Ciphers, MACs, KexAlgorithms and HostKeyAlgorithms, each only where the configuration
    // (the user's or the system's) names its own list; empty: ssh's defaults.
    QStringList ciphers;
    QStringList macs;
    QStringList kexAlgorithms;
    QStringList hostKeyAlgorithms;
};

// Resolves a typed host through OpenSSH's own rules (Host and Match blocks, Include,
// canonicalisation, tokens) by running `ssh -G`, so nothing of ssh_config is re-implemented.
class OpenSshConfig
{
public:
    static constexpr int defaultTimeoutMs = 5000;

    explicit OpenSshConfig(QString sshProgram = QStringLiteral("ssh"));
    void setProcessEnvironment(const QProcessEnvironment &environment) { m_environment = environment; }
    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }
    const QString &sshProgram() const { return m_sshProgram; }

    // typedUser is passed to ssh only when not empty, typedPort only when not 22, so the
    // config's values count wherever the user left the boxes alone. Blocks for at most the
    // timeout in all (ssh runs once, and once more for each IdentityFile holding a token).
    OpenSshHostConfig resolve(const QString &host, const QString &typedUser = {},
                              quint16 typedPort = 22) const;

private:
    struct Run;
    Run runSshG(const QStringList &arguments, int timeoutMs) const;
    std::optional<OpenSshHostConfig> defaultAlgorithms(int timeoutMs) const;

    QString m_sshProgram;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    int m_timeoutMs = defaultTimeoutMs;
};

// Parses `ssh -G` output. `home` expands a leading "~/" that ssh leaves in identity files.
// Identity file tokens are left as they are (resolve() has ssh expand them).
OpenSshHostConfig parseSshGOutput(const QByteArray &output, const QString &home);

// The user to sign in as: the typed one, or the config's when the box was left empty.
QString effectiveUser(const QString &typedUser, const OpenSshHostConfig &config);
// The port to connect to: a typed port other than 22 wins; 22 (the box's default) takes the config's.
quint16 effectivePort(quint16 typedPort, const OpenSshHostConfig &config);

// The name under which OpenSSH looks up and records this connection's host key in known_hosts.
QString knownHostsNameFor(const OpenSshHostConfig &config);

} // namespace tarnwick

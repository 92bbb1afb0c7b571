#pragma once

#include "base/connectiontypes.h"
#include "ssh/opensshconfig.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <sys/types.h>

namespace tarnwick {

// The argument list that carries a connection to host:port through the config's ProxyJump
// (ssh -W through the last jump, -J for the ones before it) or its ProxyCommand (through
// /bin/sh -c, %h %p %r %n %% expanded as ssh does). Empty when the config has neither.
QStringList proxyArguments(const OpenSshHostConfig &config, const QString &user, const QString &typedHost);
QString expandProxyCommand(const QString &command, const QString &host, quint16 port, const QString &user,
                           const QString &typedHost);

// A connection's byte stream through a child process (OpenSSH's ssh for a jump host, or a
// proxy command): one end of a socket pair is the child's standard input and output, the other
// is the descriptor libssh2 works on. The child's standard error lines go to the debug output.
// The child runs in a session of its own and is ended, with its own children, by close().
class ProxyChannel
{
public:
    // The program ssh runs through SSH_ASKPASS to ask the user (Tarnwick itself, in its
    // askpass mode). Unset: the environment's SSH_ASKPASS, if any, is left as it is.
    static void setAskpassProgram(const QString &program);

    ProxyChannel();
    ~ProxyChannel();
    ProxyChannel(const ProxyChannel &) = delete;
    ProxyChannel &operator=(const ProxyChannel &) = delete;

    // False, with startError(), when the child could not be started.
    bool start(const QStringList &arguments, const QProcessEnvironment &environment);
    int descriptor() const { return m_fd.load(); }
    pid_t processId() const { return m_pid; }
    bool isRunning() const { return m_pid > 0; }
    // The command as the user knows it: a proxy command as the config has it, expanded.
    QString commandText() const;
    ProxyStartError startError() const { return m_error; }

    // Waits until the stream has something to read (the server's greeting) or has ended, for at
    // most timeoutMs or until `abort`; true when it has.
    bool waitUntilReadable(int timeoutMs, const std::atomic<bool> &abort) const;
    // Waits up to timeoutMs for the child to end; true with its exit status (128 + signal
    // number when a signal ended it) when it has.
    bool waitForExit(int timeoutMs, int *exitStatus);
    QString lastErrorLine() const;

    // Safe from any thread: wakes every call blocked on the socket, which then fails.
    void shutdown();
    // Ends the child (SIGTERM to its process group, SIGKILL after a second) and closes the socket.
    void close();

private:
    struct ErrorReader;

    std::atomic<int> m_fd{-1};
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_exitStatus = 0;
    QStringList m_arguments;
    ProxyStartError m_error;
    std::unique_ptr<ErrorReader> m_reader;
};

} // namespace tarnwick

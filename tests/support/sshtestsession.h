#pragma once

#include "ssh/sshhandles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SshdFixture;

// A libssh2 session signed in to an SshdFixture or another test server, for tests that drive core
// functions on raw handles.
// It accepts any host key: it only ever talks to a test's throwaway server.
class SshTestSession
{
public:
    SshTestSession() = default;
    ~SshTestSession();
    SshTestSession(const SshTestSession &) = delete;
    SshTestSession &operator=(const SshTestSession &) = delete;

    // What the next open() asks the server for, in libssh2_session_method_pref's words, the same
    // both ways; an empty list leaves libssh2's own. A compression method also turns
    // LIBSSH2_FLAG_COMPRESS on.
    struct Methods {
        QByteArray cipher;
        QByteArray mac;
        QByteArray compression;
    };
    void preferMethods(const Methods &methods) { m_methods = methods; }

    // Connects, signs in with password (the fixture's unless one is given) and starts SFTP.
    bool open(const SshdFixture &fixture, const QString &password = {});
    // The same against any server on 127.0.0.1 (the hostile test server, for one).
    bool open(quint16 port, const QString &user, const QString &password);
    // The same with a key file (and its ".pub"), as libssh2 reads them.
    bool openWithKey(const SshdFixture &fixture, const QString &privateKeyPath, const QString &passphrase = {});
    QString errorString() const { return m_error; }

    LIBSSH2_SESSION *session() const { return m_session.get(); }
    LIBSSH2_SFTP *sftp() const { return m_sftp.get(); }
    int socketDescriptor() const { return m_socket; }

    struct CommandResult {
        bool ran = false;   // false if the channel could not be opened or the command not started
        int exitStatus = -1;
        QByteArray output;  // standard output
        QByteArray errors;  // standard error
    };
    // Runs a command over an exec channel of this session and waits for it to end.
    CommandResult run(const QString &command) const;

private:
    bool handshake(quint16 port);
    bool applyMethodPreferences();
    bool startSftp();
    bool connectSocket(quint16 port);
    bool fail(const QString &message);

    tarnwick::Libssh2Library m_library;
    int m_socket = -1;
    tarnwick::SessionPtr m_session;
    tarnwick::SftpPtr m_sftp;
    Methods m_methods;
    QString m_error;
};

// What a raw session shows, for the tests that check their servers.
QString sftpRealPath(LIBSSH2_SFTP *sftp, const QByteArray &path);
// The methods of a kind (LIBSSH2_METHOD_*) that the linked libssh2 offers, compression ones included.
QStringList libssh2Methods(int methodType);
QByteArray sessionHostKeyBase64(LIBSSH2_SESSION *session);

#pragma once

#include "pythonserverprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// An SSH/SFTP server on 127.0.0.1 whose only sign-in is a one-time code
// (tests/support/onetimecodeserver.py, run with /usr/bin/python3 and python3-asyncssh):
// keyboard-interactive with one hidden prompt, each code taken once. The test asks for a fresh
// code before each sign-in it expects; the server logs every answer (accepted or refused, never
// the code) and every session channel, so a test can count them. It serves root() as the whole
// file system ("/" on the server), with homeOnDisk() as the user's home. dropConnections() cuts every connection, as a broken network.
//
// The server is killed when the fixture goes, on stop(), and when the test process dies.
class OneTimeCodeServerFixture
{
public:
    struct Options {
        int maxSessions = 10;  // session channels open at once on one connection, as OpenSSH's default
    };

    OneTimeCodeServerFixture();
    ~OneTimeCodeServerFixture();
    OneTimeCodeServerFixture(const OneTimeCodeServerFixture &) = delete;
    OneTimeCodeServerFixture &operator=(const OneTimeCodeServerFixture &) = delete;

    bool start() { return start(Options()); }
    bool start(const Options &options);  // false, with errorString(), if it did not say READY in 20 s
    void stop();

    QString errorString() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return QString(); }  // there is none: the password box stays empty
    QString root() const { return m_dir.filePath("root"); }  // what the server shows as "/"
    QString home() const { return QStringLiteral("/home"); }  // where the server puts the user
    QString homeOnDisk() const { return root() + home(); }

    // A code the server takes once from now on.
    QString freshCode();
    bool appendKnownHostsLineTo(const QString &knownHostsPath) const;
    // Cuts every connection now; the server goes on accepting new ones.
    void dropConnections();

    QStringList logLines() const;
    int answersAccepted() const { return countLines(QStringLiteral("answer accepted")); }
    int answersRefused() const { return countLines(QStringLiteral("answer refused")); }
    int sessionsRefused() const;
    QByteArray serverErrors() const;

private:
    int countLines(const QString &line) const;
    bool fail(const QString &message);

    QTemporaryDir m_dir;
    PythonServerProcess m_server;
    QString m_error;
    QString m_user;
    QByteArray m_knownHostsLine;
    quint16 m_port = 0;
};

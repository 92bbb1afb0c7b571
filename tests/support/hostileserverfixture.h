#pragma once

#include "pythonserverprocess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A misbehaving SSH/SFTP server on 127.0.0.1 (tests/support/hostileserver.py, run with
// /usr/bin/python3 and python3-asyncssh), for tests that check that the client survives a server
// that lies: endless or huge listings, hostile names, sizes that do not match the content, reads
// that never get an answer, a file that lies to a resumed read, a zip command whose archive is no
// zip and no other command, or a flipped byte in an encrypted packet. It serves a made-up file
// system; see the script for every path and lie. Each start gets a fresh host key, user and
// password. With Options::bannerFloodBytes it is no SSH server at all but a TCP server that sends
// garbage lines and never an SSH identification line; with Options::stallAfterBannerSeconds one
// that sends its identification line and then nothing until it closes the connection.
//
// The server is killed when the fixture goes, on stop(), and when the test process dies.
class HostileServerFixture
{
public:
    struct Options {
        int entryCount = 1000000;        // files f0000001… of /many/; "zz-the-last-one.txt" follows them
        int nameBytes = 0;               // > 0: the names of /many/ and /endless/ padded to this length
                                         // with "-abc…z" (f0000001-abcdefg…, e1-abcdefg…)
        int boundSeconds = 300;          // the longest a held read, /endless/ or a flood lasts
        qint64 bannerFloodBytes = -1;    // 0 or more: the banner flood, that many bytes a connection
        int floodPauseMs = 10;           // between two 1 KiB garbage lines; 0: as fast as they are read
        int stallAfterBannerSeconds = -1; // 0 or more: silence after the identification line, then the end
        QString home;                    // the account's home; "/" locks it into the root (with
                                         // first.bin, second.bin and third.bin there); else /home/<user>
        // 0 or more: on every connection, once signed in and this many bytes later, the next
        // large packet (SFTP data) goes out with one byte of its ciphertext flipped.
        qint64 tamperAfterBytes = -1;
        QString encryption;              // the only cipher the server offers (asyncssh's name); empty: its own list
        QString mac;                     // the only MAC it offers; empty: its own list
    };

    HostileServerFixture();
    ~HostileServerFixture();
    HostileServerFixture(const HostileServerFixture &) = delete;
    HostileServerFixture &operator=(const HostileServerFixture &) = delete;

    bool start() { return start(Options()); }
    bool start(const Options &options); // false, with errorString(), if it did not say READY in 20 s
    void stop();
    bool isRunning() const;

    QString errorString() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString home() const { return m_home; } // what realpath(".") answers

    QByteArray knownHostsLine() const { return m_knownHostsLine; } // "[127.0.0.1]:PORT ssh-ed25519 AAAA…"
    bool appendKnownHostsLineTo(const QString &knownHostsPath) const; // creates the file and its folder

    // One line per command the server was asked to run ("exec <command>") and per request that
    // named a path ("open <path>", "opendir", "stat", "lstat", "remove", "rename <from> <to>").
    QString logPath() const;
    QByteArray log() const;
    QByteArray serverErrors() const; // the script's standard error, for failure messages

    // The content the served files are cut from (byte i is ((i % 251) * 7 + 3) % 256).
    static QByteArray patternContent(qint64 offset, qint64 length);
    static QString scriptPath();

private:
    bool fail(const QString &message);

    QTemporaryDir m_dir;
    PythonServerProcess m_server;
    QString m_error;
    QString m_user;
    QString m_password;
    QString m_home;
    QByteArray m_knownHostsLine;
    quint16 m_port = 0;
};

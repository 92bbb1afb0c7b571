#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// A test server written in Python (python3-asyncssh), run as a child of the test with Debian's
// own modules only. It is ready once it prints "READY <port>", and is killed with the test.
class PythonServerProcess
{
public:
    PythonServerProcess();
    ~PythonServerProcess();
    PythonServerProcess(const PythonServerProcess &) = delete;
    PythonServerProcess &operator=(const PythonServerProcess &) = delete;

    // Runs `script` with `arguments`, its standard error into `errorsPath`. False, with
    // *error, if it did not say READY within 20 s.
    bool start(const QString &script, const QStringList &arguments, const QProcessEnvironment &environment,
               const QString &errorsPath, QString *error);
    void stop();
    bool isRunning() const;
    quint16 port() const { return m_port; }
    qint64 processId() const;
    QByteArray errors() const;  // the script's standard error, for failure messages

    // The first line of the file the script wrote its host key into, when it is for port().
    QByteArray knownHostsLine(const QString &path) const;

    static QString randomHex(int bytes);
    static QByteArray readFile(const QString &path);
    // Appends `line` to a known_hosts file, creating it and its folder.
    static bool appendKnownHostsLine(const QByteArray &line, const QString &knownHostsPath);

private:
    bool waitUntilReady(QString *error);

    std::unique_ptr<QProcess> m_process;
    QString m_errorsPath;
    quint16 m_port = 0;
};

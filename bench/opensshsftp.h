#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace bench {

// The OpenSSH sftp client, signed in with a password through SSH_ASKPASS and driven through its
// standard input. A transfer is timed from writing its command to the answer of a `pwd` written
// right behind it: sftp answers `pwd` from memory, so the time holds the transfer alone and
// none of the connection set-up.
class OpenSshSftp
{
public:
    // `workDir` holds the askpass script, the known_hosts file and the HOME sftp sees.
    OpenSshSftp(const QString &workDir, const QString &password);
    ~OpenSshSftp();

    // The options that give sftp this cipher and MAC (no MAC for a cipher that authenticates
    // itself).
    static QStringList cryptoOptions(const QString &cipher, const QString &mac);

    // Starts sftp and waits until it is signed in and has answered a first `pwd`.
    bool start(quint16 port, const QString &user, const QStringList &extraOptions, QString *error);
    bool put(const QString &localPath, const QString &remotePath, double *seconds, QString *error);
    bool get(const QString &remotePath, const QString &localPath, double *seconds, QString *error);
    // Whole folders, as `put -r` and `get -r` copy them.
    bool putFolder(const QString &localPath, const QString &remotePath, double *seconds, QString *error);
    bool getFolder(const QString &remotePath, const QString &localPath, double *seconds, QString *error);
    // `ls -1` of a remote folder: sftp reads the whole listing, sorts it and prints one name a
    // line. `lines` gets the lines it printed for it.
    bool list(const QString &remotePath, double *seconds, qsizetype *lines, QString *error);
    void quit();
    // CPU time the `ssh` process under sftp (the one that encrypts) used during the latest
    // timed command, in seconds; -1 when it could not be read.
    double lastSshCpuSeconds() const { return m_lastSshCpuSeconds; }

private:
    double sshCpuSeconds() const;
    bool timeCommand(const QByteArray &command, double *seconds, QString *error);
    bool waitForAnswers(int count, int timeoutMs);
    QString failureText(const QString &what) const;

    QString m_workDir;
    QString m_password;
    std::unique_ptr<QProcess> m_process;
    void readOutput();

    QByteArray m_output;  // what sftp printed since the latest `pwd` answer
    qsizetype m_linesBeforeAnswer = 0;  // lines it printed before that answer
    int m_answers = 0;
    QElapsedTimer m_clock;
    qint64 m_lastAnswerNs = 0;
    double m_lastSshCpuSeconds = -1;  // when the latest `pwd` answer came in, read in the output handler
};

} // namespace bench

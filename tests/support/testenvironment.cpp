#include "testenvironment.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// The program runs OpenSSH's ssh (ssh -G for every connection, ssh -W for a jump host), and ssh
// finds ~ in the password database, not in $HOME. Every child of the test process therefore
// sees, through libnss-wrapper, the test's home as the caller's, so no child reads the real ~/.ssh.
void giveChildrenTheHome(const QString &root, const QString &home)
{
    const QString passwdPath = root + "/passwd";
    QFile passwd(passwdPath);
    if (!passwd.open(QIODevice::WriteOnly) || passwd.write(TestEnvironment::passwdWithHome(QFile::encodeName(home))) < 0)
        qFatal("TestEnvironment: cannot write %s", qPrintable(passwdPath));
    passwd.close();
    const QByteArray preload = qgetenv("LD_PRELOAD");
    if (!preload.contains("libnss_wrapper.so"))
        qputenv("LD_PRELOAD", preload.isEmpty() ? "libnss_wrapper.so" : "libnss_wrapper.so:" + preload);
    qputenv("NSS_WRAPPER_PASSWD", QFile::encodeName(passwdPath));
    qputenv("NSS_WRAPPER_GROUP", "/etc/group");
}

} // namespace

TestEnvironment::TestEnvironment()
{
    const QString root = m_root.path();
    const struct { const char *name; QString path; } folders[] = {
        {"HOME", root + "/home"},
        {"XDG_CONFIG_HOME", root + "/config"},
        {"XDG_DATA_HOME", root + "/data"},
        {"XDG_CACHE_HOME", root + "/cache"},
        {"XDG_STATE_HOME", root + "/state"},
        {"XDG_RUNTIME_DIR", root + "/runtime"},
    };
    for (const auto &folder : folders) {
        QDir().mkpath(folder.path);
        qputenv(folder.name, QFile::encodeName(folder.path));
    }
    QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No user-dirs.dirs file: the download folder is ~/Downloads.
    qunsetenv("XDG_DOWNLOAD_DIR");
    // The caller's own agent must never be asked; tests that want one start their own.
    qunsetenv("SSH_AUTH_SOCK");
    giveChildrenTheHome(root, home());
}

// /etc/passwd with the caller's entry pointing at `home` (an entry is added if there is none).
QByteArray TestEnvironment::passwdWithHome(const QByteArray &home)
{
    const QByteArray uid = QByteArray::number(::getuid());
    QByteArray result;
    bool replaced = false;
    for (const QByteArray &line : readFile("/etc/passwd").split('\n')) {
        QList<QByteArray> fields = line.split(':');
        if (fields.size() == 7 && fields[2] == uid && !replaced) {
            fields[5] = home;
            result += fields.join(':') + '\n';
            replaced = true;
        } else if (!line.isEmpty()) {
            result += line + '\n';
        }
    }
    if (!replaced)
        result += "tarnwick-tester:x:" + uid + ':' + QByteArray::number(::getgid()) + "::" + home + ":/bin/sh\n";
    return result;
}

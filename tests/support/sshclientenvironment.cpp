#include "sshclientenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// /etc/passwd with the caller's entry pointing at `home`; an entry is added if there is none.
QByteArray passwdWithHome(const QByteArray &home)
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

} // namespace

SshClientEnvironment::SshClientEnvironment(const QString &home)
    : m_dir(QDir::tempPath() + "/tarnwick-sshclient-XXXXXX")
    , m_home(home)
{
    m_valid = m_dir.isValid() && QDir().mkpath(home)
        && writeFile(m_dir.path() + "/passwd", passwdWithHome(QFile::encodeName(home)));
}

QProcessEnvironment SshClientEnvironment::processEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preload = environment.value("LD_PRELOAD");
    environment.insert("LD_PRELOAD", preload.isEmpty() ? "libnss_wrapper.so" : "libnss_wrapper.so:" + preload);
    environment.insert("NSS_WRAPPER_PASSWD", m_dir.path() + "/passwd");
    environment.insert("NSS_WRAPPER_GROUP", "/etc/group");
    environment.insert("HOME", m_home);
    return environment;
}

bool SshClientEnvironment::writeSshFile(const QString &name, const QByteArray &content) const
{
    const QString path = sshDirectory() + '/' + name;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile::setPermissions(sshDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const bool written = writeFile(path, content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return written;
}

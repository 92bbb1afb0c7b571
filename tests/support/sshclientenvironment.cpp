/*
 * Writes a password file into a temporary folder and builds process environments that point
 * libnss_wrapper at it. The file goes away with this object, so programs started with such an
 * environment need the object to outlive them.
 */
#include "sshclientenvironment.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}


} // namespace

SshClientEnvironment::SshClientEnvironment(const QString &home)
    : m_dir(QDir::tempPath() + "/tarnwick-sshclient-XXXXXX")
    , m_home(home)
{
    m_valid = m_dir.isValid() && QDir().mkpath(home)
        && writeFile(m_dir.path() + "/passwd", TestEnvironment::passwdWithHome(QFile::encodeName(home)));
}

QProcessEnvironment SshClientEnvironment::processEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preload = environment.value("LD_PRELOAD");
    // LD_PRELOAD holds a list, so a library already named there is kept behind the wrapper: "a.so"
    // becomes "libnss_wrapper.so:a.so".
    environment.insert("LD_PRELOAD", preload.isEmpty() ? "libnss_wrapper.so" : "libnss_wrapper.so:" + preload);
    environment.insert("NSS_WRAPPER_PASSWD", m_dir.path() + "/passwd");
    environment.insert("NSS_WRAPPER_GROUP", "/etc/group");
    environment.insert("HOME", m_home);
    return environment;
}

bool SshClientEnvironment::writeSshFile(const QString &name, const QByteArray &content) const
{
    const QString path = sshDirectory() + '/' + name;
    // Creates the parent of the file rather than just .ssh, so a name such as "keys/id" works too.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile::setPermissions(sshDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const bool written = writeFile(path, content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return written;
}

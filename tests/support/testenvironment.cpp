#include "testenvironment.h"

#include <QDir>

#include <cstdlib>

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
}

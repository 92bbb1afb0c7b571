#pragma once

#include "base/connectiontypes.h"

#include <QString>

// The login a test's connection signs in with: a test server's address, user and password,
// checked against the test's own known_hosts file.
template <class Server>
tarnwick::ConnectRequest passwordLoginTo(const Server &server, const QString &knownHostsPath)
{
    tarnwick::ConnectRequest login;
    login.host = server.host();
    login.port = server.port();
    login.user = server.user();
    login.password = server.password();
    login.knownHostsPath = knownHostsPath;
    return login;
}

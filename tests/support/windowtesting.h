#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class SshdFixture;
class TestEnvironment;

// Small helpers shared by the tests that drive the real window.
namespace windowtesting {

QByteArray readAll(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

QTreeWidget *remoteTree(QWidget *window);
QTreeWidget *localTree(QWidget *window);
QStringList rowNames(QTreeWidget *tree);
QTreeWidgetItem *rowNamed(QTreeWidget *tree, const QString &name);
// A real mouse click on the row, as the user makes it.
void clickRow(QTreeWidget *tree, QTreeWidgetItem *row);

// Records the sshd's host key in the test's known_hosts, for tests that are not about trust.
bool trustHost(const TestEnvironment &env, const SshdFixture &sshd);
// Types a login into the window (host, user, password, port).
void fillLogin(QWidget *window, const QString &host, const QString &user, const QString &password, quint16 port);
// The same for a test server's own login: SshdFixture, HostileServerFixture.
template <typename Server>
void fillLogin(QWidget *window, const Server &server)
{
    fillLogin(window, server.host(), server.user(), server.password(), server.port());
}
void clickConnect(QWidget *window);
// Waits until the remote tree lists the folder whose rows' paths start with pathPrefix.
bool waitForRemoteListing(QWidget *window, const QString &pathPrefix, int timeoutMs = 20000);
// Fills the login, presses Connect and waits for both trees; false if they never came.
bool connectWindow(QWidget *window, const SshdFixture &sshd);

// Keeps every debug and warning line of the test process, to check that no secret is in them,
// and still prints them; releaseOutput() puts the earlier message handler back.
void captureOutput();
void releaseOutput();
bool outputContains(const QString &text);

} // namespace windowtesting

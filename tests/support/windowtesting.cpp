/*
 * Drives the window from outside: widgets are found by object name, given input, and then polled
 * through the event loop until they show the result. A test of browsing calls trustHost() first,
 * since connectWindow() only fills the login, presses Connect and waits for both trees. Captured
 * log lines go to one process-wide list under a mutex; they pile up while captureOutput() is in
 * force and stay readable after releaseOutput().
 */
#include "windowtesting.h"

#include "sshdfixture.h"
#include "testenvironment.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <mutex>

namespace windowtesting {

namespace {

// The connection thread writes debug lines too, so the captured lines are shared between threads.
std::mutex capturedOutputMutex;
QStringList capturedOutput;

QtMessageHandler forwardedHandler = nullptr;

} // namespace

QTreeWidget *remoteTree(QWidget *window)
{
    return window->findChild<QTreeWidget *>(QStringLiteral("remoteFileTree"));
}

QTreeWidget *localTree(QWidget *window)
{
    return window->findChild<QTreeWidget *>(QStringLiteral("localFileTree"));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList rowNames(QTreeWidget *tree)
{
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names.append(tree->topLevelItem(i)->text(0));
    return names;
}

// Compares column 0 exactly, case included; the first match wins, and nullptr means no such row.
// The pointer holds only as long as the row does, and a new listing replaces rows.
QTreeWidgetItem *rowNamed(QTreeWidget *tree, const QString &name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

void clickRow(QTreeWidget *tree, QTreeWidgetItem *row)
{
    // The row's rectangle is in viewport coordinates, so a row out of view has to be scrolled in
    // before its centre can be clicked.
    tree->scrollToItem(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row).center());
}

bool trustHost(const TestEnvironment &env, const SshdFixture &sshd)
{
    QDir().mkpath(QFileInfo(env.knownHostsPath()).path());
    QFile file(env.knownHostsPath());
    const QByteArray line = QStringLiteral("[%1]:%2 ").arg(sshd.host()).arg(sshd.port()).toUtf8()
                            + sshd.hostPublicKeyLine() + "\n";
    // Appending keeps earlier lines, so one test home can trust several servers.
    return file.open(QIODevice::Append) && file.write(line) == line.size();
}

void fillLogin(QWidget *window, const QString &host, const QString &user, const QString &password, quint16 port)
{
    window->findChild<QComboBox *>(QStringLiteral("ipComboBox"))->setEditText(host);
    window->findChild<QComboBox *>(QStringLiteral("usernameComboBox"))->setEditText(user);
    window->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(password);
    // The object named lineEdit is the port field.
    window->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(QString::number(port));
}

void clickConnect(QWidget *window)
{
    window->findChild<QPushButton *>(QStringLiteral("connectButton"))->click();
}

bool waitForRemoteListing(QWidget *window, const QString &pathPrefix, int timeoutMs)
{
    QTreeWidget *remote = remoteTree(window);
    return QTest::qWaitFor([&] {
        QTreeWidgetItem *first = remote->topLevelItem(0);
        if (!first)
            return false;
        const QString path = first->data(0, Qt::UserRole).toString();
        // For the prefix "/h/tree/", the row "/h/tree/a" passes but "/h/tree/sub/a" does not, so
        // rows of a deeper folder are not taken for this one's.
        return path.startsWith(pathPrefix) && !path.mid(pathPrefix.size()).contains(QLatin1Char('/'));
    }, timeoutMs);
}

bool connectWindow(QWidget *window, const SshdFixture &sshd)
{
    window->show();
    fillLogin(window, sshd);
    clickConnect(window);
    QTreeWidget *local = localTree(window);
    return waitForRemoteListing(window, sshd.home() + QLatin1Char('/'))
           && QTest::qWaitFor([&] { return local->topLevelItemCount() > 0; }, 5000);
}

void captureOutput()
{
    forwardedHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            {
                std::lock_guard<std::mutex> lock(capturedOutputMutex);
                capturedOutput.append(message);
            }
            // The lock is already released, so other threads need not wait while the earlier
            // handler prints.
            if (forwardedHandler)
                forwardedHandler(type, context, message);
        });
}

void releaseOutput()
{
    qInstallMessageHandler(forwardedHandler);
    forwardedHandler = nullptr;
}

bool outputContains(const QString &text)
{
    std::lock_guard<std::mutex> lock(capturedOutputMutex);
    for (const QString &line : std::as_const(capturedOutput)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

} // namespace windowtesting

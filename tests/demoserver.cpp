// A throwaway local SSH server for trying Tarnwick at once: the tests' sshd fixture, kept
// running until the user presses Ctrl+C (or the process is ended).

#include "sshdfixture.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SshdFixture sshd;
    if (!sshd.start()) {
        QTextStream(stderr) << "The demo server did not start: " << sshd.errorString() << "\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "Demo SSH server running (a throwaway account; its files vanish when it stops).\n"
        << "  Host Address: " << sshd.host() << "\n"
        << "  Port:         " << sshd.port() << "\n"
        << "  Username:     " << sshd.user() << "\n"
        << "  Password:     " << sshd.password() << "\n"
        << "  Host key:     " << sshd.sshKeygenFingerprint() << "\n";
    out.flush();
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, [](int) { QCoreApplication::quit(); });
    return app.exec();
}

// A throwaway local SSH server for trying Tarnwick at once: the tests' sshd fixture with a few
// folders and files to look at, kept running until the user presses Ctrl+C (or the process is
// ended).

#include "sshdfixture.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>

namespace {

// The product is worked out in int and only then widened: 64 * 1024 * 1024 is 67108864 and fits,
// but a size of 2048 MiB or more would need a qint64 factor first.
constexpr qint64 kLargeFileBytes = 64 * 1024 * 1024;

// Makes the missing parent folders first, because opening a file for writing doesn't create them.
// The result of mkpath needs no check: without the folder the open fails and the function returns
// false. A short write or an error (-1) differs from the text's size and counts as failure too.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Nested folders, a large file, and names that a file list and a transfer must get right.
bool fillHome(const QString &home)
{
    // The Numbers entries tell plain from numeric sorting: compared character by character, file10
    // comes before file2. The literals hold UTF-8, hence fromUtf8 for the paths below.
    const struct { const char *path; const char *text; } files[] = {
        {"Documents/Reports/2024/summary.txt", "Quarterly summary.\n"},
        {"Documents/Reports/2024/notes.md", "# Notes\n"},
        {"Documents/Reports/2023/summary.txt", "Last year.\n"},
        {"Documents/readme.txt", "Click a file to download it; right-click a folder to fetch it as a zip.\n"},
        {"Numbers/file2.txt", "two\n"},
        {"Numbers/file10.txt", "ten\n"},
        {"Numbers/file1.txt", "one\n"},
        {"Awkward names/it's a \"quoted\" name.txt", "quotes\n"},
        {"Awkward names/spaces  inside.txt", "spaces\n"},
        {"Awkward names/-starts-with-a-dash.txt", "dash\n"},
        {"Awkward names/Grüße 日本.txt", "non-ASCII\n"},
        {"Awkward names/$(not a command).txt", "dollar\n"},
        {".hidden-settings", "hidden=yes\n"},
    };
    for (const auto &file : files) {
        // The first failure ends the fill, so the files after it, both empty folders and the large
        // file are then missing.
        if (!writeText(home + QLatin1Char('/') + QString::fromUtf8(file.path), file.text))
            return false;
    }
    QDir().mkpath(home + QStringLiteral("/Empty folder"));
    QDir().mkpath(home + QStringLiteral("/Downloads"));
    return testfiles::writeRandomFile(home + QStringLiteral("/Large file (64 MiB).bin"), kLargeFileBytes);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SshdFixture sshd;
    if (!sshd.start()) {
        QTextStream(stderr) << "The demo server did not start: " << sshd.errorString() << "\n";
        return 1;
    }
    // A failed fill is only reported, since the server is already running and can be used without
    // the samples.
    if (!fillHome(sshd.home()))
        QTextStream(stderr) << "Some demo files could not be written in " << sshd.home() << "\n";
    sshd.giveToUser(sshd.home());
    QTextStream out(stdout);
    out << "Demo SSH server running (a throwaway account; its files vanish when it stops).\n"
        << "  Host Address: " << sshd.host() << "\n"
        << "  Port:         " << sshd.port() << "\n"
        << "  Username:     " << sshd.user() << "\n"
        << "  Password:     " << sshd.password() << "\n"
        << "  Host key:     " << sshd.sshKeygenFingerprint() << "\n"
        << "Clicked remote files are downloaded to "
        << QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) << "\n"
        << "Clicked local files are uploaded to Downloads in the demo account's home ("
        << sshd.home() << "/Downloads).\n";
    // The stream lives until main returns, so without this flush the login details could sit in
    // its buffer for as long as the server runs.
    out.flush();
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, [](int) { QCoreApplication::quit(); });
    // Once quit() ends the loop, locals are destroyed in reverse order, so the server fixture goes
    // before the application object.
    return app.exec();
}

#include "ssh/terminalcommand.h"

#include "base/remotenames.h"
#include "base/shellquote.h"

namespace tarnwick {

namespace {

const QString kLoginShell = QStringLiteral(" && exec \"$SHELL\" -l");

// A printf format that writes exactly these bytes: printable ASCII as it is, every other byte
// (and the quote, the backslash and the percent sign) as an octal escape.
QString printfFormatOf(const QByteArray &bytes)
{
    QString format;
    for (const char byte : bytes) {
        const uchar c = uchar(byte);
        if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\' && c != '%')
            format += QLatin1Char(char(c));
        else
            format += QStringLiteral("\\%1").arg(uint(c), 3, 8, QLatin1Char('0'));
    }
    return format;
}

} // namespace

QString remoteLoginShellInFolder(const QString &folder)
{
    const QByteArray bytes = remoteBytes(folder);
    if (QString::fromUtf8(bytes).toUtf8() == bytes && !bytes.contains('\0'))
        return QStringLiteral("cd -- ") + shellQuote(folder) + kLoginShell;
    // The trailing "/" keeps $( ) from taking newlines that end the name.
    return QStringLiteral("folder=$(printf '") + printfFormatOf(bytes) + QStringLiteral("/') && cd -- \"$folder\"")
           + kLoginShell;
}

QStringList sshTerminalCommand(const ConnectRequest &destination, const QString &folder)
{
    QStringList command{QStringLiteral("ssh"), QStringLiteral("-t")};
    if (destination.port != 22 && destination.port != 0)
        command << QStringLiteral("-p") << QString::number(destination.port);
    if (!destination.user.isEmpty())
        command << QStringLiteral("-l") << destination.user;
    if (!destination.identityFile.isEmpty())
        command << QStringLiteral("-i") << destination.identityFile;
    command << QStringLiteral("--") << destination.host << remoteLoginShellInFolder(folder);
    return command;
}

} // namespace tarnwick

#include "mainwindow.h"
#include "promptdialog.h"
#include "proxychannel.h"
#include "promptwaiter.h"
#include "usermessages.h"

#include <QApplication>

#include <cstdio>

namespace {

// How ssh asks for a jump host: it runs SSH_ASKPASS (this program, with TARNWICK_ASKPASS set)
// with the prompt as the only argument and reads the answer from standard output.
// `tarnwick --askpass <prompt>` does the same by hand.
bool isAskpassCall(const QStringList &arguments, QString *prompt)
{
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("--askpass")) {
        *prompt = arguments[2];
        return true;
    }
    if (qEnvironmentVariableIsSet("TARNWICK_ASKPASS") && arguments.size() == 2) {
        *prompt = arguments[1];
        return true;
    }
    return false;
}

int runAskpass(const QString &prompt)
{
    // A yes/no question (an unknown jump host's key) is typed in clear; anything else is a secret.
    const bool echo = prompt.contains(QLatin1String("(yes/no"));
    PromptDialog dialog(tarnwick::askpassTexts(prompt), {echo});
    if (dialog.exec() != QDialog::Accepted)
        return 1;
    QStringList answers = dialog.answers();
    dialog.clearFields();
    QByteArray answer = answers.value(0).toLocal8Bit();
    tarnwick::wipe(answers);
    std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    tarnwick::wipe(answer);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QString prompt;
    if (isAskpassCall(QCoreApplication::arguments(), &prompt))
        return runAskpass(prompt);
    tarnwick::ProxyChannel::setAskpassProgram(QCoreApplication::applicationFilePath());
    MainWindow window;
    window.show();
    return app.exec();
}

/*
 * Answers one ssh prompt per run of the program: isAskpassCall picks the prompt from the
 * arguments, and run shows it in a PromptDialog and writes the reply to out.
 */
#include "signin/askpass.h"

#include "signin/promptdialog.h"
#include "ssh/promptwaiter.h"
#include "texts/usermessages.h"

namespace askpass {

bool isAskpassCall(const QStringList &arguments, QString *prompt)
{
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("--askpass")) {
        *prompt = arguments[2];
        return true;
    }
    // The first argument is the program itself, so a prompt as the only argument makes a size of
    // 2.
    if (qEnvironmentVariableIsSet("TARNWICK_ASKPASS") && arguments.size() == 2) {
        *prompt = arguments[1];
        return true;
    }
    return false;
}

int run(const QString &prompt, std::FILE *out)
{
    // A yes/no question (an unknown jump host's key) is typed in clear; anything else is a secret.
    const bool echo = prompt.contains(QLatin1String("(yes/no"));
    PromptDialog dialog(tarnwick::askpassTexts(prompt), {echo});
    if (dialog.exec() != QDialog::Accepted)
        return 1;
    QStringList answers = dialog.answers();
    dialog.clearFields();
    // value(0) gives an empty string when the dialog had no field, so out still gets its newline.
    QByteArray answer = answers.value(0).toLocal8Bit();
    tarnwick::wipe(answers);
    answer.append('\n');
    std::fwrite(answer.constData(), 1, size_t(answer.size()), out);
    std::fflush(out);
    tarnwick::wipe(answer);
    return 0;
}

} // namespace askpass

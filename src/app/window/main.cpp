/*
 * Either answers a single askpass question and exits, or prepares the process and runs the
 * application's windows.
 */
#include "signin/askpass.h"
#include "window/windowregistry.h"
#include "base/memorypolicy.h"
#include "ssh/proxychannel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QString prompt;
    // Decided before windows.start(), so a call that only asks a question never starts the
    // registry.
    if (askpass::isAskpassCall(QCoreApplication::arguments(), &prompt))
        return askpass::run(prompt, stdout);
    // A jump host's ssh asks its questions through this same program.
    tarnwick::ProxyChannel::setAskpassProgram(QCoreApplication::applicationFilePath());
    tarnwick::giveLargeBuffersBackWhenFreed();
    WindowRegistry windows;
    windows.start();
    return app.exec();
}

/*
 * Turns calls on widgets and key names into xdotool command lines, one process per call, run to
 * its end before the call returns. Positions are given in a widget's own coordinates and mapped to
 * the screen before they go out. A background timer does the same for a button in a dialog that is
 * yet to appear, and reports back through a shared flag. The display setup must succeed before the
 * application object exists, as it chooses the platform and X server by environment variables.
 */
#include "xinput.h"

#include "xvfbdisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cstdlib>

namespace xinput {

namespace {

QString xdotool()
{
    return QStandardPaths::findExecutable(QStringLiteral("xdotool"));
}

// Runs xdotool to its end without turning the event loop: Qt reads what the X server then sends
// in the caller's next wait (a click that opens a dialog with exec() would otherwise hold the
// caller inside the dialog's loop).
void run(const QStringList &arguments)
{
    // Arguments reach xdotool as a list with no shell between, so spaces and quotes in typed text
    // arrive as they are.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(xdotool(), arguments);
    // A failed start, a run past 30 seconds and a nonzero exit all give just this warning, so the
    // test notices by the missing effect of the input.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qWarning("xdotool %s did not finish cleanly", qPrintable(arguments.join(' ')));
}

// X numbers the buttons 1 left, 2 middle, 3 right; a button not listed here is sent as a left
// click.
QString buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton:
        return QStringLiteral("3");
    case Qt::MiddleButton:
        return QStringLiteral("2");
    default:
        return QStringLiteral("1");
    }
}

// For a widget whose top left corner is at 100,200 on the screen, pos 10,5 gives "mousemove --sync
// 110 205".
QStringList moveArguments(const QWidget *widget, const QPoint &pos)
{
    const QPoint global = widget->mapToGlobal(pos);
    return {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
            QString::number(global.y())};
}

} // namespace

bool available()
{
    return !xdotool().isEmpty();
}

void click(const QWidget *widget, Qt::MouseButton button)
{
    clickAt(widget, widget->rect().center(), button);
}

void clickAt(const QWidget *widget, const QPoint &pos, Qt::MouseButton button)
{
    // Move and click go in one xdotool run, so the pointer is in place before the button goes
    // down.
    run(moveArguments(widget, pos) + QStringList{QStringLiteral("click"), buttonNumber(button)});
}

void moveTo(const QWidget *widget, const QPoint &pos)
{
    run(moveArguments(widget, pos));
}

void focusWindow(const QWidget *window)
{
    run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window->winId())});
}

void type(const QString &text)
{
    run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void key(const QString &keys)
{
    run({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20"), keys});
}

// The caller must keep `shown` alive until the click or the timeout, since the timer writes
// through it later. It is filled for a QMessageBox only.
std::shared_ptr<bool> clickButtonWhenShown(const QString &buttonText, QString *shown, int timeoutMs)
{
    auto clicked = std::make_shared<bool>(false);
    auto *poll = new QTimer;
    auto *deadline = new QElapsedTimer;
    deadline->start();
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        const bool late = deadline->elapsed() > timeoutMs;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (late || !window->isVisible() || !qobject_cast<QDialog *>(window))
                continue;
            for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
                // The mnemonic mark is dropped before comparing: a button labelled "&Yes" matches
                // "Yes".
                if (button->isVisible() && button->text().remove('&') == buttonText) {
                    if (auto *box = qobject_cast<QMessageBox *>(window); box && shown)
                        *shown = box->text();
                    click(button);
                    *clicked = true;
                    break;
                }
            }
            if (*clicked)
                break;
        }
        // After the deadline no window is looked at any more, the timer ends itself and the flag
        // stays false.
        if (*clicked || late) {
            poll->deleteLater();
            delete deadline;
        }
    });
    poll->start(50);
    return clicked;
}

} // namespace xinput

namespace xcbtesting {

bool startDisplay(std::unique_ptr<XvfbDisplay> &display, QString *error)
{
    if (!xinput::available()) {
        *error = QStringLiteral("xdotool is not installed; scripts/install-deps.sh installs it");
        return false;
    }
    display = std::make_unique<XvfbDisplay>();
    if (!display->start(error))
        return false;
    qputenv("DISPLAY", display->display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Our Xvfb asks for no cookie, and no other display server is meant.
    qunsetenv("XAUTHORITY");
    qunsetenv("WAYLAND_DISPLAY");
    return true;
}

} // namespace xcbtesting

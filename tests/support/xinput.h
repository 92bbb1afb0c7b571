#pragma once

#include <QPoint>
#include <QString>

#include <memory>

class QWidget;
class XvfbDisplay;

// A person's mouse and keyboard: input sent through the X server (the XTEST extension, by
// xdotool), so it goes where the X server sends it (into a popup's grab, the window under the
// pointer, the window with the input focus), not straight to a widget as QTest's events do.
// Each call returns once the X server has the input, without turning the event loop; the caller
// then waits for what it caused. A dialog shown with exec() holds the caller's code while it is
// open: answer it from inside its loop (xinput::clickButtonWhenShown).
namespace xinput {

// Whether xdotool is installed.
bool available();

// A click at this point of the widget (its middle when none is given).
void click(const QWidget *widget, Qt::MouseButton button = Qt::LeftButton);
void clickAt(const QWidget *widget, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton);
void moveTo(const QWidget *widget, const QPoint &pos);
// Gives the window the X input focus, as a window manager does with a window it maps.
void focusWindow(const QWidget *window);
// Types the text as key strokes into whatever has the keyboard.
void type(const QString &text);
// Key names as xdotool knows them: "Tab", "shift+Tab", "Escape", "Return", "Down", "ctrl+q".
void key(const QString &keys);

// Once a dialog with this button is shown (also one in a loop of its own, shown with exec()),
// clicks the button through the X server; `shown` gets the dialog's text first. Waits in the
// background; true from the returned flag once the click went out.
std::shared_ptr<bool> clickButtonWhenShown(const QString &buttonText, QString *shown = nullptr, int timeoutMs = 20000);

} // namespace xinput

// For tests that run on Qt's xcb platform: starts an Xvfb of the test's own and points DISPLAY
// and QT_QPA_PLATFORM at it, before the application object is made. One per test program.
namespace xcbtesting {

// False (and the reason) when Xvfb or xdotool is missing or the display did not open.
bool startDisplay(std::unique_ptr<XvfbDisplay> &display, QString *error);

} // namespace xcbtesting

// main() of a Qt Test program that drives the real window on xcb under its own Xvfb.
#define TARNWICK_XCB_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char *argv[])                                                                    \
    {                                                                                                   \
        std::unique_ptr<XvfbDisplay> display;                                                           \
        QString error;                                                                                  \
        if (!xcbtesting::startDisplay(display, &error)) {                                               \
            fprintf(stderr, "FAIL: no X display for this test: %s\n", qPrintable(error));               \
            return 1;                                                                                   \
        }                                                                                               \
        QApplication app(argc, argv);                                                                   \
        TestObject test;                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return QTest::qExec(&test, argc, argv);                                                         \
    }

#pragma once

#include <QString>

#include <sys/types.h>

// A virtual X server (Xvfb) on a display number it picks itself among the free ones, listening
// on its local socket only (no TCP). It ends with this object, or with the process that started
// it. Started with plain fork and exec, so it can run before any Qt application object exists
// (QApplication on xcb needs DISPLAY when it is created).
class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    static QString program();  // Xvfb's path, or empty where it is not installed
    bool start(QString *error);
    QString display() const { return m_display; }  // ":N" once started

private:
    pid_t m_pid = -1;
    QString m_display;
};

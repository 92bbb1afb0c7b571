#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace bench {

// A virtual X server (Xvfb) on a display number it picks itself among the free ones, listening
// on its local socket only (no TCP). It ends with this object, or with the benchmark.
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
    std::unique_ptr<QProcess> m_process;
    QString m_display;
};

} // namespace bench

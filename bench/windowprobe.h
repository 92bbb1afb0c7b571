#pragma once

#include "messageboxanswerer.h"

#include <QString>

#include <memory>

class MainWindow;
class QTreeWidget;
class SshdFixture;

namespace bench {

// What the GUI thread went through while a click on the real window moved one file.
struct WindowRun {
    bool ok = false;
    QString error;
    double seconds = 0;
    double maxEventLoopGapMs = 0;
};

// The real MainWindow (offscreen), driven as a user would: fill in the form, press Connect,
// click a file row, answer Yes. The window's local tree starts in HOME, its remote tree in the
// account's home; downloads land in ~/Downloads, uploads in the remote ~/Downloads.
class WindowProbe
{
public:
    WindowProbe();
    ~WindowProbe();

    bool connectTo(const SshdFixture &sshd, QString *error);
    WindowRun download(const QString &remoteName);
    WindowRun upload(const QString &localName);

private:
    WindowRun transferByClick(QTreeWidget *tree, const QString &rowName);
    QTreeWidget *remoteTree() const;
    QTreeWidget *localTree() const;

    MessageBoxAnswerer m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace bench

#pragma once

#include "messageboxanswerer.h"

#include <QString>
#include <QStringList>

#include <memory>

class MainWindow;
class QAbstractItemView;
class SshdFixture;

namespace bench {

// What the GUI thread went through while a click on the real window moved one file.
struct WindowRun {
    bool ok = false;
    QString error;
    double seconds = 0;
    double maxEventLoopGapMs = 0;
};

// What the GUI thread went through while the window's queue ran many small transfers at once
// with the transfers panel on show.
struct PanelRun {
    bool ok = false;
    QString error;
    int failed = 0;
    int panelRows = 0;    // rows the panel's view has at the end
    int resultBoxes = 0;  // boxes the window put up for the finished transfers
    double enqueueMs = 0;
    double seconds = 0;
    double maxEventLoopGapMs = 0;
    double guiThreadCpuSeconds = 0;
    double connectionThreadsCpuSeconds = 0;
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
    // Shows the transfers panel, queues one download of remotePath to each local path at once
    // and waits until all finished.
    PanelRun downloadMany(const QString &remotePath, const QStringList &localPaths);

private:
    WindowRun transferByClick(QAbstractItemView *list, const QString &rowName);
    QAbstractItemView *remoteTree() const;
    QAbstractItemView *localTree() const;
    int closeResultBoxes();

    MessageBoxAnswerer m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace bench

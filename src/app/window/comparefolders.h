#pragma once

#include "sync/comparisonindex.h"
#include "sync/syncpairs.h"
#include "sync/syncplan.h"
#include "sync/synctree.h"
#include "texts/usermessages.h"
#include "window/syncplandialog.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QWidget;
class CompareBar;
class FilePane;

namespace tarnwick {
class CompareRun;
class RemoteConnection;
class SyncRun;
class TransferQueue;
struct SyncReport;
}

// Compare Folders (Ctrl+Shift+C) and Synchronize again: the compare bar beside the lists, the
// marks and the differences filter of both lists, the plan shown before a run, the report
// after it. The comparing, planning and running are the core's (sync); this only wires them.
class CompareFolders : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<QString()> localFolder;
        std::function<QString()> remoteFolder;  // empty: not connected
        std::function<QString()> account;       // "user@host:port" of the window's session
        std::function<void(const QString &)> showNotice;
        std::function<void(const tarnwick::UserMessage &)> showResult;
        std::function<void()> refreshLists;
    };

    CompareFolders(QWidget *form, FilePane *local, FilePane *remote, tarnwick::RemoteConnection *connection,
                   tarnwick::TransferQueue *queue, Hooks hooks);
    ~CompareFolders() override;

    QAction *compareAction() const { return m_compareAction; }
    QAction *againAction() const { return m_againAction; }
    CompareBar *bar() const { return m_bar; }
    // The plan dialog on show, if any (for tests).
    SyncPlanDialog *planDialog() const { return m_planDialog; }
    const std::optional<tarnwick::Comparison> &comparison() const { return m_comparison; }
    // A copy of a synchronization: its end is in the run's report, not a box of its own.
    bool runsTransfer(quint64 id) const;

    // Compares the folders on show.
    void compare();
    // Compares the pair last synchronized with this server and offers its plan again.
    void synchronizeAgain();
    void close();

signals:
    void compared();
    void synchronized(const tarnwick::SyncReport &report);

private:
    void startComparing(const QString &local, const QString &remote);
    void onCompared(const tarnwick::Comparison &comparison);
    void onCompareFailed(const QString &why);
    void showPlan(tarnwick::SyncMode mode);
    void run(const tarnwick::SyncPlan &plan);
    void onSynchronized(const tarnwick::SyncReport &report);
    void togglePause();
    void markPane(FilePane *pane, bool local);
    void paneListed(FilePane *pane, bool local);
    void applyFilter();
    QVariant markFor(bool local, const QString &name, int role) const;
    void clearMarks();

    QWidget *m_form;
    FilePane *m_local;
    FilePane *m_remote;
    QPointer<tarnwick::RemoteConnection> m_connection;
    QPointer<tarnwick::TransferQueue> m_queue;
    Hooks m_hooks;
    QAction *m_compareAction;
    QAction *m_againAction;
    CompareBar *m_bar;
    tarnwick::CompareRun *m_compareRun;
    tarnwick::SyncRun *m_syncRun = nullptr;
    tarnwick::SyncPairStore m_pairs;
    QPointer<SyncPlanDialog> m_planDialog;

    std::optional<tarnwick::Comparison> m_comparison;
    tarnwick::ComparisonIndex m_index;
    std::optional<QString> m_shownBelow[2];      // each list's folder below its compared one (0: local)
    std::optional<tarnwick::SyncMode> m_offerAfterCompare;  // Synchronize again: the plan to show next
    QString m_runAccount;
};

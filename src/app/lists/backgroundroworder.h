#pragma once

#include "base/connectiontypes.h"
#include "texts/entrypresentation.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

// Puts a long list's rows in order without holding up the window: it copies the rows' keys a
// slice per turn of the event loop, a pool thread sorts the copy, and the rows then move into
// that order (all out in one turn, back in slices), unless the list changed in the meantime.
class BackgroundRowOrder : public QObject
{
    Q_OBJECT
public:
    using KeyOf = std::function<tarnwick::RemoteEntry(const QTreeWidgetItem *)>;

    // Keys copied per turn of the event loop: each copy reaches into a row of its own, and a
    // turn of 25,000 takes about 10 ms.
    static constexpr int kKeysPerTurn = 25000;
    // Rows put back per turn: each slice makes the tree lay out all the rows it holds again.
    static constexpr int kRowsPutBackPerTurn = 25000;

    BackgroundRowOrder(QTreeWidget *tree, KeyOf keyOf);
    ~BackgroundRowOrder() override;

    void start(const tarnwick::EntryOrder &order);
    bool isRunning() const { return m_stage != Stage::Idle; }

signals:
    // Ended: the rows are in order, or the list changed and the order was dropped.
    void ended();

private:
    enum class Stage { Idle, Gathering, Sorting, PuttingBack };

    void gatherSome();
    void onSorted();
    void putBackSome();
    void onListChanged();
    void stop();
    void finish();

    QTreeWidget *m_tree;
    KeyOf m_keyOf;
    tarnwick::EntryOrder m_order;
    Stage m_stage = Stage::Idle;
    QTimer m_nextStep;
    QList<tarnwick::RemoteEntry> m_keys;
    QList<QTreeWidgetItem *> m_takenRows;  // in their new order; those from m_rowsPutBack on are out of the list
    qsizetype m_rowsPutBack = 0;
    QFutureWatcher<QList<int>> *m_watcher = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    bool m_moving = false;  // the list changes because this object moves its rows
};

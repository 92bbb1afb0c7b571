#pragma once

#include "sync/syncplan.h"
#include "sync/synctree.h"

#include <QFrame>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

// The compare bar beside the lists: what "same" means, the filter for differences, the summary
// of the last comparison, and the buttons that start a synchronization or steer one under way.
class CompareBar : public QFrame
{
    Q_OBJECT
public:
    explicit CompareBar(QWidget *parent = nullptr);

    tarnwick::SameBy sameBy() const;
    bool differencesOnly() const;
    void setSummary(const QString &text);
    QString summary() const;
    // While a comparison or a run goes on, the synchronize menu waits; a run shows Pause and Cancel.
    void setComparing(bool comparing);
    void setRunning(bool running, bool paused = false);

signals:
    void sameByChanged();
    void differencesOnlyToggled(bool on);
    void compareAgainClicked();
    void modeChosen(tarnwick::SyncMode mode);
    void pauseClicked();
    void cancelClicked();
    void closeClicked();

private:
    QComboBox *m_sameBy;
    QCheckBox *m_differencesOnly;
    QLabel *m_summary;
    QToolButton *m_synchronize;
    QPushButton *m_compareAgain;
    QPushButton *m_pause;
    QPushButton *m_cancel;
};

#pragma once

#include "base/connectiontypes.h"

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

// The box for a host whose key no longer matches its record: the file and line of the old key,
// the old and the new fingerprints and how to check the new one. Where the change can be
// repaired, "Replace the old key" is offered, enabled only once "I have checked the new
// fingerprint" is ticked; it replaces exactly the host's lines of that key type in the file that
// held them (repairKnownHostsFile) and says how that went. A revoked key gets no such offer.
class HostKeyChangedBox : public QObject
{
    Q_OBJECT
public:
    explicit HostKeyChangedBox(QWidget *window);

    // Shows the box for a HostKeyMismatch failure without a nested event loop; a box still open
    // for an earlier failure is closed first.
    QMessageBox *show(const tarnwick::ConnectFailure &failure);

signals:
    // The old key is gone and the new one recorded: the next Connect passes without a question.
    void keyReplaced(const QString &host, const tarnwick::KnownHostsRepair &repair);
    // The file is as it was.
    void replaceFailed(const tarnwick::KnownHostsRepair &repair);

private:
    void replace(const tarnwick::ConnectFailure &failure);

    QWidget *m_window;
    QPointer<QMessageBox> m_box;
};

/*
 * Builds the modal box for a changed host key and, after consent, has the known-hosts file
 * rewritten. show offers the replacement only when canReplace allows it; replace does the work and
 * reports through keyReplaced or replaceFailed.
 */
#include "signin/hostkeychangedbox.h"

#include "ssh/knownhostsedit.h"
#include "texts/usermessages.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

using namespace tarnwick;

HostKeyChangedBox::HostKeyChangedBox(QWidget *window) : QObject(window), m_window(window) {}

QMessageBox *HostKeyChangedBox::show(const ConnectFailure &failure)
{
    if (m_box)
        m_box->close();
    const UserMessage message = connectFailureMessage(failure);
    auto *box = new QMessageBox(QMessageBox::Critical, message.title, message.text, QMessageBox::NoButton, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    // A QPointer turns null by itself once the closed box is deleted, so the test at the top of
    // show never meets a dangling pointer.
    m_box = box;
    if (!failure.hostKeyChange.canReplace()) {
        box->addButton(QMessageBox::Ok);
        box->show();
        return box;
    }
    auto *checked = new QCheckBox(tr("I have checked the new fingerprint"), box);
    box->setCheckBox(checked);
    QPushButton *replace = box->addButton(tr("Replace the old key"), QMessageBox::AcceptRole);
    replace->setEnabled(false);
    // Close is both the escape and the default button, so neither Escape nor a hasty Enter
    // replaces the key.
    box->setEscapeButton(box->addButton(QMessageBox::Close));
    box->setDefaultButton(qobject_cast<QPushButton *>(box->escapeButton()));
    connect(checked, &QCheckBox::toggled, replace, &QWidget::setEnabled);
    // failure is captured by value, because show has long returned, and the caller's object may be
    // gone, when the button is clicked.
    connect(replace, &QPushButton::clicked, this, [this, failure, checked] {
        // The tick is the person's word that the new key is the server's: nothing replaces without it.
        if (checked->isChecked())
            this->replace(failure);
    });
    box->show();
    return box;
}

void HostKeyChangedBox::replace(const ConnectFailure &failure)
{
    const HostKeyChange &change = failure.hostKeyChange;
    const KnownHostsRepair repair = repairKnownHostsFile(failure.knownHostsPath, change.recordedName,
                                                         change.keyType.toLatin1(), change.newKey);
    if (repair.outcome == KnownHostsRepair::Outcome::Replaced)
        emit keyReplaced(failure.host, repair);
    else
        emit replaceFailed(repair);
}

#pragma once

#include <QDialog>

#include "base/connectiontypes.h"

class QCheckBox;
class QDialogButtonBox;
class QPushButton;

// Asks what to do with a file whose destination exists: both files with size and date, one
// button per choice, and "Apply to all" for the rest of a job. Closing it cancels.
class OverwriteDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OverwriteDialog(const tarnwick::OverwriteQuestion &question, QWidget *parent = nullptr);

    // The choice made; cancelled until a choice button was pressed.
    tarnwick::OverwriteAnswer answer() const { return m_answer; }

private:
    QPushButton *addChoice(const QString &text, tarnwick::OverwriteChoice choice, const char *objectName);
    void choose(tarnwick::OverwriteChoice choice);
    void addCancel();

    tarnwick::OverwriteAnswer m_answer;
    QCheckBox *m_applyToAll = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    bool m_partOfJob = false;
};

#pragma once

#include <QDialog>
#include <QList>

#include "texts/usermessages.h"

class QLineEdit;

// A small modal dialog with one field per question: a key's passphrase, a server's
// keyboard-interactive prompts, or a jump host's ssh asking through SSH_ASKPASS.
class PromptDialog : public QDialog
{
    Q_OBJECT
public:
    // echo: one flag per field; a field without echo shows dots.
    PromptDialog(const tarnwick::PromptTexts &texts, const QList<bool> &echo, QWidget *parent = nullptr);
    // The fields' text; the caller wipes the list once it has passed the answers on.
    QStringList answers() const;
    // Clears the fields so no answer stays in the widgets.
    void clearFields();

private:
    QList<QLineEdit *> m_fields;
};

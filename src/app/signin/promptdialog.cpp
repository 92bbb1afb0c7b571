/*
 * Builds a form with one line edit per label and keeps the edits in m_fields, in label order.
 * After exec the caller takes the text with answers and then calls clearFields; the other way
 * round the answers would be empty.
 */
#include "signin/promptdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

PromptDialog::PromptDialog(const tarnwick::PromptTexts &texts, const QList<bool> &echo, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(texts.title);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(texts.text, this);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("promptText"));
    layout->addWidget(text);
    auto *form = new QFormLayout;
    for (int i = 0; i < texts.labels.size(); ++i) {
        auto *field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("promptField%1").arg(i));
        // A field without a flag of its own is masked: two labels with the flags {true} give a
        // readable first field and dots in the second. The size test must stay ahead of the index.
        field->setEchoMode(i < echo.size() && echo[i] ? QLineEdit::Normal : QLineEdit::Password);
        form->addRow(texts.labels[i], field);
        m_fields.append(field);
    }
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (!m_fields.isEmpty())
        m_fields.first()->setFocus();
}

QStringList PromptDialog::answers() const
{
    QStringList answers;
    for (const QLineEdit *field : m_fields)
        answers.append(field->text());
    return answers;
}

void PromptDialog::clearFields()
{
    for (QLineEdit *field : m_fields)
        field->clear();
}

/*
 * Builds the dialog for one OverwriteQuestion and turns the button pressed into an
 * OverwriteAnswer. The constructor lays out the texts and picks one of two button sets, depending
 * on whether a part file was found. addChoice ties each choice button to choose, which fills
 * m_answer and accepts the dialog; addCancel ties its button to reject and leaves m_answer alone.
 */
#include "transfers/overwritedialog.h"

#include "texts/usermessages.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tarnwick;

namespace {

// Plain text keeps a name such as "<b>a</b>.txt" from being rendered as markup; wrapping lets long
// paths break over lines.
QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

OverwriteDialog::OverwriteDialog(const OverwriteQuestion &question, QWidget *parent)
    : QDialog(parent), m_partOfJob(question.partOfJob)
{
    const OverwriteTexts texts = overwriteQuestionTexts(question);
    setWindowTitle(texts.title);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(texts.text, this));
    layout->addWidget(wrappedLabel(texts.destination, this));
    layout->addWidget(wrappedLabel(texts.source, this));
    m_applyToAll = new QCheckBox(tr("Apply to all"), this);
    m_applyToAll->setObjectName(QStringLiteral("applyToAllCheckBox"));
    // Hidden for a lone file; choose tests m_partOfJob as well, so the box counts only within a
    // job.
    m_applyToAll->setVisible(question.partOfJob);
    layout->addWidget(m_applyToAll);

    m_buttons = new QDialogButtonBox(this);
    if (question.partFileFound) {
        // A part file that cannot be gone on from safely only offers a fresh start.
        if (question.resumeOffered)
            addChoice(tr("Resume"), OverwriteChoice::Resume, "resumeButton")->setDefault(true);
        // Start Over answers with the same Replace as the other button set. It is the default only
        // when Resume is absent, so Enter has exactly one target either way.
        addChoice(tr("Start Over"), OverwriteChoice::Replace, "startOverButton")->setDefault(!question.resumeOffered);
        addCancel();
        layout->addWidget(m_buttons);
        return;
    }
    addChoice(tr("Replace"), OverwriteChoice::Replace, "replaceButton")->setDefault(true);
    addChoice(tr("Replace if newer"), OverwriteChoice::ReplaceIfNewer, "replaceIfNewerButton");
    addChoice(tr("Skip"), OverwriteChoice::Skip, "skipButton");
    addChoice(tr("Keep both"), OverwriteChoice::KeepBoth, "keepBothButton");
    // Not merely hidden: the button box shows its buttons again whenever it lays them out.
    if (question.resumeOffered)
        addChoice(tr("Resume"), OverwriteChoice::Resume, "resumeButton");
    addCancel();
    layout->addWidget(m_buttons);
}

void OverwriteDialog::addCancel()
{
    // The button box's own rejected signal is not connected, so this click is what closes the
    // dialog.
    QPushButton *cancel = m_buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QPushButton *OverwriteDialog::addChoice(const QString &text, OverwriteChoice choice, const char *objectName)
{
    QPushButton *button = m_buttons->addButton(text, QDialogButtonBox::AcceptRole);
    button->setObjectName(QLatin1String(objectName));
    connect(button, &QPushButton::clicked, this, [this, choice] { choose(choice); });
    return button;
}

// The answer is filled in before accept, because accept closes the dialog and whoever waits for
// that may read answer at once.
void OverwriteDialog::choose(OverwriteChoice choice)
{
    m_answer.cancelled = false;
    m_answer.choice = choice;
    m_answer.applyToAll = m_partOfJob && m_applyToAll->isChecked();
    accept();
}

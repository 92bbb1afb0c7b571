/*
 * Shows the comparison's controls and reports what the user does with them as signals; it compares
 * and synchronizes nothing itself. Its owner steers it back through setSummary, setComparing and
 * setRunning. Comparing greys controls out, while a run swaps one group of buttons for another, so
 * the two states are set apart. Both setters write the enabled state of m_sameBy, and the later
 * call wins.
 */
#include "window/comparebar.h"

#include "sync/synctexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tarnwick;

// Builds the rows from top to bottom, connects the signals once the widgets are filled, and ends
// in the idle state. The widgets are created in the initializer list with the bar as parent, so
// they are deleted with it.
CompareBar::CompareBar(QWidget *parent)
    : QFrame(parent),
      m_sameBy(new QComboBox(this)),
      m_differencesOnly(new QCheckBox(syncText(SyncText::ShowDifferencesOnly), this)),
      m_summary(new QLabel(this)),
      m_synchronize(new QToolButton(this)),
      m_compareAgain(new QPushButton(syncText(SyncText::CompareAgain), this)),
      m_pause(new QPushButton(syncText(SyncText::Pause), this)),
      m_cancel(new QPushButton(syncText(SyncText::Cancel), this))
{
    setObjectName(QStringLiteral("compareBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);

    auto *title = new QLabel(QStringLiteral("<b>%1</b>").arg(syncText(SyncText::CompareFolders)), this);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeCompareButton"));
    close->setText(QStringLiteral("\u00d7"));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close the comparison; the marks go"));
    auto *top = new QHBoxLayout;
    top->addWidget(title, 1);
    top->addWidget(close);

    m_sameBy->setObjectName(QStringLiteral("sameByBox"));
    // The enum value travels as the item's data, so sameBy does not depend on the order or wording
    // of the items.
    m_sameBy->addItem(syncText(SyncText::SameBySizeAndTime), int(SameBy::SizeAndTime));
    m_sameBy->addItem(syncText(SyncText::SameByContent), int(SameBy::Content));
    auto *same = new QHBoxLayout;
    same->addWidget(new QLabel(syncText(SyncText::SameChoice), this));
    same->addWidget(m_sameBy, 1);

    m_differencesOnly->setObjectName(QStringLiteral("differencesOnlyBox"));
    m_summary->setObjectName(QStringLiteral("compareSummary"));
    m_summary->setWordWrap(true);
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_synchronize->setObjectName(QStringLiteral("synchronizeButton"));
    m_synchronize->setText(syncText(SyncText::Synchronize));
    // The button has no action of its own: a press opens the menu at once, and only picking a mode
    // there emits anything.
    m_synchronize->setPopupMode(QToolButton::InstantPopup);
    auto *modes = new QMenu(m_synchronize);
    // Each action captures its own copy of mode, so one signal serves all entries. The menu lists
    // the modes in the order given here.
    for (SyncMode mode : {SyncMode::UploadNewerAndMissing, SyncMode::DownloadNewerAndMissing,
                          SyncMode::MirrorLocalToRemote, SyncMode::MirrorRemoteToLocal, SyncMode::BothWays})
        connect(modes->addAction(syncModeName(mode)), &QAction::triggered, this, [this, mode] { emit modeChosen(mode); });
    m_synchronize->setMenu(modes);
    m_compareAgain->setObjectName(QStringLiteral("compareAgainButton"));
    m_pause->setObjectName(QStringLiteral("pauseSyncButton"));
    m_cancel->setObjectName(QStringLiteral("cancelSyncButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_synchronize);
    buttons->addWidget(m_compareAgain);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addLayout(same);
    layout->addWidget(m_differencesOnly);
    layout->addWidget(m_summary, 1);
    layout->addLayout(buttons);

    connect(close, &QToolButton::clicked, this, &CompareBar::closeClicked);
    // Connected after the items were added, because a combo box changes its index from -1 to 0
    // when the first item goes in, which is no choice of the user.
    connect(m_sameBy, &QComboBox::currentIndexChanged, this, &CompareBar::sameByChanged);
    connect(m_differencesOnly, &QCheckBox::toggled, this, &CompareBar::differencesOnlyToggled);
    connect(m_compareAgain, &QPushButton::clicked, this, &CompareBar::compareAgainClicked);
    connect(m_pause, &QPushButton::clicked, this, &CompareBar::pauseClicked);
    connect(m_cancel, &QPushButton::clicked, this, &CompareBar::cancelClicked);
    // Sets the starting state: Synchronize and Compare Again visible, Pause and Cancel hidden.
    setRunning(false);
}

// Turns the int stored with the current item back into the enum it was made from.
SameBy CompareBar::sameBy() const
{
    return SameBy(m_sameBy->currentData().toInt());
}

bool CompareBar::differencesOnly() const
{
    return m_differencesOnly->isChecked();
}

void CompareBar::setSummary(const QString &text)
{
    m_summary->setText(text);
}

QString CompareBar::summary() const
{
    return m_summary->text();
}

// Disables rather than hides, so the bar keeps its layout while a comparison goes on. Each call
// with true needs one with false when the comparison ends, whether it succeeded or failed.
void CompareBar::setComparing(bool comparing)
{
    m_synchronize->setEnabled(!comparing);
    m_compareAgain->setEnabled(!comparing);
    m_sameBy->setEnabled(!comparing);
}

// Synchronize and Compare Again trade places with Pause and Cancel, so either pair is visible but
// not both. Calling it again with running still true just renames the pause button: paused gives
// the GoOn text, otherwise Pause. With running false the default for paused puts the Pause text
// back for the next run.
void CompareBar::setRunning(bool running, bool paused)
{
    m_synchronize->setVisible(!running);
    m_compareAgain->setVisible(!running);
    m_sameBy->setEnabled(!running);
    m_pause->setVisible(running);
    m_cancel->setVisible(running);
    m_pause->setText(syncText(paused ? SyncText::GoOn : SyncText::Pause));
}

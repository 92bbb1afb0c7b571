#include "lists/coveredheaderview.h"

#include "texts/usermessages.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

CoveredHeaderView::CoveredHeaderView(int coveredHeight, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), m_coveredHeight(coveredHeight), m_pathLine(new QLineEdit(this))
{
    m_pathLine->setObjectName(QStringLiteral("pathLine"));
    m_pathLine->setFrame(false);
    m_pathLine->setPlaceholderText(tarnwick::pathNotListedYetText());
    m_pathLine->setToolTip(tr("The folder listed: type a path and press Enter to go there (Ctrl+L)"));
    m_pathLine->installEventFilter(this);
    // The sections start below the covered part and the path line.
    setViewportMargins(0, m_coveredHeight + pathLineHeight(), 0, 0);
}

CoveredHeaderView *CoveredHeaderView::install(QTableView *table, const QWidget *coveringLabel)
{
    // The header's top edge sits inside the table's frame.
    table->ensurePolished();
    const int headerTop = table->geometry().top() + table->frameWidth();
    const int covered = qMax(0, coveringLabel->geometry().bottom() + 1 - headerTop);
    auto *header = new CoveredHeaderView(covered, table);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setHorizontalHeader(header);
    return header;
}

int CoveredHeaderView::pathLineHeight() const
{
    return m_pathLine->sizeHint().height();
}

QSize CoveredHeaderView::sizeHint() const
{
    QSize hint = QHeaderView::sizeHint();
    hint.setHeight(m_coveredHeight + pathLineHeight() + hint.height());
    return hint;
}

void CoveredHeaderView::showPath(const QString &path, const QString &shown)
{
    m_shownPath = path;
    m_shownText = shown;
    if (!m_pathLine->hasFocus())
        m_pathLine->setText(shownText());
    m_pathLine->setCursorPosition(m_pathLine->text().size());
}

void CoveredHeaderView::setFirstSectionMinimum(int width)
{
    m_firstSectionMinimum = width;
    giveRoomToFirstSection();
}

void CoveredHeaderView::resizeEvent(QResizeEvent *event)
{
    QHeaderView::resizeEvent(event);
    placePathLine();
    giveRoomToFirstSection();
}

void CoveredHeaderView::giveRoomToFirstSection()
{
    if (count() < 2 || m_firstSectionMinimum <= 0)
        return;
    int others = 0;
    for (int section = 1; section < count(); ++section)
        others += sectionSize(section);
    resizeSection(0, qMax(m_firstSectionMinimum, viewport()->width() - others));
}

void CoveredHeaderView::placePathLine()
{
    m_pathLine->setGeometry(0, m_coveredHeight, width(), pathLineHeight());
}

// Enter goes to the typed path; Escape or leaving the line puts the folder listed back. Both
// keys end here: a line edit passes Enter on to its parents, and the list would act on it too.
bool CoveredHeaderView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pathLine) {
        const int key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent *>(event)->key() : 0;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QString typed = m_pathLine->text().trimmed();
            if (!typed.isEmpty())
                emit pathEntered(typed);
            return true;
        }
        // Typing starts from the bare path; a note comes back when the line is left.
        if (event->type() == QEvent::FocusIn && m_pathLine->text() != m_shownPath) {
            m_pathLine->setText(m_shownPath);
            m_pathLine->selectAll();
        }
        const bool escape = key == Qt::Key_Escape;
        if (escape || event->type() == QEvent::FocusOut) {
            m_pathLine->setText(escape ? m_shownPath : shownText());
            m_pathLine->setCursorPosition(m_pathLine->text().size());
        }
        if (escape) {
            parentWidget()->setFocus();
            return true;
        }
    }
    return QHeaderView::eventFilter(watched, event);
}

/*
 * Makes a tree's header tall enough to reach past a label lying over the tree's top. install()
 * measures the overlap once, and sizeHint() adds it to the normal height.
 */
#include "coveredheaderview.h"

#include <QTreeView>

CoveredHeaderView::CoveredHeaderView(int coveredHeight, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), m_coveredHeight(coveredHeight)
{
}

CoveredHeaderView *CoveredHeaderView::install(QTreeView *tree, const QWidget *coveringLabel)
{
    // The header's top edge sits inside the tree's frame.
    tree->ensurePolished();
    const int headerTop = tree->geometry().top() + tree->frameWidth();
    // bottom() is the label's last row, hence the + 1. With bottom 39 and headerTop 11, 29 pixels
    // are covered; a label ending above the header gives 0.
    const int covered = qMax(0, coveringLabel->geometry().bottom() + 1 - headerTop);
    auto *header = new CoveredHeaderView(covered, tree);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignBottom);
    header->setStretchLastSection(true);
    tree->setHeader(header);
    return header;
}

QSize CoveredHeaderView::sizeHint() const
{
    QSize hint = QHeaderView::sizeHint();
    hint.setHeight(m_coveredHeight + hint.height());
    return hint;
}

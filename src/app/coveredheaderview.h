#pragma once

#include <QHeaderView>

class QTreeView;
class QWidget;

// The header of a tree whose top lies under a title label laid over the tree. It is as tall as
// the label covers plus one line of column titles, which show below the label; the first row
// starts below them and shows whole.
class CoveredHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    // Replaces the tree's header; the height covered is measured from the two widgets' places.
    static CoveredHeaderView *install(QTreeView *tree, const QWidget *coveringLabel);

    QSize sizeHint() const override;
    int coveredHeight() const { return m_coveredHeight; }

private:
    CoveredHeaderView(int coveredHeight, QWidget *parent);

    int m_coveredHeight;
};

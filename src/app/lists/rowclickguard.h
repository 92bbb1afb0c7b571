#pragma once

#include <QObject>
#include <QPersistentModelIndex>

class QAbstractItemView;

// Keeps a click on an item view to the row it was made on. A click on a folder row replaces the
// rows; Qt turns the second press of a double-click on a row that is gone into a fresh press on
// whatever row now lies under the pointer, so that row would get a click the user never made.
// The guard swallows such a second press and its release.
// A click with Ctrl or Shift only selects: isSelectionClick() tells the click's receiver so.
class RowClickGuard : public QObject
{
    Q_OBJECT
public:
    // Watches the view's viewport; the guard is a child of the view.
    explicit RowClickGuard(QAbstractItemView *view);

    // True while the click being delivered had Ctrl or Shift held at its press or release.
    bool isSelectionClick() const { return m_selectionClick; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isSecondPressOnAnotherRow(const QEvent *event) const;

    QAbstractItemView *m_view;
    QPersistentModelIndex m_pressedRow;  // invalid once the rows it pointed at are gone
    bool m_swallowRelease = false;
    bool m_selectionClick = false;
};

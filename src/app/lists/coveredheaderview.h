#pragma once

#include <QHeaderView>

class QLineEdit;
class QTableView;
class QWidget;

// The column titles of a list whose top lies under a title label laid over the list. Below the part the
// label covers it shows the folder listed (a line the user can type a path into) and one line of
// column titles; the first row starts below them and shows whole.
class CoveredHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    // Replaces the table's horizontal header; the height covered is measured from the two
    // widgets' places.
    static CoveredHeaderView *install(QTableView *table, const QWidget *coveringLabel);

    QSize sizeHint() const override;
    QLineEdit *pathLine() const { return m_pathLine; }
    // The first column (the name) keeps at least this width and takes whatever room the others
    // leave when the list grows.
    void setFirstSectionMinimum(int width);
    // Shows the folder; the line is left alone while the user types in it. While it is not
    // being typed in, the line reads `shown` when that is given (the path with a note).
    void showPath(const QString &path, const QString &shown = QString());

signals:
    // The user typed a path and pressed Enter.
    void pathEntered(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CoveredHeaderView(int coveredHeight, QWidget *parent);
    int pathLineHeight() const;
    void placePathLine();
    void giveRoomToFirstSection();

    int m_coveredHeight;
    QLineEdit *m_pathLine;
    QString shownText() const { return m_shownText.isEmpty() ? m_shownPath : m_shownText; }

    QString m_shownPath;
    QString m_shownText;
    int m_firstSectionMinimum = 0;
};

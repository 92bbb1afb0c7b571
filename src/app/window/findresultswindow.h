#pragma once

#include "base/connectiontypes.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;

namespace tarnwick {
class EntryListModel;
class RemoteConnection;
}

// The window of Find on the Server: the folder searched, a name pattern (a glob, any case unless
// "Match case" is ticked) and an optional text the files must hold; Find starts the search, whose
// results stream into the list (path below the folder, size, modification time), and Cancel ends
// it on the server at once. A double click (or Enter) shows a result in the remote list with its
// row selected; the rows' menu downloads the selected rows or opens a file for editing. It stays
// beside the main window and does not block it.
class FindResultsWindow : public QWidget
{
    Q_OBJECT
public:
    FindResultsWindow(tarnwick::RemoteConnection *connection, QWidget *parent);
    ~FindResultsWindow() override;

    // The folder the next search starts in; the name field takes the focus.
    void lookIn(const QString &folder);
    // Starts the search the fields describe (a running one ends first).
    void startSearch();
    void cancelSearch();
    bool isSearching() const { return m_searchId != 0; }
    QTableView *results() const { return m_results; }

signals:
    void showInListRequested(const QString &folder, const QString &name);
    void downloadRequested(const QStringList &paths);
    void editRequested(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setUpFields();
    void setUpResults();
    void onRows(const tarnwick::FindRows &rows);
    void onFinished(const tarnwick::FindResult &result);
    void showMenu(const QPoint &pos);
    void showInList(const QModelIndex &row);
    void orderByColumn(int column);
    QString pathOf(const QModelIndex &row) const;
    bool isFolderRow(const QModelIndex &row) const;
    QStringList selectedPaths() const;

    // The window's connection; it may go first when the window closes.
    QPointer<tarnwick::RemoteConnection> m_connection;
    tarnwick::EntryListModel *m_model;
    QString m_folder;
    quint64 m_searchId = 0;   // the search under way; 0 when none is
    qsizetype m_found = 0;
    QLineEdit *m_folderLine = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_text = nullptr;
    QCheckBox *m_matchCase = nullptr;
    QPushButton *m_find = nullptr;
    QPushButton *m_cancel = nullptr;
    QTableView *m_results = nullptr;
    QLabel *m_status = nullptr;
};

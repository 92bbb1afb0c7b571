#pragma once

#include <QAbstractTableModel>
#include <QList>

namespace tarnwick {

class EditSession;

// The files being edited in place, as the transfers panel lists them: one row per edit with its
// name ("plan.txt → plan (my edit).txt" once its saves go beside it) and state ("Editing — last
// uploaded 12:03", "Upload failed: …"). The edits' owner tells it when an edit comes, changes or
// goes.
class EditTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, StateColumn, ColumnCount };
    enum Role {
        RemotePathRole = Qt::UserRole,  // the path on the server the edit's saves go to
        MayRetryRole,                   // its last upload failed: Retry goes again
        EditIdRole,                     // the edit's number (editWithId), never reused
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Adds the edit's row, or shows its new state.
    void show(const EditSession *session);
    void remove(const EditSession *session);
    // The edit of a row's EditIdRole while it has its row; nullptr once it is gone.
    const EditSession *editWithId(quint64 id) const;

private:
    struct Row {
        const EditSession *session;
        quint64 id;
    };
    int rowOf(const EditSession *session) const;

    QList<Row> m_rows;
    quint64 m_lastId = 0;
};

} // namespace tarnwick

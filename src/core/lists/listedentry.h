#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace tarnwick {

class EntryStore;

// One row of a list, kept small: its name lives once in its list's name buffer (EntryStore), and
// beside it only the size, the time, the mode bits and a few flags. A ListedEntry is valid as long
// as the store that made it; copying one copies a view of its name, never the text.
class ListedEntry
{
public:
    // The name as stored: for remote rows the remoteString form, the same bytes the server sent.
    QStringView name() const;
    // The name as the user reads it: remoteDisplayName() of the stored name's bytes.
    QString displayName() const;
    // The row's full path: childPath(folder, name()), or the path the entry came with when that
    // was not of this form.
    QString pathIn(const QString &folder) const;

    bool isDirectory() const { return m_flags & Folder; }  // a folder, or a link that leads to one
    bool isLink() const { return m_flags & Link; }
    bool isDotRow() const { return m_flags & (Dot | DotDot); }
    // 0 for "..", 1 for ".", 2 for every other name: the first key of every order.
    int dotRank() const { return (m_flags & DotDot) ? 0 : (m_flags & Dot) ? 1 : 2; }
    bool displayNameDiffers() const { return m_flags & DisplayDiffers; }
    qint64 size() const { return m_size; }          // bytes; -1 when unknown
    qint64 modified() const { return m_modified; }  // seconds since the epoch; -1 when unknown
    quint32 permissions() const { return m_permissions; }  // POSIX mode bits; 0 when unknown
    // A file's size as the size column shows it: folders and unknown sizes show none.
    bool showsSize() const { return !isDirectory() && m_size >= 0; }

private:
    friend class EntryStore;

    enum Flag : quint8 {
        Folder = 1,
        Link = 2,
        DisplayDiffers = 4,  // not valid UTF-8 or holds a NUL: shown with \xNN escapes
        OwnPath = 8,         // m_text is the whole path; the name is what follows its last "/"
        Dot = 16,
        DotDot = 32,
    };

    const char16_t *m_text = nullptr;  // in the store's name buffer
    quint32 m_length = 0;
    quint32 m_permissions = 0;
    qint64 m_size = -1;
    qint64 m_modified = -1;
    quint8 m_flags = 0;
};

} // namespace tarnwick

Q_DECLARE_TYPEINFO(tarnwick::ListedEntry, Q_PRIMITIVE_TYPE);

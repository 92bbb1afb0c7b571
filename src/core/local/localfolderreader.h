#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include "base/connectiontypes.h"

#include <memory>

namespace tarnwick {

// What listing one local folder gave; its rows came before it in batches (rowsRead).
struct LocalListing {
    quint64 id = 0;
    QString folder;            // as asked for
    bool opened = false;       // false: the folder could not be read at all (see error)
    int errorCode = 0;         // errno, when it could not be opened or a read failed part-way
    QString error;             // the system's words for errorCode; empty when all went well
    qsizetype entryCount = 0;  // rows handed on
    bool left = false;         // leave() stopped it before its end

    bool complete() const { return opened && error.isEmpty() && !left; }
};

// Lists local folders on threads of its own and hands the rows on in batches, as the remote
// listing does: "." and ".." included, every row as RemoteEntry (a link to a folder counts as a
// folder; size, date and permissions are those of what a link leads to; a dangling link is
// listed as a link of size 0 with no date). FIFOs, sockets and devices are left out, as a
// transfer could wait on them for ever. At most kBatchesInFlight batches are on their way to
// the receiver until it calls rowsShown(), so a folder of millions of entries is never held
// in memory twice over.
//
// Lives on the receiver's thread, and its signals come on it. Once list() has returned a
// new number, no signal of an earlier listing comes any more.
class LocalFolderReader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBatchesInFlight = 2;

    explicit LocalFolderReader(QObject *parent = nullptr);
    // Leaves the running listing and waits for its thread to let go of the folder.
    ~LocalFolderReader() override;

    // Leaves the listing still being read, if any, and starts this one; returns its number,
    // which its rows and its result carry.
    quint64 list(const QString &folder);
    // Stops the listing being read: the rows already handed on stay, and listed() follows
    // with `left` set.
    void leave();
    // The receiver has shown one batch of that listing, so the next may come.
    void rowsShown(quint64 listingId);

signals:
    void rowsRead(quint64 listingId, const QString &folder, const QList<tarnwick::RemoteEntry> &rows);
    void listed(quint64 listingId, const tarnwick::LocalListing &result);

private:
    class Gate;
    void read(quint64 id, const QString &folder);
    void handOn(quint64 id, const QString &folder, const QList<RemoteEntry> &rows);
    void finish(const LocalListing &listing);

    std::unique_ptr<Gate> m_gate;  // shared with the reading threads
    QThreadPool m_pool;
    quint64 m_currentId = 0;       // on the receiver's thread
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::LocalListing)

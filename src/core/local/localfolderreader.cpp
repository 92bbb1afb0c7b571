#include "local/localfolderreader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick {

namespace {

// A batch goes every 2000 rows or 50 ms, whichever comes first, so the first rows show at once.
constexpr qsizetype kBatchRows = 2000;
constexpr qint64 kBatchIntervalMs = 50;
// While the receiver is still busy, a batch grows up to this many rows before reading waits.
constexpr qsizetype kMostHeldRows = 50000;
// One listing leaving while the next starts; more only when a folder hangs in the system.
constexpr int kReadingThreads = 2;

// The row of one directory entry, as QFileInfo describes it; false for an entry to leave out
// (gone meanwhile, or a FIFO, socket or device).
bool describeEntry(int folder, const char *name, const QString &base, RemoteEntry &entry)
{
    struct stat own{};
    if (::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    entry.isLink = S_ISLNK(own.st_mode);
    struct stat target = own;
    if (!entry.isLink && !S_ISREG(own.st_mode) && !S_ISDIR(own.st_mode))
        return false;
    entry.name = QFile::decodeName(name);
    entry.path = base + entry.name;
    if (entry.isLink && ::fstatat(folder, name, &target, 0) != 0) {
        // A dangling link: nothing to describe but the link itself.
        entry.isDirectory = false;
        entry.size = 0;
        entry.modified = -1;
        entry.permissions = 0120000u;
        return true;
    }
    entry.isDirectory = S_ISDIR(target.st_mode);
    entry.size = target.st_size;
    entry.modified = target.st_mtim.tv_sec;
    // The type bits say link, folder or file; the permission bits are the target's.
    const quint32 type = entry.isLink ? 0120000u : entry.isDirectory ? 040000u : 0100000u;
    entry.permissions = type | (target.st_mode & 0777);
    return true;
}

// The folder's path as QDir gives it, with the separator its entries are joined with.
QString entryBase(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

void noteError(LocalListing &listing, int code)
{
    listing.errorCode = code;
    listing.error = QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// Which listing is current and how many of its batches are on their way; the reading
// threads wait here for room.
class LocalFolderReader::Gate
{
public:
    void start(quint64 id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = id;
        m_left = false;
        m_inFlight = 0;
        m_changed.notify_all();
    }

    void leaveAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left = true;
        m_changed.notify_all();
    }

    void shown(quint64 id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (id == m_current && m_inFlight > 0)
            --m_inFlight;
        m_changed.notify_all();
    }

    bool isLeft(quint64 id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return leftLocked(id);
    }

    enum class Room { Taken, None, Left };
    // Takes a place for one batch of listing `id`, waiting for one when told to.
    Room take(quint64 id, bool wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (wait)
            m_changed.wait(lock, [&] { return leftLocked(id) || m_inFlight < kBatchesInFlight; });
        if (leftLocked(id))
            return Room::Left;
        if (m_inFlight >= kBatchesInFlight)
            return Room::None;
        ++m_inFlight;
        return Room::Taken;
    }

private:
    bool leftLocked(quint64 id) const { return id != m_current || m_left; }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    quint64 m_current = 0;
    bool m_left = false;
    int m_inFlight = 0;
};

LocalFolderReader::LocalFolderReader(QObject *parent) : QObject(parent), m_gate(std::make_unique<Gate>())
{
    qRegisterMetaType<LocalListing>();
    qRegisterMetaType<QList<RemoteEntry>>();
    m_pool.setMaxThreadCount(kReadingThreads);
}

LocalFolderReader::~LocalFolderReader()
{
    m_gate->leaveAll();
    m_pool.clear();
    m_pool.waitForDone();
}

quint64 LocalFolderReader::list(const QString &folder)
{
    const quint64 id = ++m_currentId;
    m_gate->start(id);
    m_pool.start([this, id, folder] { read(id, folder); });
    return id;
}

void LocalFolderReader::leave()
{
    m_gate->leaveAll();
}

void LocalFolderReader::rowsShown(quint64 listingId)
{
    m_gate->shown(listingId);
}

// On a reading thread: one folder from its first entry to its last, or until it is left.
void LocalFolderReader::read(quint64 id, const QString &folder)
{
    LocalListing listing;
    listing.id = id;
    listing.folder = folder;
    DIR *stream = ::opendir(QFile::encodeName(folder).constData());
    if (!stream) {
        noteError(listing, errno);
        finish(listing);
        return;
    }
    listing.opened = true;
    const int descriptor = ::dirfd(stream);
    const QString base = entryBase(folder);
    QList<RemoteEntry> batch;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    // Hands the batch on when there is room, or waits for room once it holds too much.
    const auto handOnIfDue = [&](bool last) {
        if (batch.isEmpty())
            return true;
        if (!last && batch.size() < kBatchRows && sinceBatch.elapsed() < kBatchIntervalMs)
            return true;
        const Gate::Room room = m_gate->take(id, last || batch.size() >= kMostHeldRows);
        if (room == Gate::Room::Left)
            return false;
        if (room == Gate::Room::None)
            return true;
        listing.entryCount += batch.size();
        handOn(id, folder, batch);
        batch = QList<RemoteEntry>();
        sinceBatch.start();
        return true;
    };
    for (;;) {
        if (m_gate->isLeft(id)) {
            listing.left = true;
            break;
        }
        errno = 0;
        const dirent *found = ::readdir(stream);
        if (!found) {
            if (errno != 0)
                noteError(listing, errno);
            break;
        }
        RemoteEntry entry;
        if (describeEntry(descriptor, found->d_name, base, entry))
            batch.append(std::move(entry));
        if (!handOnIfDue(false)) {
            listing.left = true;
            break;
        }
    }
    ::closedir(stream);
    if (!listing.left && !handOnIfDue(true))
        listing.left = true;
    finish(listing);
}

void LocalFolderReader::handOn(quint64 id, const QString &folder, const QList<RemoteEntry> &rows)
{
    QMetaObject::invokeMethod(
        this,
        [this, id, folder, rows] {
            if (id == m_currentId)
                emit rowsRead(id, folder, rows);
        },
        Qt::QueuedConnection);
}

void LocalFolderReader::finish(const LocalListing &listing)
{
    QMetaObject::invokeMethod(
        this,
        [this, listing] {
            if (listing.id == m_currentId)
                emit listed(listing.id, listing);
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick

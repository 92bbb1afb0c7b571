#pragma once

// How far a range got, written into its file's record while its bytes keep moving: an upload's
// notes go over an SFTP channel of their own beside the data's, a download's are flushed to the
// disk on a thread of their own. Neither waits for the data's window to drain, and a note never
// claims a byte the server did not acknowledge (uploads) or the disk did not hold (downloads).

#include "base/connectiontypes.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick {

// An uploaded range's notes, on a second SFTP channel of the range's session. Every call but
// finish() returns without waiting for the server: the channel opens, the record opens and each
// note is answered while the data moves. A note taken while the one before is unanswered waits,
// and a newer one replaces it. Without the channel (the server allows no second one) the notes
// stop, and finish() says so: the caller then writes the last one as before.
class RemoteRangeNotes
{
public:
    RemoteRangeNotes(LIBSSH2_SESSION *session, const QByteArray &journalPath, int index);
    ~RemoteRangeNotes();
    RemoteRangeNotes(const RemoteRangeNotes &) = delete;
    RemoteRangeNotes &operator=(const RemoteRangeNotes &) = delete;

    // The range as it is now; goes out when the channel is ready.
    void note(const PartRange &range);
    // Moves the channel on as far as it goes without waiting for an answer.
    void keepUp();
    // Waits until every note taken is written, then closes the channel; false when the last one
    // could not be (the record holds an earlier note, or none).
    bool finish();

private:
    enum class State { OpenChannel, OpenRecord, Ready, Writing, Failed };
    enum class Step { Done, Again, Failed };

    Step stepOnce();
    Step openChannel();
    Step openRecord();
    Step writeNote();
    void startPendingNote();
    void fail();
    void close();

    LIBSSH2_SESSION *m_session;
    QByteArray m_journalPath;
    int m_index;
    State m_state = State::OpenChannel;
    LIBSSH2_SFTP *m_sftp = nullptr;
    LIBSSH2_SFTP_HANDLE *m_record = nullptr;
    QByteArray m_writing;               // the slot in flight: the same bytes on every call
    std::optional<PartRange> m_pending; // the newest note not yet sent
};

// A downloaded range's notes: the part file's bytes are flushed to the disk and the slot
// written on a thread of the notes' own, while the range goes on receiving. A note names only
// bytes written to the file before its flush began; a newer note replaces one still waiting.
class LocalRangeNotes
{
public:
    // `fd` is the part file's, open for as long as the notes live.
    LocalRangeNotes(int fd, const QString &journalPath, int index);
    ~LocalRangeNotes();
    LocalRangeNotes(const LocalRangeNotes &) = delete;
    LocalRangeNotes &operator=(const LocalRangeNotes &) = delete;

    // Every byte up to `range.done` has been written to the file (not only buffered); false
    // once an earlier note could not be written.
    bool note(const PartRange &range);
    // Writes `last` and waits until it and every note before are on the disk; false with the
    // error's words when one could not be.
    bool finish(const PartRange &last, QString *error);

private:
    void run();

    int m_fd;
    QString m_journalPath;
    int m_index;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<PartRange> m_pending;
    bool m_busy = false;
    bool m_stopping = false;
    QString m_error;
    std::thread m_thread;
};

} // namespace tarnwick

#pragma once

#include "base/connectiontypes.h"
#include "sftp/sftpsession.h"
#include "ssh/operation.h"

#include <QByteArray>

#include <atomic>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

// Creating, renaming, counting and deleting remote files and folders as an operation on the
// session's SFTP session: one request at a time, each reply taking the work on, so the session's
// other operations go on meanwhile. It does what runRemoteFileRequest does, with the same result:
// a walk goes depth first, never through a link, reads a folder whole before it goes deeper,
// and a cancel stops it between two entries (Problem::Cancelled, with the counts so far).
class RemoteFileOperation : public Operation
{
public:
    // Called after each entry a count or delete went through, with the totals so far and its path.
    using Visited = std::function<void(qint64 files, qint64 folders, const QString &path)>;

    // `stop`, where given, cancels it too, set from any thread (a cancel that must count at
    // once, even inside a progress report).
    RemoteFileOperation(LIBSSH2_SESSION *session, SftpSession &sftp, const RemoteFileRequest &request,
                        Visited visited = {}, std::shared_ptr<const std::atomic<bool>> stop = {});
    ~RemoteFileOperation() override;

    OperationStep step() override;
    void endLost() override;
    const RemoteFileResult &result() const { return m_result; }

private:
    using Reply = sftpwire::Reply;
    using Next = std::function<void(const Reply &reply)>;
    struct Child {
        QByteArray path;
        bool isFolder = false;
        bool needsOwnAttributes = false;
    };
    struct OpenFolder {
        QByteArray path;
        std::vector<Child> children;
        std::size_t next = 0;
    };

    void begin();
    void ask(const std::string &packet, std::uint32_t id, Next next);
    std::uint32_t nextId() { return m_sftp.nextId(); }

    void makeFolder(const QByteArray &path);
    void rename(const QByteArray &from, const QByteArray &to);
    void renameInto(const QByteArray &from, const QByteArray &to);
    void replace(const QByteArray &from, const QByteArray &to);
    void replaceThroughBackup(const QByteArray &from, const QByteArray &to);

    void walkNextTop();
    void walkTop(const QByteArray &top);
    void openFolder(const QByteArray &path);
    void readFolder(const QByteArray &path, const std::string &handle);
    bool takeNames(const QByteArray &path, const Reply &reply);
    void closeFolder(const std::string &handle);
    void checkChildren();
    void walkOn();
    void visitFile(const QByteArray &path);
    void visitFolder(const QByteArray &path);
    void noteVisited(const QByteArray &path);

    bool stopAsked() const { return cancelled() || (m_stop && m_stop->load()); }
    bool stopsForCancel(const QByteArray &path);
    bool lost(const Reply &reply) const;
    void serverFailure(const QByteArray &path, const Reply &reply, const char *libssh2Words = "SFTP Protocol Error");
    void failure(RemoteFileResult::Problem problem, const QByteArray &path);
    void succeed();

    LIBSSH2_SESSION *m_session;
    SftpSession &m_sftp;
    Visited m_visited;
    std::shared_ptr<const std::atomic<bool>> m_stop;
    RemoteFileResult m_result;
    bool m_started = false;
    bool m_done = false;
    bool m_moved = false;      // a reply took the work on since the last step
    std::uint32_t m_waitingFor = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // Count and Delete: the paths still to walk, and the folders the walk is in.
    int m_nextTop = 0;
    bool m_remove = false;
    std::vector<OpenFolder> m_stack;
    std::size_t m_checking = 0;  // the child of the innermost folder whose own attributes are asked
};

} // namespace tarnwick

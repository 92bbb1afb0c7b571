#pragma once

// The first half of a folder job: walking its sources, making the folders on the other side as
// they are met, asking about existing files, and planning every file into the job's lists.

#include "transfer/jobtally.h"
#include "transfer/overwritechoices.h"

#include <QHash>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <functional>
#include <optional>
#include <vector>

struct stat;

namespace tarnwick {

// A remote entry as the walk reads it: its name and what the server says about it.
struct RemoteEntryFacts {
    QString name;
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    bool hasMode() const { return attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS; }
    bool isDirectory() const { return hasMode() && LIBSSH2_SFTP_S_ISDIR(attributes.permissions); }
    bool isLink() const { return hasMode() && LIBSSH2_SFTP_S_ISLNK(attributes.permissions); }
    bool isFile() const { return !hasMode() || LIBSSH2_SFTP_S_ISREG(attributes.permissions); }
};

FileFacts remoteFacts(const QString &path, const LIBSSH2_SFTP_ATTRIBUTES &attributes);
FileFacts localFacts(const QString &path, const struct stat &status);

// Walks a job's sources and plans its files into the tally's lists.
class JobPlanner
{
public:
    explicit JobPlanner(JobTally &tally) : m_tally(tally) {}

    void plan();

private:
    // The walk: folders are made on the other side as they are met, files are planned.
    void planUpload(const QString &source, const QString &destinationFolder);
    void planDownload(const QString &source, const QString &name, const QString &destinationFolder);
    void walkLocalFolder(const QString &folder, const QString &remoteFolder);
    void walkRemoteFolder(const QString &folder, const QString &localFolder);
    void followLinkToFile(const QString &path, RemoteEntryFacts *entry);
    void planRemoteFile(const QString &path, const QString &destination, const RemoteEntryFacts &entry);
    bool makeRemoteFolder(const QString &path, QHash<QString, FileFacts> *existing);
    bool readRemoteFolder(const QString &path, std::vector<RemoteEntryFacts> *entries);
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> remoteLstat(const QString &path, int type = LIBSSH2_SFTP_LSTAT);
    void planFile(JobFile file, const std::optional<FileFacts> &existing,
                  const std::function<bool(const QString &)> &nameTaken);

    JobTally &m_tally;
    OverwriteQuestions m_questions;
};

} // namespace tarnwick

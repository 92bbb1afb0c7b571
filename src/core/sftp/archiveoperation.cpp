/*
 * Archives a remote folder in stages, each begun only when the one before has ended. step() sends
 * the REALPATH and then reports Waiting, while the SFTP replies carry the work on: onCanonical()
 * leads to removeOldArchive(), whose reply leads to startZip(). From then on step() drives the zip
 * command, and takeZipOutcome() turns its end into m_result. The two SFTP requests share
 * m_waitingFor, as they are never in flight together.
 */
#include "sftp/archiveoperation.h"

#include "base/remotenames.h"
#include "ssh/sshhandles.h"

namespace tarnwick {

ArchiveOperation::ArchiveOperation(LIBSSH2_SESSION *session, SftpSession &sftp, const ArchiveRequest &request)
    : m_session(session), m_sftp(sftp), m_folder(request.remoteDir)
{
    m_result.request = request;
}

ArchiveOperation::~ArchiveOperation()
{
    // Zero means that no reply is awaited.
    if (m_waitingFor != 0)
        m_sftp.forget(m_waitingFor);
}

OperationStep ArchiveOperation::step()
{
    switch (m_stage) {
    case Stage::Starting:
        return start();
    case Stage::Asking:
        return OperationStep::Waiting;
    case Stage::Zipping:
        return zip();
    case Stage::Done:
        break;
    }
    return OperationStep::Finished;
}

// Exit status -1 keeps a lost run from looking like a zip that ended with 0.
void ArchiveOperation::endLost()
{
    if (m_zip)
        m_zip->endLost();
    m_zip.reset();
    m_stage = Stage::Done;
    m_result.stage = ArchiveResult::Stage::CommandFailed;
    m_result.exitStatus = -1;
    m_result.connectionLost = true;
}

OperationStep ArchiveOperation::start()
{
    if (m_sftp.state() == SftpSession::State::Opening)
        return OperationStep::Waiting;
    // Neither opening nor ready: the operation ends here, before any request is sent.
    if (!m_sftp.isReady()) {
        m_result.stage = ArchiveResult::Stage::NoSession;
        m_stage = Stage::Done;
        return OperationStep::Finished;
    }
    const QByteArray folder = remoteBytes(m_result.request.remoteDir);
    m_waitingFor = m_sftp.nextId();
    std::weak_ptr<int> alive = m_alive;
    m_sftp.send(m_waitingFor, sftpwire::encodeRealpath(m_waitingFor, std::string_view(folder.constData(), folder.size())),
                [this, alive](const sftpwire::Reply &reply) {
                    // m_alive expires with this object, so a late reply does not touch a destroyed
                    // operation.
                    if (alive.lock())
                        onCanonical(reply);
                });
    m_stage = Stage::Asking;
    return OperationStep::Moved;
}

void ArchiveOperation::onCanonical(const sftpwire::Reply &reply)
{
    // Cleared before removeOldArchive() stores the id of the next request here.
    m_waitingFor = 0;
    // Any other answer, such as a STATUS, leaves m_folder as the path asked for, and the work goes
    // on with that.
    if (reply.type == sftpwire::PacketType::Name && reply.names.size() == 1 && !reply.names.front().name.empty()) {
        const std::string_view name = reply.names.front().name;
        m_folder = remoteString(QByteArray(name.data(), qsizetype(name.size())));
    }
    removeOldArchive();
}

// zip updates an archive that exists, which would keep entries the folder no longer holds.
// Nothing there yet is the usual case; a real failure shows when zip writes the archive.
void ArchiveOperation::removeOldArchive()
{
    const QByteArray archive = remoteBytes(m_result.request.archivePath);
    m_waitingFor = m_sftp.nextId();
    std::weak_ptr<int> alive = m_alive;
    m_sftp.send(m_waitingFor, sftpwire::encodeRemove(m_waitingFor, std::string_view(archive.constData(), archive.size())),
                [this, alive](const sftpwire::Reply &) {
                    if (!alive.lock())
                        return;
                    m_waitingFor = 0;
                    startZip();
                });
}

void ArchiveOperation::startZip()
{
    ExecOperation::Settings settings;
    settings.command = remoteBytes(zipCommand(m_folder, m_result.request.archivePath));
    settings.keepErrors = true;
    settings.errors = [this](const char *data, qsizetype size) { m_errors.add(data, size); };
    settings.output = [](const char *, qsizetype) {};  // zip's list of what it added
    settings.mayBeSilent = true;
    m_zip = std::make_unique<ExecOperation>(m_session, settings);
    // Set only once m_zip exists, because zip() uses it without a check.
    m_stage = Stage::Zipping;
}

OperationStep ArchiveOperation::zip()
{
    // A cancel is handed on once; zip is still stepped until it finishes, so its outcome is taken
    // as usual.
    if (cancelled() && !m_zip->cancelled())
        m_zip->cancel();
    const OperationStep step = m_zip->step();
    if (step != OperationStep::Finished)
        return step;
    // Must come before the reset, since the outcome is read by reference from m_zip.
    takeZipOutcome();
    m_zip.reset();
    m_stage = Stage::Done;
    return OperationStep::Finished;
}

void ArchiveOperation::takeZipOutcome()
{
    const CommandOutcome &outcome = m_zip->outcome();
    // With the connection lost, this case and the next fall through to the branch that records the
    // loss.
    if (outcome.start == CommandOutcome::Start::NoChannel && !outcome.connectionLost) {
        m_result.stage = ArchiveResult::Stage::ChannelFailed;
        return;
    }
    if (outcome.start == CommandOutcome::Start::ExecRefused && !outcome.connectionLost) {
        m_result.stage = ArchiveResult::Stage::ExecFailed;
        return;
    }
    m_result.lastErrorLine = m_errors.lastLine();
    if (outcome.connectionLost || (!outcome.exited && outcome.exitSignal.isEmpty())) {
        // The command's fate is unknown; its exit status would read as success.
        m_result.stage = ArchiveResult::Stage::CommandFailed;
        m_result.exitStatus = -1;
        m_result.lastErrorLine = lastSessionError(m_session);
        m_result.connectionLost = outcome.connectionLost;
        return;
    }
    m_result.exitSignal = outcome.exitSignal;
    // A zip ended by a signal gets -1 and the signal's name; one that exits with 12 keeps 12. Both
    // become CommandFailed, while 0 without a signal leaves the stage untouched.
    m_result.exitStatus = outcome.exited ? outcome.exitStatus : -1;
    if (m_result.exitStatus != 0 || !m_result.exitSignal.isEmpty())
        m_result.stage = ArchiveResult::Stage::CommandFailed;
}

} // namespace tarnwick

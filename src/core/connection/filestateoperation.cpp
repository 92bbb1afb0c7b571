/*
 * Reads a remote file's attributes and then its digest, as a small state machine that step()
 * drives through m_stage. start() sends the STAT, and the reply handler onStat(), not step(),
 * moves the stage on to Digesting or Done. digest() then steps a nested ExecOperation until it
 * finishes. Each part fills in m_state as it goes, so a missing digest leaves the attributes
 * already read in place.
 */
#include "connection/filestateoperation.h"

#include "base/remotenames.h"
#include "base/shellquote.h"
#include "ssh/sshhandles.h"
#include "transfer/contentproof.h"

namespace tarnwick {

namespace {

// SHA-256 has 32 bytes, written as two hex digits each.
constexpr int kSha256HexLength = 64;

} // namespace

FileStateOperation::FileStateOperation(LIBSSH2_SESSION *session, SftpSession &sftp, quint64 id, const QString &path)
    : m_session(session), m_sftp(sftp), m_path(remoteBytes(path))
{
    m_state.id = id;
    m_state.path = path;
}

// A nonzero id means the STAT was sent and its reply has not been handled yet.
FileStateOperation::~FileStateOperation()
{
    if (m_statId != 0)
        m_sftp.forget(m_statId);
}

OperationStep FileStateOperation::step()
{
    switch (m_stage) {
    case Stage::Starting:
        return start();
    case Stage::Stating:
        return OperationStep::Waiting;
    case Stage::Digesting:
        return digest();
    case Stage::Done:
        break;
    }
    return OperationStep::Finished;
}

OperationStep FileStateOperation::start()
{
    if (cancelled()) {
        m_stage = Stage::Done;
        return OperationStep::Finished;
    }
    // The stage stays Starting, so the next step asks again.
    if (m_sftp.state() == SftpSession::State::Opening)
        return OperationStep::Waiting;
    if (!m_sftp.isReady()) {
        // SFTP can be unavailable while the SSH session still works; only a broken session counts
        // as a lost connection.
        m_state.connectionLost = sessionIsBroken(m_session);
        m_stage = Stage::Done;
        return OperationStep::Finished;
    }
    m_statId = m_sftp.nextId();
    // The handler holds a raw `this`; once the operation is destroyed the weak pointer no longer
    // locks, and a late reply touches nothing.
    std::weak_ptr<int> alive = m_alive;
    m_sftp.send(m_statId, sftpwire::encodeStat(m_statId, std::string_view(m_path.constData(), m_path.size())),
                [this, alive](const sftpwire::Reply &reply) {
                    if (alive.lock())
                        onStat(reply);
                });
    m_stage = Stage::Stating;
    return OperationStep::Moved;
}

void FileStateOperation::onStat(const sftpwire::Reply &reply)
{
    m_statId = 0;
    // Done is the default for every early return below; only a digest that really starts changes
    // it.
    m_stage = Stage::Done;
    if (reply.type != sftpwire::PacketType::Attrs) {
        // A lost-connection status caused by a malformed reply is not taken as a lost connection
        // unless the SSH session is broken too.
        m_state.connectionLost = reply.type == sftpwire::PacketType::Status
                                 && reply.status == sftpwire::kStatusConnectionLost && !m_sftp.isReady()
                                 && (m_sftp.fault() == SftpWireFault::None || sessionIsBroken(m_session));
        return;
    }
    const sftpwire::Attributes &attributes = reply.attributes;
    // Without the permissions flag the file type is unknown, which counts as not regular.
    const bool regular = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
                         && LIBSSH2_SFTP_S_ISREG(attributes.permissions);
    if (!regular)
        return;
    m_state.found = true;
    // -1 stands for a value the server did not send.
    m_state.size = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.size) : -1;
    m_state.modified = (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? qint64(attributes.mtime) : -1;
    // A NUL cannot travel inside a command line: the server would hash another path.
    if (m_path.contains('\0'))
        return;
    ExecOperation::Settings settings;
    // The "--" keeps a path that starts with "-" from being read as an option. The path is quoted
    // in its QString form, and remoteBytes() then restores the server's own bytes.
    settings.command = remoteBytes(QStringLiteral("sha256sum -- ") + shellQuote(remoteString(m_path)));
    settings.outputLimit = 4096;
    settings.mayBeSilent = true;
    m_digest = std::make_unique<ExecOperation>(m_session, settings);
    m_digestDeadline = QDeadlineTimer(digestWaitLimitMs(m_state.size));
    m_stage = Stage::Digesting;
}

// The digest command is stepped here, as a part of this operation; past its wait it is ended
// and the state has no digest.
OperationStep FileStateOperation::digest()
{
    // The command is cancelled once, then still stepped until it reports Finished.
    if ((cancelled() || m_digestDeadline.hasExpired()) && !m_digest->cancelled())
        m_digest->cancel();
    const OperationStep step = m_digest->step();
    if (step != OperationStep::Finished)
        return step;
    const CommandOutcome &outcome = m_digest->outcome();
    // A missing sha256sum or an unreadable file ends with another status and leaves the digest
    // unset.
    if (outcome.exited && outcome.exitStatus == 0)
        m_state.sha256 = digestFromToolOutput(m_digest->output(), kSha256HexLength);
    m_state.connectionLost = outcome.connectionLost;
    // `outcome` refers into the command, so the reset comes after its last use.
    m_digest.reset();
    m_stage = Stage::Done;
    return OperationStep::Finished;
}

void FileStateOperation::endLost()
{
    if (m_digest)
        m_digest->endLost();
    m_digest.reset();
    m_stage = Stage::Done;
    m_state.connectionLost = true;
}

} // namespace tarnwick

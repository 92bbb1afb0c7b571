#include "sshkeys.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const int toolTimeoutMs = 60000;
const int agentStartTimeoutMs = 5000;
const int stopTimeoutMs = 5000;

// Each prompt runs the script as a new process, so the count has to live in a file. The eval turns
// count 2 into a lookup of TARNWICK_ASKPASS_ANSWER_2, and the trailing "-" gives an empty answer
// when that variable is unset.
const char askpassProgram[] = R"(#!/bin/sh
# Answers prompt n with $TARNWICK_ASKPASS_ANSWER_<n> and notes only the prompt.
count=$(cat "$TARNWICK_ASKPASS_STATE/count" 2>/dev/null || echo 0)
count=$((count + 1))
echo "$count" > "$TARNWICK_ASKPASS_STATE/count"
printf '%s\n' "$1" >> "$TARNWICK_ASKPASS_STATE/prompts"
eval "answer=\${TARNWICK_ASKPASS_ANSWER_$count-}"
printf '%s\n' "$answer"
)";

struct ToolRun {
    bool ok = false;
    QByteArray output;
};

// Runs a helper program to completion with no standard input; the answers come from askpass.
ToolRun runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Also false when the program cannot be started, so a missing tool and a timeout both end as
    // ok == false, like a nonzero exit.
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished(stopTimeoutMs);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput()};
}

} // namespace

UserKey generateUserKey(SshdFixture::KeyType type, const QString &privateKeyPath, const QString &passphrase)
{
    // ssh-keygen asks before it overwrites a key file, and with no standard input nobody could
    // agree.
    QFile::remove(privateKeyPath);
    QFile::remove(privateKeyPath + ".pub");
    QStringList arguments = QStringList{"-q"} + SshdFixture::keygenTypeArguments(type)
        + QStringList{"-C", "tarnwick-user-key", "-f", privateKeyPath};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    AskpassScript askpass;
    if (passphrase.isEmpty())
        arguments << "-N" << "";
    else
        askpass.addTo(environment, {passphrase, passphrase}); // new passphrase, then again
    if (!runTool("ssh-keygen", arguments, environment).ok)
        return {};
    QFile publicKey(privateKeyPath + ".pub");
    if (!publicKey.open(QIODevice::ReadOnly))
        return {};
    return {privateKeyPath, QString::fromUtf8(publicKey.readAll().trimmed())};
}

namespace {

QByteArray wireString(const QByteArray &bytes)
{
    QByteArray out(4, '\0');
    const quint32 length = quint32(bytes.size());
    for (int i = 0; i < 4; ++i)
        out[i] = char((length >> (24 - 8 * i)) & 0xff);
    return out + bytes;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    QFile random("/dev/urandom");
    if (random.open(QIODevice::ReadOnly))
        bytes = random.read(count);
    return bytes;
}

} // namespace

UserKey writeSecurityKeyFile(const QString &privateKeyPath, const QString &comment)
{
    // The public point of an ordinary ed25519 key stands in for the authenticator's.
    const UserKey base = generateUserKey(SshdFixture::KeyType::Ed25519, privateKeyPath);
    if (!base.isValid())
        return {};
    const QByteArray blob = QByteArray::fromBase64(base.publicKeyLine.split(' ').value(1).toLatin1());
    const QByteArray point = blob.right(32);
    const QByteArray type = "sk-ssh-ed25519@openssh.com";
    const QByteArray application = "ssh:";
    const QByteArray publicBlob = wireString(type) + wireString(point) + wireString(application);
    const QByteArray check = randomBytes(4);
    QByteArray secret = check + check + wireString(type) + wireString(point) + wireString(application)
                        + QByteArray(1, '\x01') /* user presence */ + wireString(randomBytes(32))
                        + wireString({}) + wireString(comment.toUtf8());
    for (char pad = 1; secret.size() % 8 != 0; ++pad)
        secret.append(pad);
    const QByteArray body = QByteArray("openssh-key-v1", 15) + wireString("none") + wireString("none")
                            + wireString({}) + QByteArray::fromHex("00000001") + wireString(publicBlob)
                            + wireString(secret);
    QByteArray armoured = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const QByteArray encoded = body.toBase64();
    for (qsizetype at = 0; at < encoded.size(); at += 70)
        armoured += encoded.mid(at, 70) + '\n';
    armoured += "-----END OPENSSH PRIVATE KEY-----\n";
    const QByteArray publicLine = type + ' ' + publicBlob.toBase64() + ' ' + comment.toUtf8();
    QFile privateFile(privateKeyPath);
    QFile publicFile(privateKeyPath + ".pub");
    if (!privateFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || privateFile.write(armoured) != armoured.size()
        || !publicFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || publicFile.write(publicLine + '\n') <= 0)
        return {};
    privateFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return {privateKeyPath, QString::fromLatin1(publicLine)};
}

AskpassScript::AskpassScript()
{
    QFile script(m_dir.path() + "/askpass");
    // The folder is checked first because an invalid QTemporaryDir has an empty path, which would
    // put the script at "/askpass".
    m_valid = m_dir.isValid() && script.open(QIODevice::WriteOnly) && script.write(askpassProgram) > 0;
    // Closing flushes the script and gives up the write handle; Linux refuses to execute a file
    // that is open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void AskpassScript::addTo(QProcessEnvironment &environment, const QStringList &answers) const
{
    QFile::remove(m_dir.path() + "/count");
    QFile::remove(m_dir.path() + "/prompts");
    environment.insert("SSH_ASKPASS", m_dir.path() + "/askpass");
    environment.insert("SSH_ASKPASS_REQUIRE", "force");
    environment.insert("TARNWICK_ASKPASS_STATE", m_dir.path());
    for (int i = 0; i < answers.size(); ++i)
        environment.insert(QString("TARNWICK_ASKPASS_ANSWER_%1").arg(i + 1), answers[i]);
}

QStringList AskpassScript::prompts() const
{
    QFile file(m_dir.path() + "/prompts");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

SshAgent::SshAgent() = default;

SshAgent::~SshAgent()
{
    stop();
}

bool SshAgent::start()
{
    stop();
    if (!m_dir.isValid() || !m_askpass.isValid())
        return fail("cannot create a temporary folder for ssh-agent");
    m_process = std::make_unique<QProcess>();
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    const pid_t testProcess = ::getpid();
    // The parent's id is taken before the fork. If the parent died before prctl took effect, no
    // signal would come, but getppid() would then name another process and the child exits instead
    // of becoming an orphaned agent.
    m_process->setChildProcessModifier([testProcess] {
        // The agent must not outlive a test that crashes or is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != testProcess)
            ::_exit(1);
    });
    // -D keeps the agent in the foreground, so m_process is the agent itself and kill() reaches
    // it.
    m_process->start("ssh-agent", {"-D", "-a", socketPath()});
    if (!m_process->waitForStarted(agentStartTimeoutMs))
        return fail("cannot run ssh-agent: " + m_process->errorString());
    const QDeadlineTimer deadline(agentStartTimeoutMs);
    while (!QFileInfo::exists(socketPath())) {
        if (deadline.hasExpired() || m_process->waitForFinished(20)) {
            const QString output = QString::fromUtf8(m_process->readAll());
            stop();
            return fail("ssh-agent did not open its socket: " + output);
        }
    }
    return true;
}

void SshAgent::stop()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(stopTimeoutMs);
    m_process.reset();
    // kill() gives the agent no chance to remove its socket, and the next start() would take a
    // leftover file for a listening agent.
    QFile::remove(socketPath());
}

bool SshAgent::addKey(const QString &privateKeyPath, const QString &passphrase)
{
    QProcessEnvironment environment = clientEnvironment();
    if (!passphrase.isEmpty())
        m_askpass.addTo(environment, {passphrase});
    return runTool("ssh-add", {privateKeyPath}, environment).ok || fail("ssh-add refused " + privateKeyPath);
}

QStringList SshAgent::listedKeys() const
{
    const ToolRun run = runTool("ssh-add", {"-L"}, clientEnvironment());
    // For an empty agent ssh-add -L prints a notice and exits nonzero, so checking ok keeps that
    // notice out of the list.
    return run.ok ? QString::fromUtf8(run.output).split('\n', Qt::SkipEmptyParts) : QStringList();
}

QProcessEnvironment SshAgent::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SSH_AUTH_SOCK", socketPath());
    return environment;
}

bool SshAgent::fail(const QString &message)
{
    m_error = message;
    return false;
}

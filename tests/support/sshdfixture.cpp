#include "sshdfixture.h"

#include <libssh2.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char sshdProgram[] = "/usr/sbin/sshd";
const char pamMatrixModule[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
const int startupTimeoutMs = 10000;
const int toolTimeoutMs = 60000;
const int stopTimeoutMs = 5000;

bool isRoot()
{
    return ::geteuid() == 0;
}

struct ToolResult {
    bool ok = false;
    QByteArray output;
};

// Runs a helper program (ssh-keygen, openssl) to completion.
ToolResult runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return {ok, process.readAllStandardOutput()};
}

bool generateKeyPair(SshdFixture::KeyType type, const QString &privateKeyPath)
{
    QFile::remove(privateKeyPath);
    QFile::remove(privateKeyPath + ".pub");
    const QStringList arguments = QStringList{"-q"} + SshdFixture::keygenTypeArguments(type)
        + QStringList{"-N", "", "-C", "tarnwick-fixture", "-f", privateKeyPath};
    return runTool("ssh-keygen", arguments).ok;
}

QByteArray publicKeyLineFrom(const QString &publicKeyPath)
{
    QFile file(publicKeyPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return {};
    return fields[0] + ' ' + fields[1];
}

QByteArray readFile(const QString &path, qint64 offset = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool writePrivateFile(const QString &path, const QByteArray &content)
{
    const bool written = writeFile(path, content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return written;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

void prependPreload(QProcessEnvironment &environment, const QString &library)
{
    const QString preload = environment.value("LD_PRELOAD");
    environment.insert("LD_PRELOAD", preload.isEmpty() ? library : library + ':' + preload);
}

// A port the kernel just handed out; sshd binds it a moment later (start() retries on a clash).
quint16 pickFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Free for both a user and a group, so the fixture user owns nothing on the machine.
uint pickUnusedId()
{
    uint id = 54321;
    while (::getpwuid(id) || ::getgrgid(id))
        ++id;
    return id;
}

// Tests may leave folders without permissions behind; let the temporary folder be removed anyway.
void makeRemovable(const QString &path)
{
    QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return;
    ::chmod(QFile::encodeName(path).constData(), S_IRWXU);
    const QStringList entries = QDir(path).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        makeRemovable(path + '/' + entry);
}

// The parent of each running process, read from /proc/<pid>/stat.
QMultiHash<pid_t, pid_t> childrenByParent()
{
    QMultiHash<pid_t, pid_t> children;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid)
            continue;
        const QByteArray stat = readFile("/proc/" + entry + "/stat");
        // The fields after the command name, which is in brackets and may hold spaces: state, ppid, …
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(pid_t(fields[1].toInt()), pid);
    }
    return children;
}

QList<pid_t> descendantsOf(pid_t root)
{
    const QMultiHash<pid_t, pid_t> children = childrenByParent();
    QList<pid_t> found;
    QList<pid_t> pending{root};
    while (!pending.isEmpty()) {
        const QList<pid_t> next = children.values(pending.takeLast());
        found += next;
        pending += next;
    }
    return found;
}

} // namespace

SshdFixture::SshdFixture()
    : m_dir(QDir::tempPath() + "/tarnwick-sshd-XXXXXX")
{
    if (m_dir.isValid())
        m_root = QFileInfo(m_dir.path()).canonicalFilePath();
}

SshdFixture::~SshdFixture()
{
    stop();
    if (!m_root.isEmpty())
        makeRemovable(m_root);
}

bool SshdFixture::start(const Options &options)
{
    stop();
    m_options = options;
    if (!m_accountReady && !prepareAccount())
        return false;
    if (!writeAccountFiles())
        return false;
    if (needsOwnBinDirectory() && !prepareBinDirectory())
        return false;
    if (options.keyboardInteractive != KeyboardInteractive::Off && !writePamFiles())
        return false;
    if (!generateHostKey(options.keyType))
        return false;
    const int attempts = 5;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        m_port = pickFreePort();
        if (m_port == 0)
            return fail("no free port on 127.0.0.1");
        if (!writeConfig())
            return false;
        if (launch())
            return true;
        // Another program may have taken the port between pickFreePort() and sshd's bind.
        if (!logSinceLaunch().contains("Address already in use"))
            return false;
    }
    return false;
}

bool SshdFixture::restartWithNewHostKey(KeyType type)
{
    if (m_port == 0)
        return fail("restartWithNewHostKey() needs a started fixture");
    stop();
    m_options.keyType = type;
    return generateHostKey(type) && writeConfig() && launch();
}

bool SshdFixture::restart()
{
    if (m_port == 0)
        return fail("restart() needs a started fixture");
    stop();
    return launch();
}

// sshd -D forks one process per connection straight from the listener.
int SshdFixture::connectionCount() const
{
    if (!m_process || m_process->processId() <= 0)
        return 0;
    return int(childrenByParent().count(pid_t(m_process->processId())));
}

int SshdFixture::sessionProcessCount() const
{
    if (!m_process || m_process->processId() <= 0)
        return 0;
    return int(descendantsOf(pid_t(m_process->processId())).size());
}

void SshdFixture::stop()
{
    if (!m_process)
        return;
    const qint64 pid = m_process->processId();
    if (pid > 0) {
        // Frozen, the listener cannot fork a connection process that the snapshot would miss.
        ::kill(pid_t(pid), SIGSTOP);
        // Each connection process of sshd -D starts a session of its own, so only the process
        // tree finds them; ending them makes the server vanish as a crashed or rebooted one does.
        for (const pid_t descendant : descendantsOf(pid_t(pid)))
            ::kill(descendant, SIGKILL);
    }
    m_process->kill();
    m_process->waitForFinished(stopTimeoutMs);
    m_process.reset();
}

int SshdFixture::dropConnections()
{
    if (!m_process || m_process->processId() <= 0)
        return 0;
    const pid_t listener = pid_t(m_process->processId());
    // Frozen, the listener cannot fork a connection process that the snapshot would miss.
    ::kill(listener, SIGSTOP);
    const QList<pid_t> connections = descendantsOf(listener);
    for (const pid_t process : connections)
        ::kill(process, SIGKILL);
    ::kill(listener, SIGCONT);
    return int(connections.size());
}

int SshdFixture::freezeConnections()
{
    if (!m_process || m_process->processId() <= 0)
        return 0;
    const pid_t listener = pid_t(m_process->processId());
    ::kill(listener, SIGSTOP);  // first, so no connection process appears after the snapshot
    const QList<pid_t> connections = descendantsOf(listener);
    for (const pid_t process : connections)
        ::kill(process, SIGSTOP);
    return int(connections.size());
}

void SshdFixture::thawConnections()
{
    if (!m_process || m_process->processId() <= 0)
        return;
    const pid_t listener = pid_t(m_process->processId());
    for (const pid_t process : descendantsOf(listener))
        ::kill(process, SIGCONT);
    ::kill(listener, SIGCONT);
}

bool SshdFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QByteArray SshdFixture::hostPublicKeyLine() const
{
    return publicKeyLineFrom(hostPublicKeyPath());
}

QString SshdFixture::sshKeygenFingerprint() const
{
    const ToolResult result = runTool("ssh-keygen", {"-lf", hostPublicKeyPath()});
    const QList<QByteArray> fields = result.output.simplified().split(' ');
    return result.ok && fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
}

QString SshdFixture::logPath() const
{
    return m_root + "/sshd.log";
}

// sshd ends its log lines with "\r\n" when it writes to standard error.
QByteArray SshdFixture::log() const
{
    return readFile(logPath()).replace("\r\n", "\n");
}

SshdFixture::ConnectionIo SshdFixture::connectionIo() const
{
    ConnectionIo io;
    if (!m_process || m_process->processId() <= 0)
        return io;
    for (const pid_t pid : descendantsOf(pid_t(m_process->processId()))) {
        // Each session runs its SFTP side in a process of its own, named so by sshd; the session
        // process that passes its bytes on through a pipe would count them again.
        if (!readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("internal-sftp"))
            continue;
        for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/io").arg(pid)).split('\n')) {
            if (line.startsWith("rchar:"))
                io.read += line.mid(6).trimmed().toLongLong();
            else if (line.startsWith("wchar:"))
                io.written += line.mid(6).trimmed().toLongLong();
        }
    }
    return io;
}

QByteArray SshdFixture::logSinceLaunch() const
{
    return readFile(logPath(), m_launchLogOffset).replace("\r\n", "\n");
}

void SshdFixture::giveToUser(const QString &path) const
{
    if (!isRoot())
        return;
    const auto giveOne = [this](const QString &entry) {
        ::lchown(QFile::encodeName(entry).constData(), m_uid, m_gid);
    };
    giveOne(path);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        giveOne(it.next());
}

QString SshdFixture::keyTypeName(KeyType type)
{
    switch (type) {
    case KeyType::Ed25519: return "ed25519";
    case KeyType::Rsa: return "rsa";
    case KeyType::Ecdsa256: return "ecdsa-256";
    case KeyType::Ecdsa384: return "ecdsa-384";
    case KeyType::Ecdsa521: return "ecdsa-521";
    }
    return {};
}

QString SshdFixture::generatePublicKeyLine(KeyType type)
{
    QTemporaryDir dir;
    const QString keyPath = dir.path() + "/key";
    if (!dir.isValid() || !generateKeyPair(type, keyPath))
        return {};
    return QString::fromLatin1(publicKeyLineFrom(keyPath + ".pub"));
}

bool SshdFixture::prepareAccount()
{
    if (m_root.isEmpty())
        return fail("cannot create a temporary folder: " + m_dir.errorString());
    // The fixture user must be able to walk from the temporary folder into its home.
    QFile::setPermissions(m_root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    m_home = m_root + "/home";
    if (!QDir().mkpath(m_home))
        return fail("cannot create " + m_home);
    if (isRoot()) {
        // sshd refuses to start as root without its privilege separation folder.
        if (!QDir().mkpath("/run/sshd"))
            return fail("cannot create /run/sshd");
        m_uid = m_gid = pickUnusedId();
        giveToUser(m_home);
    } else {
        m_uid = ::getuid();
        m_gid = ::getgid();
    }
    // The password goes in on standard input so it never shows in a process list.
    const ToolResult hash = runTool("openssl", {"passwd", "-6", "-stdin"}, password().toUtf8() + '\n');
    if (!hash.ok || !hash.output.startsWith("$6$"))
        return fail("openssl passwd did not produce a password hash");
    m_passwordHash = hash.output.trimmed();
    m_accountReady = true;
    return true;
}

// libnss-wrapper replaces the account databases wholesale, so the copies keep the machine's
// own entries (sshd needs its privilege separation user) and add the fixture user.
bool SshdFixture::writeAccountFiles()
{
    QByteArray shell = "/bin/sh";
    if (!m_options.loginShellScript.isEmpty()) {
        const QString path = m_root + "/login-shell";
        if (!writeFile(path, m_options.loginShellScript)
            || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            return fail("cannot write " + path);
        shell = QFile::encodeName(path);
    }
    const QByteArray name = user().toUtf8();
    const QByteArray uid = QByteArray::number(m_uid);
    const QByteArray gid = QByteArray::number(m_gid);
    QByteArray passwd = readFile("/etc/passwd");
    QByteArray group = readFile("/etc/group");
    if (!passwd.isEmpty() && !passwd.endsWith('\n'))
        passwd += '\n';
    if (!group.isEmpty() && !group.endsWith('\n'))
        group += '\n';
    passwd += name + ":x:" + uid + ':' + gid + ":Tarnwick test:" + QFile::encodeName(m_home) + ':' + shell + '\n';
    if (isRoot())
        group += name + ":x:" + gid + ":\n";
    const QByteArray shadow = name + ':' + m_passwordHash + ":19000:0:99999:7:::\n";
    const bool written = writeFile(m_root + "/passwd", passwd) && writeFile(m_root + "/group", group)
        && writeFile(m_root + "/shadow", shadow);
    QFile::setPermissions(m_root + "/shadow", QFile::ReadOwner | QFile::WriteOwner);
    return written || fail("cannot write the account files in " + m_root);
}

bool SshdFixture::needsOwnBinDirectory() const
{
    return m_options.withoutZip || m_options.withoutDigestTools || !m_options.programScripts.isEmpty();
}

// Every program of /usr/bin but those the options leave out or replace, so the session's shell
// works as usual without them. Made afresh at each start, as the options may differ.
bool SshdFixture::prepareBinDirectory()
{
    const QString binDir = m_root + "/bin";
    QDir(binDir).removeRecursively();
    if (!QDir().mkpath(binDir))
        return fail("cannot create " + binDir);
    QStringList leftOut = m_options.programScripts.keys();
    if (m_options.withoutZip)
        leftOut << "zip";
    if (m_options.withoutDigestTools)
        leftOut << "sha256sum" << "sha1sum" << "md5sum";
    const QStringList programs = QDir("/usr/bin").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &program : programs) {
        if (!leftOut.contains(program))
            QFile::link("/usr/bin/" + program, binDir + '/' + program);
    }
    for (auto script = m_options.programScripts.cbegin(); script != m_options.programScripts.cend(); ++script) {
        if (script.value().isEmpty())
            continue;
        const QString path = binDir + '/' + script.key();
        if (!writeFile(path, script.value())
            || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            return fail("cannot write " + path);
    }
    return true;
}

bool SshdFixture::generateHostKey(KeyType type)
{
    m_hostKeyPath = m_root + "/host_key_" + QString::number(++m_hostKeyGeneration);
    return generateKeyPair(type, m_hostKeyPath)
        || fail("ssh-keygen could not make a " + keyTypeName(type) + " host key");
}

bool SshdFixture::writeConfig()
{
    QString config = QStringLiteral(
        "ListenAddress 127.0.0.1\n"
        "Port %1\n"
        "HostKey %2\n"
        "PidFile none\n"
        "PermitRootLogin no\n"
        "StrictModes no\n"
        "AllowUsers %3\n"
        "Subsystem sftp internal-sftp\n"
        "UseDNS no\n"
        "PrintMotd no\n"
        "PrintLastLog no\n"
        "X11Forwarding no\n"
        "AllowAgentForwarding no\n"
        "MaxStartups 50\n")
        .arg(m_port).arg(m_hostKeyPath, user());
    // libssh2 1.10 checks RSA host keys only the SHA-1 way, which OpenSSH no longer offers by
    // default; 1.11 takes rsa-sha2-512 and -256.
    if (m_options.keyType == KeyType::Rsa && !libssh2_version(0x010b00))
        config += QStringLiteral("HostKeyAlgorithms +ssh-rsa\n");
    if (needsOwnBinDirectory())
        config += QStringLiteral("SetEnv PATH=%1/bin:/usr/sbin\n").arg(m_root);
    config += authenticationConfig();
    // sshd logs a forwarding (direct-tcpip) only at DEBUG; tests of a jump host look for it.
    config += "AllowTcpForwarding " + yesNo(m_options.allowTcpForwarding) + '\n';
    if (m_options.maxSessions > 0)
        config += "MaxSessions " + QString::number(m_options.maxSessions) + '\n';
    if (!m_options.ciphers.isEmpty())
        config += "Ciphers " + m_options.ciphers.join(',') + '\n';
    if (!m_options.macs.isEmpty())
        config += "MACs " + m_options.macs.join(',') + '\n';
    if (m_options.sftpOnly)
        config += QStringLiteral("ForceCommand internal-sftp\n");
    config += m_options.allowTcpForwarding ? QStringLiteral("LogLevel DEBUG1\n") : QStringLiteral("LogLevel VERBOSE\n");
    return writeFile(m_root + "/sshd_config", config.toUtf8()) || fail("cannot write sshd_config");
}

QString SshdFixture::authenticationConfig() const
{
    const bool pam = m_options.keyboardInteractive != KeyboardInteractive::Off;
    QString config = "UsePAM " + yesNo(pam) + '\n';
    config += "KbdInteractiveAuthentication " + yesNo(pam) + '\n';
    config += "PasswordAuthentication " + yesNo(m_options.passwordAuthentication) + '\n';
    config += "PubkeyAuthentication " + yesNo(m_options.publicKeyAuthentication) + '\n';
    config += "AuthorizedKeysFile " + authorizedKeysPath() + '\n';
    if (m_options.acceptSshRsaUserKeys)
        config += QStringLiteral("PubkeyAcceptedAlgorithms +ssh-rsa\n");
    if (m_options.maxAuthTries > 0)
        config += "MaxAuthTries " + QString::number(m_options.maxAuthTries) + '\n';
    return config;
}

bool SshdFixture::addAuthorizedKey(const QString &publicKeyLine) const
{
    const QString sshDirectory = m_home + "/.ssh";
    if (m_home.isEmpty() || !QDir().mkpath(sshDirectory))
        return false;
    QFile file(authorizedKeysPath());
    const QByteArray line = publicKeyLine.trimmed().toUtf8() + '\n';
    const bool written = file.open(QIODevice::Append) && file.write(line) == line.size();
    file.close();
    giveToUser(sshDirectory);
    return written;
}

// pam_matrix checks "user:password:service" lines; the second module of TwoPrompts has its own
// file and asks with echo on, so the two prompts differ in their echo flag.
bool SshdFixture::writePamFiles()
{
    if (!QFileInfo::exists(pamMatrixModule))
        return fail(QString("%1 is missing; is libpam-wrapper installed?").arg(pamMatrixModule));
    const QString serviceDir = m_root + "/pam.d";
    // passdb= rather than PAM_MATRIX_PASSWD: pam_matrix does not see that variable inside sshd.
    QString service = QString("auth required %1 passdb=%2/pam_matrix_passwd\n").arg(pamMatrixModule, m_root);
    if (m_options.keyboardInteractive == KeyboardInteractive::TwoPrompts)
        service += QString("auth required %1 passdb=%2/pam_matrix_second echo\n").arg(pamMatrixModule, m_root);
    service += QStringLiteral("account required pam_permit.so\n"
                              "session required pam_permit.so\n"
                              "password required pam_deny.so\n");
    const QByteArray name = user().toUtf8();
    const bool written = QDir().mkpath(serviceDir) && writeFile(serviceDir + "/sshd", service.toUtf8())
        && writePrivateFile(m_root + "/pam_matrix_passwd", name + ':' + password().toUtf8() + ":sshd\n")
        && writePrivateFile(m_root + "/pam_matrix_second", name + ':' + secondAnswer().toUtf8() + ":sshd\n");
    return written || fail("cannot write the PAM files in " + m_root);
}

// sshd is not built against pam_wrapper, but it calls libpam's pam_start(), which the preloaded
// wrapper replaces with one that reads the service file from PAM_WRAPPER_SERVICE_DIR.
void SshdFixture::addPamWrapper(QProcessEnvironment &environment) const
{
    prependPreload(environment, "libpam_wrapper.so");
    environment.insert("PAM_WRAPPER", "1");
    environment.insert("PAM_WRAPPER_SERVICE_DIR", m_root + "/pam.d");
}

bool SshdFixture::launch()
{
    m_launchLogOffset = QFileInfo(logPath()).size();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    prependPreload(environment, "libnss_wrapper.so");
    if (m_options.keyboardInteractive != KeyboardInteractive::Off)
        addPamWrapper(environment);
    environment.insert("NSS_WRAPPER_PASSWD", m_root + "/passwd");
    environment.insert("NSS_WRAPPER_GROUP", m_root + "/group");
    environment.insert("NSS_WRAPPER_SHADOW", m_root + "/shadow");

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(logPath(), QIODevice::Append);
    const pid_t testProcess = ::getpid();
    m_process->setChildProcessModifier([testProcess] {
        // sshd must not outlive a test that crashes or is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != testProcess)
            ::_exit(1);
    });
    m_process->start(sshdProgram, {"-D", "-e", "-f", m_root + "/sshd_config"});
    if (!m_process->waitForStarted()) {
        const QString reason = m_process->errorString();
        m_process.reset();
        return fail(QString("cannot run %1: %2").arg(sshdProgram, reason));
    }
    if (!waitUntilListening())
        return false;
    // Without the wrapper sshd still runs, but knows no fixture user: say so instead of a failed sign-in.
    if (logSinceLaunch().contains("libnss_wrapper.so")) {
        stop();
        return fail("libnss_wrapper.so could not be preloaded; is libnss-wrapper installed?");
    }
    if (logSinceLaunch().contains("libpam_wrapper.so")) {
        stop();
        return fail("libpam_wrapper.so could not be preloaded; is libpam-wrapper installed?");
    }
    return true;
}

// Waits for sshd's own "listening" line rather than probing the port: a probe could reach
// another program that took the port while this sshd fails to bind it.
bool SshdFixture::waitUntilListening()
{
    const QByteArray listening = "Server listening on 127.0.0.1 port " + QByteArray::number(m_port) + '.';
    QDeadlineTimer deadline(startupTimeoutMs);
    while (!deadline.hasExpired()) {
        if (logSinceLaunch().contains(listening))
            return true;
        if (m_process->state() == QProcess::NotRunning || m_process->waitForFinished(20)) {
            m_process.reset();
            return fail("sshd stopped at start-up:\n" + QString::fromUtf8(logSinceLaunch()));
        }
    }
    stop();
    return fail("sshd did not listen within 10 s:\n" + QString::fromUtf8(logSinceLaunch()));
}

bool SshdFixture::fail(const QString &message)
{
    m_error = message;
    return false;
}

QStringList SshdFixture::keygenTypeArguments(KeyType type)
{
    switch (type) {
    case KeyType::Ed25519: return {"-t", "ed25519"};
    case KeyType::Rsa: return {"-t", "rsa", "-b", "2048"};
    case KeyType::Ecdsa256: return {"-t", "ecdsa", "-b", "256"};
    case KeyType::Ecdsa384: return {"-t", "ecdsa", "-b", "384"};
    case KeyType::Ecdsa521: return {"-t", "ecdsa", "-b", "521"};
    }
    return {};
}

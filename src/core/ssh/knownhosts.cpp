/*
 * Reads OpenSSH known-hosts files, compares a server's host key with their entries and appends new
 * ones. A file has to be loaded before its checks can find anything, and the key to check comes
 * from the session once the handshake is done. Matching and the format of a line are left to
 * libssh2, while splitting the file, the @revoked marker and the appending are handled here. With
 * several files, one verdict is drawn from all of them and new entries go to the first. The
 * algorithms recorded for a host can be put first in the key exchange, which has an effect only
 * before the handshake.
 */
#include "ssh/knownhosts.h"

#include "ssh/knownhostsedit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// A recordable key type: its known-hosts mask bits and the host-key algorithms that use it.
struct KeyTypeAlgorithms {
    int mask;
    QStringList algorithms;
};

// In the order OpenSSH prefers them.
const QList<KeyTypeAlgorithms> &recordableKeyTypes()
{
    // RSA has one known-hosts type but three signature algorithms: a recorded RSA key can serve
    // any of them, so all three names go with its mask.
    static const QList<KeyTypeAlgorithms> types = {
        {LIBSSH2_KNOWNHOST_KEY_ED25519, {QStringLiteral("ssh-ed25519")}},
        {LIBSSH2_KNOWNHOST_KEY_ECDSA_256, {QStringLiteral("ecdsa-sha2-nistp256")}},
        {LIBSSH2_KNOWNHOST_KEY_ECDSA_384, {QStringLiteral("ecdsa-sha2-nistp384")}},
        {LIBSSH2_KNOWNHOST_KEY_ECDSA_521, {QStringLiteral("ecdsa-sha2-nistp521")}},
        {LIBSSH2_KNOWNHOST_KEY_SSHRSA,
         {QStringLiteral("rsa-sha2-512"), QStringLiteral("rsa-sha2-256"), QStringLiteral("ssh-rsa")}},
        {LIBSSH2_KNOWNHOST_KEY_SSHDSS, {QStringLiteral("ssh-dss")}},
    };
    return types;
}

QByteArray trimmedStart(const QByteArray &line)
{
    qsizetype start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    return line.mid(start);
}

// Splits on runs of spaces and tabs, as OpenSSH does.
QList<QByteArray> fields(const QByteArray &line)
{
    QList<QByteArray> result;
    QByteArray current;
    for (const char c : line) {
        if (c == ' ' || c == '\t') {
            // Leading blanks and runs would otherwise give empty fields and shift the positions
            // revokedBlob() relies on: "a", two spaces, "b" yields just "a" and "b".
            if (!current.isEmpty())
                result.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

// The key blob of an "@revoked <hosts> <keytype> <base64>" line, or an empty array.
QByteArray revokedBlob(const QByteArray &line)
{
    const QList<QByteArray> parts = fields(line);
    // With fewer than four fields there is no key to read. A comment after the key only adds
    // fields and does no harm; any other marker gives an empty array as well.
    if (parts.size() < 4 || parts[0] != "@revoked")
        return {};
    // Strict decoding: a damaged key gives an empty array, not a blob pieced together from the
    // characters that could be read.
    const auto decoded =
        QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QString typeNameAsKeygenShowsIt(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return QStringLiteral("RSA");
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return QStringLiteral("DSA");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return QStringLiteral("ECDSA");
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return QStringLiteral("ED25519");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

// One OpenSSH line for the entry, built by libssh2 so the format is exactly its own.
int entryLine(LIBSSH2_SESSION *session, const QString &name, const HostKey &key, int mask,
              QByteArray *line)
{
    // A collection of its own, holding just this entry, so that nothing loaded for checking is
    // changed. The entry pointer below belongs to it and must not be used after it is gone.
    KnownHostsPtr fresh(libssh2_knownhost_init(session));
    if (!fresh)
        return LIBSSH2_ERROR_ALLOC;
    libssh2_knownhost *entry = nullptr;
    // KEYENC_RAW says the blob is binary; libssh2 turns it into base64 itself. The name goes in as
    // plain text, so there is no salt to pass.
    const int added = libssh2_knownhost_addc(
        fresh.get(), name.toUtf8().constData(), nullptr, key.blob.constData(),
        size_t(key.blob.size()), nullptr, 0,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | mask, &entry);
    if (added != 0)
        return added;

    QByteArray buffer(1024, '\0');
    size_t length = 0;
    int rc = libssh2_knownhost_writeline(fresh.get(), entry, buffer.data(), size_t(buffer.size()),
                                         &length, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    // On this error length holds the size needed, without the closing NUL. A line of 3000 bytes
    // gets max(3001, 2048) = 3001 bytes; one of 1500 gets 2048.
    if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
        buffer.resize(qMax(qsizetype(length) + 1, buffer.size() * 2));
        rc = libssh2_knownhost_writeline(fresh.get(), entry, buffer.data(), size_t(buffer.size()),
                                         &length, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    if (rc != 0)
        return rc;
    *line = buffer.left(qsizetype(length));
    return 0;
}

// True when the file has content whose last byte is not a newline (or cannot be read, in
// which case a harmless blank line is better than gluing our entry onto another one).
bool needsLeadingNewline(int appendFd, const QByteArray &path)
{
    struct stat info {};
    // An empty file, such as one just created by the caller's open(), has no last line to keep
    // apart from the new one.
    if (::fstat(appendFd, &info) != 0 || info.st_size == 0)
        return false;
    // The caller's descriptor is write-only, so the last byte is read through a second one.
    const int readFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0)
        return true;
    char last = '\0';
    const ssize_t got = ::pread(readFd, &last, 1, info.st_size - 1);
    ::close(readFd);
    return got != 1 || last != '\n';
}

// 0 or the errno of the failed write.
int writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        // write() may take only part of the data, so the next round goes on behind what was
        // written. EINTR means that a signal came before any byte was taken, and the same call is
        // simply repeated.
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += n;
    }
    return 0;
}

// Appends the text, creating the file's folder (0700) and the file (0600) when missing.
// 0 or errno.
int appendToFile(const QString &path, const QByteArray &text)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // Makes the last folder only: where its parent is missing too, mkdir fails with ENOENT and
    // that is returned. A folder that exists already keeps its mode.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return errno;

    const QByteArray fileName = QFile::encodeName(path);
    // O_APPEND puts a write at the file's end as it is at that moment, even if another program has
    // added lines since the file was opened. The mode counts only when the file is created here.
    const int fd = ::open(fileName.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    // One write() for the whole entry, so a reader never sees half of it.
    const QByteArray data = needsLeadingNewline(fd, fileName) ? "\n" + text : text;
    const int writeError = writeAll(fd, data);
    // close() can be the first to report that data did not reach the file, on a network file
    // system for one. An earlier write error is the one returned.
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    return writeError ? writeError : closeError;
}

} // namespace

// False while the session has no host key, as before the handshake; the caller's key is then left
// unchanged.
bool presentedHostKey(LIBSSH2_SESSION *session, HostKey *key)
{
    size_t length = 0;
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char *blob = libssh2_session_hostkey(session, &length, &type);
    if (!blob || length == 0)
        return false;
    // Copied, because the blob libssh2 returns belongs to the session and goes with it.
    key->blob = QByteArray(blob, qsizetype(length));
    key->type = type;
    // The hash is 32 raw bytes without a closing NUL, hence the fixed length. Where libssh2 has
    // none, the digest of the blob gives the same value.
    const char *hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    key->sha256 = hash ? QByteArray(hash, 32)
                       : QCryptographicHash::hash(key->blob, QCryptographicHash::Sha256);
    return true;
}

QString sha256Fingerprint(const HostKey &key)
{
    // 32 bytes make 44 base64 characters, the last one a '='. OpenSSH shows the fingerprint
    // without it, so 43 follow the prefix.
    return QStringLiteral("SHA256:")
        + QString::fromLatin1(key.sha256.toBase64(QByteArray::OmitTrailingEquals));
}

QString fingerprintText(const HostKey &key)
{
    return sha256Fingerprint(key) + QStringLiteral(" (") + typeNameAsKeygenShowsIt(key.type)
        + QLatin1Char(')');
}

// The form OpenSSH records and looks up: "Example.org" becomes "example.org" on port 22 and
// "[example.org]:2222" on port 2222. Looking up and appending must both use it, or an added entry
// would not be found again.
QString knownHostsName(const QString &host, quint16 port)
{
    const QString name = host.toLower();
    if (port == 22)
        return name;
    return QStringLiteral("[%1]:%2").arg(name).arg(port);
}

// 0 means a type that cannot be recorded. Callers must test for it before they add it to libssh2's
// flags, where zero bits would not be noticed.
int knownHostKeyTypeMask(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return 0;
    }
}

// The name in the key-type field of a line. For RSA that is "ssh-rsa" whichever signature
// algorithm was negotiated; an unknown type gives an empty array.
QByteArray knownHostsKeyTypeName(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return QByteArrayLiteral("ssh-rsa");
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return QByteArrayLiteral("ssh-dss");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return QByteArrayLiteral("ecdsa-sha2-nistp256");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return QByteArrayLiteral("ecdsa-sha2-nistp384");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return QByteArrayLiteral("ecdsa-sha2-nistp521");
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return QByteArrayLiteral("ssh-ed25519");
    default:
        return {};
    }
}

HostKeyChange hostKeyChangeIn(const QString &path, const QString &recordedName, const HostKey &key)
{
    HostKeyChange change;
    change.recordedName = recordedName;
    change.keyType = QString::fromLatin1(knownHostsKeyTypeName(key.type));
    change.newKey = key.blob;
    QFile file(path);
    // With an unknown key type or a file that cannot be opened, the change still carries the name
    // and the new key, but no old keys.
    if (change.keyType.isEmpty() || !file.open(QIODevice::ReadOnly))
        return change;
    const QByteArray bytes = file.readAll();
    for (const NamedHostKeyLine &line : knownHostsLinesNaming(bytes, recordedName, change.keyType.toLatin1())) {
        HostKey old;
        old.blob = line.keyBlob;
        // Only lines of the new key's type were asked for, so the old key has that type too. The
        // digest below has to be filled in because fingerprintText() reads it and not the blob.
        old.type = key.type;
        old.sha256 = QCryptographicHash::hash(old.blob, QCryptographicHash::Sha256);
        change.oldKeys.append({line.number, fingerprintText(old)});
    }
    return change;
}

KnownHostsFile::KnownHostsFile(QString path) : m_path(std::move(path)) {}

QString KnownHostsFile::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

// Replaces whatever an earlier load held. False only when libssh2 cannot set up a collection: a
// file that cannot be opened, such as one that does not exist yet, counts as an empty one.
bool KnownHostsFile::load(LIBSSH2_SESSION *session)
{
    m_revokedBlobs.clear();
    m_hosts.reset(libssh2_knownhost_init(session));
    if (!m_hosts)
        return false;

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // libssh2_knownhost_readfile stops at the first line it cannot parse and cuts lines at
    // 4 KiB, so the file is split here and every line stands on its own.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray content = trimmedStart(line);
        if (content.isEmpty() || content.startsWith('#'))
            continue;
        if (content.startsWith('@')) {
            // libssh2 knows no markers; only @revoked matters to a client without certificates.
            const QByteArray blob = revokedBlob(content);
            if (!blob.isEmpty())
                m_revokedBlobs.append(blob);
            // A marker line must not reach libssh2, which would take the marker for the host name.
            continue;
        }
        // Each line is its own NUL-terminated copy: libssh2 scans parts of a line up to the
        // NUL rather than the given length, and must not run into the next line.
        libssh2_knownhost_readline(m_hosts.get(), content.constData(), size_t(content.size()),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    return true;
}

HostKeyCheck KnownHostsFile::check(const QString &host, quint16 port, const HostKey &key) const
{
    return check(knownHostsName(host, port), key);
}

HostKeyCheck KnownHostsFile::check(const QString &recordedName, const HostKey &key) const
{
    // Asked first, so a revoked key is reported as such even when another line records it for this
    // host. Only the blob is compared: the hosts named on the @revoked line play no part.
    if (m_revokedBlobs.contains(key.blob))
        return HostKeyCheck::Revoked;
    const int mask = knownHostKeyTypeMask(key.type);
    // A zero key type would make libssh2 compare against entries of every type.
    if (!m_hosts || mask == 0 || key.blob.isEmpty())
        return HostKeyCheck::NotFound;
    // Port -1: the name already carries "[host]:port", and libssh2 must not fall back to the
    // bare host name for another port, which OpenSSH does not do either.
    const int rc = libssh2_knownhost_checkp(
        m_hosts.get(), recordedName.toUtf8().constData(), -1,
        key.blob.constData(), size_t(key.blob.size()),
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | mask, nullptr);
    // The mask limits the comparison to entries of the key's own type. A host recorded with an
    // Ed25519 key only that presents an RSA key is therefore NotFound, not Mismatch. A failure
    // inside libssh2 also ends as NotFound, never as a match.
    switch (rc) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        return HostKeyCheck::Match;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        return HostKeyCheck::Mismatch;
    default:
        return HostKeyCheck::NotFound;
    }
}

QStringList KnownHostsFile::recordedAlgorithms(const QString &host, quint16 port) const
{
    return recordedAlgorithms(knownHostsName(host, port));
}

QStringList KnownHostsFile::recordedAlgorithms(const QString &recordedName) const
{
    QStringList recorded;
    if (!m_hosts)
        return recorded;
    const QByteArray name = recordedName.toUtf8();
    // libssh2 lists no entries by host (hashed names cannot be listed at all), so each type
    // is probed with a blob no real key has: MISMATCH means an entry of that type exists.
    const char probe[] = {0};
    // The result follows the order of the table, not of the file: a host with an RSA line above an
    // Ed25519 line gives ssh-ed25519, rsa-sha2-512, rsa-sha2-256, ssh-rsa.
    for (const KeyTypeAlgorithms &type : recordableKeyTypes()) {
        const int rc = libssh2_knownhost_checkp(
            m_hosts.get(), name.constData(), -1, probe, sizeof probe,
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | type.mask, nullptr);
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
            recorded += type.algorithms;
    }
    return recorded;
}

AppendResult KnownHostsFile::append(LIBSSH2_SESSION *session, const QString &host, quint16 port,
                                    const HostKey &key) const
{
    return append(session, knownHostsName(host, port), key);
}

// Entries already loaded do not learn of the new line; check() sees it after the next load().
AppendResult KnownHostsFile::append(LIBSSH2_SESSION *session, const QString &recordedName,
                                    const HostKey &key) const
{
    const int mask = knownHostKeyTypeMask(key.type);
    if (mask == 0)
        return {AppendResult::Stage::AddFailed, LIBSSH2_ERROR_METHOD_NOT_SUPPORTED};
    QByteArray line;
    const int rc = entryLine(session, recordedName, key, mask, &line);
    if (rc != 0)
        return {AppendResult::Stage::AddFailed, rc};
    // Appended, never rewritten: libssh2_knownhost_writefile would drop the comments, markers
    // and every line it could not parse.
    const int error = appendToFile(m_path, line);
    // The number returned with WriteFailed is an errno, the one with AddFailed a libssh2 error, so
    // the stage must be looked at before the number is put into words.
    if (error != 0)
        return {AppendResult::Stage::WriteFailed, error};
    return {};
}

KnownHostsFiles::KnownHostsFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        m_files.emplace_back(path);
    // The list is never empty after this, which firstPath() and append() rely on: they call
    // front() without a test.
    if (m_files.empty())
        m_files.emplace_back(KnownHostsFile::defaultPath());
}

bool KnownHostsFiles::load(LIBSSH2_SESSION *session)
{
    for (KnownHostsFile &file : m_files) {
        // Files after the one that failed are not loaded, so the set should not be used for checks
        // after a false.
        if (!file.load(session))
            return false;
    }
    return true;
}

KnownHostsFiles::Check KnownHostsFiles::check(const QString &recordedName, const HostKey &key) const
{
    // When nothing is found the path is the first file's, the one append() would write to.
    Check found{HostKeyCheck::NotFound, firstPath()};
    // The verdicts are tried by weight over all files, not file by file. A revocation in the
    // second file outweighs a match in the first, and a match in the second outweighs a mismatch
    // in the first. The path returned is that of the file that decided.
    for (const HostKeyCheck wanted : {HostKeyCheck::Revoked, HostKeyCheck::Match, HostKeyCheck::Mismatch}) {
        for (const KnownHostsFile &file : m_files) {
            if (file.check(recordedName, key) == wanted)
                return {wanted, file.path()};
        }
    }
    return found;
}

QStringList KnownHostsFiles::recordedAlgorithms(const QString &recordedName) const
{
    QStringList recorded;
    for (const KnownHostsFile &file : m_files) {
        for (const QString &algorithm : file.recordedAlgorithms(recordedName)) {
            // The first mention keeps its place: ssh-ed25519 from one file, then ssh-ed25519 and
            // ssh-dss from the next, give ssh-ed25519, ssh-dss.
            if (!recorded.contains(algorithm))
                recorded.append(algorithm);
        }
    }
    return recorded;
}

AppendResult KnownHostsFiles::append(LIBSSH2_SESSION *session, const QString &recordedName,
                                     const HostKey &key) const
{
    return m_files.front().append(session, recordedName, key);
}

QString KnownHostsFiles::firstPath() const
{
    return m_files.front().path();
}

// Changes the order but drops nothing that is supported, so a server that no longer has a key of
// the recorded type can still be reached. Recorded ssh-rsa, ssh-dss with supported ssh-ed25519,
// ssh-rsa gives ssh-rsa, ssh-ed25519.
QStringList hostKeyAlgorithmPreference(const QStringList &recorded, const QStringList &supported)
{
    QStringList preference;
    for (const QString &name : recorded) {
        if (supported.contains(name) && !preference.contains(name))
            preference.append(name);
    }
    for (const QString &name : supported) {
        if (!preference.contains(name))
            preference.append(name);
    }
    return preference;
}

bool preferHostKeyAlgorithms(LIBSSH2_SESSION *session, const QStringList &recorded)
{
    // With nothing recorded, libssh2's own order stays in place, which counts as success.
    if (recorded.isEmpty())
        return true;
    const char **algorithms = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algorithms);
    if (count <= 0)
        return false;
    QStringList supported;
    for (int i = 0; i < count; ++i)
        supported.append(QString::fromLatin1(algorithms[i]));
    // Only the array is the caller's to free, and through the session's allocator; the names in it
    // belong to libssh2 and were copied above.
    libssh2_free(session, algorithms);

    const QByteArray preference = hostKeyAlgorithmPreference(recorded, supported).join(',').toLatin1();
    return libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, preference.constData()) == 0;
}

} // namespace tarnwick

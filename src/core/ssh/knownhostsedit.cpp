/*
 * Replaces a host's recorded key in known_hosts text and writes the result back to disk. Lines are
 * located as byte offsets into the original file, so whatever is not changed is copied through
 * byte for byte. replaceHostKey works purely on bytes: it drops or narrows the lines that name the
 * host with that key type, then adds one new entry at the end. repairKnownHostsFile wraps it with
 * the disk work in a fixed order: read, refuse a revoked key, compute, write the backup, check
 * that the file is unchanged, rename. Failures travel as errno values, with 0 for success.
 */
#include "ssh/knownhostsedit.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr char kHashMagic[] = "|1|";
constexpr int kSaltBytes = 20;  // as ssh's own hashed entries

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One line of the file: where its content lies and whether a line end follows.
struct Line {
    qsizetype start = 0;
    qsizetype end = 0;        // of the content, before any "\r" and the "\n"
    qsizetype next = 0;       // where the next line starts
    bool hasLineEnd = false;
};

// Offsets only, no copies. "a\r\nb" gives start 0, end 1, next 3 with a line end, then start 3,
// end 4, next 4 without one. Each line's next is the following line's start, so copying start to
// next for all lines rebuilds the file exactly. An empty file has no lines.
QList<Line> splitLines(const QByteArray &file)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < file.size()) {
        const qsizetype newline = file.indexOf('\n', start);
        Line line;
        line.start = start;
        line.hasLineEnd = newline >= 0;
        line.next = line.hasLineEnd ? newline + 1 : file.size();
        line.end = line.hasLineEnd ? newline : file.size();
        if (line.end > start && file.at(line.end - 1) == '\r')
            --line.end;
        lines.append(line);
        start = line.next;
    }
    return lines;
}

// The fields of an entry line: the host list's place in the file, the key type and the key.
struct Entry {
    qsizetype hostsStart = 0;
    qsizetype hostsEnd = 0;
    QByteArray hosts;
    QByteArray keyType;
    QByteArray keyBase64;
    bool marker = false;  // "@revoked", "@cert-authority" or another marker first
    QByteArray markerName;
};

// False for a blank line, a comment, or a line with too few fields.
bool parseEntry(const QByteArray &file, const Line &line, Entry *entry)
{
    QList<QPair<qsizetype, qsizetype>> fields;
    qsizetype i = line.start;
    // Four fields are enough for a marker, hosts, key type and key; a trailing comment is left
    // unread. For "  h1,h2 ssh-rsa AAAA" the host field runs from offset 2 to 7.
    while (i < line.end && fields.size() < 4) {
        while (i < line.end && isBlank(file.at(i)))
            ++i;
        if (i >= line.end)
            break;
        const qsizetype begin = i;
        while (i < line.end && !isBlank(file.at(i)))
            ++i;
        fields.append({begin, i});
    }
    if (fields.isEmpty() || file.at(fields.first().first) == '#')
        return false;
    const auto text = [&file](const QPair<qsizetype, qsizetype> &field) {
        return file.mid(field.first, field.second - field.first);
    };
    qsizetype first = 0;
    if (file.at(fields.first().first) == '@') {
        entry->marker = true;
        entry->markerName = text(fields.first());
        first = 1;
    }
    // A marker shifts the required fields by one: "@revoked h ssh-rsa" has three fields but needs
    // four, so it is not an entry.
    if (fields.size() < first + 3)
        return false;
    entry->hostsStart = fields[first].first;
    entry->hostsEnd = fields[first].second;
    entry->hosts = text(fields[first]);
    entry->keyType = text(fields[first + 1]);
    entry->keyBase64 = text(fields[first + 2]);
    return true;
}

// rsa-sha2-256 and rsa-sha2-512 keys are RSA keys, recorded as ssh-rsa.
QByteArray sameKeyType(const QByteArray &type)
{
    if (type == "rsa-sha2-256" || type == "rsa-sha2-512")
        return QByteArrayLiteral("ssh-rsa");
    return type;
}

// HMAC-SHA1 with the salt as the key and the name as the message. A hash cannot be compared
// ignoring case, so the name must be spelled just as it was when hashed.
QByteArray hashedName(const QByteArray &salt, const QString &name)
{
    return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
}

bool hashedFieldNames(const QByteArray &field, const QString &name)
{
    if (!field.startsWith(kHashMagic))
        return false;
    // sizeof counts the terminating zero, so 4 - 1 skips the three magic characters and leaves
    // "salt|hash". This needs kHashMagic to stay an array; a pointer would give the wrong size.
    const QList<QByteArray> parts = field.mid(int(sizeof kHashMagic) - 1).split('|');
    if (parts.size() != 2)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[0], QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[1], QByteArray::AbortOnBase64DecodingErrors);
    // Both halves must decode strictly and the salt must not be empty before the hash is
    // recomputed, so a damaged field names nobody.
    return salt && hash && !(*salt).isEmpty() && hashedName(*salt, name) == *hash;
}

bool isPattern(const QByteArray &name)
{
    return name.contains('*') || name.contains('?');
}

// How a host field stands to the name: names it (alone or among others) or not.
enum class Naming { No, Alone, AmongOthers, Hashed };

// For "alpha", the field "alpha" is Alone, "alpha,beta" and "alpha,*.lan" are AmongOthers, and
// "alpha,!alpha" is No. A pattern that would match the name does not count as naming it, so such a
// line is left in place.
Naming namingOf(const QByteArray &hosts, const QString &name)
{
    // A hashed host field holds one name and no list.
    if (hosts.startsWith('|'))
        return hashedFieldNames(hosts, name) ? Naming::Hashed : Naming::No;
    const QByteArray wanted = name.toUtf8();
    bool named = false;
    bool others = false;
    for (const QByteArray &item : hosts.split(',')) {
        if (item.startsWith('!')) {
            if (item.mid(1).compare(wanted, Qt::CaseInsensitive) == 0)
                return Naming::No;  // the line says it is not for this host
            // A negated name is not counted as another host: "alpha,!beta" is Alone for "alpha",
            // since nothing would be left to record without it.
            continue;
        }
        if (!isPattern(item) && item.compare(wanted, Qt::CaseInsensitive) == 0)
            named = true;
        else if (!item.isEmpty())
            others = true;
    }
    if (!named)
        return Naming::No;
    return others ? Naming::AmongOthers : Naming::Alone;
}

// The host list without this name.
QByteArray hostsWithout(const QByteArray &hosts, const QString &name)
{
    const QByteArray unwanted = name.toUtf8();
    QList<QByteArray> kept;
    for (const QByteArray &item : hosts.split(',')) {
        if (item.compare(unwanted, Qt::CaseInsensitive) != 0)
            kept.append(item);
    }
    return kept.join(',');
}

// Text that is not valid base64 gives an empty blob, so a line with a broken key can still be
// reported and replaced.
QByteArray decodedKey(const QByteArray &base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// --- Writing ---

int writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        // write may take fewer bytes than asked. If 4 of 10 go out, the next call starts at offset
        // 4 with 6 left.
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

// Writes the bytes to a fresh temporary file beside `target` with these permission bits, then
// renames it over `target`. 0 or errno; on failure `target` is as it was.
int replaceFileAtomically(const QString &target, const QByteArray &bytes, mode_t mode,
                          const std::function<bool()> &mayRename = {})
{
    // The temporary must sit in the target's directory, because rename cannot cross file systems.
    // mkstemp fills in the X characters in place, so this array then holds the real name.
    QByteArray temporary = QFile::encodeName(target) + ".tarnwick-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    // mkstemp creates the file for its owner alone, so the wanted mode is set explicitly, before
    // any content is written.
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (!error)
        error = writeAll(fd, bytes);
    // The data is flushed before the rename, so that a crash does not leave the target name on a
    // file whose content never reached the disk.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    // mayRename runs last, after the slow writing and flushing, so its answer is as fresh as
    // possible. A refusal is reported as EAGAIN and the temporary is removed below.
    if (!error && mayRename && !mayRename())
        error = EAGAIN;
    if (!error && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        error = errno;
    if (error)
        ::unlink(temporary.constData());
    return error;
}

// Reads the whole file; 0 or the errno of the failed call.
int readWhole(const QString &path, QByteArray *bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    bytes->clear();
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        bytes->append(buffer, n);
    }
    ::close(fd);
    return error;
}

} // namespace

QList<NamedHostKeyLine> knownHostsLinesNaming(const QByteArray &file, const QString &recordedName,
                                              const QByteArray &keyType)
{
    QList<NamedHostKeyLine> found;
    const QByteArray wantedType = sameKeyType(keyType);
    const QList<Line> lines = splitLines(file);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        Entry entry;
        // Lines with a marker are never treated as the host's own record, so replacing a key
        // leaves @revoked and @cert-authority lines alone. Both types are normalised, so
        // "rsa-sha2-512" finds an "ssh-rsa" line.
        if (!parseEntry(file, lines[i], &entry) || entry.marker || sameKeyType(entry.keyType) != wantedType)
            continue;
        const Naming naming = namingOf(entry.hosts, recordedName);
        if (naming == Naming::No)
            continue;
        NamedHostKeyLine line;
        // Line numbers count from 1 and include blank lines and comments; replaceHostKey relies on
        // this and on their ascending order.
        line.number = int(i + 1);
        line.keyBlob = decodedKey(entry.keyBase64);
        line.hashed = naming == Naming::Hashed;
        line.listsOtherNames = naming == Naming::AmongOthers;
        found.append(line);
    }
    return found;
}

// The host list is not consulted: a key revoked under one name counts as revoked for every host.
bool isRevokedInKnownHosts(const QByteArray &file, const QByteArray &keyBlob)
{
    for (const Line &line : splitLines(file)) {
        Entry entry;
        if (parseEntry(file, line, &entry) && entry.markerName == "@revoked"
            && decodedKey(entry.keyBase64) == keyBlob)
            return true;
    }
    return false;
}

QByteArray knownHostsEntry(const QString &recordedName, const QByteArray &keyType, const QByteArray &keyBlob,
                           bool hashed, const QByteArray &salt)
{
    QByteArray hosts = recordedName.toUtf8();
    if (hashed) {
        QByteArray saltBytes = salt;
        // An empty salt asks for a random one; a given salt makes the output repeatable. 20 bytes
        // become 28 base64 characters.
        if (saltBytes.isEmpty()) {
            saltBytes.resize(kSaltBytes);
            for (char &byte : saltBytes)
                byte = char(QRandomGenerator::system()->bounded(256));
        }
        hosts = kHashMagic + saltBytes.toBase64() + '|' + hashedName(saltBytes, recordedName).toBase64();
    }
    return hosts + ' ' + sameKeyType(keyType) + ' ' + keyBlob.toBase64();
}

HostKeyReplacement replaceHostKey(const QByteArray &file, const QString &recordedName, const QByteArray &keyType,
                                  const QByteArray &newKeyBlob, const QByteArray &salt)
{
    HostKeyReplacement replacement;
    const QList<NamedHostKeyLine> named = knownHostsLinesNaming(file, recordedName, keyType);
    if (named.isEmpty()) {
        replacement.bytes = file;
        return replacement;
    }
    const QList<Line> lines = splitLines(file);
    QByteArray out;
    out.reserve(file.size() + newKeyBlob.size() * 2 + 256);
    qsizetype next = 0;  // of `named`
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        if (next >= named.size() || named[next].number != i + 1) {
            out += file.mid(line.start, line.next - line.start);
            continue;
        }
        const NamedHostKeyLine &namedLine = named[next++];
        if (!namedLine.listsOtherNames) {
            replacement.removedLines.append(namedLine.number);
            continue;
        }
        Entry entry;
        parseEntry(file, line, &entry);
        // Only the host field is rewritten; leading blanks, the key, any comment and the line end
        // are kept as they were.
        out += file.mid(line.start, entry.hostsStart - line.start);
        out += hostsWithout(entry.hosts, recordedName);
        out += file.mid(entry.hostsEnd, line.next - entry.hostsEnd);
        replacement.narrowedLines.append(namedLine.number);
    }
    // The first line decides the style for the new entry: "a\r\n" has end 1 and next 3, and 1 < 2
    // means CRLF.
    const bool crlf = !lines.isEmpty() && lines.first().hasLineEnd && lines.first().end < lines.first().next - 1;
    const QByteArray lineEnd = crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    // Without this, a last line lacking a line end would run together with the new entry.
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += lineEnd;
    replacement.hashedEntry = named.first().hashed;
    out += knownHostsEntry(recordedName, keyType, newKeyBlob, replacement.hashedEntry, salt) + lineEnd;
    replacement.bytes = out;
    return replacement;
}

KnownHostsRepair repairKnownHostsFile(const QString &path, const QString &recordedName, const QByteArray &keyType,
                                      const QByteArray &newKeyBlob)
{
    using Outcome = KnownHostsRepair::Outcome;
    KnownHostsRepair repair;
    // A link (dotfiles kept elsewhere) stays a link: its target is what changes.
    const QString target = QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path;
    // canonicalFilePath is empty for a dangling link; the given path is then kept and stat below
    // reports the error.
    repair.path = target.isEmpty() ? path : target;
    repair.backupPath = repair.path + QStringLiteral(".old");

    QByteArray before;
    struct stat info {};
    if (::stat(QFile::encodeName(repair.path).constData(), &info) != 0) {
        repair.outcome = Outcome::ReadFailed;
        repair.error = errno;
        return repair;
    }
    if (const int error = readWhole(repair.path, &before)) {
        repair.outcome = Outcome::ReadFailed;
        repair.error = error;
        return repair;
    }
    // Checked before anything is written, so a revoked key leaves both the file and the earlier
    // backup untouched.
    if (isRevokedInKnownHosts(before, newKeyBlob)) {
        repair.outcome = Outcome::NewKeyRevoked;
        return repair;
    }
    const HostKeyReplacement replacement = replaceHostKey(before, recordedName, keyType, newKeyBlob);
    if (!replacement.changed()) {
        repair.outcome = Outcome::NothingToReplace;
        return repair;
    }
    repair.removedLines = replacement.removedLines;
    repair.narrowedLines = replacement.narrowedLines;
    const mode_t mode = info.st_mode & 07777;
    // The backup must be complete before the file itself is touched. It replaces any earlier
    // ".old" and takes the file's own permission bits.
    if (const int error = replaceFileAtomically(repair.backupPath, before, mode)) {
        repair.outcome = Outcome::BackupFailed;
        repair.error = error;
        return repair;
    }
    // ssh may have appended a host meanwhile: that line must not be lost.
    bool changedMeanwhile = false;
    const auto unchanged = [&] {
        QByteArray now;
        // A failed reread counts as a change, since the content can no longer be confirmed.
        changedMeanwhile = readWhole(repair.path, &now) != 0 || now != before;
        return !changedMeanwhile;
    };
    if (const int error = replaceFileAtomically(repair.path, replacement.bytes, mode, unchanged)) {
        // The flag tells a refused rename from a real write error, which the errno alone would
        // not. The line lists are already filled in here, so they describe a finished change only
        // when the outcome is not a failure.
        repair.outcome = changedMeanwhile ? Outcome::ChangedMeanwhile : Outcome::WriteFailed;
        repair.error = error;
    }
    return repair;
}

} // namespace tarnwick

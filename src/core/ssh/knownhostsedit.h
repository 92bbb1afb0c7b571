#pragma once

// Replacing a host's changed key in a known_hosts file: the change worked out on the file's
// bytes (knownHostsLinesNaming, replaceHostKey), and written in the file's place the way
// `ssh-keygen -R` writes it (repairKnownHostsFile): a temporary file renamed over it, its
// permission bits kept, the file as it was kept beside it as "<file>.old".

#include "base/connectiontypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarnwick {

// One line of a known_hosts file that names a host with a key of one type.
struct NamedHostKeyLine {
    int number = 0;               // 1-based
    QByteArray keyBlob;           // the key the line records
    bool hashed = false;          // the host field is "|1|salt|hash"
    bool listsOtherNames = false; // the host field lists other names beside this one
};

// The lines that name `recordedName` (lower case; "[host]:port" off port 22, or a HostKeyAlias)
// with a key of `keyType` ("ssh-ed25519"; rsa-sha2-* count as "ssh-rsa"). A name counts as it is
// written or hashed, in any case, in a comma-separated list; patterns with "*" or "?" name no
// host, a list holding "!name" leaves the line out, and marker lines (@revoked,
// @cert-authority) and comments are never among them.
QList<NamedHostKeyLine> knownHostsLinesNaming(const QByteArray &file, const QString &recordedName,
                                              const QByteArray &keyType);

// Whether an "@revoked" line of the file lists this key.
bool isRevokedInKnownHosts(const QByteArray &file, const QByteArray &keyBlob);

// One entry for the host with this key: "name type base64", or with the name hashed as ssh does
// ("|1|base64(salt)|base64(HMAC-SHA1(salt, name))"), without a line end.
QByteArray knownHostsEntry(const QString &recordedName, const QByteArray &keyType, const QByteArray &keyBlob,
                           bool hashed, const QByteArray &salt);

// What replaceHostKey did to the file's bytes.
struct HostKeyReplacement {
    QByteArray bytes;          // the file after the change
    QList<int> removedLines;   // lines that named only this host: taken out whole
    QList<int> narrowedLines;  // lines that list other names too: they keep those, without this one
    bool hashedEntry = false;  // the new entry is hashed, as the first line it replaces was
    bool changed() const { return !removedLines.isEmpty() || !narrowedLines.isEmpty(); }
};

// Takes this host out of every line knownHostsLinesNaming finds and appends one entry for it with
// the new key (hashed with `salt` where the first line replaced was hashed; a random salt when
// empty). Everything else stays as it was, byte for byte: other lines, comments, markers, blank
// lines and line ends. The new line ends as the file's first line does ("\r\n" or "\n"); a last
// line without a line end gets one first. Nothing found: the bytes come back unchanged.
HostKeyReplacement replaceHostKey(const QByteArray &file, const QString &recordedName, const QByteArray &keyType,
                                  const QByteArray &newKeyBlob, const QByteArray &salt = {});

// Replaces the host's old key in the file with the new one (replaceHostKey) in place of the file:
// the file as it was goes to "<file>.old" first, then the new bytes go to a temporary file beside
// it with the same permission bits, which is renamed over it. A symbolic link is followed, so the
// link stays. Blocking, but local and small: a known_hosts file.
KnownHostsRepair repairKnownHostsFile(const QString &path, const QString &recordedName, const QByteArray &keyType,
                                      const QByteArray &newKeyBlob);

} // namespace tarnwick

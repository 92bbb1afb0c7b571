#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

#include "ssh/sshhandles.h"

namespace tarnwick {

enum class HostKeyCheck { Match, NotFound, Mismatch, Revoked };

// The host key a server presented in the handshake.
struct HostKey {
    QByteArray blob;    // the key blob as the server sent it
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    QByteArray sha256;  // SHA-256 of the blob
};

// Reads the presented key from a handshaken session; false when the session has none.
bool presentedHostKey(LIBSSH2_SESSION *session, HostKey *key);

// "SHA256:<unpadded base64>", exactly as ssh-keygen -lf prints it.
QString sha256Fingerprint(const HostKey &key);
// The fingerprint with the key type, e.g. "SHA256:abc… (ED25519)".
QString fingerprintText(const HostKey &key);
// The name a host is recorded under: lower case, "[host]:port" unless the port is 22.
QString knownHostsName(const QString &host, quint16 port);
// The known-hosts type mask bits for a host key type, or 0 when it cannot be recorded.
int knownHostKeyTypeMask(int hostKeyType);
// The key type a known_hosts line records for a host key type: "ssh-ed25519",
// "ecdsa-sha2-nistp256", "ssh-rsa" (whatever RSA signature was negotiated); empty when unknown.
QByteArray knownHostsKeyTypeName(int hostKeyType);
// What the file holds for a host whose presented key does not match its record: the lines that
// name it with a key of the presented key's type, their fingerprints, and what replacing them
// needs (an empty change where the file cannot be read or names no such line).
HostKeyChange hostKeyChangeIn(const QString &path, const QString &recordedName, const HostKey &key);

// Outcome of recording a new key.
struct AppendResult {
    enum class Stage { Ok, AddFailed, WriteFailed };
    Stage stage = Stage::Ok;
    int code = 0;  // libssh2 error for AddFailed, errno for WriteFailed
};

// The user's OpenSSH known_hosts file. It is read line by line (a line libssh2 cannot parse
// never hides the lines after it) and only ever appended to, never rewritten.
class KnownHostsFile
{
public:
    explicit KnownHostsFile(QString path);
    static QString defaultPath();  // QDir::homePath() + "/.ssh/known_hosts"
    const QString &path() const { return m_path; }

    // Loads the file into a collection bound to the session; a missing file loads as empty.
    // False only when libssh2 cannot make a collection.
    bool load(LIBSSH2_SESSION *session);
    // Revoked when the key is listed under @revoked; a recorded key of another type is not
    // a mismatch (NotFound), as in OpenSSH.
    HostKeyCheck check(const QString &host, quint16 port, const HostKey &key) const;
    // The same under a name as it is recorded (see knownHostsName, knownHostsNameFor).
    HostKeyCheck check(const QString &recordedName, const HostKey &key) const;
    // Host-key algorithm names (libssh2 method names) recorded for this host.
    QStringList recordedAlgorithms(const QString &host, quint16 port) const;
    QStringList recordedAlgorithms(const QString &recordedName) const;
    // Appends exactly one plain entry for the host with this key (creates ~/.ssh 0700 and the
    // file 0600 when missing; never changes an existing file's mode).
    AppendResult append(LIBSSH2_SESSION *session, const QString &host, quint16 port,
                        const HostKey &key) const;
    AppendResult append(LIBSSH2_SESSION *session, const QString &recordedName, const HostKey &key) const;

private:
    QString m_path;
    KnownHostsPtr m_hosts;
    QList<QByteArray> m_revokedBlobs;
};

// Every known_hosts file OpenSSH reads for a host (UserKnownHostsFile), in its order.
// A key is checked against all of them; new entries go to the first, as ssh does.
class KnownHostsFiles
{
public:
    explicit KnownHostsFiles(const QStringList &paths);
    bool load(LIBSSH2_SESSION *session);  // false when libssh2 cannot make a collection
    struct Check {
        HostKeyCheck result = HostKeyCheck::NotFound;
        QString path;  // the file that matched, revoked or disagreed; else the first
    };
    // Revoked in any file wins, then a match in any file, then a mismatch.
    Check check(const QString &recordedName, const HostKey &key) const;
    QStringList recordedAlgorithms(const QString &recordedName) const;
    AppendResult append(LIBSSH2_SESSION *session, const QString &recordedName, const HostKey &key) const;
    QString firstPath() const;

private:
    std::vector<KnownHostsFile> m_files;
};

// Puts the recorded algorithms first in the session's host-key preference, as OpenSSH does,
// so a server the user already trusts is not asked about again under another key type.
// Call before the handshake. Returns false when libssh2 refused the list.
bool preferHostKeyAlgorithms(LIBSSH2_SESSION *session, const QStringList &recorded);
// The preference preferHostKeyAlgorithms sets: the recorded names first, then the rest of the
// supported ones, each once; names not in the supported list are dropped.
QStringList hostKeyAlgorithmPreference(const QStringList &recorded, const QStringList &supported);

} // namespace tarnwick

#include "ssh/algorithms.h"

#include "ssh/opensshconfig.h"

namespace tarnwick {

namespace {

QStringList supportedOf(LIBSSH2_SESSION *session, int kind)
{
    const char **names = nullptr;
    const int count = libssh2_session_supported_algs(session, kind, &names);
    QStringList supported;
    for (int i = 0; i < count; ++i)
        supported.append(QString::fromLatin1(names[i]));
    if (count > 0)
        libssh2_free(session, names);
    return supported;
}

// `wanted` in its order, each once, where the library has it.
QStringList within(const QStringList &wanted, const QStringList &supported)
{
    QStringList kept;
    for (const QString &name : wanted) {
        if (supported.contains(name) && !kept.contains(name))
            kept.append(name);
    }
    return kept;
}

// One kind: the configured list where there is one, else ours; false when the configuration
// names only algorithms the library lacks.
bool chooseKind(const QString &kind, const QStringList &configured, const QStringList &preferred,
                const QStringList &supported, QStringList *offered, AlgorithmChoice *choice)
{
    *offered = within(configured.isEmpty() ? preferred : configured, supported);
    if (!offered->isEmpty() || configured.isEmpty())
        return true;
    choice->kindWithoutMatch = kind;
    choice->wanted = configured;
    choice->usable = supported;
    return false;
}

QString method(LIBSSH2_SESSION *session, int kind)
{
    const char *name = libssh2_session_methods(session, kind);
    return name ? QString::fromLatin1(name) : QString();
}

} // namespace

AlgorithmLists preferredAlgorithms()
{
    AlgorithmLists lists;
    lists.kex = {"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
                 "ecdh-sha2-nistp521", "diffie-hellman-group-exchange-sha256", "diffie-hellman-group16-sha512",
                 "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha256"};
    lists.ciphers = {"aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "aes128-ctr", "aes192-ctr", "aes256-ctr",
                     "chacha20-poly1305@openssh.com"};
    lists.macs = {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512",
                  "hmac-sha1-etm@openssh.com", "hmac-sha1"};
    return lists;
}

AlgorithmChoice chooseAlgorithms(const OpenSshHostConfig &config, const AlgorithmLists &supported,
                                 const QStringList &recordedHostKeys)
{
    AlgorithmChoice choice;
    const AlgorithmLists preferred = preferredAlgorithms();
    AlgorithmLists &offered = choice.offered;
    // The host keys the library has, those on record first. An RSA key is on record as ssh-rsa
    // and checked the SHA-2 way where the server can.
    QStringList recorded;
    for (const QString &type : recordedHostKeys)
        recorded += type == QLatin1String("ssh-rsa") ? QStringList{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}
                                                     : QStringList{type};
    QStringList hostKeys = within(recorded, supported.hostKeys);
    for (const QString &name : supported.hostKeys) {
        if (!hostKeys.contains(name))
            hostKeys.append(name);
    }
    if (!chooseKind(QStringLiteral("Ciphers"), config.ciphers, preferred.ciphers, supported.ciphers,
                    &offered.ciphers, &choice))
        return choice;
    if (!chooseKind(QStringLiteral("MACs"), config.macs, preferred.macs, supported.macs, &offered.macs, &choice))
        return choice;
    if (!chooseKind(QStringLiteral("KexAlgorithms"), config.kexAlgorithms, preferred.kex, supported.kex,
                    &offered.kex, &choice))
        return choice;
    chooseKind(QStringLiteral("HostKeyAlgorithms"), config.hostKeyAlgorithms, hostKeys, supported.hostKeys,
               &offered.hostKeys, &choice);
    return choice;
}

AlgorithmLists supportedAlgorithms(LIBSSH2_SESSION *session)
{
    AlgorithmLists lists;
    lists.kex = supportedOf(session, LIBSSH2_METHOD_KEX);
    lists.hostKeys = supportedOf(session, LIBSSH2_METHOD_HOSTKEY);
    lists.ciphers = supportedOf(session, LIBSSH2_METHOD_CRYPT_CS);
    lists.macs = supportedOf(session, LIBSSH2_METHOD_MAC_CS);
    return lists;
}

bool offerAlgorithms(LIBSSH2_SESSION *session, const AlgorithmLists &offered)
{
    const auto prefer = [session](int kind, const QStringList &names) {
        return names.isEmpty() || libssh2_session_method_pref(session, kind, names.join(',').toLatin1().constData()) == 0;
    };
    // The same in both directions: libssh2 looks at the wrong direction's cipher in places when
    // they differ.
    return prefer(LIBSSH2_METHOD_KEX, offered.kex) && prefer(LIBSSH2_METHOD_HOSTKEY, offered.hostKeys)
           && prefer(LIBSSH2_METHOD_CRYPT_CS, offered.ciphers) && prefer(LIBSSH2_METHOD_CRYPT_SC, offered.ciphers)
           && prefer(LIBSSH2_METHOD_MAC_CS, offered.macs) && prefer(LIBSSH2_METHOD_MAC_SC, offered.macs);
}

NegotiatedAlgorithms negotiatedAlgorithms(LIBSSH2_SESSION *session)
{
    NegotiatedAlgorithms negotiated;
    negotiated.kex = method(session, LIBSSH2_METHOD_KEX);
    negotiated.hostKey = method(session, LIBSSH2_METHOD_HOSTKEY);
    negotiated.cipher = method(session, LIBSSH2_METHOD_CRYPT_CS);
    negotiated.mac = method(session, LIBSSH2_METHOD_MAC_CS);
    return negotiated;
}

} // namespace tarnwick

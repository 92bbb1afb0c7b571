#include "ssh/authentication.h"

#include "base/logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnwick {

namespace {

constexpr int kPassphraseTries = 3;
// A server drops the connection once MaxAuthTries attempts failed (3 to 6 in practice): keys
// that fail may use up two, so a third attempt is left for the password or the prompts.
constexpr int kKeyFailuresBeforeOtherMethods = 2;
constexpr int kKeyFailuresWithoutOtherMethods = 5;

const QStringList &defaultIdentityNames()
{
    static const QStringList names = {
        QStringLiteral("id_rsa"), QStringLiteral("id_ecdsa"), QStringLiteral("id_ecdsa_sk"),
        QStringLiteral("id_ed25519"), QStringLiteral("id_ed25519_sk"), QStringLiteral("id_xmss"),
        QStringLiteral("id_dsa"),
    };
    return names;
}

bool isDefaultIdentity(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().dirName() == QLatin1String(".ssh") && defaultIdentityNames().contains(info.fileName());
}

QString agentSocketFor(const QString &identityAgent, const QProcessEnvironment &environment)
{
    if (identityAgent.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return {};
    if (identityAgent.isEmpty() || identityAgent == QLatin1String("SSH_AUTH_SOCK"))
        return environment.value(QStringLiteral("SSH_AUTH_SOCK"));
    if (identityAgent.startsWith(QLatin1Char('$')))
        return environment.value(identityAgent.mid(1));
    return identityAgent;
}

// --- Key files ---------------------------------------------------------------------------

// Reads one SSH wire string (uint32 length, bytes) at *offset.
std::optional<QByteArray> wireString(const QByteArray &data, qsizetype *offset)
{
    if (*offset + 4 > data.size())
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + *offset);
    const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    if (length > quint32(data.size() - *offset - 4))
        return std::nullopt;
    QByteArray value = data.mid(*offset + 4, qsizetype(length));
    *offset += 4 + qsizetype(length);
    return value;
}

// The header of an "openssh-key-v1" private key: cipher name and the public key blob, both
// stored unencrypted, so the public half is known without the passphrase.
struct OpenSshKeyHeader {
    bool valid = false;
    QByteArray cipher;
    QByteArray publicBlob;
};

OpenSshKeyHeader openSshKeyHeader(const QByteArray &fileData)
{
    static const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static const QByteArray end = "-----END OPENSSH PRIVATE KEY-----";
    const qsizetype from = fileData.indexOf(begin);
    const qsizetype to = fileData.indexOf(end);
    if (from < 0 || to < from)
        return {};
    const QByteArray decoded = QByteArray::fromBase64(fileData.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', ""));
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!decoded.startsWith(magic))
        return {};
    qsizetype offset = magic.size();
    const auto cipher = wireString(decoded, &offset);
    const auto kdf = wireString(decoded, &offset);
    const auto kdfOptions = wireString(decoded, &offset);
    offset += 4;  // number of keys
    const auto publicBlob = wireString(decoded, &offset);
    if (!cipher || !kdf || !kdfOptions || !publicBlob)
        return {};
    return {true, *cipher, *publicBlob};
}

// One identity file, read for an attempt: the private key's bytes are wiped on destruction.
struct KeyFile {
    QString path;
    QByteArray privateData;
    QByteArray publicLine;  // "<type> <base64>", the form libssh2 reads from a .pub file
    QByteArray publicBlob;
    bool encrypted = false;
    ~KeyFile() { wipe(privateData); }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray blobOfPublicLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.simplified().split(' ');
    return parts.size() >= 2 ? QByteArray::fromBase64(parts[1]) : QByteArray();
}

std::optional<KeyFile> readKeyFile(const QString &path)
{
    KeyFile key;
    key.path = path;
    key.privateData = readFile(path);
    if (key.privateData.isEmpty())
        return std::nullopt;
    const OpenSshKeyHeader header = openSshKeyHeader(key.privateData);
    const QByteArray publicFile = readFile(path + QStringLiteral(".pub")).trimmed();
    if (!publicFile.isEmpty()) {
        const QList<QByteArray> parts = publicFile.simplified().split(' ');
        key.publicLine = parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QByteArray();
    } else if (header.valid) {
        qsizetype offset = 0;
        const auto type = wireString(header.publicBlob, &offset);
        if (type)
            key.publicLine = *type + ' ' + header.publicBlob.toBase64();
    }
    key.publicBlob = blobOfPublicLine(key.publicLine);
    key.encrypted = header.valid ? header.cipher != "none" : key.privateData.contains("ENCRYPTED");
    return key;
}

QByteArray keyTypeOf(const QByteArray &blob)
{
    qsizetype offset = 0;
    return wireString(blob, &offset).value_or(QByteArray());
}

bool isRsaBlob(const QByteArray &blob)
{
    return keyTypeOf(blob) == "ssh-rsa";
}

// Only libssh2 1.10 signs with an RSA key the SHA-1 way ("ssh-rsa"), which OpenSSH 8.8 and newer
// refuse unless told otherwise; later ones sign rsa-sha2-512 or -256 where the server takes them.
constexpr bool kSignsRsaWithSha1Only = LIBSSH2_VERSION_NUM < 0x010b00;

// A security key file (sk-*) holds a handle that the authenticator must sign with; libssh2 signs
// with one only through a callback we do not have, while the agent does it through OpenSSH's own
// helper.
bool isSecurityKey(const QByteArray &blob)
{
    return keyTypeOf(blob).startsWith("sk-");
}

// --- Candidates in OpenSSH's order -------------------------------------------------------

struct KeyCandidate {
    libssh2_agent_publickey *agentKey = nullptr;  // from the agent; else a file
    QString path;
    QByteArray blob;
    SignInAttempt attempt() const
    {
        if (agentKey)
            return {SignInAttempt::Method::AgentKey, QString::fromUtf8(agentKey->comment ? agentKey->comment : "")};
        return {SignInAttempt::Method::KeyFile, path};
    }
};

struct Agent {
    AgentPtr handle;
    QList<libssh2_agent_publickey *> keys;
};

Agent connectAgent(LIBSSH2_SESSION *session, const QString &socket)
{
    Agent agent;
    if (socket.isEmpty())
        return agent;
    agent.handle.reset(libssh2_agent_init(session));
    if (!agent.handle)
        return agent;
    const QByteArray path = QFile::encodeName(socket);
    libssh2_agent_set_identity_path(agent.handle.get(), path.constData());
    if (libssh2_agent_connect(agent.handle.get()) != 0 || libssh2_agent_list_identities(agent.handle.get()) != 0) {
        qCDebug(lcSsh) << "No agent at" << socket;
        agent.handle.reset();
        return agent;
    }
    libssh2_agent_publickey *key = nullptr;
    while (libssh2_agent_get_identity(agent.handle.get(), &key, key) == 0)
        agent.keys.append(key);
    qCDebug(lcSsh) << "The agent holds" << agent.keys.size() << "keys";
    return agent;
}

libssh2_agent_publickey *agentKeyWithBlob(const Agent &agent, const QByteArray &blob)
{
    for (libssh2_agent_publickey *key : agent.keys) {
        if (!blob.isEmpty() && QByteArray(reinterpret_cast<const char *>(key->blob), qsizetype(key->blob_len)) == blob)
            return key;
    }
    return nullptr;
}

QByteArray agentBlob(const libssh2_agent_publickey *key)
{
    return QByteArray(reinterpret_cast<const char *>(key->blob), qsizetype(key->blob_len));
}

// The files the config names for this host first (through the agent when it holds them), then
// the agent's other keys (none with IdentitiesOnly), then ssh's default files.
QList<KeyCandidate> keyCandidates(const SignInSettings &settings, const Agent &agent)
{
    QList<KeyCandidate> named, others, defaults;
    QList<QByteArray> fileBlobs;
    for (const QString &path : settings.identityFiles) {
        const std::optional<KeyFile> key = readKeyFile(path);
        if (!key)
            continue;
        fileBlobs.append(key->publicBlob);
        KeyCandidate candidate{agentKeyWithBlob(agent, key->publicBlob), path, key->publicBlob};
        (settings.namedIdentityFiles.contains(path) ? named : defaults).append(candidate);
    }
    for (libssh2_agent_publickey *key : agent.keys) {
        const bool forAFile = fileBlobs.contains(agentBlob(key));
        const bool alreadyNamed = std::any_of(named.begin(), named.end(), [key](const KeyCandidate &c) { return c.agentKey == key; });
        if (alreadyNamed || (settings.identitiesOnly && !forAFile))
            continue;
        others.append({key, QString(), agentBlob(key)});
    }
    // A default file the agent holds was offered with the agent's keys.
    defaults.erase(std::remove_if(defaults.begin(), defaults.end(), [](const KeyCandidate &c) { return c.agentKey; }),
                   defaults.end());
    return named + others + defaults;
}

// --- The methods -------------------------------------------------------------------------

bool lostConnection(int rc)
{
    return rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT
        || rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT;
}

struct Attempt {
    LIBSSH2_SESSION *session;
    const SignInSettings &settings;
    const AskPerson &ask;
    const std::atomic<bool> &abort;
    QByteArray user;
    SignInOutcome outcome;
    int keyFailures = 0;
    bool passwordUsedByPrompts = false;
    bool promptsCancelled = false;

    bool done() const { return outcome.succeeded || outcome.connectionLost || abort; }
    // A method counts as tried unless the connection was already gone when it was sent.
    void note(int rc, const SignInAttempt &method)
    {
        if (!lostConnection(rc))
            outcome.triedMethods.append(method);
        outcome.code = rc;
        outcome.succeeded = rc == 0;
        outcome.connectionLost = lostConnection(rc);
    }
};

int offerFile(Attempt &a, const KeyFile &key, const char *passphrase)
{
    const QByteArray &pub = key.publicLine;
    return libssh2_userauth_publickey_frommemory(a.session, a.user.constData(), size_t(a.user.size()),
                                                 pub.isEmpty() ? nullptr : pub.constData(), size_t(pub.size()),
                                                 key.privateData.constData(), size_t(key.privateData.size()),
                                                 passphrase);
}

// libssh2 offers the public half first and reads the private key only when the server takes
// it, so a refused key costs no passphrase; a key it could not read or sign with fails with
// another code than the server's refusal.
bool refusedByServer(int rc)
{
    return rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED;
}

// Not a libssh2 code: the person cancelled the passphrase or never gave the right one. The
// server only said it would take the key (a query it does not count as a failed attempt).
constexpr int kPassphraseNotGiven = 1;

int tryEncryptedFile(Attempt &a, const KeyFile &key)
{
    int rc = key.publicLine.isEmpty() ? LIBSSH2_ERROR_FILE : offerFile(a, key, "");
    for (int attempt = 1; attempt <= kPassphraseTries && !refusedByServer(rc) && rc != 0 && !lostConnection(rc); ++attempt) {
        PromptRequest question;
        question.kind = PromptRequest::Kind::Passphrase;
        question.keyPath = key.path;
        question.attempt = attempt;
        std::optional<QStringList> answer = a.ask(question);
        if (!answer || answer->isEmpty() || a.abort)
            return kPassphraseNotGiven;  // Cancel skips this key
        QByteArray passphrase = answer->first().toUtf8();
        wipe(*answer);
        rc = offerFile(a, key, passphrase.constData());
        wipe(passphrase);
        qCDebug(lcSsh) << "Key file" << key.path << "with a passphrase, try" << attempt << ":" << rc;
    }
    // libssh2 says LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED when it could not decrypt the key to sign.
    return rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED ? kPassphraseNotGiven : rc;
}

int tryCandidate(Attempt &a, Agent &agent, const KeyCandidate &candidate)
{
    if (candidate.agentKey)
        return libssh2_agent_userauth(agent.handle.get(), a.user.constData(), candidate.agentKey);
    const std::optional<KeyFile> key = readKeyFile(candidate.path);
    if (!key)
        return LIBSSH2_ERROR_FILE;
    return key->encrypted ? tryEncryptedFile(a, *key) : offerFile(a, *key, "");
}

void tryPublicKeys(Attempt &a, bool otherMethodsFollow)
{
    Agent agent = connectAgent(a.session, a.settings.agentSocket);
    const int budget = otherMethodsFollow ? kKeyFailuresBeforeOtherMethods : kKeyFailuresWithoutOtherMethods;
    for (const KeyCandidate &candidate : keyCandidates(a.settings, agent)) {
        if (a.done() || a.keyFailures >= budget)
            return;
        if (!candidate.agentKey && isSecurityKey(candidate.blob)) {
            SignInAttempt unusable = candidate.attempt();
            unusable.keyType = QString::fromLatin1(keyTypeOf(candidate.blob));
            a.outcome.unusableKeys.append(unusable);
            continue;
        }
        const int rc = tryCandidate(a, agent, candidate);
        qCDebug(lcSsh) << "Public key" << (candidate.agentKey ? "from the agent" : "file") << candidate.attempt().key
                       << "result:" << rc;
        if (rc == LIBSSH2_ERROR_FILE)
            continue;  // unreadable here: nothing was sent
        if (rc == kPassphraseNotGiven) {
            SignInAttempt skipped = candidate.attempt();
            skipped.passphraseNotGiven = true;
            a.outcome.triedMethods.append(skipped);
            continue;
        }
        a.note(rc, candidate.attempt());
        if (rc != 0 && !lostConnection(rc)) {
            ++a.keyFailures;
            if (kSignsRsaWithSha1Only && isRsaBlob(candidate.blob))
                a.outcome.refusedRsaKeys.append(candidate.attempt());
        }
    }
}

bool isPasswordPrompt(const LIBSSH2_USERAUTH_KBDINT_PROMPT &prompt)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(prompt.text), int(prompt.length));
    return !prompt.echo && text.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

// libssh2 frees each response with its allocator, which is malloc unless the session says otherwise.
void setResponse(LIBSSH2_USERAUTH_KBDINT_RESPONSE &response, const QByteArray &text)
{
    response.text = static_cast<char *>(std::malloc(size_t(text.size()) + 1));
    if (!response.text) {
        response.length = 0;
        return;
    }
    std::memcpy(response.text, text.constData(), size_t(text.size()) + 1);
    response.length = unsigned(text.size());
}

PromptRequest promptQuestion(const char *name, int nameLength, const char *instruction, int instructionLength,
                             int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts)
{
    PromptRequest question;
    question.kind = PromptRequest::Kind::KeyboardInteractive;
    question.name = QString::fromUtf8(name, nameLength);
    question.instruction = QString::fromUtf8(instruction, instructionLength);
    for (int i = 0; i < count; ++i)
        question.fields.append({QString::fromUtf8(reinterpret_cast<const char *>(prompts[i].text), int(prompts[i].length)),
                                prompts[i].echo != 0});
    return question;
}

// libssh2's keyboard-interactive callback, run on the connection thread inside
// libssh2_userauth_keyboard_interactive_ex: it waits there for the person's answers.
void answerPrompts(const char *name, int nameLength, const char *instruction, int instructionLength,
                   int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                   LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract)
{
    Attempt &a = *static_cast<Attempt *>(*abstract);
    if (count <= 0)
        return;
    QStringList answers;
    if (count == 1 && isPasswordPrompt(prompts[0]) && !a.settings.password.isEmpty() && !a.passwordUsedByPrompts) {
        a.passwordUsedByPrompts = true;
        answers.append(a.settings.password);
    } else if (!a.promptsCancelled && !a.abort) {
        std::optional<QStringList> answer =
            a.ask(promptQuestion(name, nameLength, instruction, instructionLength, count, prompts));
        if (answer)
            answers = std::move(*answer);
        else
            a.promptsCancelled = true;  // empty answers now, and no more dialogs in this attempt
    }
    for (int i = 0; i < count; ++i) {
        QByteArray text = i < answers.size() ? answers[i].toUtf8() : QByteArray();
        setResponse(responses[i], text);
        wipe(text);
    }
    wipe(answers);
}

void tryKeyboardInteractive(Attempt &a)
{
    void **abstract = libssh2_session_abstract(a.session);
    void *previous = *abstract;
    *abstract = &a;
    const int rc = libssh2_userauth_keyboard_interactive_ex(a.session, a.user.constData(), unsigned(a.user.size()),
                                                            answerPrompts);
    *abstract = previous;
    qCDebug(lcSsh) << "Keyboard-interactive result:" << rc;
    a.note(rc, {SignInAttempt::Method::KeyboardInteractive, {}});
}

void tryPassword(Attempt &a)
{
    QByteArray password = a.settings.password.toUtf8();
    const int rc = libssh2_userauth_password_ex(a.session, a.user.constData(), unsigned(a.user.size()),
                                                password.constData(), unsigned(password.size()), nullptr);
    wipe(password);
    qCDebug(lcSsh) << "Password result:" << rc;
    a.note(rc, {SignInAttempt::Method::Password, {}});
}

QStringList acceptedMethods(LIBSSH2_SESSION *session, const QByteArray &user)
{
    const char *list = libssh2_userauth_list(session, user.constData(), unsigned(user.size()));
    return list ? QString::fromUtf8(list).split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList();
}

} // namespace

SignInSettings signInSettingsFor(const OpenSshHostConfig &config, const QString &user, const QString &password,
                                 const QProcessEnvironment &environment)
{
    SignInSettings settings;
    settings.user = user;
    settings.password = password;
    settings.identitiesOnly = config.identitiesOnly;
    settings.identityFiles = config.identityFiles;
    if (!config.resolved) {
        const QString ssh = QDir::homePath() + QStringLiteral("/.ssh/");
        settings.identityFiles = config.identityFiles + QStringList{ssh + "id_ed25519", ssh + "id_ecdsa", ssh + "id_rsa"};
    }
    for (const QString &path : std::as_const(settings.identityFiles)) {
        if (!isDefaultIdentity(path))
            settings.namedIdentityFiles.append(path);
    }
    settings.agentSocket = agentSocketFor(config.identityAgent, environment);
    return settings;
}

SignInOutcome signIn(LIBSSH2_SESSION *session, const SignInSettings &settings, const AskPerson &ask,
                     const std::atomic<bool> &abort)
{
    Attempt a{session, settings, ask, abort, settings.user.toUtf8(), {}};
    a.outcome.acceptedMethods = acceptedMethods(session, a.user);
    if (a.outcome.acceptedMethods.isEmpty()) {
        a.outcome.succeeded = libssh2_userauth_authenticated(session) != 0;
        a.outcome.code = libssh2_session_last_errno(session);
        a.outcome.connectionLost = lostConnection(a.outcome.code);
        return a.outcome;
    }
    qCDebug(lcSsh) << "The server accepts:" << a.outcome.acceptedMethods.join(QLatin1Char(','));
    const QStringList &methods = a.outcome.acceptedMethods;
    const bool prompts = methods.contains(QLatin1String("keyboard-interactive"));
    const bool password = methods.contains(QLatin1String("password"));
    if (methods.contains(QLatin1String("publickey")))
        tryPublicKeys(a, prompts || password);
    if (!a.done() && prompts)
        tryKeyboardInteractive(a);
    // The prompts took the password box already when they asked for a password.
    if (!a.done() && password && !a.passwordUsedByPrompts)
        tryPassword(a);
    return a.outcome;
}

} // namespace tarnwick

/*
 * Drives libssh2 in blocking mode against a server on the loopback address. Each way of opening
 * runs handshake(), then authenticates, then calls startSftp(); the first step that fails stores
 * its text through fail() and ends the chain with false. run() opens a channel of its own on the
 * same session, so it works beside the SFTP channel. The free functions at the end read facts from
 * a raw handle or from libssh2 itself and keep no state.
 */
#include "sshtestsession.h"

#include "sshdfixture.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// Limits each blocking libssh2 call, so a server that stops answering makes the call fail after 30
// seconds instead of hanging the test.
const long sessionTimeoutMs = 30000;

// Reads until libssh2 returns 0 or a negative code. Both end the loop alike, so the caller gets
// what had arrived and cannot tell an error from the end of the stream.
QByteArray readStream(LIBSSH2_CHANNEL *channel, int stream)
{
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t count = libssh2_channel_read_ex(channel, stream, buffer, sizeof buffer);
        if (count <= 0)
            return data;
        data.append(buffer, int(count));
    }
}

} // namespace

// The order matters: the SFTP channel runs on the session, and the disconnect message goes out
// over the socket, so the socket is closed last.
SshTestSession::~SshTestSession()
{
    m_sftp.reset();
    if (m_session)
        libssh2_session_disconnect(m_session.get(), "test finished");
    m_session.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

bool SshTestSession::open(const SshdFixture &fixture, const QString &password)
{
    // Tests for null, not for empty: the default argument is a null QString and selects the
    // fixture's password, while QString("") is sent as it is, so a test can try an empty password.
    return open(fixture.port(), fixture.user(), password.isNull() ? fixture.password() : password);
}

bool SshTestSession::open(quint16 port, const QString &userName, const QString &password)
{
    if (!handshake(port))
        return false;
    LIBSSH2_SESSION *session = m_session.get();
    // The lengths passed to libssh2 count UTF-8 bytes, not characters: "é" is one QChar but two
    // bytes.
    const QByteArray user = userName.toUtf8();
    const QByteArray secret = password.toUtf8();
    if (libssh2_userauth_password_ex(session, user.constData(), unsigned(user.size()), secret.constData(),
                                     unsigned(secret.size()), nullptr) != 0)
        return fail("password sign-in failed: " + lastSessionError(session));
    return startSftp();
}

bool SshTestSession::openWithKey(const SshdFixture &fixture, const QString &privateKeyPath,
                                 const QString &passphrase)
{
    if (!handshake(fixture.port()))
        return false;
    LIBSSH2_SESSION *session = m_session.get();
    const QByteArray user = fixture.user().toUtf8();
    const QByteArray privateKey = QFile::encodeName(privateKeyPath);
    const QByteArray publicKey = QFile::encodeName(privateKeyPath + ".pub");
    // Without a passphrase constData() still points at a terminating zero, so libssh2 gets "" and
    // not a null pointer.
    const QByteArray secret = passphrase.toUtf8();
    if (libssh2_userauth_publickey_fromfile_ex(session, user.constData(), unsigned(user.size()),
                                               publicKey.constData(), privateKey.constData(),
                                               secret.constData()) != 0)
        return fail("key sign-in failed: " + lastSessionError(session));
    return startSftp();
}

bool SshTestSession::handshake(quint16 port)
{
    if (!m_library.ok())
        return fail("libssh2_init failed");
    // Opened again: the old SFTP channel goes before the session it runs on.
    m_sftp.reset();
    m_session.reset();
    if (!connectSocket(port))
        return false;
    m_session.reset(libssh2_session_init());
    if (!m_session)
        return fail("libssh2_session_init failed");
    LIBSSH2_SESSION *session = m_session.get();
    // The later calls are tried once and any failure is final; in non-blocking mode they could
    // return LIBSSH2_ERROR_EAGAIN, which would look like a failure here.
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, sessionTimeoutMs);
    // Must come before the handshake, because the methods are negotiated in it.
    if (!applyMethodPreferences())
        return false;
    // No host key check here on purpose: the peer is a test's own server on 127.0.0.1.
    if (libssh2_session_handshake(session, m_socket) != 0)
        return fail("handshake failed: " + lastSessionError(session));
    return true;
}

bool SshTestSession::applyMethodPreferences()
{
    LIBSSH2_SESSION *session = m_session.get();
    const struct {
        const QByteArray &list;
        int toServer;
        int toClient;
    } preferences[] = {
        {m_methods.cipher, LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC},
        {m_methods.mac, LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC},
        {m_methods.compression, LIBSSH2_METHOD_COMP_CS, LIBSSH2_METHOD_COMP_SC},
    };
    // Set before the loop: without the flag libssh2 knows only "none" as a compression method, and
    // asking for "zlib" below would be refused.
    if (!m_methods.compression.isEmpty())
        libssh2_session_flag(session, LIBSSH2_FLAG_COMPRESS, 1);
    for (const auto &preference : preferences) {
        if (preference.list.isEmpty())
            continue;
        // A list holds comma-separated names in order of preference. libssh2 drops names it does
        // not support and fails only when none is left.
        if (libssh2_session_method_pref(session, preference.toServer, preference.list.constData()) != 0
            || libssh2_session_method_pref(session, preference.toClient, preference.list.constData()) != 0)
            return fail("libssh2 does not offer " + QString::fromLatin1(preference.list) + ": "
                        + lastSessionError(session));
    }
    return true;
}

bool SshTestSession::startSftp()
{
    m_sftp.reset(libssh2_sftp_init(m_session.get()));
    if (!m_sftp)
        return fail("SFTP start failed: " + lastSessionError(m_session.get()));
    return true;
}

SshTestSession::CommandResult SshTestSession::run(const QString &command) const
{
    CommandResult result;
    if (!m_session)
        return result;
    ChannelPtr channel(libssh2_channel_open_session(m_session.get()));
    if (!channel)
        return result;
    const QByteArray commandBytes = command.toUtf8();
    if (libssh2_channel_process_startup(channel.get(), "exec", 4, commandBytes.constData(),
                                        unsigned(commandBytes.size())) != 0)
        return result;
    result.ran = true;
    // Tells the command that no input follows, so one that reads its standard input ends instead
    // of waiting.
    libssh2_channel_send_eof(channel.get());
    result.output = readStream(channel.get(), 0);
    result.errors = readStream(channel.get(), SSH_EXTENDED_DATA_STDERR);
    libssh2_channel_close(channel.get());
    // The exit status comes in a message of its own, possibly after the last output, so it is read
    // only once the server has closed the channel.
    libssh2_channel_wait_closed(channel.get());
    result.exitStatus = libssh2_channel_get_exit_status(channel.get());
    return result;
}

// Keeps the descriptor in m_socket before connecting, so the destructor can still close it after a
// failed connect().
bool SshTestSession::connectSocket(quint16 port)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket < 0)
        return fail("cannot create a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail(QString("cannot connect to 127.0.0.1:%1").arg(port));
    return true;
}

// Returns false so that callers can write "return fail(...)". A later success does not clear
// m_error, so the text counts only after a false result.
bool SshTestSession::fail(const QString &message)
{
    m_error = message;
    return false;
}

QString sftpRealPath(LIBSSH2_SFTP *sftp, const QByteArray &path)
{
    char target[4096];
    const int length = libssh2_sftp_symlink_ex(sftp, path.constData(), unsigned(path.size()), target,
                                               sizeof target, LIBSSH2_SFTP_REALPATH);
    // The result is the length of the path or a negative error code; an error gives a null
    // QString.
    return length > 0 ? QString::fromUtf8(target, length) : QString();
}

QByteArray sessionHostKeyBase64(LIBSSH2_SESSION *session)
{
    size_t length = 0;
    int type = 0;
    // The key is binary and may hold zero bytes, so its length bounds the copy. libssh2 keeps
    // ownership of the key; before a handshake there is none, and the result is empty.
    const char *key = libssh2_session_hostkey(session, &length, &type);
    return key ? QByteArray(key, int(length)).toBase64() : QByteArray();
}

QStringList libssh2Methods(int methodType)
{
    // Declared before the session so that it is destroyed after it. No connection is needed, as
    // the list is libssh2's own.
    Libssh2Library library;
    SessionPtr session(libssh2_session_init());
    if (!session)
        return {};
    libssh2_session_flag(session.get(), LIBSSH2_FLAG_COMPRESS, 1);  // else it lists no compression
    const char **methods = nullptr;
    const int count = libssh2_session_supported_algs(session.get(), methodType, &methods);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::fromLatin1(methods[i]);
    // libssh2 allocated the array, so it goes back through the session's allocator. The names were
    // copied above; a negative count is an error and leaves nothing to free.
    if (count > 0)
        libssh2_free(session.get(), methods);
    return names;
}

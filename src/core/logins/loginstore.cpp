/*
 * Keeps login histories and ports in QSettings, and passwords in the desktop credential store
 * through QtKeychain. save() starts a write or delete job and changes the settings at once, while
 * lookupPassword() starts a read job and answers by signal, from the settings fallback when that
 * job fails. Each job passes through prepareJob() before it starts and frees itself after
 * finishing, so the lambdas take all they need from it while they run.
 */
#include "logins/loginstore.h"

#include <QSettings>

#include <qt6keychain/keychain.h>

namespace {

const QString hostHistoryKey = QStringLiteral("ipHistory");
const QString userHistoryKey = QStringLiteral("userHistory");
const QString portHistoryKey = QStringLiteral("portHistory");

// "%" has to be replaced before "@". As it stands "a@b" becomes "a%40b" and "a%40b" becomes
// "a%2540b"; in the reverse order both would end as "a%2540b" and share one entry.
QString escapedForKey(QString text)
{
    text.replace(QLatin1Char('%'), QLatin1String("%25"));
    text.replace(QLatin1Char('@'), QLatin1String("%40"));
    return text;
}

// QSettings reads "/" as its group separator, so host "web" and user "root" give the key
// "password" in the group "web/root".
QString fallbackPasswordKey(const QString &host, const QString &user)
{
    return host + QLatin1Char('/') + user + QLatin1String("/password");
}

void prepareJob(QKeychain::Job *job, const QString &host, const QString &user)
{
    job->setKey(LoginStore::credentialKey(host, user));
    // The job deletes itself once it has finished, which is why the callers neither keep nor
    // delete the pointer.
    job->setAutoDelete(true);
    // Without a usable store QtKeychain could otherwise keep the secret in a plain-text file.
    job->setInsecureFallback(false);
}

// The error code decides first; the error text is searched only for codes the switch does not
// name.
CredentialStoreFailure failureOf(const QKeychain::Job *job)
{
    switch (job->error()) {
    case QKeychain::NoBackendAvailable:
        return CredentialStoreFailure::NoStore;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return CredentialStoreFailure::AccessDenied;
    default:
        break;
    }
    // QtKeychain reports a bus without any Secret Service as OtherError, in the bus's words.
    const QString text = job->errorString();
    if (text.contains(QLatin1String("org.freedesktop.secrets")) || text.contains(QLatin1String("ServiceUnknown")))
        return CredentialStoreFailure::NoStore;
    return CredentialStoreFailure::Other;
}

} // namespace

LoginStore::LoginStore(QSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

LoginHistory LoginStore::load() const
{
    return {m_settings.value(hostHistoryKey).toStringList(),
            m_settings.value(userHistoryKey).toStringList()};
}

void LoginStore::save(const QString &host, const QString &user, const QString &password)
{
    if (password.isEmpty())
        deletePassword(host, user);
    else
        storePassword(host, user, password);
    // lookupPassword() turns to this settings entry when the store has none, so leaving it here
    // would bring back a password the user has just cleared.
    removeFallbackPassword(host, user);
    appendToHistory(hostHistoryKey, host);
    appendToHistory(userHistoryKey, user);
}

QString LoginStore::credentialKey(const QString &host, const QString &user)
{
    return escapedForKey(user) + QLatin1Char('@') + escapedForKey(host);
}

// The jobs have no parent: deleting one while its store call is under way would leave the
// backend calling back into freed memory. The connection context drops the answer instead
// when this store is gone first.

void LoginStore::lookupPassword(const QString &host, const QString &user)
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName());
    prepareJob(job, host, user);
    // Host and user are captured by copy, because the references passed in may be gone by the time
    // the store answers.
    connect(job, &QKeychain::Job::finished, this, [this, host, user](QKeychain::Job *finished) {
        switch (finished->error()) {
        case QKeychain::NoError:
            emit passwordFound(host, user, static_cast<QKeychain::ReadPasswordJob *>(finished)->textData());
            return;
        case QKeychain::EntryNotFound:
        case QKeychain::NoBackendAvailable:
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
        default:
            // An unreachable, locked or refusing store has no entry as far as the user can tell.
            emit passwordFound(host, user, fallbackPassword(host, user));
            return;
        }
    });
    job->start();
}

void LoginStore::storePassword(const QString &host, const QString &user, const QString &password)
{
    auto *job = new QKeychain::WritePasswordJob(serviceName());
    prepareJob(job, host, user);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this, host, user](QKeychain::Job *finished) {
        switch (finished->error()) {
        case QKeychain::NoError:
            emit credentialStoreUpdated(host, user, true);
            return;
        default:
            // Two signals report one failure: this one says why, the next one ends the save() as
            // it does after a success.
            emit passwordNotStored(host, user, failureOf(finished), finished->errorString());
            emit credentialStoreUpdated(host, user, false);
            return;
        }
    });
    job->start();
}

void LoginStore::deletePassword(const QString &host, const QString &user)
{
    auto *job = new QKeychain::DeletePasswordJob(serviceName());
    prepareJob(job, host, user);
    connect(job, &QKeychain::Job::finished, this, [this, host, user](QKeychain::Job *finished) {
        switch (finished->error()) {
        case QKeychain::NoError:
        // No entry to delete is just the state save() asked for, so it counts as a success.
        case QKeychain::EntryNotFound:
            emit credentialStoreUpdated(host, user, true);
            return;
        case QKeychain::NoBackendAvailable:
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
        default:
            emit credentialStoreUpdated(host, user, false);
            return;
        }
    });
    job->start();
}

void LoginStore::removeFallbackPassword(const QString &host, const QString &user)
{
    m_settings.remove(fallbackPasswordKey(host, user));
}

QString LoginStore::fallbackPassword(const QString &host, const QString &user) const
{
    return m_settings.value(fallbackPasswordKey(host, user)).toString();
}

quint16 LoginStore::portFor(const QString &host) const
{
    bool valid = false;
    // A host that is not in the map, or a value that is no number, leaves valid false, and 70000
    // fails the range check; each case gives 0, the answer for no remembered port.
    const uint port = m_settings.value(portHistoryKey).toMap().value(host).toUInt(&valid);
    return valid && port <= 65535 ? quint16(port) : 0;
}

void LoginStore::rememberPort(const QString &host, quint16 port)
{
    QVariantMap ports = m_settings.value(portHistoryKey).toMap();
    // An unchanged port causes no write. An unknown host reads as 0 here, so port 0 is not stored
    // for it either.
    if (ports.value(host).toUInt() == port)
        return;
    ports.insert(host, port);
    m_settings.setValue(portHistoryKey, ports);
}

void LoginStore::appendToHistory(const QString &key, const QString &text)
{
    // A text already known keeps its old place, so the list is ordered by first use, not by latest
    // use. "Web" and "web" are two entries.
    QStringList history = m_settings.value(key).toStringList();
    if (history.contains(text, Qt::CaseSensitive))
        return;
    history.append(text);
    m_settings.setValue(key, history);
}

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSettings;

// Why a password did not reach the credential store.
enum class CredentialStoreFailure
{
    NoStore,       // no Secret Service, KWallet or other store answers on the session bus
    AccessDenied,  // the store is there but refused (locked, or the user said no)
    Other,         // anything else; the store's own words come with it
};

// The hosts and user names used before, as shown in the two combo boxes.
struct LoginHistory
{
    QStringList hosts;
    QStringList users;
};

// Remembers login details between runs: the host and user name histories in the settings
// store, and one password per pair of host and user name in the desktop credential store.
//
// Settings keys: "ipHistory" and "userHistory" (string lists, oldest first), "portHistory" (the
// port last connected to for each host: a map from host text to port number), and the read-only
// fallback "password" in the group host + "/" + user, which is read when the credential store
// has no entry and removed by the next save() of that pair. Passwords are never written there.
//
// Credential store entries belong to the service "Quenvale"; credentialKey() names the entry of
// a pair. Every credential store access is asynchronous: nothing here waits on the calling thread.
// A store that is absent, locked or refuses access counts as one without the entry; storing or
// deleting then simply does not happen.
class LoginStore : public QObject
{
    Q_OBJECT
public:
    // The settings object belongs to the caller and must outlive this store. Pending writes reach
    // the file whenever that object syncs (at the latest when it is destroyed).
    explicit LoginStore(QSettings &settings, QObject *parent = nullptr);

    LoginHistory load() const;

    // For every click of Connect. A non-empty password replaces the pair's entry in the credential
    // store, an empty one deletes it; the settings fallback of the pair goes in both cases. Then
    // host and user join their histories if they are new there.
    void save(const QString &host, const QString &user, const QString &password);

    // Answers with passwordFound() later, never from within this call. The answer reflects every
    // save() made before the call, because the credential store jobs run one at a time in order.
    void lookupPassword(const QString &host, const QString &user);

    // The credential store key of a pair: user + "@" + host, with "%" and "@" inside either text
    // written as "%25" and "%40", so that the one bare "@" always separates user from host and
    // distinct pairs never share an entry (also when a text is empty or holds an "@").
    static QString credentialKey(const QString &host, const QString &user);

    static QString serviceName() { return QStringLiteral("Quenvale"); }

    // The port a Connect to this host last used; 0 when none is remembered.
    quint16 portFor(const QString &host) const;
    void rememberPort(const QString &host, quint16 port);

signals:
    // The answer to lookupPassword(): empty when neither the credential store nor the settings
    // fallback has a password for the pair. It carries host and user because answers arrive
    // later: a receiver drops one whose pair no longer matches what the user has typed since.
    void passwordFound(const QString &host, const QString &user, const QString &password);

    // save() is through with the credential store: updated tells whether the store now holds
    // what save() asked for (the new password, or no entry for the pair).
    void credentialStoreUpdated(const QString &host, const QString &user, bool updated);

    // A non-empty password given to save() could not be stored; detail holds the store's words.
    // Emitted just before credentialStoreUpdated(host, user, false).
    void passwordNotStored(const QString &host, const QString &user, CredentialStoreFailure why,
                           const QString &detail);

private:
    void storePassword(const QString &host, const QString &user, const QString &password);
    void deletePassword(const QString &host, const QString &user);
    void removeFallbackPassword(const QString &host, const QString &user);
    QString fallbackPassword(const QString &host, const QString &user) const;
    void appendToHistory(const QString &key, const QString &text);

    QSettings &m_settings;
};

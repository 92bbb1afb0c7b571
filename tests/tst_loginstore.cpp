/*
 * Runs the login store against a real keyring and a settings file in the test's own folders, and
 * checks what it remembers, returns and forgets. A test makes a ProgramRun and drives it through
 * saveAndWait and lookUp, which turn the store's later signals into plain return values. The
 * results are compared with what secret-tool sees in the keyring or with the raw bytes of the
 * settings file. saveAndWait also notes the passwords it was given and the files that held one;
 * init empties these notes and cleanup judges them, so a test can still fail there after its own
 * checks passed.
 */
#include "keyringfixture.h"
#include "logins/loginstore.h"
#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// Ample for a real answer, and well below the 25 s a D-Bus call waits for a silent peer,
// so a store that hangs shows up as a missing answer.
constexpr int answerTimeoutMs = 10000;

// lookUp returns these markers in place of a password, so a failed QCOMPARE prints what went
// wrong. An empty string could not serve, because that is the normal result for a pair without an
// entry.
const QString noAnswer = QStringLiteral("<no answer>");
const QString answerWithinCall = QStringLiteral("<answered within the call>");
const QString answerForOtherPair = QStringLiteral("<answer for another pair>");

// NoAnswer and AnsweredWithinCall are kept apart from NotUpdated, so that a store that hangs or
// signals too early cannot pass for the plain refusal that withoutSecretService expects.
enum class StoreOutcome { Updated, NotUpdated, NoAnswer, AnsweredWithinCall };

// QCOMPARE finds this overload through the enum's namespace and prints its text on a mismatch. The
// text has to come from qstrdup, since QTest frees it with delete[].
char *toString(StoreOutcome outcome)
{
    switch (outcome) {
    case StoreOutcome::Updated: return qstrdup("Updated");
    case StoreOutcome::NotUpdated: return qstrdup("NotUpdated");
    case StoreOutcome::NoAnswer: return qstrdup("NoAnswer");
    case StoreOutcome::AnsweredWithinCall: return qstrdup("AnsweredWithinCall");
    }
    return qstrdup("?");
}

// Both are globals because qInstallMessageHandler takes a plain function pointer, so recordMessage
// has no test object to reach members through.
QStringList recordedMessages;
QtMessageHandler forwardedHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    recordedMessages.append(message);
    // The pointer is still null between the installation of the handler and the assignment of its
    // return value in initTestCase; a message in that gap is kept but not passed on.
    if (forwardedHandler)
        forwardedHandler(type, context, message);
}

// The service name and key come from the store itself, so secret-tool looks for the same entry the
// store files, and a new key format needs no edit here.
QStringList attributesOf(const QString &host, const QString &user)
{
    return KeyringFixture::qtKeychainAttributes(LoginStore::serviceName(), LoginStore::credentialKey(host, user));
}

// What one run of the program holds: its settings object and the store on top of it.
struct ProgramRun
{
    // The order matters: the store is built from the settings object, so this member must be
    // constructed first and destroyed last. A second ProgramRun in a test plays a restart of the
    // program, as its QSettings loads the file anew.
    QSettings settings{QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")};
    LoginStore store{settings};
};

} // namespace

class LoginStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void savedPasswordIsFoundAgain_data();
    void savedPasswordIsFoundAgain();
    void pairsNeverShareAnEntry_data();
    void pairsNeverShareAnEntry();
    void pairWithoutEntryHasNoPassword();
    void histories_data();
    void histories();
    void settingsFallback_data();
    void settingsFallback();
    void credentialStoreOutranksFallback();
    void withoutSecretService_data();
    void withoutSecretService();

private:
    QString settingsPath() const;
    QByteArray settingsBytes() const;
    void writeSettingsFile(const QByteArray &text) const;
    StoreOutcome saveAndWait(ProgramRun &run, const QString &host, const QString &user, const QString &password);
    QString lookUp(ProgramRun &run, const QString &host, const QString &user);
    QString fileHolding(const QString &secret) const;

    TestEnvironment m_environment; // first: the keyring and the settings live in its folders
    KeyringFixture m_keyring;
    QStringList m_leaks;   // files that held a saved password
    QStringList m_secrets; // must be in no message
};

void LoginStoreTest::initTestCase()
{
    QVERIFY2(m_keyring.start(), qPrintable(m_keyring.errorString()));
    forwardedHandler = qInstallMessageHandler(recordMessage);
}

void LoginStoreTest::cleanupTestCase()
{
    // Puts the earlier handler back while recordedMessages still exists; a message logged during
    // static destruction must not be appended to a destroyed list.
    qInstallMessageHandler(forwardedHandler);
}

void LoginStoreTest::init()
{
    QFile::remove(settingsPath());
    // withoutSecretService leaves the service stopped, so whatever runs after it needs this start.
    // The notes are cleared afterwards, which keeps messages from the start itself out of the
    // check in cleanup.
    QVERIFY2(m_keyring.startSecretService(), qPrintable(m_keyring.errorString()));
    recordedMessages.clear();
    m_leaks.clear();
    m_secrets.clear();
}

void LoginStoreTest::cleanup()
{
    QVERIFY2(m_leaks.isEmpty(), qPrintable(QStringLiteral("a saved password was in %1").arg(m_leaks.join(", "))));
    for (const QString &secret : std::as_const(m_secrets)) {
        // Every string contains the empty one, and saveAndWait also notes the empty password of a
        // forget request. Without this skip, such a test would fail on the first message logged.
        if (secret.isEmpty())
            continue;
        for (const QString &message : std::as_const(recordedMessages))
            QVERIFY2(!message.contains(secret), "a password reached the message log");
    }
}

void LoginStoreTest::savedPasswordIsFoundAgain_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << "files.example.org" << "alice" << "correct horse";
    QTest::newRow("user holding @") << "example.org" << "alice@corp" << "p@ss:w0rd!";
    // An empty host or user makes a pair like any other: it has to be filed, found and removed,
    // not refused.
    QTest::newRow("empty host") << "" << "bob" << "empty-host secret";
    QTest::newRow("empty user") << "server.test" << "" << "empty-user secret";
    QTest::newRow("non-ASCII") << QStringLiteral("höst.example") << QStringLiteral("jürgen")
                               << QStringLiteral("pässwörd ✓ 秘密");
    QTest::newRow("spaces kept") << " spaced host " << " spaced user " << " spaced secret ";
}

void LoginStoreTest::savedPasswordIsFoundAgain()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    ProgramRun run;
    const QStringList attributes = attributesOf(host, user);

    // In the plain row this stores "earlier correct horse" and then "correct horse". If the second
    // save did not replace the first, the lookup would give the longer text or the count would be
    // 2.
    QCOMPARE(saveAndWait(run, host, user, QStringLiteral("earlier ") + password), StoreOutcome::Updated);
    QCOMPARE(saveAndWait(run, host, user, password), StoreOutcome::Updated);
    QCOMPARE(lookUp(run, host, user), password);
    // secret-tool reads the keyring without going through the store, so a store that merely
    // answered from its own memory would fail here.
    QCOMPARE(m_keyring.lookupWithSecretTool(attributes), password);
    QCOMPARE(m_keyring.countWithSecretTool(attributes), 1);

    // An empty password asks the store to forget the pair. That also counts as Updated, and the
    // count of 0 shows that the entry is gone rather than kept with an empty value.
    QCOMPARE(saveAndWait(run, host, user, QString()), StoreOutcome::Updated);
    QCOMPARE(lookUp(run, host, user), QString());
    QCOMPARE(m_keyring.countWithSecretTool(attributes), 0);
}

void LoginStoreTest::pairsNeverShareAnEntry_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("otherHost");
    QTest::addColumn<QString>("otherUser");

    // Each row is two pairs that user + "@" + host alone would file under one key.
    QTest::newRow("@ inside either text") << "c" << "a@b" << "b@c" << "a";
    // Joined plainly, user "a" with host "@b" and user "a@" with host "b" both give a@@b.
    QTest::newRow("@ at the edges") << "@b" << "a" << "b" << "a@";
    QTest::newRow("empty host") << "" << "a@" << "@" << "a";
    // Plain joining keeps these two apart, as a@%40 and a@@. They would meet if "@" were escaped
    // to %40 while a typed "%" was left as it is.
    QTest::newRow("escape typed literally") << "%40" << "a" << "@" << "a";
}

void LoginStoreTest::pairsNeverShareAnEntry()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, otherHost);
    QFETCH(QString, otherUser);
    ProgramRun run;

    // Both secrets are stored before either is read: under a shared key the second save would
    // overwrite the first, and the first lookup would return "second pair secret".
    QCOMPARE(saveAndWait(run, host, user, QStringLiteral("first pair secret")), StoreOutcome::Updated);
    QCOMPARE(saveAndWait(run, otherHost, otherUser, QStringLiteral("second pair secret")), StoreOutcome::Updated);
    QCOMPARE(lookUp(run, host, user), QStringLiteral("first pair secret"));
    QCOMPARE(lookUp(run, otherHost, otherUser), QStringLiteral("second pair secret"));

    // Forgetting one pair must leave the other readable; a shared key would lose both. The last
    // save then removes the second entry too.
    QCOMPARE(saveAndWait(run, host, user, QString()), StoreOutcome::Updated);
    QCOMPARE(lookUp(run, otherHost, otherUser), QStringLiteral("second pair secret"));
    QCOMPARE(saveAndWait(run, otherHost, otherUser, QString()), StoreOutcome::Updated);
}

void LoginStoreTest::pairWithoutEntryHasNoPassword()
{
    ProgramRun run;

    // A pair without an entry still gets an answer, with an empty password. Silence would show up
    // as the no-answer marker and fail the comparison.
    QCOMPARE(lookUp(run, QStringLiteral("never.example"), QStringLiteral("nobody")), QString());
}

void LoginStoreTest::histories_data()
{
    // Connect is clicked with hosts[i] and users[i], in order.
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("expectedHosts");
    QTest::addColumn<QStringList>("expectedUsers");

    QTest::newRow("nothing yet") << QStringList() << QStringList() << QStringList() << QStringList();
    QTest::newRow("same pair twice") << QStringList{"h", "h"} << QStringList{"u", "u"}
                                     << QStringList{"h"} << QStringList{"u"};
    // Hosts and users are two separate lists, each without duplicates. The third connect brings a
    // new host but a known user, so three hosts stand beside two users.
    QTest::newRow("case makes a difference")
        << QStringList{"Server", "server", "SERVER"} << QStringList{"Alice", "alice", "alice"}
        << QStringList{"Server", "server", "SERVER"} << QStringList{"Alice", "alice"};
    QTest::newRow("empty texts once") << QStringList{"", "h", ""} << QStringList{"", "", "u"}
                                      << QStringList{"", "h"} << QStringList{"", "u"};
    // A repeated text keeps its first place: hosts b, a, c, a give b, a, c, and users y, x, y, z
    // give y, x, z.
    QTest::newRow("oldest first") << QStringList{"b", "a", "c", "a"} << QStringList{"y", "x", "y", "z"}
                                  << QStringList{"b", "a", "c"} << QStringList{"y", "x", "z"};
    QTest::newRow("never trimmed") << QStringList{" h", "h", "h "} << QStringList{"u ", "u", " u"}
                                   << QStringList{" h", "h", "h "} << QStringList{"u ", "u", " u"};
    // These texts mean something in an INI file: a comma separates list items, "@Invalid()" is how
    // QSettings writes a null value, and "[g]" looks like a section. They must come back
    // unchanged, so the same lists serve as the expectation.
    const QStringList fileSyntaxHosts{"a,b", "@Invalid()", "x\\y", "\"q\"", "[g]"};
    const QStringList fileSyntaxUsers{"#c", ";d", "e=f", "@", QStringLiteral("ü")};
    QTest::newRow("texts the file must quote") << fileSyntaxHosts << fileSyntaxUsers
                                               << fileSyntaxHosts << fileSyntaxUsers;
}

void LoginStoreTest::histories()
{
    QFETCH(QStringList, hosts);
    QFETCH(QStringList, users);
    QFETCH(QStringList, expectedHosts);
    QFETCH(QStringList, expectedUsers);
    QCOMPARE(hosts.size(), users.size());

    {
        ProgramRun run;
        // The password stays empty, so these connects add to the histories and store no secret.
        // The answer must be Updated even though there is no entry to remove.
        for (int i = 0; i < hosts.size(); ++i)
            QCOMPARE(saveAndWait(run, hosts.at(i), users.at(i), QString()), StoreOutcome::Updated);
        QCOMPARE(run.store.load().hosts, expectedHosts);
        QCOMPARE(run.store.load().users, expectedUsers);
    }

    // A later run reads the same lists from the file.
    {
        ProgramRun run;
        QCOMPARE(run.store.load().hosts, expectedHosts);
        QCOMPARE(run.store.load().users, expectedUsers);
    }

    // Connecting again with remembered pairs leaves the file alone: any rewrite would drop the mark.
    const QByteArray marked = "; left alone by repeated connects\n" + settingsBytes();
    // QSettings skips a line that starts with ";" when it reads and does not write it back, which
    // is what makes the mark a detector for a rewrite.
    writeSettingsFile(marked);
    {
        ProgramRun run;
        // Going backwards ends with the oldest pair, so a store that moved the latest login to one
        // end of its lists would have to change the file and be caught.
        for (int i = hosts.size() - 1; i >= 0; --i)
            QCOMPARE(saveAndWait(run, hosts.at(i), users.at(i), QString()), StoreOutcome::Updated);
    }
    QCOMPARE(settingsBytes(), marked);
}

void LoginStoreTest::settingsFallback_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("settingsText");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("newPassword");

    // A backslash in the key part of an INI line stands for "/", so these two lines hold the key
    // example.org/alice/password.
    const QByteArray plain = "[example.org]\nalice\\password=from the file\n";
    QTest::newRow("forgotten") << "example.org" << "alice" << plain << "from the file" << "";
    QTest::newRow("replaced") << "example.org" << "alice" << plain << "from the file" << "from the keyring";
    // QSettings escapes a space as %20 and "@" as %40 in key names; the store is asked for "ho st"
    // and "us@er" and must still find this entry.
    QTest::newRow("escaped names") << "ho st" << "us@er" << QByteArray("[ho%20st]\nus%40er\\password=escaped names\n")
                                   << "escaped names" << "";
    // The key is host + "/" + user + "/password" in QSettings syntax, where a leading "/" vanishes.
    QTest::newRow("empty host") << "" << "bob" << QByteArray("[bob]\npassword=empty host file\n")
                                << "empty host file" << "";
}

void LoginStoreTest::settingsFallback()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QByteArray, settingsText);
    QFETCH(QString, fallback);
    QFETCH(QString, newPassword);
    // A second login in the same file shows that a save removes one password and not the rest of
    // the file.
    const QByteArray neighbour = "[neighbour.example]\ncarol\\password=neighbour secret\n";
    // saveAndWait notes just the passwords it is given, so texts planted in the file have to be
    // noted by hand for the message check in cleanup.
    m_secrets << fallback << QStringLiteral("neighbour secret");
    // The file has to be there before the ProgramRun is made, so that its QSettings loads the
    // planted text.
    writeSettingsFile(settingsText + neighbour);
    ProgramRun run;

    QCOMPARE(lookUp(run, host, user), fallback);
    QCOMPARE(saveAndWait(run, host, user, newPassword), StoreOutcome::Updated);
    run.settings.sync();
    QVERIFY(!settingsBytes().contains(fallback.toUtf8()));
    QVERIFY(settingsBytes().contains("neighbour secret"));
    QCOMPARE(lookUp(run, host, user), newPassword);
    QCOMPARE(lookUp(run, QStringLiteral("neighbour.example"), QStringLiteral("carol")),
             QStringLiteral("neighbour secret"));
}

void LoginStoreTest::credentialStoreOutranksFallback()
{
    const QString host = QStringLiteral("both.example");
    const QString user = QStringLiteral("dora");
    {
        ProgramRun run;
        QCOMPARE(saveAndWait(run, host, user, QStringLiteral("from the keyring")), StoreOutcome::Updated);
    }
    // The first run has ended by now, so its QSettings cannot write over this text later. Keyring
    // and file then hold different passwords for one pair, and the answer tells which was used.
    writeSettingsFile("[both.example]\ndora\\password=from the file\n");
    m_secrets << QStringLiteral("from the file");
    ProgramRun run;

    QCOMPARE(lookUp(run, host, user), QStringLiteral("from the keyring"));
    QCOMPARE(saveAndWait(run, host, user, QString()), StoreOutcome::Updated);
}

void LoginStoreTest::withoutSecretService_data()
{
    QTest::addColumn<QByteArray>("settingsText");
    QTest::addColumn<QString>("fallback");

    QTest::newRow("no fallback") << QByteArray() << "";
    QTest::newRow("fallback in the file") << QByteArray("[lone.example]\nerin\\password=file only\n") << "file only";
}

void LoginStoreTest::withoutSecretService()
{
    QFETCH(QByteArray, settingsText);
    QFETCH(QString, fallback);
    const QString host = QStringLiteral("lone.example");
    const QString user = QStringLiteral("erin");
    m_secrets << fallback;
    m_keyring.stopSecretService();
    writeSettingsFile(settingsText);
    ProgramRun run;

    QCOMPARE(lookUp(run, host, user), fallback);
    QCOMPARE(saveAndWait(run, host, user, QStringLiteral("kept nowhere")), StoreOutcome::NotUpdated);
    // In the second row the first lookup gave "file only". The save could not store the new
    // password but still dropped the old one from the file, so nothing is left to find.
    QCOMPARE(lookUp(run, host, user), QString());
    QCOMPARE(run.store.load().hosts, QStringList{host});
    QCOMPARE(run.store.load().users, QStringList{user});
    QCOMPARE(saveAndWait(run, host, user, QString()), StoreOutcome::NotUpdated);
    run.settings.sync();
    // A byte array contains the empty one, so the row without a fallback would fail this check for
    // no reason.
    if (!fallback.isEmpty())
        QVERIFY(!settingsBytes().contains(fallback.toUtf8()));
}

QString LoginStoreTest::settingsPath() const
{
    // QSettings builds its file name from the two names given in ProgramRun. If they differ from
    // the ones here, init removes and the tests read a file the store does not use.
    return m_environment.configHome() + QStringLiteral("/Orlenby.inc/Quenvale.conf");
}

QByteArray LoginStoreTest::settingsBytes() const
{
    QFile file(settingsPath());
    // A file that cannot be opened counts as empty, so a check that some text is absent would pass
    // as well. In settingsFallback the check for the neighbour's secret rules that out.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void LoginStoreTest::writeSettingsFile(const QByteArray &text) const
{
    // The folder may not exist yet, and QFile does not create it. A failed check below ends this
    // helper, not the calling test, which runs on with the failure recorded.
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// Also looks for the password in every file right away: a later save could overwrite a leak.
StoreOutcome LoginStoreTest::saveAndWait(ProgramRun &run, const QString &host, const QString &user,
                                         const QString &password)
{
    m_secrets << password;
    // The spy has to be connected before save() is called, or an answer sent from within the call
    // would go unseen.
    QSignalSpy outcomes(&run.store, &LoginStore::credentialStoreUpdated);
    run.store.save(host, user, password);
    // No event loop has run since save() was called, so a signal counted here was emitted inside
    // the call.
    if (!outcomes.isEmpty())
        return StoreOutcome::AnsweredWithinCall;
    const bool answered = outcomes.wait(answerTimeoutMs);
    // The sync writes out whatever QSettings still holds in memory, so a password kept there
    // reaches the file before the search. This comes before the timeout return, so a store that
    // stays silent is searched as well.
    run.settings.sync();
    const QString leak = fileHolding(password);
    if (!leak.isEmpty())
        m_leaks << leak;
    if (!answered)
        return StoreOutcome::NoAnswer;
    return outcomes.first().at(2).toBool() ? StoreOutcome::Updated : StoreOutcome::NotUpdated;
}

QString LoginStoreTest::lookUp(ProgramRun &run, const QString &host, const QString &user)
{
    QSignalSpy answers(&run.store, &LoginStore::passwordFound);
    run.store.lookupPassword(host, user);
    if (!answers.isEmpty())
        return answerWithinCall;
    if (!answers.wait(answerTimeoutMs))
        return noAnswer;
    const QList<QVariant> answer = answers.first();
    // The password is handed on only when the signal names the pair that was asked for; a late
    // answer to an earlier lookup becomes a marker instead of a wrong password.
    if (answer.at(0).toString() != host || answer.at(1).toString() != user)
        return answerForOtherPair;
    return answer.at(2).toString();
}

// The first file under the test's folders that holds the secret, or "".
QString LoginStoreTest::fileHolding(const QString &secret) const
{
    // The first readable file would match an empty secret and be reported as a leak.
    if (secret.isEmpty())
        return QString();
    // Starting one level above the home folder takes in the folders beside it, and QDir::Hidden
    // takes in dot files. A file that cannot be opened is passed over.
    const QString root = QFileInfo(m_environment.home()).path();
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
            return file.fileName();
    }
    return QString();
}

QTEST_MAIN(LoginStoreTest)
#include "tst_loginstore.moc"

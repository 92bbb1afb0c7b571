// Sites and what is remembered of them, through a settings file: stored and read back, an older
// file without sites, the memory of each kind of place, and which site a Connect goes to.

#include "logins/hostcompletion.h"
#include "logins/loginstore.h"
#include "logins/sitestore.h"
#include "testenvironment.h"

#include <QFile>
#include <QSettings>
#include <QTest>

using namespace tarnwick;

Q_DECLARE_METATYPE(tarnwick::Site)
Q_DECLARE_METATYPE(QList<tarnwick::Site>)

namespace {

Site site(const QString &name, const QString &host, const QString &user = {}, quint16 port = 22)
{
    Site made;
    made.name = name;
    made.host = host;
    made.user = user;
    made.port = port;
    return made;
}

Site fullSite()
{
    Site made = site(QStringLiteral("Büro = \"main\", #1"), QStringLiteral("files.example.org"),
                     QStringLiteral("anna@corp"), 2222);
    made.keyFile = QStringLiteral("/keys/office key");
    made.remoteStartFolder = QStringLiteral("/srv/data, shared");
    made.localStartFolder = QStringLiteral("/home/anna/Work");
    made.bookmarks = {QStringLiteral("/srv/a"), QStringLiteral("/srv/b/ü")};
    made.lastRemoteFolder = QStringLiteral("/srv/b");
    made.lastLocalFolder = QStringLiteral("/tmp");
    return made;
}

} // namespace

class SiteStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sitesComeBackAsStored_data();
    void sitesComeBackAsStored();
    void oldSettingsFileWithoutSitesStillWorks();
    void configHostsJoinTheStoredSites();
    void eachPlaceRemembersItsOwnFolders_data();
    void eachPlaceRemembersItsOwnFolders();
    void connectGoesToTheSiteTheBoxesShow_data();
    void connectGoesToTheSiteTheBoxesShow();
    void offersNameAndHostOnceEach();

private:
    QString settingsPath() const { return m_env.home() + QStringLiteral("/sites.conf"); }

    TestEnvironment m_env;
};

void SiteStoreTest::init()
{
    QFile::remove(settingsPath());
}

void SiteStoreTest::sitesComeBackAsStored_data()
{
    QTest::addColumn<QList<Site>>("sites");
    QTest::newRow("every field, awkward texts") << QList<Site>{fullSite()};
    QTest::newRow("name and host only") << QList<Site>{site("a", "a.example")};
    QTest::newRow("several, in order") << QList<Site>{site("z", "z.example", "u", 2200), fullSite(), site("a", "a")};
    QTest::newRow("none") << QList<Site>{};
}

// Written by one settings object, read by a fresh one on the same file, as after a restart;
// storing fewer sites leaves none of the earlier ones behind.
void SiteStoreTest::sitesComeBackAsStored()
{
    QFETCH(QList<Site>, sites);
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        SiteStore store(settings);
        store.setSites({site("old 1", "h1"), site("old 2", "h2"), site("old 3", "h3"), site("old 4", "h4")});
        store.setSites(sites);
    }
    QSettings settings(settingsPath(), QSettings::IniFormat);
    const QList<Site> read = SiteStore(settings).sites();
    QCOMPARE(read.size(), sites.size());
    for (int i = 0; i < sites.size(); ++i)
        QVERIFY2(read[i] == sites[i], qPrintable(read[i].name));
}

// A file as the program wrote it before it knew sites: no sites, and nothing of it is lost
// when the first site and bookmark arrive.
void SiteStoreTest::oldSettingsFileWithoutSitesStillWorks()
{
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\n"
               "ipHistory=files.example.org, 10.0.0.7\n"
               "userHistory=anna\n"
               "portHistory=@Variant(\\0\\0\\0\\b\\0\\0\\0\\0)\n"
               "parallelTransfers=3\n");
    file.close();

    QSettings settings(settingsPath(), QSettings::IniFormat);
    SiteStore store(settings);
    QVERIFY(store.sites().isEmpty());
    QVERIFY(!store.site(QStringLiteral("files.example.org")));
    QVERIFY(store.bookmarks(site("x", "x").memoryKey()).isEmpty());
    QCOMPARE(store.remembered(accountMemoryKey("anna", "10.0.0.7", 22)), Site());

    store.setSites({fullSite()});
    QVERIFY(store.addBookmark(accountMemoryKey("anna", "10.0.0.7", 22), "/data"));
    settings.sync();
    QSettings reread(settingsPath(), QSettings::IniFormat);
    QCOMPARE(LoginStore(reread).load().hosts, QStringList({"files.example.org", "10.0.0.7"}));
    QCOMPARE(reread.value("parallelTransfers").toInt(), 3);
    QCOMPARE(SiteStore(reread).sites().size(), 1);
}

// Config hosts follow the stored sites, read-only; a stored site of the same name hides one.
void SiteStoreTest::configHostsJoinTheStoredSites()
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    SiteStore store(settings);
    store.setSites({site("web", "10.1.1.1", "deploy", 2022), site("db", "10.1.1.2")});
    QVERIFY(store.addBookmark(QStringLiteral("config:jump"), QStringLiteral("/var/log")));

    const QList<Site> all = store.sitesWithConfigHosts({"jump", "web", "backup"});
    QStringList names;
    for (const Site &each : all)
        names << each.name + (each.fromSshConfig ? " (config)" : "");
    QCOMPARE(names, QStringList({"web", "db", "jump (config)", "backup (config)"}));
    QCOMPARE(all[0].host, QStringLiteral("10.1.1.1"));
    QCOMPARE(all[2].host, QStringLiteral("jump"));
    QCOMPARE(all[2].user, QString());
    QCOMPARE(all[2].bookmarks, QStringList({"/var/log"}));

    // The dialog hands every site back; a config host is never written among the user's.
    store.setSites(all);
    QCOMPARE(store.sites().size(), 2);
}

void SiteStoreTest::eachPlaceRemembersItsOwnFolders_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("keptInTheSite");
    Site config = site("jump", "jump");
    config.fromSshConfig = true;
    QTest::newRow("stored site") << site("web", "").memoryKey() << true;
    QTest::newRow("config host") << config.memoryKey() << false;
    QTest::newRow("typed by hand") << accountMemoryKey("anna", "10.0.0.7", 2222) << false;
}

// Bookmarks once each, in the order added; last folders replaced; kept across a restart, and
// none of it reaches another place (a site and a typed login of the same name included).
void SiteStoreTest::eachPlaceRemembersItsOwnFolders()
{
    QFETCH(QString, key);
    QFETCH(bool, keptInTheSite);
    const QStringList otherKeys = {site("web", "").memoryKey(), site("db", "").memoryKey(), "config:jump",
                                   "config:web", accountMemoryKey("anna", "10.0.0.7", 2222),
                                   accountMemoryKey("anna", "10.0.0.7", 22)};
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        SiteStore store(settings);
        store.setSites({site("db", "10.1.1.2"), site("web", "10.1.1.1")});
        QVERIFY(store.addBookmark(key, "/srv/a"));
        QVERIFY(store.addBookmark(key, "/srv/b"));
        QVERIFY(!store.addBookmark(key, "/srv/a"));
        QVERIFY(!store.addBookmark(key, QString()));
        store.rememberLastFolders(key, "/srv/old", "/tmp/old");
        store.rememberLastFolders(key, "/srv/b", "/tmp");
    }
    QSettings settings(settingsPath(), QSettings::IniFormat);
    SiteStore store(settings);
    const Site memory = store.remembered(key);
    QCOMPARE(memory.bookmarks, QStringList({"/srv/a", "/srv/b"}));
    QCOMPARE(store.bookmarks(key), memory.bookmarks);
    QCOMPARE(memory.lastRemoteFolder, QStringLiteral("/srv/b"));
    QCOMPARE(memory.lastLocalFolder, QStringLiteral("/tmp"));
    QCOMPARE(store.site("web")->bookmarks.size(), keptInTheSite ? 2 : 0);
    QCOMPARE(store.site("db")->host, QStringLiteral("10.1.1.2"));
    for (const QString &other : otherKeys) {
        if (other != key)
            QVERIFY2(store.bookmarks(other).isEmpty() && store.remembered(other).lastRemoteFolder.isEmpty(),
                     qPrintable(other));
    }
}

void SiteStoreTest::connectGoesToTheSiteTheBoxesShow_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<int>("expected");
    // 0 and 1 share host, user and port; 2 is a config host.
    QTest::newRow("first of the same fields") << "10.1.1.1" << "deploy" << 22 << "" << 0;
    QTest::newRow("the picked one of the same fields") << "10.1.1.1" << "deploy" << 22 << "web copy" << 1;
    QTest::newRow("picked, then edited away") << "10.1.1.1" << "root" << 22 << "web copy" << -1;
    QTest::newRow("other port") << "10.1.1.1" << "deploy" << 2222 << "" << -1;
    QTest::newRow("config host left to ssh") << "jump" << "" << 22 << "" << 2;
    QTest::newRow("config host with a typed user") << "jump" << "anna" << 22 << "jump" << -1;
    QTest::newRow("a site's name is no host") << "web" << "deploy" << 22 << "" << -1;
}

void SiteStoreTest::connectGoesToTheSiteTheBoxesShow()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(int, port);
    QFETCH(QString, picked);
    QFETCH(int, expected);
    Site config = site("jump", "jump");
    config.fromSshConfig = true;
    const QList<Site> sites = {site("web", "10.1.1.1", "deploy"), site("web copy", "10.1.1.1", "deploy"), config};
    QCOMPARE(siteForLogin(sites, {host, user, quint16(port)}, picked), expected);
}

// Each site by its name and, where it differs, its host; then the history's hosts no site has.
void SiteStoreTest::offersNameAndHostOnceEach()
{
    const QList<Site> sites = {site("web", "10.1.1.1"), site("10.1.1.2", "10.1.1.2")};
    QStringList offers;
    for (const HostCompletion &offer : hostCompletions(sites, {"10.1.1.1", "old.example", ""}))
        offers << QStringLiteral("%1>%2").arg(offer.text).arg(offer.siteIndex);
    QCOMPARE(offers, QStringList({"web>0", "10.1.1.1>0", "10.1.1.2>1", "old.example>-1"}));
}

QTEST_GUILESS_MAIN(SiteStoreTest)
#include "tst_sitestore.moc"

// The windows of the last session as the settings keep them, without any window.

#include "logins/sessionstore.h"
#include "testenvironment.h"

#include <QSettings>
#include <QTest>

#include <memory>

// Passes lists of window sessions through SessionStore into an INI file and checks that a store
// over a second QSettings on that file returns the expected list. init() runs before each test
// function and each data row and leaves an empty file, so no row sees another's session.
// readBack_data() pairs what is remembered with what must come back.
Q_DECLARE_METATYPE(WindowSession)

namespace {

WindowSession windowAt(const QString &host, quint16 port, const QString &remote)
{
    WindowSession window;
    window.host = host;
    window.port = port;
    window.user = QStringLiteral("anna");
    window.passwordTyped = true;
    window.remoteFolder = remote;
    window.localFolder = QStringLiteral("/home/anna/Für später");
    window.size = QSize(1000, 700);
    return window;
}

} // namespace

class SessionStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readBack_data();
    void readBack();
    void aSettingsFileWithoutASessionHasNone();

private:
    QSettings *settings() { return m_settings.get(); }

    TestEnvironment m_env;
    // Declared after m_env and so destroyed before it: ~QSettings still writes pending changes to
    // a file under the folder m_env named.
    std::unique_ptr<QSettings> m_settings;
};

void SessionStoreTest::init()
{
    m_settings = std::make_unique<QSettings>(m_env.configHome() + QStringLiteral("/session.conf"),
                                             QSettings::IniFormat);
    m_settings->clear();
}

void SessionStoreTest::readBack_data()
{
    QTest::addColumn<QList<WindowSession>>("remembered");
    QTest::addColumn<QList<WindowSession>>("readBack");
    const WindowSession first = windowAt(QStringLiteral("files.example"), 22, QStringLiteral("/srv/a b"));
    const WindowSession second = windowAt(QStringLiteral("::1"), 2222, QStringLiteral("/"));
    WindowSession unconnected;
    unconnected.localFolder = QStringLiteral("/tmp");
    QTest::newRow("two windows") << QList<WindowSession>{first, second} << QList<WindowSession>{first, second};
    QTest::newRow("a window without a host is left out")
        << QList<WindowSession>{unconnected, second} << QList<WindowSession>{second};
    // An empty list must erase the earlier session, not leave it in place.
    QTest::newRow("nothing forgets") << QList<WindowSession>{} << QList<WindowSession>{};
}

// Through a fresh settings object, as at the next start.
void SessionStoreTest::readBack()
{
    QFETCH(QList<WindowSession>, remembered);
    QFETCH(QList<WindowSession>, readBack);
    // An older session goes in first, so remember() must replace it: "two windows" expects two
    // entries, not three.
    SessionStore(*settings()).remember({windowAt(QStringLiteral("old.example"), 22, QStringLiteral("/old"))});
    SessionStore(*settings()).remember(remembered);
    settings()->sync();
    QSettings again(settings()->fileName(), QSettings::IniFormat);
    QCOMPARE(SessionStore(again).lastSession(), readBack);
}

void SessionStoreTest::aSettingsFileWithoutASessionHasNone()
{
    // An unrelated key, so the file is not empty and still holds no session.
    settings()->setValue(QStringLiteral("ipHistory"), QStringList{QStringLiteral("files.example")});
    SessionStore store(*settings());
    QVERIFY(store.lastSession().isEmpty());
    QVERIFY(!store.reopensAlways());
    store.setReopensAlways(true);
    // A second store reads the flag, so it must have gone through the settings.
    QVERIFY(SessionStore(*settings()).reopensAlways());
}

QTEST_MAIN(SessionStoreTest)
#include "tst_sessionstore.moc"

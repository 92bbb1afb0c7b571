// Remote names are bytes: whatever the server sends must reach it again unchanged, and what the
// user sees must be readable.
#include "base/remotenames.h"

#include <QTest>

using namespace tarnwick;

class RemoteNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void bytesSurviveTheRoundTrip_data();
    void bytesSurviveTheRoundTrip();
};

void RemoteNamesTest::bytesSurviveTheRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("report.pdf") << "report.pdf";
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x90\x88.txt") << QString::fromUtf8("Grüße 🐈.txt");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.txt") << "caf\\xE9.txt";
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << "a\\x80z";
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xC0\\xAF";
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << "\\xED\\xB2\\x80";
    QTest::newRow("cut-off sequence at the end") << QByteArray("ab\xe2\x82") << "ab\\xE2\\x82";
    QTest::newRow("valid and invalid mixed") << QByteArray("\xc3\xa9\xff\xc3\xa9") << QString::fromUtf8("é\\xFFé");
    QTest::newRow("newline kept, NUL escaped") << QByteArray("a\nb\0c", 5) << "a\nb\\x00c";
    QTest::newRow("empty") << QByteArray() << QString();
}

void RemoteNamesTest::bytesSurviveTheRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(remoteBytes(remoteString(bytes)), bytes);
    QCOMPARE(remoteBytes(remoteString(bytes) + "/x"), bytes + "/x");
    QCOMPARE(remoteDisplayName(bytes), shown);
}

QTEST_APPLESS_MAIN(RemoteNamesTest)
#include "tst_remotenames.moc"

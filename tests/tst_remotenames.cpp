// Remote names are bytes: whatever the server sends must reach it again unchanged, and what the
// user sees must be readable.
#include "base/remotenames.h"

#include <QTest>

using namespace tarnwick;

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds, and
// the row's name marks a failure.
class RemoteNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void bytesSurviveTheRoundTrip_data();
    void bytesSurviveTheRoundTrip();
    void childPathHasOneSlash_data();
    void childPathHasOneSlash();
    void nameInFolderUndoesTheJoin_data();
    void nameInFolderUndoesTheJoin();
};

void RemoteNamesTest::bytesSurviveTheRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("report.pdf") << "report.pdf";
    // The literal is split before the "e" because a hex escape takes every hex digit that follows
    // it, so "\x9fe" would be read as one number too large for a byte.
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x90\x88.txt") << QString::fromUtf8("Grüße 🐈.txt");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.txt") << "caf\\xE9.txt";
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << "a\\x80z";
    // C0 AF is "/" (0x2F) spread over two bytes, which UTF-8 forbids. It must be shown as two
    // escapes, not as a separator the name does not hold.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xC0\\xAF";
    // Decoded by the plain bit pattern, these three bytes would give U+DC80, half of a surrogate
    // pair and no character of its own.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << "\\xED\\xB2\\x80";
    QTest::newRow("cut-off sequence at the end") << QByteArray("ab\xe2\x82") << "ab\\xE2\\x82";
    QTest::newRow("valid and invalid mixed") << QByteArray("\xc3\xa9\xff\xc3\xa9") << QString::fromUtf8("é\\xFFé");
    // The length is given because the array would otherwise end at the NUL and hold three bytes
    // instead of five.
    QTest::newRow("newline kept, NUL escaped") << QByteArray("a\nb\0c", 5) << "a\nb\\x00c";
    QTest::newRow("empty") << QByteArray() << QString();
}

void RemoteNamesTest::bytesSurviveTheRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(remoteBytes(remoteString(bytes)), bytes);
    // Text joined on after the conversion must not change the bytes before it: with "ab\xe2\x82"
    // the "/" comes right after an unfinished sequence.
    QCOMPARE(remoteBytes(remoteString(bytes) + "/x"), bytes + "/x");
    QCOMPARE(remoteDisplayName(bytes), shown);
}

// Whatever the folder ends with, one "/" comes between it and the name, and a path never starts
// with exactly two slashes; the server's bytes and remoteString's form join alike.
void RemoteNamesTest::childPathHasOneSlash_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("the root") << "/" << "first.bin" << "/first.bin";
    QTest::newRow("two slashes as the root") << "//" << "first.bin" << "/first.bin";
    QTest::newRow("a folder") << "/a" << "b" << "/a/b";
    QTest::newRow("a folder with its slash") << "/a/" << "b" << "/a/b";
    QTest::newRow("a folder with slashes") << "/a//" << "b" << "/a/b";
    QTest::newRow("a relative folder") << "a" << "b" << "a/b";
    QTest::newRow("a relative folder with its slash") << "a/" << "b" << "a/b";
    QTest::newRow("no folder") << "" << "b" << "b";
    QTest::newRow("a relative path in the root") << "/" << "x/y" << "/x/y";
    QTest::newRow("no name") << "/a" << "" << "/a/";
    QTest::newRow("no name in the root") << "/" << "" << "/";
    // Both sides go through remoteString, so the row holds whatever form that gives the byte E9.
    QTest::newRow("a name not in UTF-8") << "/" << remoteString("caf\xe9") << remoteString("/caf\xe9");
}

void RemoteNamesTest::childPathHasOneSlash()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(childPath(folder, name), path);
    QCOMPARE(childPath(remoteBytes(folder), remoteBytes(name)), remoteBytes(path));
}

void RemoteNamesTest::nameInFolderUndoesTheJoin_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");  // empty: the path is not folder, "/" and a name
    QTest::newRow("in the root") << "/" << "/first.bin" << "first.bin";
    QTest::newRow("in a folder") << "/a" << "/a/b" << "b";
    QTest::newRow("in a folder given with its slash") << "/a/" << "/a/b" << "b";
    QTest::newRow("a name with a slash") << "/a" << "/a/x/y" << "x/y";
    // The join gives "/first.bin" here, so a path with two slashes is not one it could have made.
    QTest::newRow("two slashes at the root") << "/" << "//first.bin" << "";
    // "/ab/c" begins with the text "/a", but the next character is "b", not a slash, so a bare
    // prefix match would be wrong.
    QTest::newRow("another folder") << "/a" << "/ab/c" << "";
    QTest::newRow("the folder itself") << "/a" << "/a/" << "";
    QTest::newRow("no folder") << "" << "b" << "";
}

void RemoteNamesTest::nameInFolderUndoesTheJoin()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(nameInFolder(folder, path).toString(), name);
    // Rows without a name have nothing to join back.
    if (!name.isEmpty())
        QCOMPARE(childPath(folder, name), path);
}

// No application object is made, since these tests need no event loop. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_APPLESS_MAIN(RemoteNamesTest)
#include "tst_remotenames.moc"

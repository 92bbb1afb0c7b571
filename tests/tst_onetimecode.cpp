// Signing in with a one-time code, against a server that takes each code once: the window asks
// once, and every transfer after it runs without sending any answer again.

#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "onetimecodeserverfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>
#include <QTreeWidget>

using namespace windowtesting;

namespace {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(int(size), Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// The boxes that report a result, not the questions before a transfer.
QStringList resultTexts(const MessageBoxAnswerer &answerer)
{
    QStringList texts;
    for (const SeenBox &box : answerer.boxes())
        if (box.icon != QMessageBox::Question)
            texts.append(box.text);
    return texts;
}

// Types a fresh code into every code prompt the window shows, and counts them.
class CodeTyper
{
public:
    CodeTyper(MessageBoxAnswerer &boxes, OneTimeCodeServerFixture &server) : m_server(server)
    {
        boxes.setOtherModalHandler([this](QWidget *widget) { return answer(widget); });
    }
    int promptsSeen() const { return m_prompts; }

private:
    bool answer(QWidget *widget)
    {
        auto *dialog = qobject_cast<QDialog *>(widget);
        auto *field = dialog ? dialog->findChild<QLineEdit *>("promptField0") : nullptr;
        if (!field)
            return false;
        ++m_prompts;
        field->setText(m_server.freshCode());
        dialog->accept();
        return true;
    }

    OneTimeCodeServerFixture &m_server;
    int m_prompts = 0;
};

} // namespace

class OneTimeCodeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void clickDownloadsSendNoAnswerAgain();

private:
    bool connectWithCode(MainWindow &window);

    TestEnvironment m_env;
    OneTimeCodeServerFixture m_server;
};

void OneTimeCodeTest::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    QVERIFY(m_server.appendKnownHostsLineTo(m_env.knownHostsPath()));
    QVERIFY(writeFile(m_server.homeOnDisk() + "/first.bin", randomBytes(300000, 1)));
    QVERIFY(writeFile(m_server.homeOnDisk() + "/second.bin", randomBytes(200000, 2)));
}

void OneTimeCodeTest::init()
{
    QDir(m_env.downloadsPath()).removeRecursively();
}

bool OneTimeCodeTest::connectWithCode(MainWindow &window)
{
    window.show();
    fillLogin(&window, m_server);
    clickConnect(&window);
    return waitForRemoteListing(&window, m_server.home() + "/");
}

// Two clicks, each a transfer of its own: both arrive, and the server saw one answer only.
void OneTimeCodeTest::clickDownloadsSendNoAnswerAgain()
{
    const int acceptedBefore = m_server.answersAccepted();
    const int refusedBefore = m_server.answersRefused();
    MessageBoxAnswerer answerer;
    CodeTyper codes(answerer, m_server);
    MainWindow window;
    QVERIFY(connectWithCode(window));
    QCOMPARE(codes.promptsSeen(), 1);

    for (const char *name : {"first.bin", "second.bin"}) {
        answerer.queueAnswer(QMessageBox::Yes);
        clickRow(remoteTree(&window), rowNamed(remoteTree(&window), name));
        QVERIFY(answerer.waitForBoxes(answerer.boxes().size() + 1));
    }
    QVERIFY(answerer.waitForBoxes(4, 60000));
    QCOMPARE(resultTexts(answerer), QStringList(2, QStringLiteral("File downloaded successfully!")));
    for (const char *name : {"/first.bin", "/second.bin"})
        QCOMPARE(readAll(m_env.downloadsPath() + name), readAll(m_server.homeOnDisk() + name));
    QCOMPARE(codes.promptsSeen(), 1);
    QCOMPARE(m_server.answersAccepted() - acceptedBefore, 1);
    QCOMPARE(m_server.answersRefused() - refusedBefore, 0);
}

QTEST_MAIN(OneTimeCodeTest)
#include "tst_onetimecode.moc"

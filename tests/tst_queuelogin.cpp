/*
 * Plays the questions and answers of a window's sign-in into a QueueLogin and then puts the
 * queue's own question to it. Small helpers build a passphrase question, a server question and a
 * given answer. Each table row switches the recording steps on or off, and the test runs them in a
 * fixed order: set(), perhaps stopRecording(), the recorded answers, then needsPerson() and
 * answerFor(). A separate test checks that forget() leaves nothing of this behind.
 */
#include <QtTest>

#include "queue/queuelogin.h"

// What the queue's own sign-ins may take from the window's: passphrases for local keys again,
// the server's prompts never, and whether the login needs the person at all.

using namespace tarnwick;

namespace {

PromptRequest passphraseQuestion(const QString &keyPath, int attempt = 1)
{
    PromptRequest question;
    question.kind = PromptRequest::Kind::Passphrase;
    question.keyPath = keyPath;
    question.attempt = attempt;
    return question;
}

PromptRequest serverQuestion()
{
    PromptRequest question;
    question.kind = PromptRequest::Kind::KeyboardInteractive;
    question.fields = {{QStringLiteral("Verification code: "), false}};
    return question;
}

PromptAnswer answered(const QString &text)
{
    PromptAnswer answer;
    // Set openly, because a default PromptAnswer{} serves as the cancelled answer in these tests.
    answer.cancelled = false;
    answer.answers = {text};
    return answer;
}

} // namespace

class QueueLoginTest : public QObject
{
    Q_OBJECT

private slots:
    void replaysOnlyPassphrases_data();
    void replaysOnlyPassphrases();
    void forgetWipesWhatWasKept();
};

void QueueLoginTest::replaysOnlyPassphrases_data()
{
    QTest::addColumn<bool>("windowAskedServerPrompt");
    QTest::addColumn<bool>("windowCancelledIt");
    QTest::addColumn<bool>("windowTypedPassphrase");
    QTest::addColumn<bool>("recordingStopped");
    QTest::addColumn<bool>("needsPerson");
    QTest::addColumn<PromptRequest>("queueQuestion");
    QTest::addColumn<QString>("queueAnswer");  // empty: cancelled

    const QString key = QStringLiteral("/keys/id_ed25519");
    QTest::newRow("passphrase, same key") << false << false << true << false << false << passphraseQuestion(key) << "secret";
    QTest::newRow("passphrase, another key") << false << false << true << false << false
                                             << passphraseQuestion(QStringLiteral("/keys/other")) << "";
    // The key matches and "secret" is kept, yet attempt 2 gets a cancelled answer, so a passphrase
    // that failed once is not offered again and again.
    QTest::newRow("passphrase, second try") << false << false << true << false << false << passphraseQuestion(key, 2) << "";
    QTest::newRow("no passphrase typed") << false << false << false << false << false << passphraseQuestion(key) << "";
    QTest::newRow("server prompt: never again") << true << false << false << false << true << serverQuestion() << "";
    // The two results are independent: the server's prompt makes the login need the person, while
    // the passphrase is still replayed.
    QTest::newRow("server prompt and passphrase") << true << false << true << false << true << passphraseQuestion(key)
                                                  << "secret";
    // A server prompt that was cancelled in the window does not count as one that needs the
    // person.
    QTest::newRow("server prompt cancelled") << true << true << false << false << false << serverQuestion() << "";
    // Recording stops before both answers arrive, so neither leaves a trace: no person is needed
    // and the passphrase question is cancelled.
    QTest::newRow("after the sign-in") << true << false << true << true << false << passphraseQuestion(key) << "";
}

void QueueLoginTest::replaysOnlyPassphrases()
{
    QFETCH(bool, windowAskedServerPrompt);
    QFETCH(bool, windowCancelledIt);
    QFETCH(bool, windowTypedPassphrase);
    QFETCH(bool, recordingStopped);
    QFETCH(bool, needsPerson);
    QFETCH(PromptRequest, queueQuestion);
    QFETCH(QString, queueAnswer);

    QueueLogin login;
    ConnectRequest request;
    request.host = QStringLiteral("example");
    login.set(request);
    if (recordingStopped)
        login.stopRecording();
    if (windowTypedPassphrase)
        login.recordAnswer(passphraseQuestion(QStringLiteral("/keys/id_ed25519")), answered(QStringLiteral("secret")));
    if (windowAskedServerPrompt)
        login.recordAnswer(serverQuestion(), windowCancelledIt ? PromptAnswer{} : answered(QStringLiteral("123456")));

    QCOMPARE(login.needsPerson(), needsPerson);
    const PromptAnswer answer = login.answerFor(queueQuestion);
    // One column carries both expectations: an empty text means cancelled with an empty list,
    // other text means a list of just that text.
    QCOMPARE(answer.cancelled, queueAnswer.isEmpty());
    QCOMPARE(answer.answers, queueAnswer.isEmpty() ? QStringList() : QStringList{queueAnswer});
}

void QueueLoginTest::forgetWipesWhatWasKept()
{
    QueueLogin login;
    login.set(ConnectRequest{});
    login.recordAnswer(passphraseQuestion(QStringLiteral("/k")), answered(QStringLiteral("secret")));
    login.recordAnswer(serverQuestion(), answered(QStringLiteral("123456")));
    login.forget();
    QVERIFY(!login.isSet());
    QVERIFY(!login.needsPerson());
    // Same key and first attempt as recorded, so a passphrase still kept would be replayed here.
    QVERIFY(login.answerFor(passphraseQuestion(QStringLiteral("/k"))).cancelled);
}

QTEST_APPLESS_MAIN(QueueLoginTest)
#include "tst_queuelogin.moc"

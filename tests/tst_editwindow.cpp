#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QAbstractItemView>
#include <QInputDialog>

#include "window/mainwindow.h"

#include "fakeeditor.h"
#include "messageboxanswerer.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <sys/stat.h>

using namespace windowtesting;

namespace {

// A desktop file for HTML whose program is the fake editor, in the test's own XDG data folder.
void registerFakeEditorForHtml(const TestEnvironment &)
{
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    QVERIFY(QDir().mkpath(folder));
    const QString exec = "python3 \"" + fakeEditorScript() + "\" replace \"<p>picked</p>\" %f";
    QVERIFY(writeFile(folder + "/fake-editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake Editor\nMimeType=text/html;\nExec="
                          + exec.toUtf8() + "\n"));
    QVERIFY(writeFile(folder + "/hidden-editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=Hidden Editor\nNoDisplay=true\nMimeType=text/html;\nExec=false %f\n"));
}

} // namespace

// Editing a remote file from the window: "Open" and Shift+Enter start the application on a
// private copy and its saves reach the server; closing asks while a save is not uploaded.
class EditWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openingAFileUploadsItsSaves_data();
    void openingAFileUploadsItsSaves();
    void closingAsksWhileASaveIsNotUploaded_data();
    void closingAsksWhileASaveIsNotUploaded();

private:
    bool connectAndOpenFolder(MainWindow &window);
    QString folder() const { return m_sshd.home() + "/editing"; }

    TestEnvironment m_env;
    SshdFixture m_sshd;
};

void EditWindowTest::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(trustHost(m_env, m_sshd));
}

void EditWindowTest::init()
{
    QDir(folder()).removeRecursively();
    QVERIFY(QDir().mkpath(folder()));
    QVERIFY(writeFile(folder() + "/page.html", "<p>opened</p>\n"));
    m_sshd.giveToUser(folder());
}

void EditWindowTest::cleanup()
{
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    qunsetenv("TARNWICK_EDIT_APPLICATION");
}

bool EditWindowTest::connectAndOpenFolder(MainWindow &window)
{
    if (!connectWindow(&window, m_sshd))
        return false;
    clickRow(remoteList(&window), rowNamed(remoteList(&window), "editing"));
    return waitForRemoteListing(&window, folder() + "/");
}

void EditWindowTest::openingAFileUploadsItsSaves_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu entry Open") << "open";
    QTest::newRow("Shift+Enter") << "key";
    QTest::newRow("Open With, an application of the file's type") << "openWith";
}

void EditWindowTest::openingAFileUploadsItsSaves()
{
    QFETCH(QString, how);
    if (how == "openWith")
        registerFakeEditorForHtml(m_env);  // the environment's program is not used by Open With
    else
        qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("replace", "<p>saved</p>\n").toUtf8());
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    QAbstractItemView *list = remoteList(&window);
    const QModelIndex row = rowNamed(list, "page.html");
    QVERIFY(row.isValid());
    if (how == "key") {
        makeCurrent(list, row);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return, Qt::ShiftModifier);
    } else if (how == "openWith") {
        answerer.setOtherModalHandler([](QWidget *widget) {
            if (MessageBoxAnswerer::chooseMenuEntry(widget, QStringLiteral("Open With\u2026")))
                return true;
            auto *dialog = qobject_cast<QInputDialog *>(widget);
            if (!dialog || !dialog->comboBoxItems().contains("Fake Editor"))
                return false;
            dialog->setTextValue("Fake Editor");
            dialog->accept();
            return true;
        });
        openContextMenu(list, row);
    } else {
        answerer.setOtherModalHandler(
            [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
        openContextMenu(list, row);
    }
    const QByteArray saved = how == "openWith" ? "<p>picked</p>" : "<p>saved</p>\n";
    QVERIFY(QTest::qWaitFor([&] { return readAll(folder() + "/page.html") == saved; }, 60000));
    QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"page.html"});
    QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).title + ": " + answerer.boxes().value(0).text));

    // The private copy lives in a 0700 folder of its own until "Stop Editing".
    const QDir copies(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwick-edits");
    const QStringList folders = copies.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    QCOMPARE(QFileInfo(copies.filePath(folders.first())).permissions() & 0x0777,
             QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Stop Editing"); });
    openContextMenu(list, rowNamed(list, "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return copies.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 30000));
}

void EditWindowTest::closingAsksWhileASaveIsNotUploaded_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("close anyway") << QMessageBox::Yes << true;
    QTest::newRow("stay") << QMessageBox::No << false;
}

void EditWindowTest::closingAsksWhileASaveIsNotUploaded()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, closed);
    qputenv("TARNWICK_EDIT_APPLICATION", fakeEditorCommandLine("inplace", "<p>kept here</p>\n").toUtf8());
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    QVERIFY(connectAndOpenFolder(window));
    // The folder refuses the upload's temporary file: the save stays here only.
    QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0555) == 0);
    answerer.setOtherModalHandler(
        [](QWidget *widget) { return MessageBoxAnswerer::chooseMenuEntry(widget, "Open"); });
    openContextMenu(remoteList(&window), rowNamed(remoteList(&window), "page.html"));
    QVERIFY(QTest::qWaitFor([&] { return window.findChild<QLabel *>("statusLabel")->text().startsWith("Upload failed: "); }, 60000));

    answerer.queueAnswer(answer);
    window.close();
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("Edits not yet uploaded"));
    QCOMPARE(window.isVisible(), !closed);
    QCOMPARE(readAll(folder() + "/page.html"), QByteArray("<p>opened</p>\n"));
}

QTEST_MAIN(EditWindowTest)
#include "tst_editwindow.moc"

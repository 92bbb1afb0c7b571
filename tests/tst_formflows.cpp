// The form driven as a person drives it: the real window on Qt's xcb platform, under an Xvfb of
// the test's own, with every click and key sent through the X server (XTEST), so a popup's grab
// and the window's focus decide where they go, as they do for a person. Against the real sshd
// and a real keyring.

#include "signin/promptdialog.h"
#include "sites/sitesdialog.h"
#include "transfers/overwritedialog.h"
#include "transfers/transferpanel.h"
#include "window/comparebar.h"
#include "window/comparefolders.h"
#include "window/mainwindow.h"
#include "window/syncplandialog.h"
#include "window/sitecontrols.h"
#include "window/windowregistry.h"
#include "keyringfixture.h"
#include "sshdfixture.h"
#include "testenvironment.h"
#include "texts/usermessages.h"
#include "windowtesting.h"
#include "xinput.h"
#include "xvfbdisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace windowtesting;

namespace {

QComboBox *hostBox(QWidget *window)
{
    return window->findChild<QComboBox *>(QStringLiteral("ipComboBox"));
}

QComboBox *userBox(QWidget *window)
{
    return window->findChild<QComboBox *>(QStringLiteral("usernameComboBox"));
}

QLineEdit *passwordField(QWidget *window)
{
    return window->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
}

QWidget *connectButton(QWidget *window)
{
    return window->findChild<QWidget *>(QStringLiteral("connectButton"));
}

// The named widget that has the keyboard (a combo box for its line edit).
QString focusName()
{
    for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (!widget->objectName().isEmpty())
            return widget->objectName();
    }
    return {};
}

// The message box open over the window, once one is.
QMessageBox *openBox()
{
    QMessageBox *found = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        found = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        return found && found->isVisible();
    }, 20000);
    return shown ? found : nullptr;
}

// Clicks the box's button as a person does, and waits until the box has gone.
bool clickBoxButton(QMessageBox *box, QMessageBox::StandardButton which)
{
    QAbstractButton *button = box->button(which);
    if (!button || !QTest::qWaitForWindowExposed(box))
        return false;
    QPointer<QMessageBox> alive(box);
    xinput::click(button);
    return QTest::qWaitFor([&] { return !alive || !alive->isVisible(); }, 10000);
}

bool offersOpen(MainWindow &window)
{
    return window.sites()->hostCompleter()->popup()->isVisible();
}

// Shown, active and painted: input from the X server reaches it from here on.
bool showForInput(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

// Clicks into a field and waits for its caret, as a person does before typing.
bool clickInto(QWidget *field)
{
    xinput::click(field);
    return QTest::qWaitFor([field] { return field->hasFocus(); }, 5000);
}

// Clicks into the host box and types, as a person starts; true once the offers are open.
bool typeIntoHostBox(MainWindow &window, const QString &text)
{
    if (!clickInto(hostBox(&window)))
        return false;
    xinput::type(text);
    return QTest::qWaitFor([&] { return hostBox(&window)->currentText() == text && offersOpen(window); }, 5000);
}

// The share of a picture's pixels that stand out from a background of this lightness.
double shareStandingOut(const QImage &picture, int backgroundLightness)
{
    qsizetype standingOut = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            standingOut += qAbs(QColor(picture.pixel(x, y)).lightness() - backgroundLightness) > 80 ? 1 : 0;
    const qsizetype all = qsizetype(picture.width()) * picture.height();
    return all > 0 ? double(standingOut) / double(all) : 0.0;
}

// The square of a tick box or radio button, as the box draws it (device pixels).
QImage indicatorOf(QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QStyle::SubElement element = qobject_cast<QRadioButton *>(button) ? QStyle::SE_RadioButtonIndicator
                                                                             : QStyle::SE_CheckBoxIndicator;
    const QRect square = button->style()->subElementRect(element, &option, button);
    return button->grab(square).toImage();
}

// Every tick box and radio button (checked and not) and every field of the dialog stands out
// from the dialog's own background.
void checkControlsStandOut(QWidget *dialog)
{
    const int background = QColor(dialog->grab(QRect(1, 1, 1, 1)).toImage().pixel(0, 0)).lightness();
    QList<QAbstractButton *> boxes;
    for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
        boxes.append(box);
    for (QRadioButton *radio : dialog->findChildren<QRadioButton *>())
        boxes.append(radio);
    for (QAbstractButton *box : boxes) {
        if (!box->isVisible())
            continue;
        const bool wasChecked = box->isChecked();
        for (bool checked : {false, true}) {
            box->setChecked(checked);
            const double share = shareStandingOut(indicatorOf(box), background);
            QVERIFY2(share > 0.3, qPrintable(QStringLiteral("%1 (%2): %3 of its square stands out")
                                                 .arg(box->text(), checked ? "ticked" : "not ticked")
                                                 .arg(share)));
        }
        box->setChecked(wasChecked);
    }
    QList<QWidget *> fields;
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
        fields.append(field);
    for (QAbstractSpinBox *field : dialog->findChildren<QAbstractSpinBox *>())
        fields.append(field);
    for (QWidget *field : fields) {
        if (!field->isVisible() || qobject_cast<QAbstractSpinBox *>(field->parentWidget()))
            continue;
        const double share = shareStandingOut(field->grab().toImage(), background);
        QVERIFY2(share > 0.5, qPrintable(QStringLiteral("field %1 (%2): %3 of it stands out")
                                             .arg(field->objectName(), field->metaObject()->className())
                                             .arg(share)));
    }
}

// The columns of the window's row `y` painted in this colour, from `fromX` to `toX`.
QPair<int, int> paintedRun(const QImage &window, int y, int fromX, int toX, QRgb colour)
{
    int first = -1;
    int last = -1;
    for (int x = fromX; x <= toX; ++x) {
        if ((window.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    return {first, last};
}

} // namespace

class FormFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formStandsWhereItWasDesigned();
    void offersLetTheNextClickThrough_data();
    void offersLetTheNextClickThrough();
    void keysWithTheOffersOpen_data();
    void keysWithTheOffersOpen();
    void clickTransfersAskAndReport_data();
    void clickTransfersAskAndReport();
    void startAfterQuitTakesTypedInput();
    void dialogControlsStandOut_data();
    void dialogControlsStandOut();
    void compareMarksFiltersAndMirrorsByClicks();

private:
    void writeConfig();

    TestEnvironment m_env;
    KeyringFixture m_keyring;
    SshdFixture m_sshd;
};

void FormFlowsTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(m_keyring.start(), qPrintable(m_keyring.errorString()));
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
    QVERIFY(trustHost(m_env, m_sshd));
    writeConfig();
}

// Two hosts only the config knows, both the test sshd: "target" leaves the user to the box,
// "mybox" names it.
void FormFlowsTest::writeConfig()
{
    QVERIFY(QDir(m_env.home()).mkpath(".ssh"));
    const QByteArray port = QByteArray::number(m_sshd.port());
    QVERIFY(writeFile(m_env.home() + "/.ssh/config",
                      "Host target\n  HostName 127.0.0.1\n  Port " + port + "\n\nHost mybox\n  HostName 127.0.0.1\n  Port "
                          + port + "\n  User " + m_sshd.user().toUtf8() + "\n"));
}

void FormFlowsTest::init()
{
    QSettings(QStringLiteral("Orlenby.inc"), QStringLiteral("Quenvale")).clear();
}

void FormFlowsTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// At the form's size, on the platform a person sees, Connect is the form's button and "Sites…"
// sits in the free room beside it.
void FormFlowsTest::formStandsWhereItWasDesigned()
{
    MainWindow window;
    QVERIFY(showForInput(&window));
    QCOMPARE(window.size(), QSize(870, 575));
    QWidget *connect = connectButton(&window);
    QCOMPARE(connect->geometry(), QRect(140, 270, 86, 35));
    auto *sites = window.findChild<QToolButton *>(QStringLiteral("sitesButton"));
    QVERIFY(sites->isVisible());
    QVERIFY(!sites->geometry().intersects(connect->geometry()));
    QVERIFY(sites->geometry().right() <= passwordField(&window)->geometry().right());

    // As painted: the button's blue spans its 86 pixels (its corners are round), and the
    // free room before "Sites…" stays black.
    const QImage picture = window.grab().toImage();
    const int middle = window.centralWidget()->mapTo(&window, connect->geometry().center()).y();
    const int left = window.centralWidget()->mapTo(&window, connect->geometry().topLeft()).x();
    const QPair<int, int> blue = paintedRun(picture, middle, left - 10, left + 90, qRgb(0, 12, 177));
    QCOMPARE(blue.first, left);
    QCOMPARE(blue.second, left + 85);
}

void FormFlowsTest::offersLetTheNextClickThrough_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("userFirst");  // user and password typed before the host box
    QTest::addColumn<bool>("typeUser");   // else the config names the user
    QTest::newRow("Username clicked with the offers open") << "target" << false << true;
    QTest::newRow("Connect clicked with the offers open") << "mybox" << true << false;
}

// The click that closes the offers goes where it was aimed: into the field, which then takes
// the keys typed next, or onto Connect, which connects with the text as typed. The title
// names the server as ssh resolved the config host.
void FormFlowsTest::offersLetTheNextClickThrough()
{
    QFETCH(QString, host);
    QFETCH(bool, userFirst);
    QFETCH(bool, typeUser);
    MainWindow window;
    QVERIFY(showForInput(&window));
    const QString user = typeUser ? m_sshd.user() : QString();
    const auto typeUserAndPassword = [&] {
        QVERIFY(clickInto(userBox(&window)));
        if (typeUser)
            xinput::type(user);
        QVERIFY(clickInto(passwordField(&window)));
        xinput::type(m_sshd.password());
    };
    if (userFirst) {
        typeUserAndPassword();
        QTRY_COMPARE(passwordField(&window)->text(), m_sshd.password());
    }
    QVERIFY(typeIntoHostBox(window, host));
    if (!userFirst) {
        typeUserAndPassword();
        QTRY_VERIFY(!offersOpen(window));
    }
    QTRY_COMPARE(passwordField(&window)->text(), m_sshd.password());
    QCOMPARE(hostBox(&window)->currentText(), host);
    QCOMPARE(userBox(&window)->currentText(), user);
    xinput::click(connectButton(&window));
    QVERIFY(waitForRemoteListing(&window, m_sshd.home() + '/'));
    QVERIFY(window.connection().isConnected());
    QCOMPARE(hostBox(&window)->currentText(), host);
    QCOMPARE(window.windowTitle(),
             tarnwick::windowTitleFor(tarnwick::serverName(m_sshd.user(), m_sshd.host(), m_sshd.port())));
}

void FormFlowsTest::keysWithTheOffersOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("focus");     // the widget with the keyboard afterwards, if it stays
    QTest::addColumn<QString>("hostText");  // the host box afterwards
    QTest::addColumn<bool>("connects");
    QTest::newRow("Tab moves on") << "targ" << "Tab" << "usernameComboBox" << "targ" << false;
    QTest::newRow("Shift+Tab moves back") << "targ" << "shift+Tab" << "" << "targ" << false;
    QTest::newRow("Escape closes the offers") << "targ" << "Escape" << "ipComboBox" << "targ" << false;
    // A config host's offer leaves the user to the config: "mybox" names it.
    QTest::newRow("Enter on a highlighted offer picks it") << "myb" << "Down Return" << "" << "mybox" << true;
    QTest::newRow("Enter in the box connects") << "target" << "Escape Return" << "" << "target" << true;
}

// Keys with the offers open do what they do in any field: they never stay in the list.
void FormFlowsTest::keysWithTheOffersOpen()
{
    QFETCH(QString, typed);
    QFETCH(QString, keys);
    QFETCH(QString, focus);
    QFETCH(QString, hostText);
    QFETCH(bool, connects);
    MainWindow window;
    QVERIFY(showForInput(&window));
    QVERIFY(clickInto(userBox(&window)));
    xinput::type(m_sshd.user());
    QVERIFY(clickInto(passwordField(&window)));
    xinput::type(m_sshd.password());
    QVERIFY(typeIntoHostBox(window, typed));
    for (const QString &key : keys.split(' '))
        xinput::key(key);
    QTRY_VERIFY(!offersOpen(window));
    QTRY_COMPARE(hostBox(&window)->currentText(), hostText);
    if (connects) {
        QVERIFY(waitForRemoteListing(&window, m_sshd.home() + '/'));
        return;
    }
    if (focus.isEmpty())
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != hostBox(&window));
    else
        QTRY_COMPARE(focusName(), focus);
    QTest::qWait(200);
    QVERIFY(!window.connection().isConnecting() && !window.connection().isConnected());
    // What is typed next lands where the keyboard went (Tab selects a field's text, so it
    // takes the place of it).
    if (focus == QLatin1String("usernameComboBox")) {
        xinput::type(QStringLiteral("x"));
        QTRY_COMPARE(userBox(&window)->currentText(), QStringLiteral("x"));
        QCOMPARE(hostBox(&window)->currentText(), hostText);
    }
}

void FormFlowsTest::clickTransfersAskAndReport_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// A click on a file asks, Yes moves it, and the box at the end says so: every question and box
// answered by a click through the X server, as a person answers it.
void FormFlowsTest::clickTransfersAskAndReport()
{
    QFETCH(bool, upload);
    const QByteArray content = QByteArray("a file to move by a click\n").repeated(1000);
    QVERIFY(QDir(m_env.home()).mkpath("Downloads"));
    QVERIFY(QDir(m_sshd.home()).mkpath("Downloads"));
    m_sshd.giveToUser(m_sshd.home() + "/Downloads");
    const QString name = upload ? "clicked-up.txt" : "clicked-down.txt";
    const QString source = (upload ? m_env.home() : m_sshd.home()) + '/' + name;
    const QString arrival = (upload ? m_sshd.home() : m_env.home()) + "/Downloads/" + name;
    QVERIFY(writeFile(source, content));
    if (!upload)
        m_sshd.giveToUser(source);
    QFile::remove(arrival);

    MainWindow window;
    QVERIFY(showForInput(&window));
    QVERIFY(connectWindow(&window, m_sshd));
    QAbstractItemView *list = upload ? localList(&window) : remoteList(&window);
    QTRY_VERIFY_WITH_TIMEOUT(hasRow(list, name), 20000);
    // The question waits for its answer in a loop of its own: answered from inside it.
    QString asked;
    const std::shared_ptr<bool> answered = xinput::clickButtonWhenShown(QStringLiteral("Yes"), &asked);
    xinput::clickAt(list->viewport(), pointOnRow(list, rowNamed(list, name)));
    QTRY_VERIFY_WITH_TIMEOUT(*answered, 20000);
    QVERIFY2(asked.contains(name), qPrintable(asked));
    QMessageBox *report = openBox();
    QVERIFY(report);
    QCOMPARE(report->text(), upload ? QStringLiteral("File uploaded successfully!")
                                    : QStringLiteral("File downloaded successfully!"));
    QCOMPARE(readAll(arrival), content);
    QVERIFY(clickBoxButton(report, QMessageBox::Ok));
    QVERIFY(!QApplication::activeModalWidget());
}

// After a quit with a connected window, the next start is the form's start: no dialog, the
// keyboard in the host box, the saved password of the remembered login filled in; the offer
// to reopen waits in its bar, and takes the window to its server when chosen.
void FormFlowsTest::startAfterQuitTakesTypedInput()
{
    {
        WindowRegistry before;
        MainWindow *window = before.openWindow();
        QVERIFY(showForInput(window));
        window->findChild<QCheckBox *>(QStringLiteral("savePasswordCheckBox"))->setChecked(true);
        QVERIFY(connectWindow(window, m_sshd));
        QVERIFY(showForInput(window));
        xinput::key(QStringLiteral("ctrl+q"));
        QTRY_VERIFY_WITH_TIMEOUT(before.windows().isEmpty(), 10000);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    WindowRegistry after;
    after.start();
    QTRY_COMPARE(after.windows().size(), 1);
    MainWindow *window = after.windows().first();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    xinput::focusWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE(passwordField(window)->text(), m_sshd.password());
    QCOMPARE(hostBox(window)->currentText(), m_sshd.host());
    QCOMPARE(userBox(window)->currentText(), m_sshd.user());
    QTRY_VERIFY(hostBox(window)->hasFocus());
    auto *bar = window->findChild<QWidget *>(QStringLiteral("lastSessionBar"));
    QVERIFY(bar);
    QVERIFY(bar->isVisible());

    // Typed at once, the keys reach the form.
    hostBox(window)->lineEdit()->selectAll();
    xinput::type(QStringLiteral("elsewhere"));
    QTRY_COMPARE(hostBox(window)->currentText(), QStringLiteral("elsewhere"));
    hostBox(window)->setEditText(m_sshd.host());

    xinput::click(window->findChild<QPushButton *>(QStringLiteral("reopenLastSessionButton")));
    QVERIFY(waitForRemoteListing(window, m_sshd.home() + '/'));
    QTRY_VERIFY(!window->findChild<QWidget *>(QStringLiteral("lastSessionBar")));
}

void FormFlowsTest::dialogControlsStandOut_data()
{
    QTest::addColumn<QString>("dialog");
    for (const char *dialog : {"sites", "file exists", "sign-in prompt", "transfers panel", "question with a tick box",
                               "text question", "folder chooser"})
        QTest::newRow(dialog) << QString::fromLatin1(dialog);
}

// Every dialog opened over the window: its tick boxes, radio buttons and fields can be seen
// against the dialog (the window's black style sheet reaches them all).
void FormFlowsTest::dialogControlsStandOut()
{
    QFETCH(QString, dialog);
    MainWindow window;
    QVERIFY(showForInput(&window));
    QDialog *shown = nullptr;
    if (dialog == "sites") {
        shown = window.sites()->showSites();
    } else if (dialog == "file exists") {
        tarnwick::OverwriteQuestion question;
        question.partOfJob = true;
        question.resumeOffered = true;
        shown = new OverwriteDialog(question, &window);
    } else if (dialog == "sign-in prompt") {
        shown = new PromptDialog({"Sign in", "The server asks:", {"Code:", "Password:"}}, {true, false}, &window);
    } else if (dialog == "transfers panel") {
        shown = window.showTransfers();
    } else if (dialog == "question with a tick box") {
        auto *box = new QMessageBox(QMessageBox::Question, "Question", "Go on?", QMessageBox::Yes | QMessageBox::No,
                                    &window);
        box->setCheckBox(new QCheckBox("Do not ask again", box));
        shown = box;
    } else if (dialog == "text question") {
        auto *input = new QInputDialog(&window);
        input->setLabelText("Folder:");
        input->setTextValue("/srv/data");
        shown = input;
    } else {
        auto *chooser = new QFileDialog(&window, "Choose a folder", m_env.home());
        chooser->setOption(QFileDialog::DontUseNativeDialog);
        chooser->setFileMode(QFileDialog::Directory);
        shown = chooser;
    }
    QVERIFY(shown);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    checkControlsStandOut(shown);
    shown->close();
}

namespace {

// Types a folder into a list's path line, as a person goes somewhere, and waits for its rows.
bool goTo(QAbstractItemView *list, const QString &folder)
{
    QLineEdit *line = pathLine(list);
    if (!line || !clickInto(line))
        return false;
    xinput::key(QStringLiteral("ctrl+a"));
    xinput::type(folder);
    xinput::key(QStringLiteral("Return"));
    return QTest::qWaitFor([&] { return hasRow(list, QStringLiteral("same.txt")); }, 20000);
}

// Once a menu is open (a button's menu runs a loop of its own), clicks its entry through the X
// server; true from the returned flag once the click went out.
std::shared_ptr<bool> clickMenuEntryWhenShown(const QString &text)
{
    auto clicked = std::make_shared<bool>(false);
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text, clicked, tries = 0]() mutable {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu && menu->isVisible()) {
            for (QAction *action : menu->actions())
                if (action->text() == text) {
                    xinput::clickAt(menu, menu->actionGeometry(action).center());
                    *clicked = true;
                }
        }
        if (*clicked || ++tries > 200)
            timer->deleteLater();
    });
    timer->start(50);
    return clicked;
}

} // namespace

// Ctrl+Shift+C compares the folders on show: the bar beside the lists sums up, the rows carry
// their marks, "Show differences only" hides what is the same; the mirror's plan lists every
// step and runs only once confirmed, and its report says every copy was proven. The form keeps
// its place throughout.
void FormFlowsTest::compareMarksFiltersAndMirrorsByClicks()
{
    const QString local = m_env.home() + "/compared";
    const QString remote = m_sshd.home() + "/compared";
    QDir(local).removeRecursively();
    QDir(remote).removeRecursively();
    QVERIFY(QDir().mkpath(local));
    QVERIFY(QDir().mkpath(remote));
    QVERIFY(writeFile(local + "/same.txt", "alike"));
    QVERIFY(writeFile(local + "/new.txt", "only here"));
    QVERIFY(writeFile(remote + "/same.txt", "alike"));
    QVERIFY(writeFile(remote + "/stale.txt", "only there"));
    const QDateTime time = QFileInfo(local + "/same.txt").lastModified();
    {
        QFile file(remote + "/same.txt");
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    m_sshd.giveToUser(remote);

    MainWindow window;
    QVERIFY(showForInput(&window));
    QVERIFY(connectWindow(&window, m_sshd));
    QVERIFY(goTo(localList(&window), local));
    QVERIFY(goTo(remoteList(&window), remote));

    xinput::focusWindow(&window);
    xinput::key(QStringLiteral("ctrl+shift+c"));
    CompareBar *bar = window.folderCompare()->bar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && window.folderCompare()->comparison().has_value(), 30000);
    QVERIFY2(bar->summary().startsWith(QStringLiteral("1 same, 1 only here, 1 only there")), qPrintable(bar->summary()));
    QVERIFY(!bar->geometry().intersects(localList(&window)->geometry()));
    QCOMPARE(window.size(), QSize(870, 575));
    QTRY_VERIFY_WITH_TIMEOUT(cellToolTip(rowNamed(localList(&window), "new.txt"), 0).startsWith("Only here"), 10000);
    QVERIFY(cellToolTip(rowNamed(remoteList(&window), "stale.txt"), 0).startsWith("Only there"));
    QCOMPARE(cellToolTip(rowNamed(remoteList(&window), "same.txt"), 0), QStringLiteral("Same: Same size and time on both sides"));

    auto *differencesOnly = bar->findChild<QCheckBox *>(QStringLiteral("differencesOnlyBox"));
    QCOMPARE(differencesOnly->text(), QStringLiteral("Show differences only"));
    xinput::click(differencesOnly);
    QTRY_VERIFY_WITH_TIMEOUT(differencesOnly->isChecked(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!hasRow(remoteList(&window), "same.txt") && !hasRow(localList(&window), "same.txt"), 10000);
    QVERIFY(hasRow(remoteList(&window), "stale.txt"));

    const std::shared_ptr<bool> chosen = clickMenuEntryWhenShown(QStringLiteral("Mirror local to remote"));
    xinput::click(bar->findChild<QToolButton *>(QStringLiteral("synchronizeButton")));
    QTRY_VERIFY_WITH_TIMEOUT(*chosen, 20000);
    SyncPlanDialog *plan = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((plan = window.folderCompare()->planDialog()) && plan->isVisible(), 10000);
    const QString steps = plan->findChild<QLabel *>(QStringLiteral("planSummary"))->text();
    QCOMPARE(steps, QStringLiteral("Upload: 1 (9 B)\nDelete on the server: 1"));
    QVERIFY(QFile::exists(remote + "/stale.txt"));  // nothing moves before the plan is confirmed
    QVERIFY(QTest::qWaitForWindowExposed(plan));
    xinput::click(plan->synchronizeButton());

    QMessageBox *report = openBox();
    QVERIFY(report);
    QVERIFY2(report->text().startsWith(QStringLiteral("The synchronization is done: every copy was proven.")),
             qPrintable(report->text()));
    QVERIFY(clickBoxButton(report, QMessageBox::Ok));
    QCOMPARE(readAll(remote + "/new.txt"), QByteArray("only here"));
    QVERIFY(!QFile::exists(remote + "/stale.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(bar->summary().startsWith(QStringLiteral("2 same")), 30000);

    // Synchronize again (the window's menu, which a window of its own registry holds) compares
    // the pair once more and offers the same direction's plan, which now has nothing to do.
    QVERIFY(window.actions().contains(window.folderCompare()->againAction()));
    window.folderCompare()->againAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT((plan = window.folderCompare()->planDialog()) && plan->isVisible(), 30000);
    QVERIFY(plan->plan().mode == tarnwick::SyncMode::MirrorLocalToRemote);
    QVERIFY(!plan->synchronizeButton());
    QVERIFY2(plan->findChild<QLabel *>(QStringLiteral("planSummary"))->text().contains("there is nothing to do"),
             qPrintable(plan->findChild<QLabel *>(QStringLiteral("planSummary"))->text()));
    QVERIFY(QTest::qWaitForWindowExposed(plan));
    QPointer<SyncPlanDialog> shown(plan);
    xinput::key(QStringLiteral("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 10000);
}

TARNWICK_XCB_TEST_MAIN(FormFlowsTest)
#include "tst_formflows.moc"

// The real window as built from its form: every widget where it belongs and looking the way it
// should, plus the helper that answers the window's message boxes in other tests.

#include "window/mainwindow.h"
#include "messageboxanswerer.h"
#include "testenvironment.h"
#include "windowtesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QStandardItemModel>
#include <QToolBar>
#include <QUrl>

#include <memory>

// QTest keeps column values by metatype, and the rows for the answerer use this enum as a column
// type.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// These strings are compared with styleSheet() character by character, so line breaks, spaces and
// closing semicolons count even where they change nothing on screen.
const QString windowStyle = QStringLiteral("background-color: rgb(0, 0, 0);\ncolor: rgb(255, 255, 255);");
const QString inputStyle = QStringLiteral(
    "color: rgb(0, 0, 0);\nfont: 600 12pt \"Noto Sans\";\nbackground-color: rgb(243, 243, 243);");
const QString captionStyle = QStringLiteral("color: rgb(230, 230, 230);");
// Qt style sheets have no transition or transform property. The two are expected here because the
// text is compared, not its effect.
const QString buttonStyle = QStringLiteral(
    "QPushButton { border-radius: 6px; background-color: rgb(0, 12, 177); color: white; padding: 5px; } "
    "QPushButton:hover { background-color: rgb(64, 0, 255); transition: all 0.2s ease; }\n\n"
    "QPushButton:pressed { background-color: #000051;\ntransform: scale(0.95); }");
const QString localTreeStyle = QStringLiteral(
    "color: rgb(0, 0, 0);\nfont: 600 12pt \"Noto Sans\";\nbackground-color: rgb(243, 243, 243);\n"
    "selection-background-color: rgb(12, 0, 186);");
// Unlike the sheet for the local list, this one ends in a line break and has another selection
// colour. Sharing one constant between the lists would fail one of their rows.
const QString remoteTreeStyle = QStringLiteral(
    "color: rgb(0, 0, 0);\nfont: 600 12pt \"Noto Sans\";\nbackground-color: rgb(243, 243, 243);\n"
    "selection-background-color: rgb(0, 12, 177);\n");
const QString progressStyle = QStringLiteral(
    "background-color: rgb(0, 0, 0);\nselection-background-color: rgb(0, 12, 177);\ncolor: rgb(255, 255, 255);");
const QString checkBoxStyle = QStringLiteral(
    "color: rgb(17, 0, 255);\nbackground-color: rgb(255, 255, 255);\nborder-color: rgb(255, 255, 255);\n");
const QString pictureStyle = QStringLiteral("border-image: url(:/cat.png);");
const QString titleStyle = QStringLiteral("color: rgb(0, 12, 177);");
const QString treeTitleStyle = QStringLiteral("color: rgb(255, 255, 255);\nbackground-color: rgb(0, 12, 177);");
const QString subtitleStyle = QStringLiteral("color: rgb(255, 255, 255);");
const QString linkStyle = QStringLiteral("font: 12pt \"Noto Sans\";\n");

// Stands for the class of a file list: any tree or table view (or a subclass) shows the rows.
const char *const kFileListClass = "file list";

// The expected state of one widget. Its name also becomes the tag of a data row, and the test
// finds the widget again through currentDataTag(), so the names must be unique and equal to the
// object names.
struct FormWidget
{
    const char *name;
    const char *className;
    // Position and size relative to the central widget, so y = 0 lies just below the menu bar.
    QRect geometry;
    QString styleSheet;
};

// Creation order.
const FormWidget inventory[] = {
    {"passwordLineEdit", "QLineEdit", {144, 185, 161, 30}, inputStyle},
    {"label", "QLabel", {30, 115, 106, 22}, captionStyle},
    {"label_2", "QLabel", {50, 155, 91, 22}, captionStyle},
    {"label_3", "QLabel", {35, 195, 81, 20}, captionStyle},
    {"lineEdit", "QLineEdit", {145, 225, 81, 30}, inputStyle},
    {"label_4", "QLabel", {95, 225, 41, 31}, captionStyle},
    {"connectButton", "QPushButton", {140, 270, 86, 35}, buttonStyle},
    {"localFileTree", kFileListClass, {319, 75, 250, 385}, localTreeStyle},
    {"remoteFileTree", kFileListClass, {580, 75, 250, 385}, remoteTreeStyle},
    {"uploadProgressBar", "QProgressBar", {315, 470, 250, 24}, progressStyle},
    {"downloadProgressBar", "QProgressBar", {580, 470, 251, 24}, progressStyle},
    {"usernameComboBox", "QComboBox", {144, 145, 161, 30}, inputStyle},
    {"ipComboBox", "QComboBox", {144, 105, 161, 30}, inputStyle},
    {"savePasswordCheckBox", "QCheckBox", {120, 195, 16, 16}, checkBoxStyle},
    {"graphicsView", "QGraphicsView", {80, 315, 200, 175}, pictureStyle},
    {"label_5", "QLabel", {350, 0, 166, 36}, titleStyle},
    {"label_6", "QLabel", {319, 75, 251, 31}, treeTitleStyle},
    {"label_7", "QLabel", {580, 75, 250, 31}, treeTitleStyle},
    {"label_8", "QLabel", {295, 40, 276, 26}, subtitleStyle},
    {"label_9", "QLabel", {375, 515, 120, 25}, linkStyle},
};

// Bottom to top.
const QStringList stackingOrder = {
    "passwordLineEdit", "label", "label_2", "label_3", "lineEdit", "label_4", "localFileTree",
    "remoteFileTree", "uploadProgressBar", "downloadProgressBar", "usernameComboBox", "ipComboBox",
    "savePasswordCheckBox", "label_5", "label_7", "label_8", "label_9", "connectButton", "label_6",
    "graphicsView",
};

// These are not in the inventory, so their exact places are not fixed. The tests check that they
// lie inside the window, overlap nothing and, for the two buttons, sit next to their bar.
const QStringList transferControls = {"cancelUploadButton", "cancelDownloadButton", "statusLabel"};

// The window below its menu bar, as laid out at its designed size.
const QRect centralArea(0, 0, 870, 575 - 27);

// A row to measure in a list that has none before a connection: its own model takes one where
// it can; a list whose model takes no rows from outside shows a one-row model of its columns.
QModelIndex showOneRow(QAbstractItemView *list)
{
    QAbstractItemModel *model = list->model();
    // The rows on screen are the children of the list's root index, which can be a folder deep
    // inside the model, so the new row has to go there to be seen.
    const QModelIndex root = list->rootIndex();
    // A model that does not implement inserting rows returns false here, as the base class does.
    if (model->insertRow(0, root)) {
        model->setData(model->index(0, 0, root), QStringLiteral("first"));
        return model->index(0, 0, root);
    }
    auto *standIn = new QStandardItemModel(1, model->columnCount(root), list);
    standIn->setItem(0, 0, new QStandardItem(QStringLiteral("first")));
    list->setModel(standIn);
    return standIn->index(0, 0);
}


} // namespace

// Builds the real window per test function and checks it against the form's design.
class MainWindowFormTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void windowFrame();
    void menuBarHasAnEmptyHelpMenu();
    void inventoryWidget_data();
    void inventoryWidget();
    void stackingOrderFollowsTheForm();
    void widgetProperty_data();
    void widgetProperty();
    void fontsWhereTheFormSetsThem_data();
    void fontsWhereTheFormSetsThem();
    void connectButtonPalette_data();
    void connectButtonPalette();
    void fileTreesShowNameSizeDateAndPermissions();
    void firstRowShowsWholeBelowTheTitleLabel_data();
    void firstRowShowsWholeBelowTheTitleLabel();
    void labelTextFitsAtTheFormSize_data();
    void labelTextFitsAtTheFormSize();
    void linkLabelShowsOneHttpsLink();
    void catPictureResource();

    void growingWindowGivesItsRoomToTheLists_data();
    void growingWindowGivesItsRoomToTheLists();
    void widerListsGiveTheRoomToTheNames();
    void windowSizeIsRememberedAndNeverBelowTheForm();
    void tabGoesThroughTheLoginThenTheLists();
    void transferControl_data();
    void transferControl();
    void transferControlsStayClearOfTheForm();
    void statusLabelFitsTheWaitingText_data();
    void statusLabelFitsTheWaitingText();

    // Set up by the MainWindow constructor rather than by the form.
    void progressBarsStartEmpty_data();
    void progressBarsStartEmpty();
    void remoteTreeOffersItsOwnContextMenu();
    void pictureViewHoldsTheCatInItsScene();

    void answererPressesTheChosenButton_data();
    void answererPressesTheChosenButton();
    void answererUsesAnswersInOrder();
    void answererPressesACustomButtonByText();
    void answererAnswersABoxOpenedByAnsweringAnother();
    void answererHandsOtherDialogsToItsHandler();
    void answererChoosesAMenuEntry();

private:
    MainWindow &window();
    QWidget *central();
    template<typename T = QWidget>
    T *formWidget(const QString &name);

    // Declared before the window, so it is set up before a window can exist and is taken down
    // after the last one is gone.
    TestEnvironment m_environment;
    // Null until a test function first calls window(), and null again after cleanup().
    std::unique_ptr<MainWindow> m_window;
};

// Builds the window on first use, so the answerer tests, which do not ask for it, run without one.
// After a reset the next call builds a new window, which the test of the remembered size uses as a
// restart. A reference kept across a reset would dangle.
MainWindow &MainWindowFormTest::window()
{
    if (!m_window)
        m_window = std::make_unique<MainWindow>();
    return *m_window;
}

QWidget *MainWindowFormTest::central()
{
    return window().centralWidget();
}

// Looks among the direct children of the central widget only. A widget that was moved into a
// container, has another name or is not a T gives null, so the callers check the result before
// they use it.
template<typename T>
T *MainWindowFormTest::formWidget(const QString &name)
{
    return central()->findChild<T *>(name, Qt::FindDirectChildrenOnly);
}

// Runs after each data row as well, so no row sees a window that an earlier row resized or filled.
void MainWindowFormTest::cleanup()
{
    m_window.reset();
}

void MainWindowFormTest::windowFrame()
{
    QCOMPARE(window().windowTitle(), QStringLiteral("Tarnwick"));
    QCOMPARE(window().size(), QSize(870, 575));
    QCOMPARE(window().contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(window().styleSheet(), windowStyle);
    QVERIFY(central());
    QCOMPARE(central()->objectName(), QStringLiteral("centralwidget"));
    QVERIFY(window().findChildren<QToolBar *>().isEmpty());
    // Searched for with findChild, because QMainWindow::statusBar() would create a status bar when
    // there is none and so bring about what this line rules out.
    QVERIFY(!window().findChild<QStatusBar *>());
}

void MainWindowFormTest::menuBarHasAnEmptyHelpMenu()
{
    QMenuBar *menuBar = window().menuBar();
    // QMainWindow::menuBar() makes an empty bar if the window has none; the object name shows that
    // this is the one from the form.
    QCOMPARE(menuBar->objectName(), QStringLiteral("menubar"));
    QCOMPARE(menuBar->x(), 0);
    QCOMPARE(menuBar->y(), 0);
    QCOMPARE(menuBar->width(), 870);

    auto *help = menuBar->findChild<QMenu *>("menuHelp");
    QVERIFY(help);
    QCOMPARE(help->title(), QStringLiteral("Help"));
    QVERIFY(help->actions().isEmpty());
    // One action in the bar, and that one the Help menu's own, means there is no second menu and
    // no loose entry beside it.
    QCOMPARE(menuBar->actions().size(), 1);
    QVERIFY(menuBar->actions().first() == help->menuAction());
}

void MainWindowFormTest::inventoryWidget_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("styleSheet");
    for (const FormWidget &widget : inventory)
        QTest::newRow(widget.name) << widget.className << widget.geometry << widget.styleSheet;
}

void MainWindowFormTest::inventoryWidget()
{
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, styleSheet);

    QWidget *widget = formWidget(QTest::currentDataTag());
    QVERIFY2(widget, "missing from the central widget");
    // A file list may be a tree or table view or a subclass of one, which inherits() accepts. The
    // other widgets have to match exactly: a subclass with its own meta object would report
    // another name and fail.
    if (className == QLatin1String(kFileListClass))
        QVERIFY2(widget->inherits("QTreeView") || widget->inherits("QTableView"), widget->metaObject()->className());
    else
        QCOMPARE(widget->metaObject()->className(), className);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->styleSheet(), styleSheet);
    // The window is not shown in this test, so isVisible() would be false for everything.
    // isHidden() is true only for a widget that was itself hidden.
    QVERIFY(!widget->isHidden());
}

void MainWindowFormTest::stackingOrderFollowsTheForm()
{
    // raise() moves a widget to the end of its parent's child list, so that list is the stacking order.
    QStringList order;
    const QObjectList children = central()->children();
    for (const QObject *child : children) {
        // Children outside the list, such as the cancel buttons, are passed over, so their place
        // in the stack is not checked. A widget absent from the window makes the collected list
        // shorter, and the comparison fails.
        if (stackingOrder.contains(child->objectName()))
            order << child->objectName();
    }
    QCOMPARE(order, stackingOrder);
}

void MainWindowFormTest::widgetProperty_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // Builds the tag from both names, for example label_2.whatsThis, so a failure tells the widget
    // and the property.
    const auto row = [](const QString &widget, const QByteArray &property, const QVariant &expected) {
        QTest::addRow("%s.%s", qPrintable(widget), property.constData()) << widget << property << expected;
    };
    row("passwordLineEdit", "echoMode", QVariant::fromValue(QLineEdit::Password));
    row("passwordLineEdit", "text", QString());
    row("passwordLineEdit", "placeholderText", QString());
    row("label", "text", QStringLiteral("Host Address:"));
    row("label_2", "text", QStringLiteral("Username:"));
    row("label_2", "whatsThis",
        QStringLiteral("<html><head/><body><p>color: rgb(230, 230, 230);</p></body></html>"));
    row("label_3", "text", QStringLiteral("Password:"));
    row("lineEdit", "text", QStringLiteral("22"));
    row("label_4", "text", QStringLiteral("Port:"));
    row("connectButton", "text", QStringLiteral("Connect"));
    row("usernameComboBox", "editable", true);
    row("ipComboBox", "editable", true);
    row("savePasswordCheckBox", "text", QStringLiteral("Save Password?"));
    row("savePasswordCheckBox", "toolTip", QStringLiteral("Save Password?"));
    row("savePasswordCheckBox", "checked", false);
    row("label_5", "text", QStringLiteral("Tarnwick"));
    row("label_6", "text", QStringLiteral("Local Files"));
    // The variant has to hold the flags type that the property has. The bare enumerator would make
    // a variant of another type.
    row("label_6", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)));
    row("label_7", "text", QStringLiteral("Remote Files"));
    row("label_7", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)));
    row("label_8", "text", QStringLiteral("Share files with a remote SSH server."));
    row("label_9", "textFormat", QVariant::fromValue(Qt::RichText));
    row("label_9", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)));
    row("label_9", "openExternalLinks", true);

    row("graphicsView", "verticalScrollBarPolicy", QVariant::fromValue(Qt::ScrollBarAlwaysOff));
    row("graphicsView", "horizontalScrollBarPolicy", QVariant::fromValue(Qt::ScrollBarAlwaysOff));
    // A view that is not interactive hands no mouse or key events to its scene, so the picture
    // cannot be clicked or moved.
    row("graphicsView", "interactive", false);
    row("graphicsView", "resizeAnchor", QVariant::fromValue(QGraphicsView::AnchorViewCenter));
    row("graphicsView", "sizeAdjustPolicy", QVariant::fromValue(QAbstractScrollArea::AdjustToContents));

    for (const QString tree : {"localFileTree", "remoteFileTree"}) {
        row(tree, "acceptDrops", true);
        row(tree, "dragEnabled", true);
        row(tree, "dragDropMode", QVariant::fromValue(QAbstractItemView::DragDrop));
        row(tree, "defaultDropAction", QVariant::fromValue(Qt::CopyAction));
        // Several rows at once (Ctrl and Shift clicks): for folder jobs and the file actions.
        row(tree, "selectionMode", QVariant::fromValue(QAbstractItemView::ExtendedSelection));
        row(tree, "horizontalScrollMode", QVariant::fromValue(QAbstractItemView::ScrollPerItem));
        row(tree, "wordWrap", true);
        row(tree, "sizeAdjustPolicy", QVariant::fromValue(QAbstractScrollArea::AdjustToContents));
    }
    // Both lists order their rows themselves (".." first, then the user's choice).
    row("localFileTree", "sortingEnabled", false);
    row("remoteFileTree", "sortingEnabled", false);
}

void MainWindowFormTest::widgetProperty()
{
    QFETCH(QString, widget);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    QWidget *found = formWidget(widget);
    QVERIFY(found);
    const QVariant actual = found->property(property.constData());
    // property() gives an invalid variant for a name the widget does not know. Caught here, a
    // misspelt property is not reported as a wrong value.
    QVERIFY2(actual.isValid(), "no such property");
    QCOMPARE(actual, expected);
}

void MainWindowFormTest::fontsWhereTheFormSetsThem_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::newRow("connectButton") << 12 << false << false;
    QTest::newRow("label_5") << 32 << true << true;
    QTest::newRow("label_6") << 14 << true << false;
    QTest::newRow("label_7") << 14 << true << false;
}

void MainWindowFormTest::fontsWhereTheFormSetsThem()
{
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(bool, italic);

    QWidget *widget = formWidget(QTest::currentDataTag());
    QVERIFY(widget);
    const QFont font = widget->font();
    QCOMPARE(font.pointSize(), pointSize);
    // The weight must match exactly, so a demi-bold font passes neither as bold nor as normal.
    QCOMPARE(font.weight(), bold ? QFont::Bold : QFont::Normal);
    QCOMPARE(font.italic(), italic);
}

void MainWindowFormTest::connectButtonPalette_data()
{
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("colour");
    const QColor white(255, 255, 255);
    const QColor blue(0, 12, 177);
    QTest::newRow("WindowText") << QPalette::WindowText << white;
    QTest::newRow("Text") << QPalette::Text << white;
    QTest::newRow("ButtonText") << QPalette::ButtonText << white;
    QTest::newRow("Button") << QPalette::Button << blue;
    QTest::newRow("Base") << QPalette::Base << blue;
    QTest::newRow("Window") << QPalette::Window << blue;
    // White at an alpha of 128 out of 255, so about half transparent; the other roles are opaque.
    QTest::newRow("PlaceholderText") << QPalette::PlaceholderText << QColor(255, 255, 255, 128);
}

void MainWindowFormTest::connectButtonPalette()
{
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, colour);

    auto *button = formWidget("connectButton");
    QVERIFY(button);
    const QPalette palette = button->palette();
    // The three groups must agree, so the button keeps its colours when it is disabled or its
    // window loses the focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // color() also returns a value for a brush that paints nothing, so the solid pattern is
        // checked along with the colour.
        QCOMPARE(palette.brush(group, role).style(), Qt::SolidPattern);
        QCOMPARE(palette.color(group, role), colour);
    }
}

void MainWindowFormTest::fileTreesShowNameSizeDateAndPermissions()
{
    const QStringList titles = {"Name", "Size", "Modified", "Permissions"};
    for (const QString name : {"localFileTree", "remoteFileTree"}) {
        auto *list = formWidget<QAbstractItemView>(name);
        QVERIFY2(list && list->model(), qPrintable(name));
        // The columns are counted at the list's root index, since a model may give different
        // counts for different parents.
        QCOMPARE(list->model()->columnCount(list->rootIndex()), titles.size());
        for (int column = 0; column < titles.size(); ++column)
            QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(), titles.at(column));
    }
}

void MainWindowFormTest::firstRowShowsWholeBelowTheTitleLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("localFileTree") << "label_6";
    QTest::newRow("remoteFileTree") << "label_7";
}

void MainWindowFormTest::firstRowShowsWholeBelowTheTitleLabel()
{
    QFETCH(QString, label);
    auto *tree = formWidget<QAbstractItemView>(QTest::currentDataTag());
    QWidget *title = formWidget(label);
    QVERIFY(tree && title);
    // The row goes in before the window is shown, so it is part of the layout that gets measured.
    const QModelIndex row = showOneRow(tree);
    QVERIFY(row.isValid());
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));

    // visualRect() counts from the corner of the viewport and the label's geometry from that of
    // the central widget. The shift brings both into the same coordinates.
    const QRect rowRect = tree->visualRect(row).translated(tree->viewport()->mapTo(central(), QPoint()));
    QVERIFY2(rowRect.top() > title->geometry().bottom(), qPrintable(QStringLiteral("row starts at %1, label ends at %2")
                                                                      .arg(rowRect.top()).arg(title->geometry().bottom())));
    // The row must also end inside the list; starting below the label would not be enough if the
    // bottom edge cut it off.
    QVERIFY(rowRect.bottom() <= tree->geometry().bottom());
    // Between the label and the first row: the folder's path line and one line of column titles.
    QLineEdit *pathLine = windowtesting::pathLine(tree);
    QVERIFY(pathLine && pathLine->isVisible());
    // QRect::bottom() is the last line inside the rectangle. label_6 starts at 75 and is 31 high,
    // so its bottom is 105 and the path line has to start at 106.
    QCOMPARE(pathLine->mapTo(central(), QPoint()).y(), title->geometry().bottom() + 1);
    const int titleLine = windowtesting::columnHeader(tree)->fontMetrics().height();
    // What remains after the path line is the height of the column titles. With text 20 px high, a
    // gap of 20 to 40 passes: room for one line and its margins, but not for more than two lines.
    const int gap = rowRect.top() - (title->geometry().bottom() + 1) - pathLine->height();
    QVERIFY2(gap >= titleLine && gap <= 2 * titleLine, qPrintable(QStringLiteral("gap %1").arg(gap)));
}

void MainWindowFormTest::labelTextFitsAtTheFormSize_data()
{
    QTest::addColumn<QString>("text");  // as shown (the link label's visible text)
    // The empty text tells the test to take the label's own.
    for (const char *name : {"label", "label_2", "label_3", "label_4", "label_5", "label_6", "label_7", "label_8"})
        QTest::newRow(name) << QString();
    // text() of this label is HTML, and measuring it would count the markup as well, so the
    // visible word is given here.
    QTest::newRow("label_9") << QStringLiteral("Tarnwick");
}

// With the form's font installed, no caption is cut at the window's designed size.
void MainWindowFormTest::labelTextFitsAtTheFormSize()
{
    QFETCH(QString, text);
    auto *label = formWidget<QLabel>(QTest::currentDataTag());
    QVERIFY(label);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    // QFETCH makes an ordinary local variable, so it can be filled in here. This is done after the
    // window is shown, so the font measured below is the one in use on screen.
    if (text.isEmpty())
        text = label->text();
    const QFontMetrics metrics = label->fontMetrics();
    const QRect room = label->contentsRect();
    const QRect ink = metrics.tightBoundingRect(text);
    // Names the family the label asks for and the one Qt really uses, so a failure caused by a
    // font that is not installed can be told from a label that is too small.
    const QString sizes = QStringLiteral("\"%1\" in %2 (%3): advance %4, ink %5x%6, room %7x%8")
                              .arg(text, metrics.boundingRect(text).isEmpty() ? QString() : label->font().family())
                              .arg(QFontInfo(label->font()).family())
                              .arg(metrics.horizontalAdvance(text))
                              .arg(ink.width()).arg(ink.height())
                              .arg(room.width()).arg(room.height());
    // The width is judged by the advance, the height by the ink. The full line height includes
    // space above and below the letters and may exceed the label without a letter being cut.
    QVERIFY2(metrics.horizontalAdvance(text) <= room.width(), qPrintable(sizes));
    QVERIFY2(ink.height() <= room.height(), qPrintable(sizes));
}

void MainWindowFormTest::linkLabelShowsOneHttpsLink()
{
    // The address itself comes from the program at run time; the form fixes its look.
    auto *label = formWidget<QLabel>("label_9");
    QVERIFY(label);
    // Parsing the HTML makes the checks hold for what is displayed, however the markup is written.
    QTextDocument document;
    document.setHtml(label->text());
    QCOMPARE(document.toPlainText(), QStringLiteral("Tarnwick"));

    QStringList links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a run of text in one format. Checking each of them catches a piece of text
        // outside the link or a piece without the underline or the colour.
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            QVERIFY2(format.isAnchor(), "all of the visible text is the link");
            QVERIFY(format.fontUnderline());
            QCOMPARE(format.foreground().color(), QColor(0x0f, 0x1b, 0xff));
            links << format.anchorHref();
        }
    }
    // A link whose text falls into several fragments gives its address several times, so equal
    // ones are merged before counting. The count also guards first() against an empty list.
    links.removeDuplicates();
    QCOMPARE(links.size(), 1);
    const QUrl address(links.first());
    QVERIFY(address.isValid());
    QCOMPARE(address.scheme(), QStringLiteral("https"));
    // A URL can be valid and have the right scheme but no host, so the host is checked on its own.
    QVERIFY(!address.host().isEmpty());
}

void MainWindowFormTest::catPictureResource()
{
    const QImage picture(QStringLiteral(":/cat.png"));
    // QImage reports no error for a resource that is not built in; it is just null.
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(200, 200));
    QVERIFY(!picture.hasAlphaChannel());
}

// With the window 300 px wider and 200 px taller than the form.
void MainWindowFormTest::growingWindowGivesItsRoomToTheLists_data()
{
    QTest::addColumn<QRect>("change");  // x, y, width and height added to the form's geometry
    // The widgets named here get a row of their own below. Whatever else is in the inventory is
    // expected to stay in place, so a new widget that should move has to be added to this list as
    // well.
    const QStringList moved = {"label_5", "label_6", "label_7", "label_8", "label_9", "localFileTree", "remoteFileTree",
                               "uploadProgressBar", "downloadProgressBar", "cancelUploadButton",
                               "cancelDownloadButton", "statusLabel"};
    for (const FormWidget &widget : inventory) {
        if (!moved.contains(widget.name))
            QTest::newRow(widget.name) << QRect(0, 0, 0, 0);  // the login side stays as it is
    }
    // The lists share the 300 extra pixels equally, 150 each. The title and subtitle therefore
    // move 150 to the right and keep their size.
    QTest::newRow("label_5") << QRect(150, 0, 0, 0);
    QTest::newRow("label_8") << QRect(150, 0, 0, 0);
    QTest::newRow("label_6") << QRect(0, 0, 150, 0);
    QTest::newRow("localFileTree") << QRect(0, 0, 150, 200);
    QTest::newRow("label_7") << QRect(150, 0, 150, 0);
    // Pushed along by the local list and growing itself: x goes from 580 to 730, the width from
    // 250 to 400 and the height from 385 to 585.
    QTest::newRow("remoteFileTree") << QRect(150, 0, 150, 200);
    // The extra height goes to the lists, so what lies below them moves down by the full 200.
    QTest::newRow("uploadProgressBar") << QRect(0, 200, 150, 0);
    QTest::newRow("cancelUploadButton") << QRect(150, 200, 0, 0);
    QTest::newRow("downloadProgressBar") << QRect(150, 200, 150, 0);
    QTest::newRow("statusLabel") << QRect(150, 200, 150, 0);
    // This button has both growing lists to its left, so it moves by 150 + 150 = 300.
    QTest::newRow("cancelDownloadButton") << QRect(300, 200, 0, 0);
    QTest::newRow("label_9") << QRect(150, 200, 0, 0);
}

void MainWindowFormTest::growingWindowGivesItsRoomToTheLists()
{
    QFETCH(QRect, change);
    QWidget *widget = formWidget(QTest::currentDataTag());
    QVERIFY(widget);
    // Taken from the widget before the window is shown or resized, and not from the inventory,
    // because the cancel buttons and the status label are not in that table.
    const QRect form = widget->geometry();
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    window().resize(870 + 300, 575 + 200);
    // The window system may apply a new size some time after the call, so the size is polled
    // before the geometry is compared.
    QTRY_COMPARE(window().size(), QSize(1170, 775));
    QCOMPARE(widget->geometry(), QRect(form.x() + change.x(), form.y() + change.y(),
                                       form.width() + change.width(), form.height() + change.height()));
    // Back at the form's size, back in the form's place.
    window().resize(870, 575);
    // An exact match on the way back catches offsets that add up from one resize to the next.
    QTRY_COMPARE(widget->geometry(), form);
}

// A wider list gives the room to the names; every column stays in view.
void MainWindowFormTest::widerListsGiveTheRoomToTheNames()
{
    auto *list = formWidget<QAbstractItemView>("remoteFileTree");
    QVERIFY(list);
    QHeaderView *header = windowtesting::columnHeader(list);
    QVERIFY(header);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    const int nameAtFormSize = header->sectionSize(0);
    window().resize(870 + 400, 575);
    // The header follows the resize through later events, so the wider name column is waited for.
    QTRY_VERIFY(header->sectionSize(0) > nameAtFormSize);
    int total = 0;
    for (int column = 0; column < header->count(); ++column)
        total += header->sectionSize(column);
    QCOMPARE(header->count(), 4);
    // The sections fill the header exactly: a smaller sum would leave an empty strip on the right,
    // a larger one would push a column out of view.
    QCOMPARE(total, header->viewport()->width());
    window().resize(870, 575);
    QTRY_COMPARE(header->sectionSize(0), nameAtFormSize);
}

void MainWindowFormTest::windowSizeIsRememberedAndNeverBelowTheForm()
{
    QCOMPARE(window().minimumSize(), QSize(870, 575));
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    window().resize(1000, 700);
    QTRY_COMPARE(window().size(), QSize(1000, 700));
    // The window is closed as a user would close it and then destroyed, so the next call of
    // window() builds one that knows the size only from what was saved.
    window().close();
    m_window.reset();
    // Compared before this window is shown, so the constructor itself must have restored the size.
    QCOMPARE(window().size(), QSize(1000, 700));
    // The next test function starts from the form's size again.
    window().resize(870, 575);
    window().close();
}

void MainWindowFormTest::tabGoesThroughTheLoginThenTheLists()
{
    window().show();
    window().activateWindow();
    // focusWidget() reports a widget only while one of the program's windows is active, so being
    // exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    // Each Tab has to land on the next name, so a widget that is not listed, such as
    // savePasswordCheckBox, must not take the focus between two of these.
    const QStringList order = {"ipComboBox", "usernameComboBox", "passwordLineEdit", "lineEdit",
                               "connectButton", "localFileTree", "remoteFileTree"};
    formWidget(order.first())->setFocus(Qt::TabFocusReason);
    for (const QString &name : order) {
        QWidget *expected = formWidget(name);
        QWidget *focused = QApplication::focusWidget();
        // The focus may sit in an inner widget, such as the line edit of an editable combo box, so
        // a descendant of the expected widget is accepted.
        QVERIFY2(focused == expected || expected->isAncestorOf(focused),
                 qPrintable(name + " expected, focus on " + (focused ? focused->objectName() : QString("nothing"))));
        // The key goes to the widget that really has the focus, as a key press would. Where the
        // last Tab leads, out of the remote list, is not checked.
        QTest::keyClick(focused, Qt::Key_Tab);
    }
}

void MainWindowFormTest::transferControl_data()
{
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("cancelUploadButton") << "uploadProgressBar" << "Cancel upload";
    QTest::newRow("cancelDownloadButton") << "downloadProgressBar" << "Cancel download";
}

void MainWindowFormTest::transferControl()
{
    QFETCH(QString, bar);
    QFETCH(QString, toolTip);

    auto *button = formWidget<QAbstractButton>(QTest::currentDataTag());
    QVERIFY(button);
    QCOMPARE(button->toolTip(), toolTip);
    QVERIFY(!button->text().isEmpty());
    QVERIFY2(!button->isEnabled(), "nothing to cancel before a transfer starts");
    QCOMPARE(button->height(), 24);

    // Right next to the bar it belongs to: touching its right end or just below it.
    QWidget *progressBar = formWidget(bar);
    QVERIFY(progressBar);
    // Extends the bar's rectangle by 30 px to the right and downwards. For the upload bar this
    // spans x from 315 to 594 and y from 470 to 523, so a button 24 px high fits beside the bar or
    // below it.
    const QRect neighbourhood = progressBar->geometry().adjusted(0, 0, 30, 30);
    QVERIFY(neighbourhood.contains(button->geometry()));
}

void MainWindowFormTest::transferControlsStayClearOfTheForm()
{
    for (const QString &name : transferControls) {
        QWidget *control = formWidget(name);
        QVERIFY2(control, qPrintable(name));
        // The area is 870 by 548, the window's 575 less 27 for the menu bar, so a control inside
        // it is not cut off at the form's size.
        QVERIFY2(centralArea.contains(control->geometry()), qPrintable(name));
        for (const FormWidget &widget : inventory)
            QVERIFY2(!control->geometry().intersects(widget.geometry), qPrintable(name + " covers " + widget.name));
        for (const QString &other : transferControls) {
            // A rectangle intersects itself, so the control is not compared with itself.
            if (other != name)
                QVERIFY2(!control->geometry().intersects(formWidget(other)->geometry()), qPrintable(name));
        }
    }
}

// Every text the window puts in the label while a request waits behind a transfer.
void MainWindowFormTest::statusLabelFitsTheWaitingText_data()
{
    QTest::addColumn<QString>("text");
    // Nothing ties these copies to the window's own texts. A text changed or added there needs the
    // same change here, or the label is measured against the wrong words.
    QTest::newRow("listing") << QStringLiteral("Waiting for the running transfer to finish\u2026");
    QTest::newRow("upload") << QStringLiteral("Upload queued behind the running transfer\u2026");
    QTest::newRow("download") << QStringLiteral("Download queued behind the running transfer\u2026");
}

void MainWindowFormTest::statusLabelFitsTheWaitingText()
{
    QFETCH(QString, text);
    auto *label = formWidget<QLabel>("statusLabel");
    QVERIFY(label);
    QVERIFY(label->text().isEmpty());
    QCOMPARE(label->styleSheet(), subtitleStyle);

    // The window is not shown in this test, and style sheet settings are applied when a widget is
    // polished. Without this call the metrics could belong to another font.
    label->ensurePolished();
    // Word wrap is not part of the alignment, so it is added by hand; the text is then broken at
    // the label's width, as the label itself would do it.
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), flags, text);
    // boundingRect() returns a rectangle larger than the one it was given when the text does not
    // fit, so containment is the test for fitting.
    QVERIFY2(label->contentsRect().contains(needed),
             qPrintable(QStringLiteral("needs %1x%2").arg(needed.width()).arg(needed.height())));
}

void MainWindowFormTest::progressBarsStartEmpty_data()
{
    QTest::addColumn<QString>("bar");
    QTest::newRow("upload") << "uploadProgressBar";
    QTest::newRow("download") << "downloadProgressBar";
}

void MainWindowFormTest::progressBarsStartEmpty()
{
    QFETCH(QString, bar);
    auto *progressBar = formWidget<QProgressBar>(bar);
    QVERIFY(progressBar);
    // A QProgressBar that was never given a value reports -1, so 0 shows that the window has set
    // it.
    QCOMPARE(progressBar->value(), 0);
}

void MainWindowFormTest::remoteTreeOffersItsOwnContextMenu()
{
    auto *tree = formWidget("remoteFileTree");
    QVERIFY(tree);
    // The window itself shows its actions as a context menu. With this policy the list emits a
    // signal on a right click instead, and the window's own menu does not open over it.
    QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);
}

void MainWindowFormTest::pictureViewHoldsTheCatInItsScene()
{
    auto *view = formWidget<QGraphicsView>("graphicsView");
    QVERIFY(view);
    // A QGraphicsView has no scene until it is given one, and the loop below would use a null
    // pointer.
    QVERIFY2(view->scene(), "the picture view has no scene");
    bool hasPicture = false;
    const QList<QGraphicsItem *> items = view->scene()->items();
    for (QGraphicsItem *item : items) {
        // The cast gives null for an item of another kind. One item with a loaded picture is
        // enough; a pixmap item whose picture failed to load does not count.
        if (auto *pixmapItem = qgraphicsitem_cast<QGraphicsPixmapItem *>(item))
            hasPicture = hasPicture || !pixmapItem->pixmap().isNull();
    }
    QVERIFY(hasPicture);
}

void MainWindowFormTest::answererPressesTheChosenButton_data()
{
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("queued");  // NoButton: none queued
    QTest::addColumn<QMessageBox::StandardButton>("expected");

    const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
    QTest::newRow("question answered Yes") << QMessageBox::Question << yesNo << QMessageBox::Yes << QMessageBox::Yes;
    QTest::newRow("question answered No") << QMessageBox::Question << yesNo << QMessageBox::No << QMessageBox::No;
    // With nothing queued, the next three rows fix the fallback: a question gets No, a warning
    // with Ok and Cancel gets Ok, and a critical box with Retry and Cancel gets Cancel.
    QTest::newRow("question, nothing queued") << QMessageBox::Question << yesNo << QMessageBox::NoButton
                                              << QMessageBox::No;
    QTest::newRow("warning, nothing queued") << QMessageBox::Warning
                                             << QMessageBox::StandardButtons(QMessageBox::Ok | QMessageBox::Cancel)
                                             << QMessageBox::NoButton << QMessageBox::Ok;
    QTest::newRow("Cancel, nothing queued: Escape")
        << QMessageBox::Critical
        << QMessageBox::StandardButtons(QMessageBox::Retry | QMessageBox::Cancel)
        << QMessageBox::NoButton << QMessageBox::Cancel;
    // Yes is queued but the box has only Ok. The answerer must press Ok, and the queued Yes must
    // be used up, since unusedAnswers() is compared with 0 at the end.
    QTest::newRow("queued button missing: default")
        << QMessageBox::Information << QMessageBox::StandardButtons(QMessageBox::Ok)
        << QMessageBox::Yes << QMessageBox::Ok;
}

void MainWindowFormTest::answererPressesTheChosenButton()
{
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, queued);
    QFETCH(QMessageBox::StandardButton, expected);

    MessageBoxAnswerer answerer;
    if (queued != QMessageBox::NoButton)
        answerer.queueAnswer(queued);
    // The row's tag decides this, so the word has to stay in it. ignoreMessage also makes the test
    // fail if the announced warning does not come.
    if (QByteArray(QTest::currentDataTag()).contains("missing"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no button"));

    QMessageBox::StandardButton result = QMessageBox::NoButton;
    // exec() blocks until the box is closed. Started from a timer, it runs inside the event loop
    // of waitForBoxes() below; called directly, it would hold up the test function before the
    // wait.
    QTimer::singleShot(0, this, [&] {
        QMessageBox box(icon, QStringLiteral("A title"), QStringLiteral("Some text"), buttons);
        box.setInformativeText(QStringLiteral("More text"));
        result = QMessageBox::StandardButton(box.exec());
    });
    // The comparison right after this relies on waitForBoxes() returning once exec() is done and
    // the result is set, not already when the box appears.
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(result, expected);

    const QList<SeenBox> seen = answerer.boxes();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("A title"));
    QCOMPARE(seen[0].text, QStringLiteral("Some text"));
    QCOMPARE(seen[0].informativeText, QStringLiteral("More text"));
    QCOMPARE(seen[0].icon, icon);
    QCOMPARE(seen[0].answer, expected);
    QCOMPARE(answerer.unusedAnswers(), 0);
}

void MainWindowFormTest::answererUsesAnswersInOrder()
{
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Yes);
    answerer.queueAnswer(QMessageBox::No);

    QList<QMessageBox::StandardButton> results;
    QTimer::singleShot(0, this, [&] {
        // question() blocks, so the second box opens after the first is answered. That fixes the
        // order in which the queued answers are taken.
        results << QMessageBox::question(nullptr, QStringLiteral("First"), QStringLiteral("One?"));
        results << QMessageBox::question(nullptr, QStringLiteral("Second"), QStringLiteral("Two?"));
    });
    QVERIFY(answerer.waitForBoxes(2));
    QCOMPARE(results, (QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}));
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("First"));
    QCOMPARE(answerer.boxes().at(1).title, QStringLiteral("Second"));

    answerer.clear();
    QVERIFY(answerer.boxes().isEmpty());
}

void MainWindowFormTest::answererPressesACustomButtonByText()
{
    MessageBoxAnswerer answerer;
    // Queued as a reader sees it. The button's own text is "S&kip", where "&" marks the shortcut
    // letter, so the answerer must leave the mark out when it compares.
    answerer.queueAnswer(QStringLiteral("Skip"));

    QString pressed;
    QTimer::singleShot(0, this, [&] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Exists"), QStringLiteral("Replace it?"));
        box.addButton(QStringLiteral("&Overwrite"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("S&kip"), QMessageBox::RejectRole);
        box.exec();
        // The text is copied out here because the box and its buttons are destroyed when the
        // lambda ends.
        pressed = box.clickedButton() ? box.clickedButton()->text() : QString();
    });
    QVERIFY(answerer.waitForBoxes(1));
    QCOMPARE(pressed, QStringLiteral("S&kip"));
    // A button added by text has no StandardButton value, so the record shows NoButton although a
    // button was pressed.
    QCOMPARE(answerer.boxes().at(0).answer, QMessageBox::NoButton);
}

void MainWindowFormTest::answererAnswersABoxOpenedByAnsweringAnother()
{
    // A window that reacts to one box's finished() signal by asking the next question runs that
    // second box inside the press of the first.
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QMessageBox::Ok);
    answerer.queueAnswer(QMessageBox::Yes);

    QMessageBox first(QMessageBox::Information, QStringLiteral("First"), QStringLiteral("Done."),
                      QMessageBox::Ok);
    QMessageBox::StandardButton secondResult = QMessageBox::NoButton;
    connect(&first, &QMessageBox::finished, this, [&] {
        secondResult = QMessageBox::question(nullptr, QStringLiteral("Second"), QStringLiteral("Again?"));
    });
    // open() returns at once, so this box needs no timer and the test can go straight on to wait.
    first.open();

    QVERIFY(answerer.waitForBoxes(2));
    // Polled, because the value is assigned when question() returns, and that may come after the
    // second box has been counted.
    QTRY_COMPARE(secondResult, QMessageBox::Yes);
    QVERIFY(!first.isVisible());
}

void MainWindowFormTest::answererHandsOtherDialogsToItsHandler()
{
    MessageBoxAnswerer answerer;
    QStringList offered;
    answerer.setOtherModalHandler([&](QWidget *widget) {
        // Noted before the type is checked, so the list holds whatever was offered. The comparison
        // with a single QInputDialog shows that the message box did not come through this handler.
        offered << widget->metaObject()->className();
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        // Returning false tells the answerer that the handler did not deal with this widget; true
        // is returned after the dialog has been accepted.
        if (!dialog)
            return false;
        dialog->setTextValue(QStringLiteral("typed"));
        dialog->accept();
        return true;
    });

    QString typed;
    bool accepted = false;
    QTimer::singleShot(0, this, [&] {
        typed = QInputDialog::getText(nullptr, QStringLiteral("Name"), QStringLiteral("New name:"),
                                      QLineEdit::Normal, QString(), &accepted);
        // The input dialog does not count as a box, so this message box gives waitForBoxes()
        // something to wait for. It opens after getText() has returned, so the typed text is ready
        // by then.
        QMessageBox::information(nullptr, QStringLiteral("Renamed"), typed);
    });
    QVERIFY(answerer.waitForBoxes(1));
    QVERIFY(accepted);
    QCOMPARE(typed, QStringLiteral("typed"));
    QCOMPARE(offered, QStringList{"QInputDialog"});
    QCOMPARE(answerer.boxes().at(0).text, QStringLiteral("typed"));
}

void MainWindowFormTest::answererChoosesAMenuEntry()
{
    MessageBoxAnswerer answerer;
    answerer.setOtherModalHandler([](QWidget *popup) {
        // The name is given without "&", while the action is called "&Download".
        return MessageBoxAnswerer::chooseMenuEntry(popup, QStringLiteral("Download"));
    });

    QMenu menu;
    menu.addAction(QStringLiteral("&Rename"));
    QAction *download = menu.addAction(QStringLiteral("&Download"));
    menu.addAction(QStringLiteral("De&lete"));

    QAction *chosen = nullptr;
    // exec() returns null for a menu closed without a choice, so chosen alone could not tell that
    // from a menu that is still open.
    bool finished = false;
    QTimer::singleShot(0, this, [&] {
        chosen = menu.exec(QPoint(10, 10));
        finished = true;
    });
    // No message box appears in this test, so waitForBoxes() has nothing to count and the flag is
    // polled instead.
    QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
    QCOMPARE(chosen, download);
}

QTEST_MAIN(MainWindowFormTest)
#include "tst_mainwindowform.moc"

#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>

// One message box the answerer met, and the button it pressed there.
struct SeenBox
{
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;  // NoButton: a custom button or none
    int eventLoopLevel = 0;  // event loops running when it was answered: 1 or more for a box run by exec()
};

// Answers the real modal message boxes a window shows during a test, and remembers them.
// It polls every 20 ms, so it also answers boxes that static functions such as
// QMessageBox::question() run in their own nested event loop.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit MessageBoxAnswerer(QObject *parent = nullptr);  // starts watching at once

    // Answers are used in order, one per box. With none queued a box gets Ok if it has one,
    // else No, else whatever Escape does on it.
    void queueAnswer(QMessageBox::StandardButton button);
    // For a button added with QMessageBox::addButton(text, role); '&' mnemonics are ignored.
    void queueAnswer(const QString &buttonText);
    int unusedAnswers() const { return int(m_answers.size()); }

    // Processes events until `count` boxes have been answered in total; false on timeout.
    bool waitForBoxes(int count, int timeoutMs = 20000);

    QList<SeenBox> boxes() const { return m_boxes; }
    void clear();  // forgets the boxes seen and the answers not used yet

    // Called with any other modal widget (QFileDialog, QInputDialog, ...) or open popup (QMenu)
    // while no message box shows. Returns true when it dealt with the widget; on false it is
    // offered the widget again on the next poll.
    void setOtherModalHandler(std::function<bool(QWidget *)> handler);

    // For an other-modal handler: picks the entry with this text in an open QMenu, as a user
    // would, so QMenu::exec() returns its action. False when the widget is no menu or has no
    // enabled entry with that text.
    static bool chooseMenuEntry(QWidget *popup, const QString &entryText);

private:
    struct Answer
    {
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString buttonText;
    };

    void poll();
    void answerBox(QPointer<QMessageBox> box);
    void offerToOtherHandler(QPointer<QWidget> widget);
    QAbstractButton *buttonFor(QMessageBox *box, const Answer &answer) const;
    static QAbstractButton *defaultButton(QMessageBox *box);
    static void pressEscape(QMessageBox *box);

    QTimer m_poll;
    QQueue<Answer> m_answers;
    QList<SeenBox> m_boxes;
    std::function<bool(QWidget *)> m_otherHandler;
    QPointer<QMessageBox> m_boxBeingAnswered;
    QPointer<QWidget> m_otherBeingHandled;
};

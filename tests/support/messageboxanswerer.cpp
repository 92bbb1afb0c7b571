/*
 * Polls for a showing message box or, failing that, another modal widget or popup, and hands what
 * it finds to a zero-delay single shot that does the answering. m_boxBeingAnswered and
 * m_otherBeingHandled keep later polls from scheduling the same widget twice while it is still up.
 * A box takes the next queued answer, then a default button, then Escape, and goes into m_boxes
 * before anything is pressed. All of this runs from the event loop, nested loops included, so
 * nothing is answered while the test blocks without processing events.
 */
#include "messageboxanswerer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QThread>

namespace {

// Lets "&Save" match "Save". Every ampersand goes, so both sides of a comparison must pass through
// here.
QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

QMessageBox *showingMessageBox()
{
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
        return box;
    // A box opened with show() is not modal, but the window still waits for its answer.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

QWidget *showingOtherWidget()
{
    // The modal widget wins, so a popup is reported only while no modal widget is active.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activePopupWidget();
}

void sendKey(QWidget *widget, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    // sendEvent() delivers at once, so the events can live on the stack, and whatever the press
    // triggers has run before the release goes out.
    QCoreApplication::sendEvent(widget, &press);
    if (widget)
        QCoreApplication::sendEvent(widget, &release);
}

} // namespace

MessageBoxAnswerer::MessageBoxAnswerer(QObject *parent)
    : QObject(parent)
{
    connect(&m_poll, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    m_poll.start(20);
}

void MessageBoxAnswerer::queueAnswer(QMessageBox::StandardButton button)
{
    m_answers.enqueue({button, QString()});
}

void MessageBoxAnswerer::queueAnswer(const QString &buttonText)
{
    m_answers.enqueue({QMessageBox::NoButton, buttonText});
}

bool MessageBoxAnswerer::waitForBoxes(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The count runs since the last clear(), not since this call: after two answered boxes,
    // waiting for one more takes a count of 3. qWait() runs the event loop that the polling
    // depends on.
    while (m_boxes.size() < count && !deadline.hasExpired())
        QTest::qWait(10);
    return m_boxes.size() >= count;
}

void MessageBoxAnswerer::clear()
{
    // A box already scheduled for answering is still answered, now with the default unless a new
    // answer is queued first.
    m_boxes.clear();
    m_answers.clear();
}

void MessageBoxAnswerer::setOtherModalHandler(std::function<bool(QWidget *)> handler)
{
    m_otherHandler = std::move(handler);
}

bool MessageBoxAnswerer::chooseMenuEntry(QWidget *popup, const QString &entryText)
{
    auto *menu = qobject_cast<QMenu *>(popup);
    if (!menu)
        return false;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->isEnabled() && action->isVisible()
            && withoutMnemonic(action->text()) == withoutMnemonic(entryText)) {
            // Return acts on the menu's active action, so that has to be set first.
            menu->setActiveAction(action);
            sendKey(menu, Qt::Key_Return);
            return true;
        }
    }
    return false;
}

void MessageBoxAnswerer::poll()
{
    // The actual press waits for the next event-loop turn: pressing may open the next dialog in a
    // nested loop, and this timer would not fire again until poll() has returned.
    if (m_boxBeingAnswered && !m_boxBeingAnswered->isVisible())
        m_boxBeingAnswered = nullptr;
    // A message box opening over a handled dialog resets this too, so the dialog is offered again
    // once the box is gone.
    if (m_otherBeingHandled && m_otherBeingHandled != showingOtherWidget())
        m_otherBeingHandled = nullptr;

    if (QMessageBox *box = showingMessageBox()) {
        if (box == m_boxBeingAnswered)
            return;
        m_boxBeingAnswered = box;
        // The QPointer turns null if the box is deleted before its turn comes, which answerBox()
        // checks.
        QTimer::singleShot(0, this, [this, target = QPointer<QMessageBox>(box)] { answerBox(target); });
        return;
    }
    QWidget *other = showingOtherWidget();
    if (!other || !m_otherHandler || other == m_otherBeingHandled)
        return;
    m_otherBeingHandled = other;
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(other)] { offerToOtherHandler(target); });
}

void MessageBoxAnswerer::answerBox(QPointer<QMessageBox> box)
{
    if (!box || !box->isVisible())
        return;
    QAbstractButton *button = nullptr;
    if (!m_answers.isEmpty()) {
        // The answer is used up even when no button matches, so the later answers stay in step
        // with their boxes.
        const Answer answer = m_answers.dequeue();
        button = buttonFor(box, answer);
        if (!button)
            qWarning("MessageBoxAnswerer: the box \"%s\" has no button %s; using the default answer",
                     qPrintable(box->text()),
                     qPrintable(answer.buttonText.isEmpty() ? QString::number(answer.button)
                                                            : answer.buttonText));
    }
    if (!button)
        button = defaultButton(box);

    // Recorded before the press, because a click can run a nested loop in which further boxes are
    // appended. The index, 2 when two boxes came before, still finds this entry afterwards.
    const int index = int(m_boxes.size());
    m_boxes.append({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                    button ? box->standardButton(button) : QMessageBox::NoButton,
                    QThread::currentThread()->loopLevel()});
    if (button) {
        button->click();
        return;
    }
    pressEscape(box);
    // Only now is it known which button Escape stood for. The box may be gone by then, and clear()
    // may have emptied the list in a nested loop.
    if (box && index < m_boxes.size())
        m_boxes[index].answer = box->standardButton(box->clickedButton());
}

void MessageBoxAnswerer::offerToOtherHandler(QPointer<QWidget> widget)
{
    if (!widget || !widget->isVisible() || !m_otherHandler)
        return;
    // The handler may have run a nested loop in which poll() moved on to another widget; that
    // widget's mark must stay.
    if (!m_otherHandler(widget) && m_otherBeingHandled == widget)
        m_otherBeingHandled = nullptr;
}

QAbstractButton *MessageBoxAnswerer::buttonFor(QMessageBox *box, const Answer &answer) const
{
    if (answer.buttonText.isEmpty())
        return box->button(answer.button);
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        if (withoutMnemonic(button->text()) == withoutMnemonic(answer.buttonText))
            return button;
    }
    return nullptr;
}

QAbstractButton *MessageBoxAnswerer::defaultButton(QMessageBox *box)
{
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        return ok;
    // Null when the box has neither button, which sends answerBox() on to Escape.
    return box->button(QMessageBox::No);
}

void MessageBoxAnswerer::pressEscape(QMessageBox *box)
{
    QPointer<QMessageBox> guard(box);
    sendKey(box, Qt::Key_Escape);
    // A box without any button that Escape could press can still be dismissed this way.
    if (guard && guard->isVisible())
        guard->reject();
}

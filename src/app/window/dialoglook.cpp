#include "window/dialoglook.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

#include <memory>

namespace tarnwick {

namespace {

// As the form's own fields look.
const char *const kDialogFieldsStyle =
    "QLineEdit, QAbstractSpinBox, QComboBox, QAbstractItemView, QPlainTextEdit, QTextEdit {"
    " background-color: rgb(243, 243, 243); color: rgb(0, 0, 0); }";

bool isIndicator(QStyle::PrimitiveElement element)
{
    return element == QStyle::PE_IndicatorCheckBox || element == QStyle::PE_IndicatorRadioButton
           || element == QStyle::PE_IndicatorItemViewItemCheck;
}

std::unique_ptr<QStyleOption> copyOf(const QStyleOption *option)
{
    if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option))
        return std::make_unique<QStyleOptionButton>(*button);
    if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option))
        return std::make_unique<QStyleOptionViewItem>(*item);
    return std::make_unique<QStyleOption>(*option);
}

// Draws tick boxes and radio buttons whose square would be dark on a light one, with a black
// mark; every other control as the style would.
class VisibleIndicatorStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (!isIndicator(element) || option->palette.base().color().lightness() >= 128) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        std::unique_ptr<QStyleOption> light = copyOf(option);
        light->palette = QApplication::style()->standardPalette();
        light->palette.setColor(QPalette::Base, Qt::white);
        light->palette.setColor(QPalette::Text, Qt::black);
        QProxyStyle::drawPrimitive(element, light.get(), painter, widget);
    }
};

// Gives each dialog without a style sheet of its own the fields' look as it is shown.
class DialogFieldsLook : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *dialog = qobject_cast<QDialog *>(watched);
            if (dialog && dialog->styleSheet().isEmpty())
                dialog->setStyleSheet(QString::fromLatin1(kDialogFieldsStyle));
        }
        return false;
    }
};

} // namespace

void installDialogLook()
{
    static QPointer<DialogFieldsLook> installed;
    if (installed)
        return;
    QApplication::setStyle(new VisibleIndicatorStyle(QApplication::style()->name()));
    installed = new DialogFieldsLook(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tarnwick

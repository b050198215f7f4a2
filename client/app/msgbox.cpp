/*
 * Sends every message box through one function. It stops the busy indicator, fills a MessageRecord
 * with the caption already resolved, and then either hands the record to the installed handler or
 * shows a modal QMessageBox. The handler is kept in a function-local static.
 */
#include "app/msgbox.h"

#include "app/appglobals.h"
#include "app/frmprogress.h"

namespace {

MsgBoxHandler &Handler()
{
    static MsgBoxHandler handler;
    return handler;
}

QMessageBox::Icon ToQtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Critical: return QMessageBox::Critical;
    case MsgIcon::Exclamation: return QMessageBox::Warning;
    case MsgIcon::Question: return QMessageBox::Question;
    // None and any value not listed fall through to NoIcon.
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void SetMsgBoxHandler(MsgBoxHandler handler)
{
    Handler() = std::move(handler);
}

QMessageBox::StandardButton MsgBox(const QString &text, MsgIcon icon, const QString &caption,
                                   QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton, QWidget *parent, MsgText textMode)
{
    // Whatever was in progress has ended in this message; the busy
    // indicator stays on top of every window and would hide the box.
    StopProgressShowIfShown();
    // The caption is resolved before the handler runs, so a handler sees the application title
    // rather than empty text.
    MessageRecord record{text, icon, caption.isEmpty() ? AppTitle() : caption, buttons, defaultButton, textMode};
    if (Handler())
        return Handler()(record);

    QMessageBox box(ToQtIcon(icon), record.caption, text, buttons, parent);
    // NoButton leaves the choice of default button to QMessageBox.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (textMode == MsgText::Selectable)
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // For a box of standard buttons, exec returns the value of the chosen StandardButton.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

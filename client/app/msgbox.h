// The one way the program shows a message box. Every window calls MsgBox;
// tests install a handler that records each box and answers it.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

enum class MsgIcon { None, Information, Critical, Exclamation, Question };

// Whether the user can select the box's text with the mouse or the keyboard
// and copy it (a one-time password, say).
enum class MsgText { Plain, Selectable };

struct MessageRecord
{
    QString text;
    MsgIcon icon = MsgIcon::None;
    QString caption;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    MsgText textMode = MsgText::Plain;
};

// Shows a modal box and returns the button chosen. An empty caption means the
// application title.
QMessageBox::StandardButton MsgBox(const QString &text, MsgIcon icon = MsgIcon::None,
                                   const QString &caption = QString(),
                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                   QWidget *parent = nullptr, MsgText textMode = MsgText::Plain);

// Replaces the real box; an empty handler restores it.
using MsgBoxHandler = std::function<QMessageBox::StandardButton(const MessageRecord &)>;
void SetMsgBoxHandler(MsgBoxHandler handler);

// The one way the program shows a message box. Every window calls MsgBox;
// tests install a handler that records each box and answers it.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

enum class MsgIcon { None, Information, Critical, Exclamation, Question };

struct MessageRecord
{
    QString text;
    MsgIcon icon = MsgIcon::None;
    QString caption;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Shows a modal box and returns the button chosen. An empty caption means the
// application title.
QMessageBox::StandardButton MsgBox(const QString &text, MsgIcon icon = MsgIcon::None,
                                   const QString &caption = QString(),
                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                   QWidget *parent = nullptr);

// Replaces the real box; an empty handler restores it.
using MsgBoxHandler = std::function<QMessageBox::StandardButton(const MessageRecord &)>;
void SetMsgBoxHandler(MsgBoxHandler handler);

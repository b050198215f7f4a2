/*
 * Installs itself as the program's message box handler for its lifetime, logging each box and
 * answering it. A queued answer comes first, else the box's default button, else Ok or Yes when
 * offered, else the lowest-valued button present, else Ok.
 */
#include "support/msgboxrecorder.h"

MsgBoxRecorder::MsgBoxRecorder()
{
    SetMsgBoxHandler([this](const MessageRecord &record) { return Answer(record); });
}

MsgBoxRecorder::~MsgBoxRecorder()
{
    // Removes the handler so later boxes never call into a destroyed recorder.
    SetMsgBoxHandler(nullptr);
}

QStringList MsgBoxRecorder::Texts() const
{
    QStringList texts;
    for (const MessageRecord &record : records)
        texts << record.text;
    return texts;
}

QMessageBox::StandardButton MsgBoxRecorder::Answer(const MessageRecord &record)
{
    records << record;
    if (!answers.isEmpty())
        return answers.dequeue();
    if (record.defaultButton != QMessageBox::NoButton)
        return record.defaultButton;
    for (QMessageBox::StandardButton preferred : {QMessageBox::Ok, QMessageBox::Yes}) {
        if (record.buttons.testFlag(preferred))
            return preferred;
    }
    for (int bit = 0; bit < 32; ++bit) {
        const auto button = static_cast<QMessageBox::StandardButton>(1u << bit);
        if (record.buttons.testFlag(button))
            return button;
    }
    return QMessageBox::Ok;
}

// Records every message box the program shows and answers it, so tests can
// check texts, icons and captions without a modal loop.
#pragma once

#include "app/msgbox.h"

#include <QList>
#include <QQueue>

class MsgBoxRecorder
{
public:
    MsgBoxRecorder();  // installs itself
    ~MsgBoxRecorder(); // restores the real boxes

    // Answers for the next boxes, in order; when none is queued a box is
    // answered with its default button, or else Ok / Yes / the first button.
    void QueueAnswer(QMessageBox::StandardButton answer) { answers.enqueue(answer); }

    const QList<MessageRecord> &Records() const { return records; }
    int Count() const { return records.size(); }
    QString LastText() const { return records.isEmpty() ? QString() : records.last().text; }
    QStringList Texts() const;
    void Clear() { records.clear(); }

private:
    QMessageBox::StandardButton Answer(const MessageRecord &record);

    QList<MessageRecord> records;
    QQueue<QMessageBox::StandardButton> answers;
};

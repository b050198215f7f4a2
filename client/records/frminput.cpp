/*
 * Asks the user for one text in a modal box, using either a single-line or a multi-line field. The
 * constructor builds both fields hidden; Prepare must run before the box is shown, because it
 * shows one field, sets the title, prompt, length limit and default text, and sizes and centres
 * the window. OK, or Enter in the single-line field, copies the shown field's text into
 * m_getString and accepts; Cancel rejects and leaves it empty. The multi-line field has no
 * built-in length limit, so LimitMultiLine cuts it back after every change. ShowInputBox creates
 * the box on the stack, runs it modally and returns the text.
 */
#include "records/frminput.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

FrmInput::FrmInput(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FrmInput"));

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);

    TxtInput1 = new QLineEdit(this);
    TxtInput1->setObjectName(QStringLiteral("TxtInput1"));
    // Both fields stay hidden until Prepare shows the one that was asked for.
    TxtInput1->hide();

    TxtInput2 = new QPlainTextEdit(this);
    TxtInput2->setObjectName(QStringLiteral("TxtInput2"));
    TxtInput2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Enter starts a new line; Tab moves on to the buttons.
    TxtInput2->setTabChangesFocus(true);
    TxtInput2->hide();

    // The captions carry their Alt accelerators in the usual "(&X)" form.
    // Enter is handled by the single-line field alone: in the multi-line
    // field it starts a new line and only the button accepts.
    CmdOk = MakeButton(QStringLiteral("CmdOk"), QStringLiteral("确定(&O)"), this);
    CmdCancel = MakeButton(QStringLiteral("CmdCancel"), QStringLiteral("取消(&C)"), this);
    QHBoxLayout *buttons = ButtonRow({CmdOk, CmdCancel});

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(TxtInput1);
    layout->addWidget(TxtInput2);
    layout->addLayout(buttons);

    setTabOrder(TxtInput1, TxtInput2);
    setTabOrder(TxtInput2, CmdOk);
    setTabOrder(CmdOk, CmdCancel);

    connect(CmdOk, &QPushButton::clicked, this, &FrmInput::Accept);
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(TxtInput1, &QLineEdit::returnPressed, this, &FrmInput::Accept);
    // QPlainTextEdit has no maximum length of its own, so every change is checked against
    // m_maxLength.
    connect(TxtInput2, &QPlainTextEdit::textChanged, this, &FrmInput::LimitMultiLine);
}

void FrmInput::Prepare(const QString &title, const QString &prompt, bool multiLine, int maxLength,
                       const QString &defaultText)
{
    setWindowTitle(title.isEmpty() ? AppTitle() : title);
    Label1->setText(prompt);
    m_multiLine = multiLine;
    // A negative limit is stored as 0, which means no limit for both fields.
    m_maxLength = maxLength > 0 ? maxLength : 0;
    // Sized from the font: about 30 full-width characters across, and
    // eight lines for the multi-line field.
    const QFontMetrics metrics = fontMetrics();
    const int width = metrics.horizontalAdvance(QString(30, QChar(0x56FD)));
    if (multiLine) {
        TxtInput2->show();
        TxtInput2->setPlainText(defaultText);
        TxtInput2->setMinimumHeight(TxtInput2->fontMetrics().lineSpacing() * 8);
    } else {
        TxtInput1->show();
        if (m_maxLength > 0)
            TxtInput1->setMaxLength(m_maxLength);
        TxtInput1->setText(defaultText);
    }
    // The width is at least that of 30 full-width characters, or more if the layout needs it.
    resize(qMax(width, sizeHint().width()), sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void FrmInput::LimitMultiLine()
{
    if (m_maxLength <= 0)
        return;
    const QString text = TxtInput2->toPlainText();
    if (text.size() <= m_maxLength)
        return;
    // Blocking signals stops setPlainText from running this slot again.
    const QSignalBlocker blocker(TxtInput2);
    // With a limit of 10, pasting 15 characters keeps the first 10 and puts the caret at the end.
    TxtInput2->setPlainText(text.left(m_maxLength));
    TxtInput2->moveCursor(QTextCursor::End);
}

void FrmInput::Accept()
{
    // Only the field chosen in Prepare is read.
    m_getString = m_multiLine ? TxtInput2->toPlainText() : TxtInput1->text();
    accept();
}

bool FrmInput::event(QEvent *event)
{
    // On activation the focus goes to the shown field, caret after the text.
    if (event->type() == QEvent::WindowActivate) {
        // This runs on every activation, not only the first, so the focus returns to the field
        // when the user switches back.
        if (m_multiLine) {
            TxtInput2->setFocus();
            TxtInput2->moveCursor(QTextCursor::End);
        } else {
            TxtInput1->setFocus();
            TxtInput1->end(false);
        }
    }
    return QDialog::event(event);
}

QString ShowInputBox(const QString &title, const QString &prompt, bool multiLine, int maxLength,
                     const QString &defaultText)
{
    // The parent is whatever window is active, which may be none.
    FrmInput box(QApplication::activeWindow());
    box.Prepare(title, prompt, multiLine, maxLength, defaultText);
    box.exec();
    // After exec returns the box still exists, so its text can be read; after Cancel it is empty.
    return box.getString();
}

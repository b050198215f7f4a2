// The input box: asks for one text, single-line or multi-line, and returns it.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class FrmInput : public QDialog
{
    Q_OBJECT

public:
    explicit FrmInput(QWidget *parent = nullptr);

    // Prepares the box: caption (the application title when empty), prompt,
    // which field is shown, its maximum length (0 or less: no limit) and its
    // default text.
    void Prepare(const QString &title, const QString &prompt, bool multiLine, int maxLength,
                 const QString &defaultText);

    // The entered text; empty until OK is pressed.
    QString getString() const { return m_getString; }

    QLabel *Label1 = nullptr;
    QLineEdit *TxtInput1 = nullptr;
    QPlainTextEdit *TxtInput2 = nullptr;
    QPushButton *CmdOk = nullptr;
    QPushButton *CmdCancel = nullptr;

protected:
    bool event(QEvent *event) override;

private:
    void Accept();
    void LimitMultiLine();

    QString m_getString;
    int m_maxLength = 0;
    bool m_multiLine = false;
};

// Shows the input box modal and returns the entered text, or the empty text
// when the user cancelled.
QString ShowInputBox(const QString &title, const QString &prompt, bool multiLine, int maxLength,
                     const QString &defaultText);

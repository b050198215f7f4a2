// The server address window of the hospital edition: the administrator types
// the record server's host (and port) once; saving writes it to "h.ini" and
// replaces the program's record-server base address at once. Shown modally.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class FrmSetHost : public QDialog
{
    Q_OBJECT

public:
    explicit FrmSetHost(QWidget *parent = nullptr);

    QLabel *LblHost = nullptr;        // "服务器地址：", the box's label
    QLineEdit *TxtHost = nullptr;     // empty at first; the stored address is not shown
    QLabel *LblExample = nullptr;     // an example of an address with its port
    QPushButton *CmdOK = nullptr;     // "保存", the default button
    QPushButton *CmdCancel = nullptr; // "取消", also Esc

private:
    void CmdOK_Click();
};

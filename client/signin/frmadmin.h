// The window a department administrator gets after signing in: two buttons,
// one to the account administration of the department and one to its type
// tree administration. Closing it ends the program like the main window.
#pragma once

#include <QWidget>

class QPushButton;

class frmAdmin : public QWidget
{
    Q_OBJECT

public:
    // The caption names the signed-in account's department. The window
    // deletes itself when closed.
    explicit frmAdmin(QWidget *parent = nullptr);

    QPushButton *CmdNumber = nullptr; // "账号管理": account administration, modal
    QPushButton *CmdType = nullptr;   // "类型管理": tree administration, blocking this window

private:
    void CmdNumber_Click();
    void CmdType_Click();
};

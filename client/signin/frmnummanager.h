// Account administration of a department: lists the department's ordinary
// accounts (Normal and Guest), changes an account's name, power and state,
// clears its password, and creates new accounts whose password is their
// number. Administrator accounts are neither listed nor created here.
#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

class HC;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class frmNumManager : public QDialog
{
    Q_OBJECT

public:
    // Builds the window, points HC1 at the record server and asks for the
    // accounts of the signed-in account's department.
    explicit frmNumManager(QWidget *parent = nullptr);

    QTreeWidget *ListView1 = nullptr; // "编号" (hidden), "账号", "人员名字", "账号权限", "账号状态"
    QLineEdit *TxtNumber = nullptr;   // the chosen account's number, read-only
    QLineEdit *TxtName = nullptr;
    QComboBox *Combo1 = nullptr;      // "Normal", "Guest"
    QComboBox *Combo2 = nullptr;      // "生效", "禁用"
    QPushButton *CmdSave = nullptr;    // "保存修改"
    QPushButton *CmdClearPW = nullptr; // "清空密码"
    QPushButton *CmdAddNew = nullptr;  // "创建新账号"
    QGroupBox *Picture2 = nullptr;     // the new-account pane, hidden at first
    QLineEdit *TxtNewNum = nullptr;
    QLineEdit *TxtNewName = nullptr;
    QPushButton *CmdOK = nullptr;      // "确定" in the pane
    HC *HC1 = nullptr;

    // A change has been sent and its answer has not arrived.
    bool IsChangePending() const { return changePending; }

private:
    // One account as the list query reads it.
    struct AccountRow
    {
        int ID = 0;
        QString docname;
        int departmentnum = 0;
        int number = 0;
        int power = 0;
        int stopuse = 0;
    };
    enum Task : int {
        TaskList = 1,
        TaskCreate = 2,
        TaskHighestNumber = 3,
        TaskSave = 4,
        TaskClearPassword = 5,
    };

    void RequestList();
    void ListView1_ItemClick(QTreeWidgetItem *item);
    void CmdSave_Click();
    void CmdClearPW_Click();
    void CmdAddNew_Click();
    void CmdOK_Click();
    // The number in TxtNumber when it is an account number, otherwise 0.
    int ChosenNumber() const;
    // Sends one change (create, save, clear password). One change at a time:
    // the buttons that send changes stay disabled until its reply or failure
    // has been handled, so no reply is taken for another change.
    void SendChange(const QString &statement, Task task, int number);
    void ChangeAnswered();
    void ListAnswered();

    void OnReply(const QString &text, int TaskId, int extId);
    void OnError(const QString &text, int TaskId, int extId);
    void ListArrived(const QString &reply);
    void HighestNumberArrived(const QString &reply);
    void Created(const QString &reply, int number);
    void Saved(const QString &reply);
    void PasswordCleared(const QString &reply, int number);

    QVector<AccountRow> accounts;
    bool changePending = false;
    bool listPending = false; // a list query is under way
    bool listAgain = false;   // and another is to follow it
};

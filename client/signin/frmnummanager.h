// Account administration of a department: lists the department's ordinary
// accounts (Normal and Guest), changes an account's name, power and state,
// and creates new accounts. Administrator accounts are neither listed nor
// created here.
//
// Passwords: with the query-token protocol the window clears an account's
// password and gives a new account its number as password, by statements.
// Signed in to a server that checks accounts itself (the window holds a
// session), it never chooses a password: it asks "account.php" to create
// the account or to reset its password, and shows the one-time password the
// server chose once, in a message whose text can be copied. The account
// must change it at its first sign-in, within 72 hours.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

class HC;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class SessionRequest;
struct SessionReply;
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
    QPushButton *CmdClearPW = nullptr; // "清空密码"; "重置密码" with a session
    QPushButton *CmdAddNew = nullptr;  // "创建新账号"
    QGroupBox *Picture2 = nullptr;     // the new-account pane, hidden at first
    QLineEdit *TxtNewNum = nullptr;
    QLineEdit *TxtNewName = nullptr;
    QPushButton *CmdOK = nullptr;      // "确定" in the pane
    HC *HC1 = nullptr;
    // account.php, for a window that holds a session; nullptr otherwise.
    SessionRequest *Account = nullptr;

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
    // The same through account.php (TaskCreate or TaskClearPassword).
    void SendAccountRequest(const QList<QPair<QString, QString>> &form, Task task, int number);
    void BeginChange();
    void ChangeAnswered();
    void AccountAnswered(const SessionReply &reply);
    void AccountFailed(const QString &text, bool notOffered);
    void ListAnswered();

    void OnReply(const QString &text, int TaskId, int extId);
    void OnError(const QString &text, int TaskId, int extId);
    void ListArrived(const QString &reply);
    void HighestNumberArrived(const QString &reply);
    void Created(const QString &reply, int number);
    void Saved(const QString &reply);
    void PasswordCleared(const QString &reply, int number);

    QVector<AccountRow> accounts;
    Task accountTask = TaskCreate; // the account.php request under way
    int accountNumber = 0;
    bool changePending = false;
    bool listPending = false; // a list query is under way
    bool listAgain = false;   // and another is to follow it
};

// The sign-in window of the hospital edition. A user signs in with a numeric
// account number and the password kept in the account table; the window
// checks the password itself, loads the signed-in account, the account list,
// the department's type tree and the department list one request after the
// other, closes, and opens the main window or, for a department
// administrator, the administrator window. The same window changes an
// account's password and leads to the server address setting.
//
// With a server that signs users in itself, an account whose password must
// be changed first (a one-time password, or one left from the token
// protocol) is sent to the password-change pane; once the change has gone
// through, the window signs in with the new password by itself. The pane
// then shows the rules a new password must follow, and a new password too
// short for them is refused before it is sent.
#pragma once

#include "app/msgbox.h"
#include "signin/signinsteps.h"

#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class HC;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SessionRequest;
class UpDateMe;
struct SessionReply;

class frmLogin : public QWidget
{
    Q_OBJECT

public:
    // Builds the window and runs its load: points HC1 at the record server and
    // starts the version check. The window deletes itself when closed.
    explicit frmLogin(QWidget *parent = nullptr);

    HC *HC1 = nullptr;
    QComboBox *Combo1 = nullptr;  // account number, typed; the list stays empty
    QLineEdit *Text1 = nullptr;   // password
    QPushButton *CmdLog = nullptr;      // "登录"
    QPushButton *Command2 = nullptr;    // "更改密码": shows or hides the pane
    QPushButton *Cmd = nullptr;         // "本机交班": no action
    QPushButton *CmdSet = nullptr;      // "网络设置"
    QGroupBox *Picture1 = nullptr;      // the password-change pane, hidden at first
    QVector<QLineEdit *> TxtNew;        // 0 new password, 1 the same again
    QPushButton *CmdChangePW = nullptr; // "确定" in the pane
    QLabel *LblPwRule = nullptr;        // the rules of a new password, shown once the server is known to check them
    UpDateMe *UpDateMe1 = nullptr;
    // Asks the record server for a session first; a server without one
    // (HTTP 404) gets the account query of the query-token protocol.
    SessionRequest *Session = nullptr;

private:
    enum Task : int {
        TaskAccount = 1,
        TaskChangePassword = 2,
        // 3 and 4: the account list and the classification rows (SignInChain).
        TaskDepartments = 5,
    };

    void CmdLog_Click();
    void Command2_Click();
    void CmdChangePW_Click();
    void CmdSet_Click();
    // Checks the account box and starts an attempt; false when it is empty.
    bool BeginAttempt();
    void RunAccountQuery();
    void OnSessionAnswered(const SessionReply &reply);
    void OnSessionNotOffered();
    void PasswordChangeAnswered(const SessionReply &reply);
    // The account must change its password before it signs in.
    void StartForcedChange();
    void SetServerChecksPasswords(bool checks);
    void ShowPasswordChanged();
    // While a chain of requests runs, the commands that start one (or change
    // the address it talks to) are disabled; a failure or the end of the
    // chain enables them again.
    void SetRunning(bool running);
    // Ends the running chain and says why.
    void StopSignIn(const QString &text, MsgIcon icon = MsgIcon::None, const QString &caption = QString());

    void OnReply(const QString &text, int TaskId, int extId);
    void OnError(const QString &text, int TaskId, int extId);
    void AccountArrived(const QString &reply);
    int TypedAccountNumber() const;
    void PasswordChanged(const QString &reply);
    void DepartmentsArrived(const QString &reply);
    void RequestDepartments();
    void FinishSignIn();

    bool running = false;          // a sign-in or password change is under way
    bool changingPassword = false; // the running account query is for a password change
    bool paneShown = false;
    QString newPassword;           // what the running password change stores
    int typedNumber = 0;           // the account number of the running attempt
    // Learnt from the first answer to a session script: the server signs
    // users in itself (and enforces the password rules), or speaks the
    // query-token protocol. Unknown until then.
    enum class ServerKind { Unknown, Sessions, Token };
    ServerKind serverKind = ServerKind::Unknown;
    int forcedChangeNumber = 0;    // the account told to change its password first; 0 for none
    std::unique_ptr<SignInChain> chain; // account list and classification, then the departments
};

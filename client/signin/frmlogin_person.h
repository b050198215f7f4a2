// The sign-in window of the personal and department editions. The user signs
// in with a forum account: the window reads the member's salted password hash
// from the forum server and checks the typed password itself, then loads the
// archive account (or has it created through the account information form),
// the account list, the type tree and the department list, and opens the
// main window.
#pragma once

#include "app/msgbox.h"
#include "signin/signinsteps.h"

#include <QString>
#include <QWidget>

#include <memory>

class HC;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SessionRequest;
class UpDateMe;
struct SessionReply;

class frmLogin_person : public QWidget
{
    Q_OBJECT

public:
    // Builds the window and runs its load: points HC1 and HC2 at their
    // scripts, starts the version check and asks for the departments. The
    // window deletes itself when closed.
    explicit frmLogin_person(QWidget *parent = nullptr);

    HC *HC1 = nullptr;           // record server: tasks 1, 3, 4, 5
    HC *HC2 = nullptr;           // forum server: task 10
    QComboBox *Combo1 = nullptr; // forum user name
    QLineEdit *Text1 = nullptr;  // password
    QPushButton *CmdLog = nullptr;
    QPushButton *CmdReg = nullptr;
    QLabel *LblHttp = nullptr;   // the maker's web site, opened on click
    UpDateMe *UpDateMe1 = nullptr;
    // Asks the record server for a session first; a server without one
    // (HTTP 404) gets the forum query of the query-token protocol.
    SessionRequest *Session = nullptr;

signals:
    // The department table is empty: the program cannot run and ends now.
    void ProgramEnding();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum Task : int {
        TaskAccount = 1,
        // 3 and 4: the account list and the classification rows (SignInChain).
        TaskDepartments = 5,
        TaskForumMember = 10,
    };

    void CmdLog_Click();
    void CmdReg_Click();
    void OpenWebSite();
    void OnRecordServerReply(const QString &text, int TaskId, int extId);
    void OnForumReply(const QString &text, int TaskId, int extId);
    void OnRecordServerError(const QString &text, int TaskId, int extId);
    void OnForumError(const QString &text, int TaskId, int extId);

    void DepartmentsArrived(const QString &reply);
    void ForumMemberArrived(const QString &reply);
    void SendForumQuery();
    void OnSessionAnswered(const SessionReply &reply);
    // No archive account yet: the account information form, after which the
    // user signs in again. With a server that signs users in, the form
    // registers through it with the typed user name and password.
    void OfferAccountForm(bool throughServer);
    void AccountArrived(const QString &reply);
    void FinishSignIn();
    void OpenNextWindow();
    void RequestDepartments();
    bool DepartmentsLoaded() const;
    void EndProgram();
    // While a sign-in runs, "登录" is disabled; a failure or the end of the
    // sign-in enables it again.
    void SetRunning(bool running);
    // Ends the running chain and says why.
    void StopSignIn(const QString &text, MsgIcon icon = MsgIcon::None, const QString &caption = QString());

    QString forumUserName;
    QString typedUser;     // the user name and password of the running attempt,
    QString typedPassword; // exactly as typed when it started
    int forumUserId = 0;
    bool centred = false;
    bool running = false;             // a sign-in is under way
    bool departmentsPending = false;  // the department query is under way
    bool departmentsAskedWithSession = false; // the query under way carries a session key
    bool finishAfterDepartments = false; // the sign-in waits for the department list
    std::unique_ptr<SignInChain> chain;  // account list and classification, then FinishSignIn
};

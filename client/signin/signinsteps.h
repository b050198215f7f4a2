// Steps both sign-in windows share: reading the department and account
// lists from their replies, the chain of requests that follows a checked
// account, and opening the window the account's power gets.
#pragma once

#include "app/sharedstate.h"

#include <QString>
#include <QVector>

#include <functional>

class HC;
class JsonValue;
struct SessionReply;

// The rows of a department reply (columns ID, departname, code).
QVector<DepartmentEntry> DepartmentRowsOf(const QString &reply);
// The rows of an account reply (columns ID, docname, departmentnum, number, power).
QVector<AccountEntry> AccountRowsOf(const QString &reply);

// Opens the window of the signed-in account: administrators (2) the
// administrator window, normal accounts (0) the main window, guests (1) and
// any unknown power the main window in read-only form.
void OpenWindowForSignedInAccount();

// The answers of both sign-ins to a wrong account or password and to a
// disabled account.
QString WrongAccountText();
QString DisabledAccountText();

// Takes the signed-in account's number, department and power from its row.
void ReadSignedInAccount(const JsonValue &accountRow);

// A server that signs users in itself: what its refusals ("denied",
// "disabled", "wait", "expired") tell the user; empty for any other result.
QString SessionRefusalText(const SessionReply &reply);
// The unexpected-reply message of the sign-in windows.
QString UnexpectedReplyText();
// Takes the signed-in account and its session key from an "ok" sign-in;
// false (and nothing taken) when the reply holds no usable session key.
bool TakeSession(const SessionReply &reply);

// What an edition's sign-in does differently once the account is checked.
struct SignInEdition
{
    bool ownAccountOnly = false; // the account list holds the signed-in account alone
    QString emptyTypeListText;   // told when the department has no classification
    std::function<void()> next;  // runs once the classification rows are read
};

// The requests every sign-in makes once the account is checked, on the
// window's record-server link: the account list (not for administrators),
// then the classification rows of the account's department, then the
// edition's next step. A failure goes to the link's error handler as before.
class SignInChain
{
public:
    enum Task : int {
        TaskAccountList = 3,
        TaskTreeRows = 4,
    };

    SignInChain(HC *link, SignInEdition edition);
    // Starts with the account in CurrentAccount().
    void Start();
    // Handles a reply to one of its tasks; false for any other task.
    bool OnReply(int task, const QString &reply);

private:
    void RequestTreeRows();

    HC *m_link;
    SignInEdition m_edition;
};

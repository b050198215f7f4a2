// Signing in with a record server that checks accounts itself. Such a server
// offers five form scripts beside its query script: "signin.php" (answers a
// session key), "password.php", "register.php", "signout.php" and
// "account.php" (an administrator creates an account or resets a password;
// the server chooses the one-time password); each answers one JSON object
// whose "result" says what happened. A server that speaks
// only the query-token protocol answers them with HTTP 404, and the sign-in
// windows then go on as they always have.
//
//     auto *request = new SessionRequest(this);
//     connect(request, &SessionRequest::NotOffered, ...);  // 404: the token protocol
//     connect(request, &SessionRequest::Answered, ...);    // the server's verdict
//     connect(request, &SessionRequest::Failed, ...);      // transport failure
//     request->Post(SessionRequest::SignInScript, SessionRequest::NumberSignInForm(7, pw));
#pragma once

#include "app/sharedstate.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

class HC;

// One reply of a form script. Fields the reply does not carry stay empty / 0.
struct SessionReply
{
    // "ok", "denied", "disabled", "noaccount", "wait", "error", "mustchange",
    // "expired", "weak", "exists", "invalid"; empty when unreadable
    QString result;
    QString session;       // "ok" of signin.php: the session key
    int number = 0;        // the account: number, department, power
    int departmentnum = 0;
    int power = 0;
    QString docname;
    int uid = 0;           // forum member (editions 0 and 1)
    QString username;
    int seconds = 0;       // "wait": how long to wait
    int id = 0;            // "ok" of register.php and account.php: the account row
    // "ok" of account.php: the one-time password the server chose and when it
    // expires (UTC, ISO 8601). Shown to the administrator once, never kept.
    QString password;
    QString expires;
    QString reason;        // "weak" of password.php: "short", "account", "name", "common", "same"
    // "noaccount": the departments a first-time account may choose from
    // (ID, departname, code), in the server's order.
    QVector<DepartmentEntry> departments;

    // Reads a reply text; a text that is not a JSON object gives an empty result.
    static SessionReply Parse(const QString &text);
    // A session key the client can put in front of a statement: 32 to 128
    // hexadecimal digits.
    bool HasUsableSession() const;
};

class SessionRequest : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *SignInScript = "signin.php";
    static constexpr const char *PasswordScript = "password.php";
    static constexpr const char *RegisterScript = "register.php";
    static constexpr const char *SignOutScript = "signout.php";
    static constexpr const char *AccountScript = "account.php";

    using Form = QList<QPair<QString, QString>>;

    explicit SessionRequest(QObject *parent = nullptr);

    // Posts the form to the record server's script (base address in force
    // now + script). One request at a time: a second one while the first is
    // on its way is ignored.
    void Post(const char *script, const Form &form);
    bool Pending() const { return m_pending; }
    // The HTTP status of the last answer, 0 when none came (no connection).
    int LastStatus() const;

    // The bodies of the sign-in and account scripts.
    static Form ForumSignInForm(int edition, const QString &user, const QString &password);
    static Form NumberSignInForm(int number, const QString &password);
    static Form PasswordChangeForm(int number, const QString &password, const QString &newPassword);
    static Form RegisterForm(const QString &user, const QString &password, const QString &docname,
                             int departmentnum, const QString &phone);
    // account.php under the administrator's session: a new account of the
    // session's department, or a new one-time password for an account.
    static Form AccountCreateForm(const QString &session, int number, const QString &docname, int power);
    static Form AccountResetForm(const QString &session, int number);

    // application/x-www-form-urlencoded in UTF-8: every byte outside the
    // unreserved characters is percent-encoded, so a blank is %20 and a
    // "+" is %2B, and "&" or "=" in a value cannot start another field.
    static QByteArray EncodeForm(const Form &form);

    HC *Link() const { return m_link; }

signals:
    // The server has no such script (HTTP 404): it speaks the query-token protocol.
    void NotOffered();
    void Answered(const SessionReply &reply);
    // The request failed (no connection, another HTTP status, a screened reply).
    void Failed(const QString &text);

private:
    HC *m_link;
    bool m_pending = false;
};

// Ends the session held by the signed-in account, if any: posts its key to
// "signout.php" and waits for the answer at most waitMs (the program is
// ending; a server that does not answer in time lets the session expire).
// The key is forgotten either way.
void EndSession(int waitMs = 2000);

// The session endpoints of session mode: sign-in, password change, the
// first-time account of a forum member, sign-out. Each takes a form body
// (application/x-www-form-urlencoded, UTF-8) and answers one JSON object
// whose "result" says what happened (docs/sessions.md). Passwords are
// checked here, on the server: forum members against the forum's hash
// (the forum database is only read), hospital accounts against doctor.pw.
//
// doctor.pw holds an Argon2id hash. A plain-text password left from the
// token protocol is replaced by its hash when it is first given right, and
// must then be changed, as must a one-time password of account.php (which
// also expires; PasswordState). Every hospital sign-in and password change
// costs one Argon2id computation, whether the account is unknown, holds
// plain text or a hash, so that the time of the answer tells none of them
// apart. Attempts are slowed per account and address prefix
// (SignInThrottle).
#pragma once

#include <QString>

#include <string>

#include "http/httpserver.h"
#include "service/auditlog.h"
#include "service/sessionstore.h"
#include "service/signinthrottle.h"
#include "storage/storage.h"

class SignInService
{
public:
    SignInService(Storage &archive, Storage *forum, const QString &forumTable, SessionStore &sessions, AuditLog &audit);

    HttpReply signIn(const std::string &body, const std::string &address);
    HttpReply changePassword(const std::string &body, const std::string &address);
    HttpReply registerAccount(const std::string &body, const std::string &address);
    HttpReply signOut(const std::string &body, const std::string &address);

private:
    struct ForumMember
    {
        bool found = false; // user name and password right
        qint64 uid = 0;
        QString username;
    };
    struct Account
    {
        bool found = false;
        qint64 id = 0;
        qint64 number = 0;
        qint64 department = 0;
        int power = 0;
        int stopuse = 0;
        QString name;
        QString pw;
    };
    struct Check
    {
        bool failed = false; // the database failed: nothing is known
        bool match = false;
        bool forced = false;  // right, but must be changed
        bool expired = false; // right, but a one-time password past its time
        QString stored;       // doctor.pw after the check (a plain text becomes its hash)
    };

    bool checkForum(const QString &user, const QString &password, ForumMember *member, bool *failed);
    Account account(qint64 number, bool *failed);
    // Checks 'password' against the account (found or not) with one Argon2id
    // computation; a plain-text password given right is hashed and must
    // then be changed.
    Check checkPassword(const Account &account, const QString &password);
    bool audit(qint64 account, const std::string &address, const char *kind);

    Storage &m_archive;
    Storage *m_forum;
    QString m_forumTable;
    SessionStore &m_sessions;
    AuditLog &m_audit;
    SignInThrottle m_throttle;
};

// The session endpoints of session mode: sign-in, password change, the
// first-time account of a forum member, sign-out. Each takes a form body
// (application/x-www-form-urlencoded, UTF-8) and answers one JSON object
// whose "result" says what happened (docs/sessions.md). Passwords are
// checked here, on the server: forum members against the forum's hash
// (the forum database is only read), hospital accounts against doctor.pw
// (an Argon2id hash; a plain-text password left from the token protocol is
// replaced by its hash at its first sign-in).
#pragma once

#include <QString>

#include <string>

#include "auditlog.h"
#include "httpserver.h"
#include "sessionstore.h"
#include "signinthrottle.h"
#include "storage.h"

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

    bool checkForum(const QString &user, const QString &password, ForumMember *member, bool *failed);
    Account account(qint64 number, bool *failed);
    // Whether 'password' is the account's; a plain-text password is
    // replaced by its hash on a match.
    bool checkPassword(const Account &account, const QString &password);
    void audit(qint64 account, const std::string &address, const char *kind);

    Storage &m_archive;
    Storage *m_forum;
    QString m_forumTable;
    SessionStore &m_sessions;
    AuditLog &m_audit;
    SignInThrottle m_throttle;
};

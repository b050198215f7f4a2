// account.php of session mode: an administrator (power 2) creates an
// account in its own department, or resets the password of one, and is
// shown a one-time password that only the server chose. Form body:
//
//   session=<64 hex>&action=create&number=N&docname=NAME&power=P   (P 0 or 1, N > 0)
//   session=<64 hex>&action=reset&number=N
//
// Answers (one JSON object): "ok" with number, id (doctor.ID), password (the
// one-time password) and expires (UTC, ISO 8601); "denied" (no live
// session, not an administrator, an account of another department or an
// administrator's); "exists" (create: the number is an account or a forum
// member's uid, which only that member claims, through register.php);
// "invalid" (a field out of range); "error" (the database). The one-time
// password is stored as its Argon2id hash, lasts PasswordState::
// OneTimeSeconds and must be changed at the first sign-in. A reset ends
// every session of the account. Both are audited ("account-create",
// "password-reset"); when the row cannot be written the answer is 503 and
// the password is not shown.
#pragma once

#include <QString>

#include <string>

#include "http/httpserver.h"
#include "service/auditlog.h"
#include "service/sessionstore.h"
#include "storage/storage.h"

class AccountService
{
public:
    // 'forum' may be null (the forum role is off).
    AccountService(Storage &archive, Storage *forum, const QString &forumTable, SessionStore &sessions,
                   AuditLog &audit);

    HttpReply handle(const std::string &body, const std::string &address);

private:
    HttpReply create(const AccessAccount &admin, qint64 number, const QString &name, int power,
                     const std::string &address);
    HttpReply reset(const AccessAccount &admin, qint64 number, const std::string &address);
    // Whether 'uid' is a forum member's; false with 'failed' set when the
    // forum database does not answer.
    bool forumUid(qint64 uid, bool *failed);
    HttpReply shown(const char *kind, const AccessAccount &admin, qint64 number, qint64 id, const QString &password,
                    qint64 expires, const std::string &address);

    Storage &m_archive;
    Storage *m_forum;
    QString m_forumTable;
    SessionStore &m_sessions;
    AuditLog &m_audit;
};

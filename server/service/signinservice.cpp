/*
 * Serves the sign-in, password-change, registration and sign-out endpoints of session mode, each
 * taking a form body and answering with a SessionForm::Answer. A request first asks SignInThrottle
 * to begin an attempt under a key (the forum user name or the account number) and the client
 * address; a begun attempt is ended as failed (wrong credentials), succeeded, or released (a
 * database error or a case that should not count). Credentials are checked against the forum
 * member table or the archive's doctor table, and a correct sign-in opens a session in
 * SessionStore. Outcomes are written to the audit trail, and a sign-in or change whose audit row
 * cannot be stored is not answered as done.
 */
#include "service/signinservice.h"

#include <QDateTime>

#include "common/forumpassword.h"
#include "service/passwordhash.h"
#include "service/passwordpolicy.h"
#include "service/passwordstate.h"
#include "service/sessionform.h"

using SessionForm::Answer;
using SessionForm::field;
using SessionForm::form;
using SessionForm::toNumber;

namespace {

// The answer carries the throttle's delay, for example {"result":"wait","seconds":30}.
HttpReply waitAnswer(int seconds)
{
    return Answer("wait").number("seconds", seconds).reply("too many failed sign-ins");
}

// What a refused or failed attempt of the slowing answers.
HttpReply notGoing(const SignInThrottle::Attempt &attempt)
{
    // Only a Wait outcome carries seconds; any other outcome that is not Go means the throttle
    // could not count the attempt, so the client gets an error rather than a delay.
    return attempt.outcome == SignInThrottle::Attempt::Wait ? waitAnswer(attempt.seconds)
                                                            : Answer("error").reply("sign-in slowing unavailable");
}

// A value placed inside single quotes of a statement: a backslash before
// every backslash and quote.
QString sqlText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        // Double quotes are escaped too, so for example O'Neil becomes O\'Neil and a\b becomes
        // a\\b before the text is placed between the statement's single quotes.
        if (c == u'\\' || c == u'\'' || c == u'"')
            out += u'\\';
        out += c;
    }
    return out;
}

// One Argon2id verification against a hash no password matches: what a
// check costs where the stored value needs none (no account, plain text,
// the locked value), so that the time of the answer does not tell them
// from a hashed password.
const QString &standInHash()
{
    // Computed once, on first use; the constructor makes that first use, so no request pays for
    // both the hash and a verification.
    static const QString stand = PasswordHash::Hash(QStringLiteral("no account has this password"));
    return stand;
}

void spendVerifyTime(const QString &password)
{
    // The verdict is discarded: only the time the verification takes matters.
    PasswordHash::Verify(standInHash(), password);
}

// The key attempts on a hospital account are counted under: the account's
// number, however it is written ("0111" is 111).
QString accountKey(const QString &typed)
{
    qint64 number = 0;
    // toNumber trims and parses, so "0111" and " 111 " both give "account:111"; text that is no
    // number gets its own "account?" key and never shares a count with a real account.
    return toNumber(typed, &number) ? QStringLiteral("account:") + QString::number(number)
                                    : QStringLiteral("account?") + typed;
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

SignInService::SignInService(Storage &archive, Storage *forum, const QString &forumTable, SessionStore &sessions,
                             AuditLog &audit)
    : m_archive(archive)
    , m_forum(forum)
    , m_forumTable(forumTable)
    , m_sessions(sessions)
    , m_audit(audit)
    , m_throttle(archive)
{
    // Made now, so that the first unknown account does not take twice as long.
    standInHash();
}

// True only for a member whose name matches exactly and whose forum hash of the password equals
// the stored one. '*failed' is set only when the forum database could not be read, so callers can
// tell "no such member or wrong password" from "could not ask"; no forum database, an empty name
// or an untranslatable statement give false without it.
bool SignInService::checkForum(const QString &user, const QString &password, ForumMember *member, bool *failed)
{
    *failed = false;
    if (!m_forum || user.isEmpty())
        return false;
    // The member look-up the forum endpoint serves, with the same exact
    // comparison of the user name.
    GatewayOptions options;
    options.dialect = m_forum->dialect();
    options.forumTable = m_forumTable;
    // The statement is passed through the forum endpoint's translation with the configured table
    // and the forum database's dialect, so the look-up reads the same table, with the same name
    // comparison, that endpoint does.
    const GatewayResult lookup =
        TranslateStatement(QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='")
                               + sqlText(user) + u'\'',
                           Endpoint::Forum, options);
    if (!lookup.ok)
        return false;
    const SqlResult rows = m_forum->run(StatementKind::Select, lookup.statement.sql, lookup.statement.binds);
    if (!rows.ok) {
        *failed = true;
        return false;
    }
    if (rows.rowCount() < 1)
        return false;
    // Columns follow the select list: 0 uid, 1 username, 2 password hash, 3 salt.
    const QString stored = rows.cell(0, 2).toString();
    const QString salt = rows.cell(0, 3).toString();
    if (ForumPassword::hash(password, salt) != stored)
        return false;
    member->found = true;
    member->uid = rows.cell(0, 0).toLongLong();
    member->username = rows.cell(0, 1).toString();
    return true;
}

// A missing account and a failed read both give an Account with found false; only '*failed' tells
// them apart.
SignInService::Account SignInService::account(qint64 number, bool *failed)
{
    Account a;
    const SqlResult row = m_archive.run(
        StatementKind::Select,
        QStringLiteral("SELECT ID, number, departmentnum, power, stopuse, docname, pw FROM doctor WHERE number = ?"),
        {number});
    *failed = !row.ok;
    if (!row.ok || row.rowCount() < 1)
        return a;
    a.found = true;
    a.id = row.cell(0, 0).toLongLong();
    a.number = row.cell(0, 1).toLongLong();
    a.department = row.cell(0, 2).toLongLong();
    a.power = row.cell(0, 3).toInt();
    a.stopuse = row.cell(0, 4).toInt();
    a.name = row.cell(0, 5).toString();
    a.pw = row.cell(0, 6).toString();
    return a;
}

// Three cases: no account (time spent, no match), a stored Argon2id hash, or anything else
// compared by PasswordHash::Verify directly. 'stored' ends as the value the doctor row holds after
// the check, which callers need for later compare-and-replace updates.
SignInService::Check SignInService::checkPassword(const Account &account, const QString &password)
{
    Check check;
    if (!account.found) {
        spendVerifyTime(password);
        return check;
    }
    check.stored = account.pw;
    if (PasswordHash::IsHash(account.pw)) {
        const PasswordHash::Verdict verdict = PasswordHash::Verify(account.pw, password);
        if (!verdict.match)
            return check;
        // The password's state (forced change, expiry) is read only after a match; a failed read
        // is an error, not a denial.
        const PasswordState::State state = PasswordState::of(m_archive, account.number, account.pw);
        if (!state.ok) {
            check.failed = true;
            return check;
        }
        check.match = true;
        check.forced = state.forced;
        check.expired = state.expired(now());
        // Hashed with weaker settings than today's: stored again, held to
        // the same change (only if nobody changed it meanwhile).
        if (verdict.rehash && !check.expired) {
            const QString hashed = PasswordHash::Hash(password);
            // For a forced password the new hash is marked forced, with the same expiry, before it
            // replaces the old one, so the change requirement is not lost; if either step fails
            // the old hash stays and 'stored' keeps it.
            if (!hashed.isEmpty() && (!state.forced || PasswordState::force(m_archive, account.number, hashed, state.expires))
                && PasswordState::replaceStored(m_archive, account.id, account.pw, hashed))
                check.stored = hashed;
        }
        return check;
    }
    // Plain text, the locked value of a forum member's account, or a damaged
    // hash: compared without Argon2id, which is spent here instead.
    const PasswordHash::Verdict verdict = PasswordHash::Verify(account.pw, password);
    if (!verdict.match) {
        spendVerifyTime(password);
        return check;
    }
    // A plain-text password of the token protocol, given right: from now on
    // its hash, to be changed before the account is used.
    const QString hashed = PasswordHash::Hash(password);
    // The forced-change mark is stored before the plain text is replaced, so the account cannot
    // end up hashed without it; if the mark cannot be stored the sign-in fails.
    if (hashed.isEmpty() || !PasswordState::force(m_archive, account.number, hashed, 0)) {
        check.failed = true;
        return check;
    }
    check.match = true;
    check.forced = true;
    // replaceStored only replaces the value it was given, so a concurrent change keeps 'stored' at
    // the old plain text.
    if (PasswordState::replaceStored(m_archive, account.id, account.pw, hashed))
        check.stored = hashed;
    return check;
}

// True when the audit trail took the row; callers that must not go on without it check this.
bool SignInService::audit(qint64 account, const std::string &address, const char *kind)
{
    AuditEntry entry;
    entry.account = account;
    entry.address = address;
    entry.kind = kind;
    entry.table = "doctor";
    return m_audit.add(std::move(entry));
}

HttpReply SignInService::signIn(const std::string &body, const std::string &address)
{
    const QUrlQuery f = form(body);
    const QString editionText = field(f, "edition");
    const QString password = field(f, "password");
    // Only the exact texts "0", "1" and "2" are accepted, so " 1" or "01" get a 400; editions 0
    // and 1 sign in with forum credentials, 2 with an archive account number.
    if (editionText != u"0" && editionText != u"1" && editionText != u"2") {
        HttpReply r;
        r.status = 400;
        r.body = "bad edition";
        r.note = QStringLiteral("bad edition");
        return r;
    }
    const int edition = editionText.toInt();
    const bool forumAccount = edition != 2;
    const QString key = forumAccount ? QStringLiteral("forum:") + field(f, "user") : accountKey(field(f, "number"));
    const SignInThrottle::Attempt attempt = m_throttle.begin(key, address);
    if (attempt.outcome != SignInThrottle::Attempt::Go)
        return notGoing(attempt);

    Account a;
    bool failed = false;
    ForumMember member;
    if (forumAccount) {
        if (!checkForum(field(f, "user"), password, &member, &failed)) {
            if (failed) {
                m_throttle.release(attempt);
                return Answer("error").reply("forum database error");
            }
            m_throttle.failed(attempt);
            audit(0, address, "signin-denied");
            return Answer("denied").reply("wrong user or password");
        }
        a = account(member.uid, &failed);
        if (failed) {
            m_throttle.release(attempt);
            return Answer("error").reply("database error");
        }
        // The forum password was right, so the attempt counts as a success even when no archive
        // account exists yet.
        m_throttle.succeeded(attempt);
        if (!a.found) {
            // The first-time account form offers the departments, which
            // no statement may read before a session exists.
            const JsonRows departments =
                m_archive.selectJson(QStringLiteral("SELECT ID, departname, code FROM department WHERE type = 1"), {},
                                     {QStringLiteral("ID"), QStringLiteral("departname"), QStringLiteral("code")});
            if (!departments.ok)
                return Answer("error").reply("database error");
            return Answer("noaccount")
                .number("uid", member.uid)
                .text("username", member.username)
                .json("departments", departments.rows > 0 ? departments.json : std::string("[]"))
                .reply();
        }
    } else {
        qint64 number = 0;
        // A number that does not parse leaves 'a' not found, so checkPassword spends the
        // verification time and the answer is an ordinary denial.
        if (toNumber(field(f, "number"), &number))
            a = account(number, &failed);
        if (failed) {
            m_throttle.release(attempt);
            return Answer("error").reply("database error");
        }
        const Check check = checkPassword(a, password);
        if (check.failed) {
            m_throttle.release(attempt);
            return Answer("error").reply("database error");
        }
        if (!check.match) {
            m_throttle.failed(attempt);
            audit(a.found ? a.number : 0, address, "signin-denied");
            return Answer("denied").reply("wrong account or password");
        }
        // A correct but expired one-time password is released, not counted as a failure; a
        // disabled account skips this and gets "disabled" below instead.
        if (a.stopuse == 0 && check.expired) {
            m_throttle.release(attempt);
            audit(a.number, address, "signin-expired");
            return Answer("expired").reply("one-time password expired");
        }
        m_throttle.succeeded(attempt);
        // No session is opened: the client must change the password through password.php first.
        if (a.stopuse == 0 && check.forced) {
            audit(a.number, address, "signin-mustchange");
            return Answer("mustchange").reply("password must be changed");
        }
    }
    // Reached by both kinds of sign-in, and only after correct credentials, so "disabled" is never
    // told to someone with a wrong password.
    if (a.stopuse != 0) {
        audit(a.number, address, "signin-denied");
        return Answer("disabled").reply("account disabled");
    }
    // Empty when random bytes could not be drawn or the session row could not be inserted.
    const QByteArray token = m_sessions.open(a.number, edition, address);
    if (token.isEmpty())
        return Answer("error").reply("session not stored");
    if (!audit(a.number, address, "signin")) {
        // No session without its row in the trail.
        m_sessions.close(token);
        return SessionForm::auditUnavailable();
    }
    Answer ok("ok");
    ok.text("session", QString::fromLatin1(token))
        .number("number", a.number)
        .number("departmentnum", a.department)
        .number("power", a.power)
        .text("docname", a.name);
    if (forumAccount)
        ok.number("uid", member.uid).text("username", member.username);
    return ok.reply();
}

// The old password goes through the same throttle and checks as a sign-in; the new one must pass
// the policy and differ from the old before it replaces the stored value.
HttpReply SignInService::changePassword(const std::string &body, const std::string &address)
{
    const QUrlQuery f = form(body);
    const SignInThrottle::Attempt attempt = m_throttle.begin(accountKey(field(f, "number")), address);
    if (attempt.outcome != SignInThrottle::Attempt::Go)
        return notGoing(attempt);
    qint64 number = 0;
    bool failed = false;
    Account a;
    if (toNumber(field(f, "number"), &number))
        a = account(number, &failed);
    if (failed) {
        m_throttle.release(attempt);
        return Answer("error").reply("database error");
    }
    const QString old = field(f, "password");
    const Check check = checkPassword(a, old);
    if (check.failed) {
        m_throttle.release(attempt);
        return Answer("error").reply("database error");
    }
    if (!check.match) {
        m_throttle.failed(attempt);
        audit(a.found ? a.number : 0, address, "password-denied");
        return Answer("denied").reply("wrong account or password");
    }
    // A disabled account with the right password is released rather than counted as a failed
    // attempt.
    if (a.stopuse != 0) {
        m_throttle.release(attempt);
        return Answer("disabled").reply("account disabled");
    }
    if (check.expired) {
        m_throttle.release(attempt);
        audit(a.number, address, "password-denied");
        return Answer("expired").reply("one-time password expired");
    }
    m_throttle.succeeded(attempt);
    const QString chosen = field(f, "newpassword");
    const PasswordPolicy::Verdict verdict = PasswordPolicy::check(chosen, a.number, a.name);
    if (verdict != PasswordPolicy::Verdict::Ok)
        return Answer("weak").text("reason", QString::fromLatin1(PasswordPolicy::reason(verdict))).reply("weak password");
    // A password someone else knows (one-time, or set under the token
    // protocol) is not changed by giving it again.
    if (chosen == old)
        return Answer("weak").text("reason", QStringLiteral("same")).reply("weak password");
    const QString hashed = PasswordHash::Hash(chosen);
    if (hashed.isEmpty())
        return Answer("error").reply("password not hashed");
    // check.stored, not a.pw, is the expected value, because checkPassword may already have
    // replaced a plain text or rehashed the password; a change made meanwhile makes this fail.
    if (!PasswordState::replaceStored(m_archive, a.id, check.stored, hashed))
        return Answer("error").reply("password changed meanwhile or database error");
    PasswordState::clear(m_archive, a.number, check.stored);
    // Whoever held a session with the old password holds it no longer.
    m_sessions.closeAll(a.number);
    if (!audit(a.number, address, "password"))
        return SessionForm::auditUnavailable();
    return Answer("ok").reply();
}

// Creates the archive account of a forum member on the first sign-in, after checking the forum
// credentials again and the fields the form sent.
HttpReply SignInService::registerAccount(const std::string &body, const std::string &address)
{
    const QUrlQuery f = form(body);
    const SignInThrottle::Attempt attempt = m_throttle.begin(QStringLiteral("forum:") + field(f, "user"), address);
    if (attempt.outcome != SignInThrottle::Attempt::Go)
        return notGoing(attempt);
    ForumMember member;
    bool failed = false;
    if (!checkForum(field(f, "user"), field(f, "password"), &member, &failed)) {
        if (failed) {
            m_throttle.release(attempt);
            return Answer("error").reply("forum database error");
        }
        m_throttle.failed(attempt);
        audit(0, address, "register-denied");
        return Answer("denied").reply("wrong user or password");
    }
    m_throttle.succeeded(attempt);
    const QString name = field(f, "docname").trimmed();
    const QString phone = field(f, "phone").trimmed();
    qint64 department = 0;
    // Name 1 to 255 characters after trimming, phone up to 64, department a whole number from 0 to
    // 2147483647.
    if (name.isEmpty() || name.size() > 255 || phone.size() > 64 || !toNumber(field(f, "departmentnum"), &department)
        || department < 0 || department > 2147483647)
        return Answer("error").reply("bad account fields");
    // Only the departments the form offers (type 1).
    const SqlResult offered = m_archive.run(
        StatementKind::Select, QStringLiteral("SELECT ID FROM department WHERE ID = ? AND type = 1"), {department});
    if (!offered.ok)
        return Answer("error").reply("database error");
    if (offered.rowCount() < 1)
        return Answer("error").reply("department not offered");
    // The new account's number is the member's forum uid, so a second registration for the same
    // uid is refused.
    const Account existing = account(member.uid, &failed);
    if (failed || existing.found)
        return Answer("error").reply(failed ? "database error" : "account exists");
    // The account signs in through the forum only: its archive password
    // is one that no password matches.
    const SqlResult added = m_archive.run(
        StatementKind::Insert,
        QStringLiteral("INSERT INTO doctor (number, docname, departmentnum, phone, pw) VALUES (?, ?, ?, ?, ?)"),
        {member.uid, name, department, phone, PasswordHash::LockedValue()});
    if (!added.ok)
        return Answer("error").reply("database error");
    if (!audit(member.uid, address, "register"))
        return SessionForm::auditUnavailable();
    return Answer("ok").number("id", added.insertId).reply();
}

HttpReply SignInService::signOut(const std::string &body, const std::string &address)
{
    // The whole body is taken as the token; anything not of its form is rejected by find.
    const QByteArrayView token(body.data(), qsizetype(body.size()));
    // Only a live session is closed and audited; the answer is "ok" either way, so it does not
    // tell whether the token was live.
    if (const std::optional<AccessAccount> account = m_sessions.find(token)) {
        m_sessions.close(token);
        audit(account->number, address, "signout");
    }
    return Answer("ok").reply();
}

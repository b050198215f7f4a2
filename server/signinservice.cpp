/*
 * Serves the four session endpoints. Each one decodes a form body, asks the throttle under a key
 * for the account as typed, checks the password, and answers one JSON object built by Answer.
 * Forum members are checked against the forum's member row, and their archive account is the
 * doctor row whose number equals the forum uid. Hospital accounts are checked against doctor.pw.
 * Password work happens only after the throttle lets the attempt go. A right password is reported
 * to the throttle before a disabled or missing account is refused. Audit entries record each
 * result.
 */
#include "signinservice.h"

#include <QUrlQuery>

#include "forumpassword.h"
#include "jsonwriter.h"
#include "passwordhash.h"

namespace {

// One JSON object, keys in the order given.
class Answer
{
public:
    // The result is always the first key. That is why key() can put a comma before every later
    // key, and reply() adds only the closing brace.
    explicit Answer(const char *result)
    {
        m_text = "{\"result\":";
        JsonWriter::appendString(m_text, QString::fromLatin1(result));
    }
    Answer &number(const char *key, qint64 value)
    {
        this->key(key);
        JsonWriter::appendInteger(m_text, value);
        return *this;
    }
    Answer &text(const char *key, const QString &value)
    {
        this->key(key);
        JsonWriter::appendString(m_text, value);
        return *this;
    }
    // 'value' is JSON already.
    Answer &json(const char *key, const std::string &value)
    {
        this->key(key);
        m_text += value;
        return *this;
    }
    // The note goes into the reply's note field, not its body, so the client sees only the JSON.
    HttpReply reply(const char *note = "") const
    {
        HttpReply r;
        r.body = m_text + '}';
        r.contentType = "application/json; charset=utf-8";
        r.note = QString::fromLatin1(note);
        return r;
    }

private:
    void key(const char *name)
    {
        m_text += ',';
        JsonWriter::appendString(m_text, QString::fromLatin1(name));
        m_text += ':';
    }
    std::string m_text;
};

HttpReply waitAnswer(int seconds)
{
    return Answer("wait").number("seconds", seconds).reply("too many failed sign-ins");
}

QUrlQuery form(const std::string &body)
{
    return QUrlQuery(QString::fromUtf8(body.data(), qsizetype(body.size())));
}

QString field(const QUrlQuery &form, const char *name)
{
    // FullyDecoded turns percent escapes into their characters before the value is used as a name
    // or a password.
    return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

// A value placed inside single quotes of a statement: a backslash before
// every backslash and quote.
QString sqlText(const QString &text)
{
    // For example, O'Neil becomes O\'Neil, and a backslash is doubled, so the value cannot end the
    // quoted string early.
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == u'\\' || c == u'\'' || c == u'"')
            out += u'\\';
        out += c;
    }
    return out;
}

// An unknown account takes as long to refuse as a wrong password, so that
// the time of the answer does not tell which accounts exist.
void spendVerifyTime(const QString &password)
{
    // The dummy hash is computed once, on the first call. Each later call costs one verification,
    // as a real check would.
    static const QString stand = PasswordHash::Hash(QStringLiteral("no account has this password"));
    PasswordHash::Verify(stand, password);
}

bool toNumber(const QString &text, qint64 *out)
{
    bool ok = false;
    *out = text.trimmed().toLongLong(&ok);
    return ok;
}

// The key failed sign-ins of a hospital account are counted under: the
// account's number, however it is written ("0111" is 111).
QString accountKey(const QString &typed)
{
    qint64 number = 0;
    // Text that is not a number keeps its own key behind "account?". It can never equal an
    // "account:" key, so "abc" and "0111" are counted apart.
    return toNumber(typed, &number) ? QStringLiteral("account:") + QString::number(number)
                                    : QStringLiteral("account?") + typed;
}

} // namespace

SignInService::SignInService(Storage &archive, Storage *forum, const QString &forumTable, SessionStore &sessions,
                             AuditLog &audit)
    : m_archive(archive)
    , m_forum(forum)
    , m_forumTable(forumTable)
    , m_sessions(sessions)
    , m_audit(audit)
{}

bool SignInService::checkForum(const QString &user, const QString &password, ForumMember *member, bool *failed)
{
    *failed = false;
    // With no forum database or an empty name, the result is false without failed set, so callers
    // count it as a wrong password.
    if (!m_forum || user.isEmpty())
        return false;
    // The member look-up the forum endpoint serves, with the same exact
    // comparison of the user name.
    GatewayOptions options;
    options.dialect = m_forum->dialect();
    options.forumTable = m_forumTable;
    // If the statement cannot be translated, the result is also false with failed unset, the same
    // as an unknown member.
    const GatewayResult lookup =
        TranslateStatement(QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='")
                               + sqlText(user) + u'\'',
                           Endpoint::Forum, options);
    if (!lookup.ok)
        return false;
    const SqlResult rows = m_forum->run(StatementKind::Select, lookup.statement.sql, lookup.statement.binds);
    // Only a failed query sets failed. Callers then answer "error" and record no failure against
    // the account.
    if (!rows.ok) {
        *failed = true;
        return false;
    }
    if (rows.rowCount() < 1)
        return false;
    const QString stored = rows.cell(0, 2).toString();
    const QString salt = rows.cell(0, 3).toString();
    // The typed password is hashed with the member's salt and compared with the stored forum hash.
    // A mismatch looks the same as an unknown member.
    if (ForumPassword::hash(password, salt) != stored)
        return false;
    member->found = true;
    member->uid = rows.cell(0, 0).toLongLong();
    member->username = rows.cell(0, 1).toString();
    return true;
}

SignInService::Account SignInService::account(qint64 number, bool *failed)
{
    Account a;
    const SqlResult row = m_archive.run(
        StatementKind::Select,
        QStringLiteral("SELECT ID, number, departmentnum, power, stopuse, docname, pw FROM doctor WHERE number = ?"),
        {number});
    *failed = !row.ok;
    // A missing row returns found false with failed false. A failed query returns found false with
    // failed true.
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

bool SignInService::checkPassword(const Account &account, const QString &password)
{
    const PasswordHash::Verdict verdict = PasswordHash::Verify(account.pw, password);
    // Only a right password that the verdict marks for rehashing is stored again. The update
    // matches the old pw value, so a password changed meanwhile is left alone. On MySQL, BINARY
    // makes that comparison byte-exact. Only the match is returned, whatever the update does.
    if (verdict.match && verdict.rehash) {
        const QString hashed = PasswordHash::Hash(password);
        // Only if nobody changed it meanwhile.
        if (!hashed.isEmpty())
            m_archive.run(StatementKind::Update,
                          m_archive.dialect() == SqlDialect::MySQL
                              ? QStringLiteral("UPDATE doctor SET pw = ? WHERE ID = ? AND pw = BINARY ?")
                              : QStringLiteral("UPDATE doctor SET pw = ? WHERE ID = ? AND pw = ?"),
                          {hashed, account.id, account.pw});
    }
    return verdict.match;
}

void SignInService::audit(qint64 account, const std::string &address, const char *kind)
{
    AuditEntry entry;
    entry.account = account;
    entry.address = address;
    entry.kind = kind;
    entry.table = "doctor";
    m_audit.add(std::move(entry));
}

HttpReply SignInService::signIn(const std::string &body, const std::string &address)
{
    const QUrlQuery f = form(body);
    const QString editionText = field(f, "edition");
    const QString password = field(f, "password");
    const QString where = QString::fromStdString(address);
    // Only "0", "1" and "2" are accepted. Edition 2 signs in by hospital number, and 0 and 1 by
    // forum user name.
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
    // A non-zero wait is answered before any password is checked.
    if (const int seconds = m_throttle.wait(key, where))
        return waitAnswer(seconds);

    Account a;
    bool failed = false;
    ForumMember member;
    if (forumAccount) {
        if (!checkForum(field(f, "user"), password, &member, &failed)) {
            if (failed)
                return Answer("error").reply("forum database error");
            m_throttle.failed(key, where);
            audit(0, address, "signin-denied");
            return Answer("denied").reply("wrong user or password");
        }
        // A forum member's archive account is the doctor row whose number is the forum uid.
        a = account(member.uid, &failed);
        if (failed)
            return Answer("error").reply("database error");
        // A right forum password clears failures before it is known whether the archive account
        // exists.
        m_throttle.succeeded(key);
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
        // An unparsable number skips the query, so the account stays not found and failed stays
        // false.
        if (toNumber(field(f, "number"), &number))
            a = account(number, &failed);
        if (failed)
            return Answer("error").reply("database error");
        // Both the found and not-found branches cost one Argon2id verification, so the answer time
        // does not reveal whether the number exists.
        if (!a.found)
            spendVerifyTime(password);
        if (!a.found || !checkPassword(a, password)) {
            m_throttle.failed(key, where);
            audit(a.found ? a.number : 0, address, "signin-denied");
            return Answer("denied").reply("wrong account or password");
        }
        m_throttle.succeeded(key);
    }
    // A disabled account is reported only to someone who gave the right password.
    if (a.stopuse != 0) {
        audit(a.number, address, "signin-denied");
        return Answer("disabled").reply("account disabled");
    }
    // An empty token means the session could not be stored, and no sign-in is audited.
    const QByteArray token = m_sessions.open(a.number, edition, address);
    if (token.isEmpty())
        return Answer("error").reply("session not stored");
    audit(a.number, address, "signin");
    Answer ok("ok");
    ok.text("session", QString::fromLatin1(token))
        .number("number", a.number)
        .number("departmentnum", a.department)
        .number("power", a.power)
        .text("docname", a.name);
    // The forum uid and user name are added only for forum sign-ins.
    if (forumAccount)
        ok.number("uid", member.uid).text("username", member.username);
    return ok.reply();
}

HttpReply SignInService::changePassword(const std::string &body, const std::string &address)
{
    const QUrlQuery f = form(body);
    const QString where = QString::fromStdString(address);
    // The attempt is counted under the same key a hospital sign-in of this number uses, so failed
    // sign-ins and failed changes share one count.
    const QString key = accountKey(field(f, "number"));
    if (const int seconds = m_throttle.wait(key, where))
        return waitAnswer(seconds);
    qint64 number = 0;
    bool failed = false;
    Account a;
    if (toNumber(field(f, "number"), &number))
        a = account(number, &failed);
    if (failed)
        return Answer("error").reply("database error");
    if (!a.found)
        spendVerifyTime(field(f, "password"));
    if (!a.found || !checkPassword(a, field(f, "password"))) {
        m_throttle.failed(key, where);
        audit(a.found ? a.number : 0, address, "password-denied");
        return Answer("denied").reply("wrong account or password");
    }
    m_throttle.succeeded(key);
    if (a.stopuse != 0)
        return Answer("disabled").reply("account disabled");
    // The new password is hashed before anything is written. An empty hash leaves doctor.pw
    // unchanged.
    const QString hashed = PasswordHash::Hash(field(f, "newpassword"));
    if (hashed.isEmpty())
        return Answer("error").reply("password not hashed");
    const SqlResult changed =
        m_archive.run(StatementKind::Update, QStringLiteral("UPDATE doctor SET pw = ? WHERE ID = ?"), {hashed, a.id});
    if (!changed.ok)
        return Answer("error").reply("database error");
    // Whoever held a session with the old password holds it no longer.
    m_sessions.closeAll(a.number);
    audit(a.number, address, "password");
    return Answer("ok").reply();
}

HttpReply SignInService::registerAccount(const std::string &body, const std::string &address)
{
    const QUrlQuery f = form(body);
    const QString where = QString::fromStdString(address);
    // The attempt is counted under the same forum key as a forum sign-in.
    const QString key = QStringLiteral("forum:") + field(f, "user");
    if (const int seconds = m_throttle.wait(key, where))
        return waitAnswer(seconds);
    ForumMember member;
    bool failed = false;
    if (!checkForum(field(f, "user"), field(f, "password"), &member, &failed)) {
        if (failed)
            return Answer("error").reply("forum database error");
        m_throttle.failed(key, where);
        audit(0, address, "register-denied");
        return Answer("denied").reply("wrong user or password");
    }
    m_throttle.succeeded(key);
    const QString name = field(f, "docname").trimmed();
    const QString phone = field(f, "phone").trimmed();
    qint64 department = 0;
    // The name must be 1 to 255 characters after trimming and the phone at most 64. The department
    // must be a number from 0 to 2147483647, so "-3" or "abc" is refused.
    if (name.isEmpty() || name.size() > 255 || phone.size() > 64 || !toNumber(field(f, "departmentnum"), &department)
        || department < 0 || department > 2147483647)
        return Answer("error").reply("bad account fields");
    // Each forum uid can have at most one doctor row, and an existing one is refused with "account
    // exists".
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
    audit(member.uid, address, "register");
    return Answer("ok").number("id", added.insertId).reply();
}

HttpReply SignInService::signOut(const std::string &body, const std::string &address)
{
    // The body is the bare token, not a form. Only a token that find() accepts is closed and
    // audited, yet every request is answered "ok".
    const QByteArrayView token(body.data(), qsizetype(body.size()));
    if (const std::optional<AccessAccount> account = m_sessions.find(token)) {
        m_sessions.close(token);
        audit(account->number, address, "signout");
    }
    return Answer("ok").reply();
}

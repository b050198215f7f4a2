/*
 * Serves the administrator's account form: handle reads the form, requires a live session of power
 * 2, checks the number and passes to create or reset. Both paths make a one-time password, store
 * only its hash through PasswordState and PasswordHash, and end in shown, which writes the audit
 * row before the password is put in the answer. create also asks the optional forum database
 * whether the number is already a member's uid. reset writes the new hash only while the account's
 * department and power still match what it read, then ends that account's sessions.
 */
#include "service/accountservice.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include "common/dburl.h"
#include "service/passwordhash.h"
#include "service/passwordstate.h"
#include "service/sessionform.h"

using SessionForm::Answer;
using SessionForm::field;
using SessionForm::toNumber;

namespace {

// Upper bound of accepted account numbers, the largest signed 32-bit value; handle rejects
// anything above it before the number reaches a query.
constexpr qint64 kMaxNumber = 2147483647;

// Every refusal shares the "denied" status; only the note tells the cases apart.
HttpReply denied(const char *note)
{
    return Answer("denied").reply(note);
}

} // namespace

// The service keeps references to the archive, sessions and audit log, so those objects must
// outlive it; only the table name is copied.
AccountService::AccountService(Storage &archive, Storage *forum, const QString &forumTable, SessionStore &sessions,
                               AuditLog &audit)
    : m_archive(archive)
    , m_forum(forum)
    , m_forumTable(forumTable)
    , m_sessions(sessions)
    , m_audit(audit)
{}

// The session is checked before any other field, so a caller without an administrator's session
// learns nothing about which fields are valid.
HttpReply AccountService::handle(const std::string &body, const std::string &address)
{
    const QUrlQuery f = SessionForm::form(body);
    const QByteArray token = field(f, "session").toLatin1();
    const std::optional<AccessAccount> admin = m_sessions.find(QByteArrayView(token));
    if (!admin)
        return denied("no session");
    // Only power 2 passes; a live session of an ordinary account (0 or 1) is refused here.
    if (admin->power != 2)
        return denied("not an administrator");

    const QString action = field(f, "action");
    qint64 number = 0;
    // The number is checked before the action so both actions share one rule: "0", "-5", "abc" or
    // "2147483648" all answer "invalid" with "bad number".
    if (!toNumber(field(f, "number"), &number) || number <= 0 || number > kMaxNumber)
        return Answer("invalid").reply("bad number");
    if (action == u"reset")
        return reset(*admin, number, address);
    if (action != u"create")
        return Answer("invalid").reply("bad action");
    // The name is trimmed first, so a name of only spaces is empty and refused; power is limited
    // to 0 or 1, so this form never creates an administrator.
    const QString name = field(f, "docname").trimmed();
    qint64 power = -1;
    if (name.isEmpty() || name.size() > 255 || !toNumber(field(f, "power"), &power) || power < 0 || power > 1)
        return Answer("invalid").reply("bad account fields");
    return create(*admin, number, name, int(power), address);
}

// With no forum storage the answer is false with 'failed' clear, so create goes on without the
// forum check.
bool AccountService::forumUid(qint64 uid, bool *failed)
{
    *failed = false;
    if (!m_forum)
        return false;
    // The configured table may name its database ("forumdb.pre_members");
    // each part is an identifier checked here and quoted.
    const QStringList parts = m_forumTable.split(u'.');
    QStringList quoted;
    const bool mysql = m_forum->dialect() == SqlDialect::MySQL;
    for (const QString &part : parts) {
        // An unsafe part sets 'failed' instead of being skipped, so create answers a forum
        // database error and never runs a query built from that name. For example
        // "forumdb.pre_members" on MySQL becomes `forumdb`.`pre_members`.
        if (!DatabaseUrl::isSafeIdentifier(part)) {
            *failed = true;
            return false;
        }
        quoted << (mysql ? u'`' + part + u'`' : u'"' + part + u'"');
    }
    // Only the checked and quoted table name is formatted into the SQL; the uid itself is bound as
    // a parameter.
    const SqlResult row = m_forum->run(
        StatementKind::Select, QStringLiteral("SELECT uid FROM %1 WHERE uid = ?").arg(quoted.join(u'.')), {uid});
    if (!row.ok) {
        *failed = true;
        return false;
    }
    return row.rowCount() > 0;
}

HttpReply AccountService::create(const AccessAccount &admin, qint64 number, const QString &name, int power,
                                 const std::string &address)
{
    // Both the archive and the forum are asked before anything is written; a failed query on
    // either ends the request with "error".
    const SqlResult existing =
        m_archive.run(StatementKind::Select, QStringLiteral("SELECT ID FROM doctor WHERE number = ?"), {number});
    if (!existing.ok)
        return Answer("error").reply("database error");
    bool failed = false;
    const bool member = forumUid(number, &failed);
    if (failed)
        return Answer("error").reply("forum database error");
    // When the number is both an account and a forum uid, the note names the forum uid.
    if (existing.rowCount() > 0 || member)
        return Answer("exists").reply(member ? "number is a forum uid" : "account exists");

    const QString password = PasswordState::oneTimePassword();
    const QString hashed = PasswordHash::Hash(password);
    // An empty hash means hashing failed; nothing is stored yet at this point.
    if (hashed.isEmpty())
        return Answer("error").reply("password not hashed");
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + PasswordState::OneTimeSeconds;
    // The row is made with a password nothing matches; the one-time hash
    // goes in once it is marked to be changed, so that no moment exists in
    // which it signs in as a lasting password.
    const SqlResult added = m_archive.run(
        StatementKind::Insert,
        QStringLiteral("INSERT INTO doctor (number, docname, departmentnum, power, pw) VALUES (?, ?, ?, ?, ?)"),
        {number, name, admin.department, power, PasswordHash::LockedValue()});
    if (!added.ok)
        return Answer("error").reply("account not stored"); // also: the number was taken meanwhile
    // force records the hash and its expiry first; replaceStored then swaps the locked value for
    // the hash only on the row just inserted, found by its insertId.
    if (!PasswordState::force(m_archive, number, hashed, expires)
        || !PasswordState::replaceStored(m_archive, added.insertId, PasswordHash::LockedValue(), hashed))
        return Answer("error").reply("password not stored");
    // insertId is the new doctor.ID, returned to the administrator as "id".
    return shown("account-create", admin, number, added.insertId, password, expires, address);
}

HttpReply AccountService::reset(const AccessAccount &admin, qint64 number, const std::string &address)
{
    const SqlResult row = m_archive.run(
        StatementKind::Select, QStringLiteral("SELECT ID, departmentnum, power, pw FROM doctor WHERE number = ?"),
        {number});
    if (!row.ok)
        return Answer("error").reply("database error");
    if (row.rowCount() < 1)
        return denied("no such account");
    // ID is read now because the later UPDATE targets the row by ID rather than by number.
    const qint64 id = row.cell(0, 0).toLongLong();
    // An administrator resets only accounts of its own department.
    if (row.cell(0, 1).toLongLong() != admin.department)
        return denied("account of another department");
    // Administrators' accounts are never reset through this form.
    if (row.cell(0, 2).toInt() == 2)
        return denied("an administrator's account");

    const QString password = PasswordState::oneTimePassword();
    const QString hashed = PasswordHash::Hash(password);
    if (hashed.isEmpty())
        return Answer("error").reply("password not hashed");
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + PasswordState::OneTimeSeconds;
    // The expiry is recorded before the password itself is written.
    if (!PasswordState::force(m_archive, number, hashed, expires))
        return Answer("error").reply("database error");
    // Stored only while the account is still of the department and no
    // administrator: a change made since the read above wins.
    const SqlResult stored = m_archive.run(
        StatementKind::Update,
        QStringLiteral("UPDATE doctor SET pw = ? WHERE ID = ? AND departmentnum = ? AND power <> 2"),
        {hashed, id, admin.department});
    if (!stored.ok)
        return Answer("error").reply("database error");
    // Zero rows affected means the ID no longer matches the department or the account became an
    // administrator since the read.
    if (stored.rowsAffected < 1)
        return denied("account changed meanwhile");
    // Sessions are closed only after the new hash is stored, so a failed reset leaves the
    // account's sessions open.
    m_sessions.closeAll(number);
    return shown("password-reset", admin, number, id, password, expires, address);
}

// The audit row is written first: when add fails the answer is SessionForm::auditUnavailable and
// the password never leaves the server, although its hash is already stored.
HttpReply AccountService::shown(const char *kind, const AccessAccount &admin, qint64 number, qint64 id,
                                const QString &password, qint64 expires, const std::string &address)
{
    AuditEntry entry;
    entry.account = admin.number;
    entry.address = address;
    entry.kind = kind;
    entry.table = "doctor";
    entry.ids = std::to_string(id);
    // Not audited, not shown: the administrator resets it again.
    if (!m_audit.add(std::move(entry)))
        return SessionForm::auditUnavailable();
    // The expiry is given in UTC with a literal 'Z', for example seconds 0 give
    // "1970-01-01T00:00:00Z".
    const QString until = QDateTime::fromSecsSinceEpoch(expires, QTimeZone::utc())
                              .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    return Answer("ok")
        .number("number", number)
        .number("id", id)
        .text("password", password)
        .text("expires", until)
        .reply();
}

// The statement gateway: turns one statement of the client's SQL language
// (token already removed) into back-end SQL with every value bound, or
// refuses it with a short reason. It knows nothing of HTTP or of databases.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "common/utf8check.h"
#include "gateway/statementkind.h"

// A SELECT the server runs before a write of a signed-in account (see
// AccessAccount): rows of (ID, record ID, allowed 0/1).
struct AccessCheck
{
    QString sql;
    QVariantList binds;
    // UPDATE: the rows the client's condition matches, each with whether
    // the account may change it; the update runs only when it may change
    // all. INSERT: the row the insert depends on (the record of an image,
    // the parent of a type); the insert runs only when it is there and
    // allowed. SELECT of one aggregate value: the rows it takes in (at
    // most MaxAggregateRecords + 1 of them), for the audit trail.
    bool aggregate = false;
};

struct TranslatedStatement
{
    StatementKind kind = StatementKind::Select;
    QString table;         // table named by the client (for the log line)
    QString sql;           // back-end SQL with '?' placeholders only
    QVariantList binds;    // values for the placeholders, in order
    QStringList replyKeys; // SELECT: JSON key of each result column, in order
    // SELECT for an account: the result has two more columns than keys,
    // the row's ID and its record ID (0 where the table has none), for the
    // audit trail.
    bool auditColumns = false;
    // Write for an account: the check to run first (empty sql: none).
    AccessCheck check;
    // Index into binds of a password written to doctor.pw, which the
    // server stores hashed (hashPasswords); -1 when none.
    int passwordBind = -1;
    // INSERT into saveimg for an account: the record of the image.
    qint64 insertRecord = 0;
    // SELECT through the search index: the binds holding a MATCH query of
    // the index, one for each list of candidates the SQL reads from it;
    // 'listedSql' is the same SQL with each of those lists read from a
    // JSON array of IDs bound in the MATCH query's place, for a server
    // that has looked the candidates up itself (in the same snapshot).
    std::vector<int> matchBinds;
    QString listedSql;
    // The rows come in table order and a LIMIT ends the statement, so a
    // scan stops as soon as it has found enough of them, however many
    // rows hold the searched text.
    bool scanStopsEarly = false;
    // The rows that LIMIT lets through (its offset and count together).
    qint64 limitRows = 0;
};

struct GatewayResult
{
    bool ok = false;
    // Set when a signed-in account may not make this write: answered as a
    // refused write ("adderror", "updateerror"); statement.kind and
    // statement.table are filled in.
    bool rightsRefused = false;
    // Set when the statement is sound but a value does not fit its column:
    // an integer outside the column's range, a text longer than the column
    // holds. The write is refused the way a database refuses it ("adderror",
    // "updateerror"), the same on every back end; statement.kind and
    // statement.table are filled in.
    bool valueRefused = false;
    QString reason; // refusal reason; never contains values from the statement
    TranslatedStatement statement;
};

// The signed-in account a statement runs for, in session mode: the gateway
// then applies the account rules (docs/sessions.md) to the statement.
struct AccessAccount
{
    qint64 number = 0;     // doctor.number
    qint64 department = 0; // doctor.departmentnum
    int power = 0;         // 0 normal, 1 guest, 2 administrator
    int edition = 0;       // 0 personal, 1 department, 2 hospital
};

struct GatewayOptions
{
    SqlDialect dialect = SqlDialect::SQLite;
    // Null: no account rules (the token protocol, the operator key).
    const AccessAccount *account = nullptr;
    // Physical name of the forum member table the "me_ucenter_members" statement reads.
    QString forumTable = QStringLiteral("me_ucenter_members");
    // SQLite: the archive has the search index (searchindex.h), and a
    // SELECT's LIKE '%text%' on an indexed column looks its candidates up
    // there before the exact condition is checked.
    bool searchIndex = false;
    // Session mode: a password a statement writes to doctor.pw (only the
    // operator key's can) is marked for hashing (passwordBind).
    bool hashPasswords = false;
};

// What one statement may hold. A statement beyond any limit is refused
// before it reaches a database, so that neither its text nor its cost can
// grow without bound. The largest statement the client writes (a record
// with 20,000 characters of details and a full diagnosis, or a favourites
// list as long as its column holds, twice) stays well inside them.
namespace StatementLimits {
// UTF-8 bytes of the statement (the token not counted).
inline constexpr qsizetype MaxBytes = 2 * 1024 * 1024;
// Items of one IN list, and of the list of one FIND_IN_SET.
inline constexpr qsizetype MaxListItems = 100000;
// Comparisons, LIKE and IN conditions of one WHERE condition, all told.
inline constexpr qsizetype MaxConditions = 10000;
// Characters of one LIKE pattern, escapes included: twice what the largest
// text field holds, so that a search for a whole details text goes through.
inline constexpr qsizetype MaxLikePattern = 65536;
} // namespace StatementLimits

GatewayResult TranslateStatement(const QString &statement, Endpoint endpoint,
                                 const GatewayOptions &options = GatewayOptions());

// The same for the statement's bytes as they came: refused unless they are
// well-formed UTF-8 (never decoded with replacement characters, which would
// store something other than what was sent).
GatewayResult TranslateStatement(QByteArrayView utf8, Endpoint endpoint,
                                 const GatewayOptions &options = GatewayOptions());

// MariaDB: whether the column's collation takes every character that the
// exact LIKE matches to pattern character 'c' (those whose lower case is
// c's) for c as well: ASCII but "K" and "k" (the Kelvin sign lowers to "k"
// yet is another letter in the collation), CJK ideographs, CJK symbols and
// punctuation, fullwidth digits and punctuation. For a pattern of such
// characters alone, the collation's LIKE finds every row the exact one
// finds (and more: it also takes accented letters for plain ones), without
// a lower-cased copy of each text, so it can run first and spare the exact
// comparison most rows.
bool IsCollationSafeOnMariaDb(char32_t c);


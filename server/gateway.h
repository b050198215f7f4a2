// The statement gateway: turns one statement of the client's SQL language
// (token already removed) into back-end SQL with every value bound, or
// refuses it with a short reason. It knows nothing of HTTP or of databases.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

enum class SqlDialect { SQLite, MySQL };
enum class Endpoint { Archive, Forum };
enum class StatementKind { Select, Insert, Update };

struct TranslatedStatement
{
    StatementKind kind = StatementKind::Select;
    QString table;         // table named by the client (for the log line)
    QString sql;           // back-end SQL with '?' placeholders only
    QVariantList binds;    // values for the placeholders, in order
    QStringList replyKeys; // SELECT: JSON key of each result column, in order
};

struct GatewayResult
{
    bool ok = false;
    // Set when the statement is sound but a value does not fit its column:
    // an integer outside the column's range, a text longer than the column
    // holds. The write is refused the way a database refuses it ("adderror",
    // "updateerror"), the same on every back end; statement.kind and
    // statement.table are filled in.
    bool valueRefused = false;
    QString reason; // refusal reason; never contains values from the statement
    TranslatedStatement statement;
};

struct GatewayOptions
{
    SqlDialect dialect = SqlDialect::SQLite;
    // Physical name of the forum member table the "me_ucenter_members" statement reads.
    QString forumTable = QStringLiteral("me_ucenter_members");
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

// Whether 'bytes' is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsWellFormedUtf8(QByteArrayView bytes);

// The statement gateway: turns one statement of the client's SQL language
// (token already removed) into back-end SQL with every value bound, or
// refuses it with a short reason. It knows nothing of HTTP or of databases.
#pragma once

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

GatewayResult TranslateStatement(const QString &statement, Endpoint endpoint,
                                 const GatewayOptions &options = GatewayOptions());

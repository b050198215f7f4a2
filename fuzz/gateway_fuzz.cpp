// libFuzzer entry for the statement gateway. Every input is translated for
// both endpoints and both dialects, and each answer is checked:
// - a refusal carries one of the fixed reasons and nothing else;
// - an accepted statement has no text of the input in its SQL (no quote
//   outside the LIKE escape spelling, no comment or statement separator),
//   one placeholder per bind, binds of the three value types only;
// - the two dialects agree on the verdict, the binds and the reply keys;
// - the SQLite text prepares and runs on an empty database of the
//   allow-list's tables.
// Built and run by scripts/fuzz-gateway.sh; not part of the normal build.
#include "gateway/gateway.h"
#include "gateway/gateway_reasons.h"
#include "gateway/gateway_schema.h"

#include <QSet>
#include <QString>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "gateway fuzz: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

QSet<QString> allReasons()
{
    using namespace gateway;
    QSet<QString> set;
    for (const char *r : {reason::Empty, reason::Stacked, reason::Comment, reason::Kind, reason::Union,
                          reason::Subquery, reason::FileOutput, reason::Function, reason::Syntax,
                          reason::Unterminated, reason::NumberRange, reason::TooDeep, reason::UnknownTable,
                          reason::NeedsWhere, reason::MixedAggregate, reason::FindInSetColumn,
                          reason::ForumLookupOnly, reason::TooLong, reason::NotUtf8, reason::TooManyItems,
                          reason::TooManyConditions, reason::PatternTooLong})
        set.insert(QString::fromLatin1(r));
    for (const TableRule &t : Tables()) {
        const QString table = QString::fromLatin1(t.name);
        set.insert(QString::fromLatin1(reason::UnknownColumn).arg(table));
        set.insert(QString::fromLatin1(reason::WrongEndpoint).arg(table));
        for (const QString &column : t.columnNames()) {
            for (const char *r : {reason::NotInsertable, reason::NotUpdatable, reason::NotIncrementable,
                                  reason::AssignedTwice, reason::ValueDoesNotFit})
                set.insert(QString::fromLatin1(r).arg(table, column));
        }
    }
    return set;
}

sqlite3 *schemaDatabase()
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        fail("cannot open SQLite", {});
    for (const gateway::TableRule &t : gateway::Tables()) {
        QStringList columns;
        for (const QString &c : t.columnNames())
            columns << '"' + c + '"';
        const QByteArray ddl =
            ("CREATE TABLE \"" + QString::fromLatin1(t.name) + "\" (" + columns.join(", ") + ")").toUtf8();
        if (sqlite3_exec(db, ddl.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("cannot create table", QString::fromUtf8(ddl));
    }
    return db;
}

void checkAccepted(const TranslatedStatement &s, sqlite3 *db, SqlDialect dialect)
{
    QString rest = s.sql;
    rest.remove(QStringLiteral("ESCAPE '\\\\'"));
    rest.remove(QStringLiteral("ESCAPE '\\'"));
    // The JSON paths of MariaDB's JSON_TABLE, fixed texts of the translation.
    rest.remove(QStringLiteral("'$[*]'"));
    rest.remove(QStringLiteral("PATH '$'"));
    for (const char *bad : {"'", ";", "--", "/*", "#"}) {
        if (rest.contains(QLatin1StringView(bad)))
            fail("input text reached the SQL", s.sql);
    }
    if (s.sql.count(u'?') != s.binds.size())
        fail("placeholders and binds differ", s.sql);
    for (const QVariant &b : s.binds) {
        const int type = b.typeId();
        if (type != QMetaType::LongLong && type != QMetaType::Double && type != QMetaType::QString)
            fail("bind of an unexpected type", s.sql);
        if (type == QMetaType::QString && b.toString().isNull())
            fail("null text bind", s.sql);
    }
    if ((s.kind == StatementKind::Select) == s.replyKeys.isEmpty())
        fail("reply keys do not fit the statement kind", s.sql);
    if (dialect != SqlDialect::SQLite)
        return;
    const QByteArray sql = s.sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        fail("SQLite cannot prepare the translation", s.sql + "\n" + QString::fromUtf8(sqlite3_errmsg(db)));
    const int params = sqlite3_bind_parameter_count(stmt);
    if (params != s.binds.size())
        fail("SQLite counts other parameters", s.sql);
    // Run it inside a transaction that is rolled back, so that errors that
    // only show at run time (a bad LIKE escape, a mistyped LIMIT) are caught.
    for (int i = 0; i < params; ++i) {
        const QVariant &b = s.binds.at(i);
        if (b.typeId() == QMetaType::LongLong) {
            sqlite3_bind_int64(stmt, i + 1, b.toLongLong());
        } else if (b.typeId() == QMetaType::Double) {
            sqlite3_bind_double(stmt, i + 1, b.toDouble());
        } else {
            const QString text = b.toString();
            sqlite3_bind_text16(stmt, i + 1, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
        }
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    const QString error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_DONE)
        fail("SQLite cannot run the translation", s.sql + "\n" + error);
}

} // namespace

// The binds of the SQLite translation in the MariaDB one: the same, except
// that MariaDB binds the text of an exact text comparison twice.
bool sameBinds(const QVariantList &sqlite, const QVariantList &mysql)
{
    qsizetype j = 0;
    for (const QVariant &value : sqlite) {
        if (j >= mysql.size() || mysql.at(j) != value)
            return false;
        ++j;
        if (value.typeId() == QMetaType::QString && j < mysql.size() && mysql.at(j) == value)
            ++j;
    }
    return j == mysql.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QSet<QString> reasons = allReasons();
    static sqlite3 *const db = schemaDatabase();

    // The bytes as they come over the wire: not UTF-8 is refused, never
    // decoded with replacement characters.
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (Endpoint endpoint : {Endpoint::Archive, Endpoint::Forum}) {
        GatewayResult results[2];
        int i = 0;
        for (SqlDialect dialect : {SqlDialect::SQLite, SqlDialect::MySQL}) {
            GatewayOptions options;
            options.dialect = dialect;
            GatewayResult &r = results[i++];
            r = TranslateStatement(bytes, endpoint, options);
            if (r.ok) {
                if (!r.reason.isEmpty())
                    fail("accepted with a reason", r.reason);
                checkAccepted(r.statement, db, dialect);
            } else {
                if (!reasons.contains(r.reason))
                    fail("reason outside the fixed set", r.reason);
                if (!r.statement.sql.isEmpty() || !r.statement.binds.isEmpty())
                    fail("refusal with a statement", r.statement.sql);
            }
        }
        const GatewayResult &a = results[0], &b = results[1];
        if (a.ok != b.ok || a.valueRefused != b.valueRefused || a.reason != b.reason
            || !sameBinds(a.statement.binds, b.statement.binds)
            || a.statement.replyKeys != b.statement.replyKeys || a.statement.kind != b.statement.kind
            || a.statement.table != b.statement.table)
            fail("the dialects disagree", QString::fromUtf8(bytes));
    }
    return 0;
}

#include "storage/searchindex.h"

#include "common/dburl.h"

#include <QElapsedTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace SearchIndex {

namespace {

QString valueList(const char *prefix)
{
    QStringList values;
    for (const char *column : Columns)
        values << QLatin1StringView(prefix) + QLatin1StringView(column);
    return values.join(QStringLiteral(", "));
}

// The trigram tokenizer ends a text at its first NUL, while LIKE reads the
// whole value, and SQLite's replace() cannot take a NUL out. The IDs of
// the rare rows with a NUL in an indexed text are therefore kept in a
// table of their own, and every search takes them as candidates too.
QString holdsNul(const char *prefix)
{
    QStringList tests;
    for (const char *column : Columns)
        tests << QStringLiteral("instr(CAST(%1%2 AS BLOB), x'00') > 0").arg(QLatin1StringView(prefix), QLatin1StringView(column));
    return tests.join(QStringLiteral(" OR "));
}

QString columnList()
{
    QStringList names;
    for (const char *column : Columns)
        names << QLatin1StringView(column);
    return names.join(QStringLiteral(", "));
}

// The schema objects of the index, and the statements that make them. The
// update trigger fires only when an indexed text (or the ID) changes: a
// soft delete or a change of visibility leaves the index alone.
struct SchemaObject
{
    QString name;
    QString sql;
};

QList<SchemaObject> schemaObjects()
{
    const QString columns = columnList();
    const QString table = QLatin1StringView(TableName);
    const QString addNew = QStringLiteral("INSERT INTO %1(rowid, %2) VALUES (new.ID, %3);")
                               .arg(table, columns, valueList("new."));
    const QString dropOld = QStringLiteral("INSERT INTO %1(%1, rowid, %2) VALUES ('delete', old.ID, %3);")
                                .arg(table, columns, valueList("old."));
    const QString nulTable = QLatin1StringView(NulTableName);
    const QString addNewNul =
        QStringLiteral("INSERT INTO %1(ID) SELECT new.ID WHERE %2;").arg(nulTable, holdsNul("new."));
    const QString dropOldNul = QStringLiteral("DELETE FROM %1 WHERE ID = old.ID;").arg(nulTable);
    return {
        {table, QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(%2, content='info', content_rowid='ID', "
                               "tokenize='trigram')")
                    .arg(table, columns)},
        {nulTable, QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY)").arg(nulTable)},
        {QStringLiteral("info_fts_insert"),
         QStringLiteral("CREATE TRIGGER info_fts_insert AFTER INSERT ON info BEGIN %1 %2 END").arg(addNew, addNewNul)},
        {QStringLiteral("info_fts_delete"),
         QStringLiteral("CREATE TRIGGER info_fts_delete AFTER DELETE ON info BEGIN %1 %2 END").arg(dropOld, dropOldNul)},
        {QStringLiteral("info_fts_update"),
         QStringLiteral("CREATE TRIGGER info_fts_update AFTER UPDATE OF ID, %1 ON info BEGIN %2 %3 %4 %5 END")
             .arg(columns, dropOld, dropOldNul, addNew, addNewNul)},
    };
}

bool exec(sqlite3 *db, const QString &sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

// The integer in the first column of the first row of 'sql', or -1.
qint64 integer(sqlite3 *db, const char *sql, const QString &bind = QString())
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return -1;
    if (!bind.isNull()) {
        const QByteArray utf8 = bind.toUtf8();
        sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    qint64 value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

// Fills the index from the rows of `info`, in slices of rows so that the
// progress of a large archive can be shown.
bool fill(sqlite3 *db, bool progress, QString *error)
{
    const qint64 total = integer(db, "SELECT count(*) FROM info");
    if (total < 0) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    constexpr int kSlice = 2000;
    const QByteArray insert = QStringLiteral("INSERT INTO %1(rowid, %2) SELECT ID, %3 FROM info "
                                             "WHERE ID > ?1 AND ID <= ?2")
                                  .arg(QLatin1StringView(TableName), columnList(), valueList(""))
                                  .toUtf8();
    const QByteArray bound = QStringLiteral("SELECT max(ID), count(*) FROM (SELECT ID FROM info WHERE ID > ?1 "
                                            "ORDER BY ID LIMIT %1)")
                                 .arg(kSlice)
                                 .toUtf8();
    sqlite3_stmt *add = nullptr, *slice = nullptr;
    const auto fail = [&] {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(add);
        sqlite3_finalize(slice);
        return false;
    };
    if (sqlite3_prepare_v2(db, insert.constData(), -1, &add, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(db, bound.constData(), -1, &slice, nullptr) != SQLITE_OK)
        return fail();
    const bool report = progress && total >= 10 * kSlice;
    QElapsedTimer clock;
    clock.start();
    qint64 done = 0, last = std::numeric_limits<qint64>::min(), lastReport = 0;
    for (;;) {
        sqlite3_bind_int64(slice, 1, last);
        if (sqlite3_step(slice) != SQLITE_ROW)
            return fail();
        const qint64 rows = sqlite3_column_int64(slice, 1);
        const qint64 upper = sqlite3_column_int64(slice, 0);
        sqlite3_reset(slice);
        if (rows == 0)
            break;
        sqlite3_bind_int64(add, 1, last);
        sqlite3_bind_int64(add, 2, upper);
        if (sqlite3_step(add) != SQLITE_DONE)
            return fail();
        sqlite3_reset(add);
        done += rows;
        last = upper;
        if (report && (clock.elapsed() - lastReport >= 2000 || done >= total)) {
            lastReport = clock.elapsed();
            std::fprintf(stderr, "medifolio-server: search index: %lld of %lld records (%d%%)\n",
                         static_cast<long long>(done), static_cast<long long>(total),
                         int(done * 100 / std::max<qint64>(total, 1)));
        }
    }
    sqlite3_finalize(add);
    sqlite3_finalize(slice);
    return exec(db, QStringLiteral("INSERT INTO %1(ID) SELECT ID FROM info WHERE %2").arg(QLatin1StringView(NulTableName), holdsNul("")),
                error);
}

} // namespace

QStringList TableNames()
{
    const QString table = QLatin1StringView(TableName);
    QStringList names{table};
    for (const char *shadow : {"_data", "_idx", "_docsize", "_config"})
        names << table + QLatin1StringView(shadow);
    return names << QLatin1StringView(NulTableName);
}

namespace {

// The short-texts index, made where it is missing, or made again where an
// index of its name has other columns (the gateway relies on its order):
// in well under a second for 100,000 records.
bool ensureShortTexts(sqlite3 *db, QString *error)
{
    QStringList columns{QStringLiteral("ID")};
    for (const char *column : ShortColumns)
        columns << QLatin1StringView(column);
    const QString name = QLatin1StringView(ShortTextsIndexName);
    const QString create = QStringLiteral("CREATE INDEX %1 ON info (%2)").arg(name, columns.join(QStringLiteral(", ")));
    // 1: the index as it should be; 0: another of its name; -1: none.
    const qint64 same = integer(
        db, QStringLiteral("SELECT sql = ?1 FROM sqlite_master WHERE type = 'index' AND name = '%1'").arg(name).toUtf8().constData(),
        create);
    if (same == 1)
        return true;
    return (same < 0 || exec(db, QStringLiteral("DROP INDEX ") + name, error)) && exec(db, create, error);
}

} // namespace

bool Ensure(sqlite3 *db, bool progress, QString *error)
{
    // The index's triggers cannot exist without `info`, so an archive
    // without it never had an index either.
    if (integer(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'info'") != 1) {
        *error = QStringLiteral("the archive has no table info");
        return false;
    }
    if (!ensureShortTexts(db, error))
        return false;
    const QList<SchemaObject> objects = schemaObjects();
    qint64 present = 0;
    for (const SchemaObject &object : objects)
        present += integer(db, "SELECT count(*) FROM sqlite_master WHERE name = ?1", object.name) > 0 ? 1 : 0;
    if (present == objects.size())
        return true;
    QElapsedTimer clock;
    clock.start();
    // Inside a caller's transaction the work joins it; else it is one of its own.
    const bool own = sqlite3_get_autocommit(db) != 0;
    if (own && !exec(db, QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    // A partial index (which one transaction should never leave) is made again whole.
    bool ok = true;
    for (const QString &trigger : {QStringLiteral("info_fts_insert"), QStringLiteral("info_fts_delete"),
                                   QStringLiteral("info_fts_update")})
        ok = ok && exec(db, QStringLiteral("DROP TRIGGER IF EXISTS ") + trigger, error);
    ok = ok && exec(db, QStringLiteral("DROP TABLE IF EXISTS ") + QLatin1StringView(TableName), error);
    ok = ok && exec(db, QStringLiteral("DROP TABLE IF EXISTS ") + QLatin1StringView(NulTableName), error);
    for (const SchemaObject &object : objects)
        ok = ok && exec(db, object.sql, error);
    const qint64 records = ok ? integer(db, "SELECT count(*) FROM info") : 0;
    if (ok && progress && records > 0)
        std::fprintf(stderr, "medifolio-server: building the search index of %lld records\n",
                     static_cast<long long>(records));
    ok = ok && fill(db, progress, error);
    if (!ok) {
        QString ignored;
        if (own)
            exec(db, QStringLiteral("ROLLBACK"), &ignored);
        return false;
    }
    if (own && !exec(db, QStringLiteral("COMMIT"), error))
        return false;
    if (progress && records > 0)
        std::fprintf(stderr, "medifolio-server: search index built in %.1f s\n", double(clock.elapsed()) / 1000.0);
    return true;
}

bool Prepare(const DatabaseUrl &archive, bool wanted, QString *error)
{
    error->clear();
    if (archive.kind != DatabaseUrl::Kind::SQLite || !wanted)
        return false;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(archive.path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(archive.path, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 10000);
    const bool ok = Ensure(db, true, error);
    sqlite3_close(db);
    return ok;
}

} // namespace SearchIndex

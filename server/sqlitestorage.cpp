#include "sqlitestorage.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <unordered_map>

#include "jsonwriter.h"

namespace {

// Native prepared statements of one thread's connection, by SQL text.
struct NativeStatements : ConnectionExtra
{
    sqlite3 *handle = nullptr;
    std::unordered_map<QString, sqlite3_stmt *> statements;

    static constexpr size_t kMax = 128;

    ~NativeStatements() override { clear(); }

    void clear()
    {
        for (auto &entry : statements)
            sqlite3_finalize(entry.second);
        statements.clear();
    }

    // Statements are keyed by their SQL text; once 128 are cached, every one is finalized and the
    // cache starts over instead of evicting one. A failed prepare caches nothing and returns
    // nullptr with the connection's error message.
    sqlite3_stmt *statement(const QString &sql, QString *error)
    {
        const auto it = statements.find(sql);
        if (it != statements.end())
            return it->second;
        if (statements.size() >= kMax)
            clear();
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               nullptr)
            != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(stmt);
            return nullptr;
        }
        statements.emplace(sql, stmt);
        return stmt;
    }
};

// Integer-like types, Bool included, bind as 64-bit integers and Double or Float as doubles; an
// invalid QVariant binds NULL, and any other type, ULongLong among them, binds its toString text.
bool bind(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Bool:
        return sqlite3_bind_int64(stmt, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, index, value.toDouble()) == SQLITE_OK;
    default: {
        if (!value.isValid())
            return sqlite3_bind_null(stmt, index) == SQLITE_OK;
        // Texts (a null QString included) bind as text.
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    }
}

} // namespace

void SqliteStorage::configure(QSqlDatabase &db) const
{
    db.setDatabaseName(url().path);
    // The busy timeout is in milliseconds: a locked database is waited on for up to 10 s before
    // the statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
}

bool SqliteStorage::afterOpen(QSqlDatabase &db, QString *error) const
{
    // WAL lets every worker read while one writes; NORMAL synchronous is
    // safe with WAL (a power cut may lose the last commits, never corrupts).
    static const char *const pragmas[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        "PRAGMA temp_store=MEMORY",
    };
    for (const char *pragma : pragmas) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(pragma))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

QString SqliteStorage::schemaResource(SchemaKind kind) const
{
    return kind == SchemaKind::Archive ? QStringLiteral(":/medifolio-server/schema_sqlite.sql")
                                       : QStringLiteral(":/medifolio-server/forum_sqlite.sql");
}

JsonRows SqliteStorage::selectJson(const QString &sql, const QVariantList &binds, const QStringList &keys)
{
    JsonRows out;
    QSqlDatabase *db = nullptr;
    std::unique_ptr<ConnectionExtra> *extra = nullptr;
    if (!threadConnection(&db, &extra, &out.error))
        return out;
    // First call on this thread. A driver whose handle is not a sqlite3* leaves the extra empty,
    // so every later call checks again and falls back to the Qt path.
    if (!*extra) {
        const QVariant handle = db->driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return Storage::selectJson(sql, binds, keys);
        auto native = std::make_unique<NativeStatements>();
        native->handle = *static_cast<sqlite3 *const *>(handle.constData());
        *extra = std::move(native);
    }
    auto *native = static_cast<NativeStatements *>(extra->get());
    sqlite3_stmt *stmt = native->statement(sql, &out.error);
    if (!stmt)
        return out;
    // A cached statement may still hold the position of its last use, so it is reset before
    // binding. Parameters count from 1, so binds[0] goes to ?1.
    sqlite3_reset(stmt);
    for (int i = 0; i < binds.size(); ++i) {
        if (!bind(stmt, i + 1, binds.at(i))) {
            out.error = QString::fromUtf8(sqlite3_errmsg(native->handle));
            return out;
        }
    }

    // '"key":' once per column, copied into every row.
    const int columns = std::min<int>(sqlite3_column_count(stmt), int(keys.size()));
    std::vector<std::string> prefixes(size_t(std::max(columns, 0)));
    for (int c = 0; c < columns; ++c) {
        JsonWriter::appendString(prefixes[size_t(c)], keys.at(c));
        prefixes[size_t(c)].push_back(':');
    }
    std::string &json = out.json;
    json.reserve(4096);
    json.push_back('[');
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        json.append(out.rows++ ? ",{" : "{");
        for (int c = 0; c < columns; ++c) {
            if (c)
                json.push_back(',');
            json.append(prefixes[size_t(c)]);
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                JsonWriter::appendInteger(json, sqlite3_column_int64(stmt, c));
                break;
            case SQLITE_FLOAT:
                JsonWriter::appendDouble(json, sqlite3_column_double(stmt, c));
                break;
            case SQLITE_NULL:
                json.append("null", 4);
                break;
            // SQLITE_TEXT and SQLITE_BLOB both land here, their bytes handed to appendUtf8.
            default: {
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                JsonWriter::appendUtf8(json, text, size_t(sqlite3_column_bytes(stmt, c)));
            }
            }
        }
        json.push_back('}');
    }
    json.push_back(']');
    // Reset at once: a statement left open would hold its read snapshot.
    sqlite3_reset(stmt);
    // A step ending in anything but SQLITE_DONE discards the rows already written, so a reply is
    // whole or empty.
    if (rc != SQLITE_DONE) {
        out.error = QString::fromUtf8(sqlite3_errstr(rc));
        out.json.clear();
        out.rows = 0;
        return out;
    }
    // No rows leave json empty, not "[]", with ok still set.
    if (out.rows == 0)
        out.json.clear();
    out.ok = true;
    return out;
}

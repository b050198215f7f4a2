// SQLite back end: one database file, WAL mode so that readers never wait
// for the writer, a busy timeout so that concurrent writers queue instead
// of failing, one connection per worker thread. Every commit waits for the
// disk (synchronous=FULL) unless the database URL lowers it. SELECT replies
// are written straight from SQLite's UTF-8 row buffers into the JSON text
// through the connection's native handle: the list queries are the
// server's hot path, and the round trip through QVariant and UTF-16 cost
// most of its time.
//
// Each connection keeps its own time limit (a progress handler that stops
// a statement past its deadline) and its own LIKE: SQLite's built-in one
// refuses patterns over 50,000 bytes, less than a search for a whole
// details text, and backtracks without bound on patterns with many '%'.
#pragma once

#include "sqlstorage.h"

struct sqlite3;

class SqliteStorage : public SqlStorage
{
public:
    explicit SqliteStorage(const DatabaseUrl &url) : SqlStorage(url, SqlDialect::SQLite) {}

    JsonRows selectJson(const QString &sql, const QVariantList &binds, const QStringList &keys) override;
    // In one transaction, through SQLite's own prepared statement.
    bool runEach(const QString &sql, const QList<QVariantList> &rows, QString *error) override;

    // Installs the LIKE of this back end on 'db' (ASCII letters matched
    // without case, '_' one character, '%' any run, an ESCAPE character),
    // checking '*deadline' (a steady-clock time in ns; 0 for none) as it
    // works and setting '*expired' when it stops there. Public for tests.
    static bool installLike(sqlite3 *db, const qint64 *deadline, bool *expired);

protected:
    QString driverName() const override { return QStringLiteral("QSQLITE"); }
    void configure(QSqlDatabase &db) const override;
    bool afterOpen(QSqlDatabase &db, std::unique_ptr<ConnectionExtra> &extra, QString *error) const override;
    QString schemaResource(SchemaKind kind) const override;
    void beginStatement(ConnectionExtra *extra) const override;
    void setTimeLimit(QSqlDatabase &db, ConnectionExtra *extra, bool on) const override;
    StorageFailure failureOf(const QSqlError &error, ConnectionExtra *extra) const override;
};

// SQLite back end: one database file, WAL mode so that readers never wait
// for the writer, a busy timeout so that concurrent writers queue instead
// of failing, one connection per worker thread. SELECT replies are written
// straight from SQLite's UTF-8 row buffers into the JSON text through the
// connection's native handle: the list queries are the server's hot path,
// and the round trip through QVariant and UTF-16 cost most of its time.
#pragma once

#include "sqlstorage.h"

class SqliteStorage : public SqlStorage
{
public:
    explicit SqliteStorage(const DatabaseUrl &url) : SqlStorage(url, SqlDialect::SQLite) {}

    JsonRows selectJson(const QString &sql, const QVariantList &binds, const QStringList &keys) override;

protected:
    QString driverName() const override { return QStringLiteral("QSQLITE"); }
    void configure(QSqlDatabase &db) const override;
    bool afterOpen(QSqlDatabase &db, QString *error) const override;
    QString schemaResource(SchemaKind kind) const override;
};

// SQLite back end: one database file, WAL mode so that readers never wait
// for the writer, a busy timeout so that concurrent writers queue instead
// of failing, one connection per worker thread.
#pragma once

#include "sqlstorage.h"

class SqliteStorage : public SqlStorage
{
public:
    explicit SqliteStorage(const DatabaseUrl &url) : SqlStorage(url, SqlDialect::SQLite) {}

protected:
    QString driverName() const override { return QStringLiteral("QSQLITE"); }
    void configure(QSqlDatabase &db) const override;
    bool afterOpen(QSqlDatabase &db, QString *error) const override;
    QString schemaResource(SchemaKind kind) const override;
};

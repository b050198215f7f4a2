// MariaDB back end through the QMYSQL driver: one connection per worker
// thread, utf8mb4 text with the general collation. The statement gateway
// writes text equality and LIKE so that they behave as on SQLite (exact
// equality, LIKE ignoring case only), whatever the collation.
#pragma once

#include "sqlstorage.h"

class MysqlStorage : public SqlStorage
{
public:
    explicit MysqlStorage(const DatabaseUrl &url) : SqlStorage(url, SqlDialect::MySQL) {}

protected:
    QString driverName() const override { return QStringLiteral("QMYSQL"); }
    void configure(QSqlDatabase &db) const override;
    bool afterOpen(QSqlDatabase &db, QString *error) const override;
    QString schemaResource(SchemaKind kind) const override;
    bool prepareDatabase(QString *error) override;
};

// MariaDB/MySQL back end through the QMYSQL driver: one connection per
// worker thread, utf8mb4 text with the case-insensitive general collation
// so that LIKE and comparisons behave as on a stock MySQL site.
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

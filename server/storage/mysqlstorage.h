// MariaDB back end through the QMYSQL driver: one connection per worker
// thread, utf8mb4 text with the general collation. The statement gateway
// writes text equality and LIKE so that they behave as on SQLite (exact
// equality, LIKE ignoring case only), whatever the collation. The time
// limit of a statement is the session's max_statement_time.
#pragma once

#include "storage/sqlstorage.h"

class MysqlStorage : public SqlStorage
{
public:
    explicit MysqlStorage(const DatabaseUrl &url) : SqlStorage(url, SqlDialect::MySQL) {}

    // Sends a statement again where a Galera node refused it (galeraretry.h).
    SqlResult run(StatementKind kind, const QString &sql, const QVariantList &binds) override;

protected:
    QString driverName() const override { return QStringLiteral("QMYSQL"); }
    void configure(QSqlDatabase &db) const override;
    bool afterOpen(QSqlDatabase &db, std::unique_ptr<ConnectionExtra> &extra, QString *error) const override;
    QString schemaResource(SchemaKind kind) const override;
    bool prepareDatabase(QString *error) override;
    StorageFailure failureOf(const QSqlError &error, ConnectionExtra *extra) const override;
    bool isLostConnection(const QSqlError &error) const override;
    bool stillConnected(QSqlDatabase &db) const override;
    void setTimeLimit(QSqlDatabase &db, ConnectionExtra *extra, bool on) const override;
};

#include "mysqlstorage.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

void MysqlStorage::configure(QSqlDatabase &db) const
{
    db.setHostName(url().host);
    db.setPort(url().port);
    db.setUserName(url().user);
    db.setPassword(url().password);
    db.setDatabaseName(url().database);
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
}

namespace {

// Seconds, with fractions, 0 for none. The limit stops every kind of
// statement, and a write it stops is rolled back.
QString timeLimitStatement(int ms)
{
    return QStringLiteral("SET SESSION max_statement_time = %1").arg(QString::number(ms / 1000.0, 'f', 3));
}

} // namespace

void MysqlStorage::setTimeLimit(QSqlDatabase &db, ConnectionExtra *, bool on) const
{
    if (url().statementTimeoutMs > 0)
        QSqlQuery(db).exec(timeLimitStatement(on ? url().statementTimeoutMs : 0));
}

bool MysqlStorage::afterOpen(QSqlDatabase &db, std::unique_ptr<ConnectionExtra> &, QString *error) const
{
    QStringList statements = {QStringLiteral("SET NAMES utf8mb4 COLLATE utf8mb4_general_ci")};
    if (url().statementTimeoutMs > 0)
        statements << timeLimitStatement(url().statementTimeoutMs);
    for (const QString &statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

StorageFailure MysqlStorage::failureOf(const QSqlError &error, ConnectionExtra *) const
{
    // ER_STATEMENT_TIMEOUT: "Query execution was interrupted (max_statement_time exceeded)".
    return error.nativeErrorCode() == QLatin1String("1969") ? StorageFailure::TimedOut : StorageFailure::Error;
}

bool MysqlStorage::isLostConnection(const QSqlError &error) const
{
    // Client errors "server has gone away" and "lost connection".
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("2006") || code == QLatin1String("2013");
}

bool MysqlStorage::stillConnected(QSqlDatabase &db) const
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("DO 1")) || !isLostConnection(query.lastError());
}

QString MysqlStorage::schemaResource(SchemaKind kind) const
{
    switch (kind) {
    case SchemaKind::Archive: return QStringLiteral(":/medifolio-server/schema_mysql.sql");
    case SchemaKind::Forum: return QStringLiteral(":/medifolio-server/forum_mysql.sql");
    case SchemaKind::Audit: return QStringLiteral(":/medifolio-server/audit_mysql.sql");
    }
    return QString();
}

bool MysqlStorage::prepareDatabase(QString *error)
{
    // Connect without a database and create it when it is missing. An
    // account without that right simply goes on to the existing database.
    const QString name = QStringLiteral("medifolio-create-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driverName(), name);
        db.setHostName(url().host);
        db.setPort(url().port);
        db.setUserName(url().user);
        db.setPassword(url().password);
        db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
        if (!db.open()) {
            *error = db.lastError().text();
            ok = false;
        } else {
            QSqlQuery query(db);
            // The name passed isSafeIdentifier when the URL was parsed.
            query.exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1` "
                                      "CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci")
                           .arg(url().database));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

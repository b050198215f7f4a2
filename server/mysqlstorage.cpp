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

bool MysqlStorage::afterOpen(QSqlDatabase &db, QString *error) const
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SET NAMES utf8mb4 COLLATE utf8mb4_general_ci"))) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

QString MysqlStorage::schemaResource(SchemaKind kind) const
{
    return kind == SchemaKind::Archive ? QStringLiteral(":/medifolio-server/schema_mysql.sql")
                                       : QStringLiteral(":/medifolio-server/forum_mysql.sql");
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

#include "storage/mysqlstorage.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <cstdio>
#include <thread>

#include "storage/galeraretry.h"

namespace {

// The calling thread's last statement: the MariaDB error number it failed
// with (0: none known), and whether its connection failed to open.
thread_local int t_lastCode = 0;
thread_local bool t_opening = false;

} // namespace

void MysqlStorage::configure(QSqlDatabase &db) const
{
    db.setHostName(url().host);
    db.setPort(url().port);
    db.setUserName(url().user);
    db.setPassword(url().password);
    db.setDatabaseName(url().database);
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
    t_opening = true; // until afterOpen() runs: the open failed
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
    t_opening = false;
    // A Galera node that is not synced with its cluster is not used. A
    // server without replication has wsrep_on OFF (its wsrep_ready is OFF
    // too, and means nothing) or no such variables at all.
    {
        QSqlQuery ready(db);
        if (ready.exec(QString::fromLatin1(GaleraRetry::ReadyQuery)) && ready.next()
            && ready.value(0).toString().compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0
            && ready.value(1).toString().compare(QLatin1String("ON"), Qt::CaseInsensitive) != 0) {
            *error = QStringLiteral("database node %1:%2 is not synced with its cluster (wsrep_ready %3)")
                         .arg(url().host)
                         .arg(url().port)
                         .arg(ready.value(1).toString());
            std::fprintf(stderr, "medifolio-server: %s; not used\n", qPrintable(*error));
            t_lastCode = GaleraRetry::NotReady;
            return false;
        }
    }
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
    // Client errors "server has gone away" and "lost connection". A Galera
    // node that has left its cluster answers 1047 to every statement: its
    // connection is dropped too, so that the next one is opened on a
    // synced node (run() sends a refused write again, as none was applied).
    const int code = error.nativeErrorCode().toInt();
    t_lastCode = code;
    return code == GaleraRetry::ServerGone || code == GaleraRetry::LostConnection || code == GaleraRetry::NotReady;
}

SqlResult MysqlStorage::run(StatementKind kind, const QString &sql, const QVariantList &binds)
{
    const bool write = kind != StatementKind::Select;
    for (int attempt = 1;; ++attempt) {
        t_lastCode = 0;
        t_opening = false;
        SqlResult result = SqlStorage::run(kind, sql, binds);
        if (result.ok || attempt >= GaleraRetry::MaxAttempts)
            return result;
        // An outcome unknown stays unknown, unless the node said it applied
        // nothing.
        if (result.failure == StorageFailure::OutcomeUnknown && t_lastCode != GaleraRetry::NotReady)
            return result;
        if (!GaleraRetry::mayRetry(t_opening ? 0 : t_lastCode, write, t_opening))
            return result;
        std::this_thread::sleep_for(GaleraRetry::pause(attempt));
    }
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

#include "sqlitestorage.h"

#include <QSqlError>
#include <QSqlQuery>

void SqliteStorage::configure(QSqlDatabase &db) const
{
    db.setDatabaseName(url().path);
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

/*
 * Keeps the archive's schema version as a single row in schema_version. An archive without that
 * table counts as version 1 if it has an info table, and as no archive otherwise. upgrade applies
 * kSteps in order from the stored version, each step in one transaction together with its version
 * write. probe, finishInit and readyToServe apply the same version rules for creating an archive
 * and for starting the server.
 */
#include "maintenance/schemaversion.h"

#include <QFile>

#include "storage/storage.h"

// The schema scripts are resources of the storage library (static): registered here too.
static void initSchemaResources()
{
    Q_INIT_RESOURCE(server_schema);
}

namespace SchemaVersion {

namespace {

// Holds references to the caller's settings and open archive connection, which each step uses.
struct UpgradeContext
{
    const Settings &config;
    MaintenanceDb &archive;
};

QString schemaScript(bool mysql, QString *error)
{
    initSchemaResources();
    QFile file(mysql ? QStringLiteral(":/medifolio-server/schema_mysql.sql")
                     : QStringLiteral(":/medifolio-server/schema_sqlite.sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("schema resource %1 missing").arg(file.fileName());
        // An empty string signals the failure; toVersion2 tests for it.
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// 1 -> 2: the sessions table and the audit trail. The archive script only
// creates what is missing, so it adds the sessions table and leaves the
// record tables as they are.
bool toVersion2(UpgradeContext &ctx, QString *error)
{
    // The audit schema is created through its own Storage connection, outside the transaction that
    // upgrade holds on the archive.
    if (const std::unique_ptr<Storage> audit = Storage::open(ctx.config.auditDb);
        !audit->createSchema(SchemaKind::Audit, ctx.config.forumTable, error)) {
        *error = QStringLiteral("audit database %1: %2").arg(ctx.config.auditDb.describe(), *error);
        return false;
    }
    const QString script = schemaScript(ctx.archive.isMySql(), error);
    return !script.isEmpty() && ctx.archive.execScript(script, error);
}

struct Step
{
    // 'to' is the version a step leaves behind; 'to - 1' is the version it starts from.
    int to;
    const char *what;
    bool (*run)(UpgradeContext &, QString *);
};

const Step kSteps[] = {
    {2, "sessions table and audit trail", toVersion2},
};
// For example, with Current at 2, exactly one step must be listed.
static_assert(sizeof(kSteps) / sizeof(kSteps[0]) == Current - 1, "one step per version after the first");

QString createTable(const MaintenanceDb &db)
{
    // IF NOT EXISTS lets write() run on archives that already have the table. InnoDB is chosen so
    // the MariaDB table takes part in transactions.
    return db.isMySql() ? QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INT NOT NULL) "
                                         "ENGINE=InnoDB")
                        : QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
}

} // namespace

bool read(MaintenanceDb &db, int *version, QString *error)
{
    QStringList tables;
    if (!db.tables(&tables, error))
        return false;
    if (!tables.contains(QLatin1String("schema_version"))) {
        *version = tables.contains(QLatin1String("info")) ? 1 : 0;
        return true;
    }
    QList<QVariantList> rows;
    if (!db.select(QStringLiteral("SELECT MAX(version) FROM schema_version"), {}, &rows, error))
        return false;
    *version = rows.isEmpty() || rows.first().value(0).isNull() ? 1 : rows.first().value(0).toInt();
    return true;
}

bool write(MaintenanceDb &db, int version, QString *error)
{
    // The table is emptied before the insert, so it always holds one row.
    return db.exec(createTable(db), error) && db.exec(QStringLiteral("DELETE FROM schema_version"), error)
           && db.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), error, {version});
}

bool upgrade(const Settings &config, const std::function<void(const QString &)> &say, QString *error)
{
    MaintenanceDb db;
    if (!db.open(config.archiveDb, MaintenanceDb::Access::ReadWrite, error))
        return false;
    int version = 0;
    if (!read(db, &version, error))
        return false;
    if (version == 0) {
        *error = QStringLiteral("%1 holds no archive; create one with: medifolio-server init --data %2")
                     .arg(config.archiveDb.describe(), config.dataDir);
        return false;
    }
    if (version > Current) {
        *error = QStringLiteral("the archive has schema version %1, newer than this server's %2; run a newer "
                                "medifolio-server")
                     .arg(version)
                     .arg(Current);
        return false;
    }
    UpgradeContext ctx{config, db};
    // Steps at or below the stored version are skipped. For example, from version 1 with Current
    // at 2, only the step to 2 runs.
    for (const Step &step : kSteps) {
        if (step.to <= version)
            continue;
        say(QStringLiteral("schema version %1 -> %2: %3").arg(step.to - 1).arg(step.to).arg(QLatin1String(step.what)));
        if (!db.begin(error))
            return false;
        // The archive changes of a step and its version row commit or roll back together.
        if (!step.run(ctx, error) || !write(db, step.to, error)) {
            db.rollback();
            return false;
        }
        if (!db.commit(error))
            return false;
        version = step.to;
    }
    return true;
}

int probe(const Settings &config, QString *error)
{
    // A missing SQLite file is reported as 0 without opening it, since a read-only open requires
    // the file to exist. Any other failure gives -1.
    if (config.archiveDb.kind == DatabaseUrl::Kind::SQLite && !QFile::exists(config.archiveDb.path))
        return 0;
    MaintenanceDb db;
    int version = 0;
    if (!db.open(config.archiveDb, MaintenanceDb::Access::ReadOnly, error))
        return db.lastOpenErrorCode() == QLatin1String("1049") ? 0 : -1; // MariaDB: unknown database
    return read(db, &version, error) ? version : -1;
}

bool finishInit(const Settings &config, int before, const std::function<void(const QString &)> &say,
                QString *error)
{
    // 'before' is the version found before init created its tables: a positive value sends the
    // archive through upgrade, otherwise the current version is written.
    if (before > 0)
        return upgrade(config, say, error);
    MaintenanceDb db;
    return db.open(config.archiveDb, MaintenanceDb::Access::ReadWrite, error) && write(db, Current, error);
}

bool readyToServe(const Settings &config, QString *error)
{
    if (config.archiveDb.kind == DatabaseUrl::Kind::SQLite && !QFile::exists(config.archiveDb.path)) {
        *error = QStringLiteral("%1 does not exist; create the archive with: medifolio-server init --data %2")
                     .arg(config.archiveDb.path, config.dataDir);
        return false;
    }
    MaintenanceDb db;
    // The check opens the archive read-only, and only an exact match with Current passes.
    if (!db.open(config.archiveDb, MaintenanceDb::Access::ReadOnly, error))
        return false;
    int version = 0;
    if (!read(db, &version, error))
        return false;
    if (version == Current)
        return true;
    if (version == 0) {
        *error = QStringLiteral("%1 holds no archive; create one with: medifolio-server init --data %2")
                     .arg(config.archiveDb.describe(), config.dataDir);
    } else if (version > Current) {
        *error = QStringLiteral("the archive has schema version %1, newer than this server's %2; run a newer "
                                "medifolio-server")
                     .arg(version)
                     .arg(Current);
    } else {
        *error = QStringLiteral("the archive has schema version %1; this server needs version %2. Back it up "
                                "(medifolio-server backup --data %3 --to FILE), then run: "
                                "medifolio-server upgrade --data %3")
                     .arg(version)
                     .arg(Current)
                     .arg(config.dataDir);
    }
    return false;
}

} // namespace SchemaVersion

/*
 * Copies an SQLite archive, plus the audit table of the audit file when that file exists, into an
 * empty MariaDB database and then proves each copy. The steps run in a fixed order: check the
 * source's kind, version and tables; check that the target is empty; create both schemas through
 * Storage; copy each table in its own transaction; compare row counts and SHA-256 digests; and
 * only then write the schema version. The source connections stay open for the whole run, because
 * every Pair points at one of them.
 */
#include "maintenance/maintenancemigrate.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include "maintenance/schemaversion.h"
#include "storage/storage.h"

namespace Maintenance {

namespace {

bool isSqliteOnly(const QString &table)
{
    // Both tests are needed: "info_fts_" does not match the bare index table "info_fts".
    return table.startsWith(QLatin1String("sqlite_")) || table == QLatin1String("info_fts")
           || table.startsWith(QLatin1String("info_fts_"));
}

// 'source' points at one of the two MaintenanceDb objects on Migrate's stack, so a Pair is only
// valid inside that call.
struct Pair
{
    MaintenanceDb *source;
    QString table;
};

} // namespace

bool Migrate(const ServerConfig &config, const DatabaseUrl &target, const Reporter &reporter, QString *summary,
             QString *error)
{
    if (config.archiveDb.kind != DatabaseUrl::Kind::SQLite) {
        *error = QStringLiteral("the archive of %1 is on %2 already; migrate copies an SQLite archive")
                     .arg(config.dataDir, config.archiveDb.describe());
        return false;
    }
    if (target.kind != DatabaseUrl::Kind::MySQL) {
        *error = QStringLiteral("--to must be a mysql:// URL");
        return false;
    }
    QElapsedTimer timer;
    timer.start();

    // The source, read-only.
    MaintenanceDb archive, audit;
    if (!archive.open(config.archiveDb, MaintenanceDb::Access::ReadOnly, error))
        return false;
    // The audit file is optional: when no regular file is at its path, only archive tables are
    // copied and the audit connection is never opened.
    const bool hasAudit = QFileInfo(config.auditDb.path).isFile();
    if (hasAudit && !audit.open(config.auditDb, MaintenanceDb::Access::ReadOnly, error))
        return false;
    int version = 0;
    if (!SchemaVersion::read(archive, &version, error))
        return false;
    // Version 0 means the file has neither schema_version nor info. An older, non-zero version
    // gets through here, but its columns must still match the current MariaDB schema at the
    // per-table check below.
    if (version == 0 || version > SchemaVersion::Current) {
        *error = version == 0 ? QStringLiteral("%1 holds no archive").arg(config.archiveDb.path)
                              : QStringLiteral("the archive has schema version %1, newer than this server's %2")
                                    .arg(version)
                                    .arg(SchemaVersion::Current);
        return false;
    }

    // The target must be empty (or not exist yet).
    {
        MaintenanceDb probe;
        QString probeError;
        // A failed open with error code 1049 means the database does not exist yet, which counts
        // as empty. Any other failure stops the run. Once the schemas below have been created, a
        // second run against the same database stops at this emptiness check.
        if (probe.open(target, MaintenanceDb::Access::ReadWrite, &probeError)) {
            QStringList tables;
            if (!probe.tables(&tables, error))
                return false;
            if (!tables.isEmpty()) {
                *error = QStringLiteral("%1 is not empty (it holds %2); migrate needs an empty database")
                             .arg(target.describe(), tables.join(QLatin1String(", ")));
                return false;
            }
        } else if (probe.lastOpenErrorCode() != QLatin1String("1049")) { // not "unknown database"
            *error = QStringLiteral("cannot reach %1: %2").arg(target.describe(), probeError);
            return false;
        }
    }
    reporter.progress(QStringLiteral("creating the tables in %1").arg(target.describe()));
    {
        // The Storage object lives only inside this block, so its connection is gone before 'out'
        // is opened.
        const std::unique_ptr<Storage> storage = Storage::open(target);
        if (!storage->createSchema(SchemaKind::Archive, config.forumTable, error)
            || !storage->createSchema(SchemaKind::Audit, config.forumTable, error)) {
            *error = QStringLiteral("%1: %2").arg(target.describe(), *error);
            return false;
        }
    }
    MaintenanceDb out;
    if (!out.open(target, MaintenanceDb::Access::ReadWrite, error))
        return false;
    QStringList targetTables;
    // The target's table list is the reference: every source table that is copied must already
    // have a table of the same name here.
    if (!out.tables(&targetTables, error))
        return false;

    // What is copied: the source's tables that the target has.
    QList<Pair> pairs;
    QStringList sourceTables;
    if (!archive.tables(&sourceTables, error))
        return false;
    for (const QString &table : std::as_const(sourceTables)) {
        // schema_version is skipped because the target gets the current version, written after all
        // tables are verified.
        if (isSqliteOnly(table) || table == QLatin1String("schema_version"))
            continue;
        // The whole pair list is built before anything is copied, so an unknown table stops the
        // run while the target holds only empty tables.
        if (!targetTables.contains(table)) {
            *error = QStringLiteral("table %1 of the archive has no place in the MariaDB schema; nothing was copied")
                         .arg(table);
            return false;
        }
        pairs.append({&archive, table});
    }
    if (hasAudit) {
        QStringList auditTables;
        if (!audit.tables(&auditTables, error))
            return false;
        // Only the table named audit is taken from the audit file.
        if (auditTables.contains(QLatin1String("audit")))
            pairs.append({&audit, QStringLiteral("audit")});
    }

    QStringList lines;
    for (const Pair &pair : std::as_const(pairs)) {
        QStringList columns, targetColumns;
        if (!pair.source->columns(pair.table, &columns, error) || !out.columns(pair.table, &targetColumns, error))
            return false;
        // The comparison is by name and position, because rows are copied by position. The same
        // columns in a different order also stop the run.
        if (columns != targetColumns) {
            *error = QStringLiteral("table %1 has columns (%2) where MariaDB has (%3)")
                         .arg(pair.table, columns.join(QLatin1String(", ")), targetColumns.join(QLatin1String(", ")));
            return false;
        }
        qint64 copied = 0;
        // Each table commits on its own. A failure in a later table leaves earlier tables copied
        // and committed.
        if (!out.begin(error))
            return false;
        if (!CopyTable(*pair.source, out, pair.table, columns, reporter, &copied, error)) {
            out.rollback();
            return false;
        }
        if (!out.commit(error))
            return false;
        TableDigest from, to;
        // Both sides are read back after the commit, so the digest covers what MariaDB actually
        // stored. Values are hashed with their kind, so an integer 1 and a text "1" give different
        // digests.
        if (!DigestTable(*pair.source, pair.table, columns, &from, error)
            || !DigestTable(out, pair.table, columns, &to, error))
            return false;
        if (from.rows != to.rows || from.sha256 != to.sha256) {
            *error = QStringLiteral("table %1 differs after the copy: %2 rows (SHA-256 %3) in SQLite, %4 rows "
                                    "(SHA-256 %5) in MariaDB")
                         .arg(pair.table)
                         .arg(from.rows)
                         .arg(QString::fromLatin1(from.sha256))
                         .arg(to.rows)
                         .arg(QString::fromLatin1(to.sha256));
            return false;
        }
        // Only the first 16 hex digits of the 64-digit digest go into the progress line.
        const QString line = QStringLiteral("%1: %2 rows, SHA-256 %3 (verified)")
                                 .arg(pair.table)
                                 .arg(to.rows)
                                 .arg(QString::fromLatin1(to.sha256.left(16)));
        reporter.progress(line);
        lines << line;
    }
    // The version is written last, so a target that has a schema_version row went through every
    // table's verification.
    if (!SchemaVersion::write(out, SchemaVersion::Current, error))
        return false;
    *summary = QStringLiteral("migrated %1 to %2 in %3 s:\n  %4\nThe SQLite files are unchanged. To serve from "
                              "MariaDB with the same image folder, set db_url = %2 (and db_password_file) in "
                              "section [server] of %5/server.ini, or MEDIFOLIO_DB_URL, and start "
                              "medifolio-server serve --data %5.")
                   .arg(config.archiveDb.path, target.describe())
                   .arg(QString::number(timer.elapsed() / 1000.0, 'f', 1))
                   .arg(lines.join(QLatin1String("\n  ")), config.dataDir);
    // The elapsed time is shown in seconds with one decimal, for example 12345 ms becomes "12.3".
    return true;
}

} // namespace Maintenance

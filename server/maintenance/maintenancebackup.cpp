/*
 * Backs up and restores a whole server as one tar file. Backup first freezes every database into
 * SQLite files in a staging folder, using SQLite's online backup or one consistent MariaDB read
 * transaction. It then streams the databases, the version file, the image files and finally a
 * manifest of sizes, SHA-256 sums and row counts into a QSaveFile. Restore extracts into an empty
 * or new folder and checks every file, database and row count against that manifest. A scope guard
 * removes what it wrote unless all checks pass.
 */
#include "maintenance/maintenancebackup.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <unistd.h>

#include "common/datafolder.h"
#include "maintenance/maintenancetar.h"
#include "maintenance/schemaversion.h"
#include "service/imagestore.h"
#include "storage/storage.h"

namespace Maintenance {

namespace {

const QString kManifest = QStringLiteral("manifest.json");
// These are the only database names a backup writes and a restore accepts. Restore also walks this
// list, in this order, for its integrity and row-count checks.
const QStringList kDatabaseFiles = {QStringLiteral("medifolio.db"), QStringLiteral("audit.db"),
                                    QStringLiteral("forum.db")};
// The archive tables a MariaDB snapshot writes into medifolio.db; the
// audit table goes to audit.db as on SQLite.
// The forced password changes and the sign-in counters travel with the
// accounts: without them a restored one-time password would stay for good.
const QStringList kArchiveTables = {QStringLiteral("info"),           QStringLiteral("saveimg"),
                                    QStringLiteral("bone"),           QStringLiteral("doctor"),
                                    QStringLiteral("department"),     QStringLiteral("sessions"),
                                    QStringLiteral("password_state"), QStringLiteral("signin_failures"),
                                    QStringLiteral("signin_trusted")};

// SQLite's online backup of the live file 'source' into 'target': one
// step over all pages, so that the copy is the database as one read
// transaction saw it while the server goes on writing (WAL mode).
bool sqliteSnapshot(const QString &source, const QString &target, QString *error)
{
    sqlite3 *src = nullptr;
    sqlite3 *dst = nullptr;
    // The guard closes both handles on every return. A handle that failed to open is closed too,
    // after its error text has been read.
    const auto closeBoth = qScopeGuard([&] {
        sqlite3_close(src);
        sqlite3_close(dst);
    });
    if (sqlite3_open_v2(source.toUtf8().constData(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(source, QString::fromUtf8(sqlite3_errmsg(src)));
        return false;
    }
    // Waits up to 30 s whenever the server holds a lock on the source.
    sqlite3_busy_timeout(src, 30000);
    if (sqlite3_open_v2(target.toUtf8().constData(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        *error = QStringLiteral("cannot create %1: %2").arg(target, QString::fromUtf8(sqlite3_errmsg(dst)));
        return false;
    }
    sqlite3_backup *backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) {
        *error = QStringLiteral("cannot back up %1: %2").arg(source, QString::fromUtf8(sqlite3_errmsg(dst)));
        return false;
    }
    int rc = SQLITE_OK;
    // A step that meets a busy or locked database is retried every 100 ms, up to 600 times, which
    // is about 60 s. Any other result, SQLITE_DONE included, ends the loop.
    for (int attempt = 0; attempt < 600; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        sqlite3_sleep(100);
    }
    // finish releases the backup object whatever happened; rc alone decides success.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *error = QStringLiteral("backup of %1 failed: %2").arg(source, QString::fromUtf8(sqlite3_errstr(rc)));
        return false;
    }
    // The copy is one self-contained file, without a write-ahead log.
    if (sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot finish %1: %2").arg(target, QString::fromUtf8(sqlite3_errmsg(dst)));
        return false;
    }
    return true;
}

bool createSqliteSchema(const QString &path, SchemaKind kind, const QString &forumTable, QString *error)
{
    // Creates the SQLite file and lays down the empty tables of the given kind, so copied rows
    // land in this server's own schema.
    const std::unique_ptr<Storage> storage = Storage::open(DatabaseUrl::sqliteFile(path));
    return storage->createSchema(kind, forumTable, error);
}

// Every table of the MariaDB archive read inside one consistent snapshot
// and written into 'archivePath' and 'auditPath' (SQLite).
bool mysqlSnapshot(const ServerConfig &config, const QString &archivePath, const QString &auditPath,
                   const Reporter &reporter, QString *error)
{
    MaintenanceDb source;
    if (!source.open(config.archiveDb, MaintenanceDb::Access::ReadOnly, error))
        return false;
    // The isolation level is set before the transaction starts, so every table below is read from
    // the one snapshot taken at START TRANSACTION.
    if (!source.exec(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"), error)
        || !source.exec(QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY"), error))
        return false;
    int version = 0;
    QStringList tables;
    if (!SchemaVersion::read(source, &version, error) || !source.tables(&tables, error))
        return false;
    // The target files get this server's schema before any row is copied, and the column
    // comparison below compares against it.
    if (!createSqliteSchema(archivePath, SchemaKind::Archive, config.forumTable, error)
        || !createSqliteSchema(auditPath, SchemaKind::Audit, config.forumTable, error))
        return false;
    MaintenanceDb archive, audit;
    if (!archive.open(DatabaseUrl::sqliteFile(archivePath), MaintenanceDb::Access::ReadWrite, error)
        || !audit.open(DatabaseUrl::sqliteFile(auditPath), MaintenanceDb::Access::ReadWrite, error)
        || !archive.begin(error) || !audit.begin(error))
        return false;
    for (const QString &table : tables) {
        MaintenanceDb *target = nullptr;
        // audit and audit_head go to audit.db and the listed archive tables to medifolio.db.
        // schema_version is skipped silently because its value is written separately below. Any
        // other table is skipped with a warning.
        if (table == QLatin1String("audit") || table == QLatin1String("audit_head"))
            target = &audit;
        else if (kArchiveTables.contains(table))
            target = &archive;
        if (!target) {
            if (table != QLatin1String("schema_version"))
                reporter.warning(QStringLiteral("table %1 is not part of the archive; not backed up").arg(table));
            continue;
        }
        QStringList columns, targetColumns;
        if (!source.columns(table, &columns, error) || !target->columns(table, &targetColumns, error))
            return false;
        // Column names and their order must match exactly. Otherwise the backup stops, with both
        // column lists in the message.
        if (columns != targetColumns) {
            *error = QStringLiteral("table %1 has columns (%2) where this server has (%3)")
                         .arg(table, columns.join(QLatin1String(", ")), targetColumns.join(QLatin1String(", ")));
            return false;
        }
        qint64 copied = 0;
        if (!CopyTable(source, *target, table, columns, reporter, &copied, error))
            return false;
        reporter.progress(QStringLiteral("%1: %2 rows").arg(table).arg(copied));
    }
    // The version row is written only when the version is above 1.
    if (version > 1 && !SchemaVersion::write(archive, version, error))
        return false;
    // The read-only source transaction is simply ended. Both targets are committed and then
    // switched to a single-file journal, like the SQLite snapshots.
    source.rollback();
    return archive.commit(error) && audit.commit(error)
           && archive.exec(QStringLiteral("PRAGMA journal_mode=DELETE"), error)
           && audit.exec(QStringLiteral("PRAGMA journal_mode=DELETE"), error);
}

// Rows per table of an SQLite file.
bool tableCounts(const QString &path, QJsonObject *out, QString *error)
{
    MaintenanceDb db;
    QStringList tables;
    if (!db.open(DatabaseUrl::sqliteFile(path), MaintenanceDb::Access::ReadOnly, error) || !db.tables(&tables, error))
        return false;
    for (const QString &table : tables) {
        // A table name for which quote returns empty text is left out of the counts rather than
        // failing the call.
        if (db.quote(table).isEmpty())
            continue;
        const qint64 rows = db.count(table, error);
        if (rows < 0)
            return false;
        out->insert(table, rows);
    }
    return true;
}

bool integrityOk(const QString &path, QString *error)
{
    MaintenanceDb db;
    QList<QVariantList> rows;
    if (!db.open(DatabaseUrl::sqliteFile(path), MaintenanceDb::Access::ReadOnly, error)
        || !db.select(QStringLiteral("PRAGMA integrity_check"), {}, &rows, error))
        return false;
    // A sound file yields exactly one row reading ok. Anything else becomes the error, with all
    // rows joined by "; ".
    if (rows.size() != 1 || rows.first().value(0).toString() != QLatin1String("ok")) {
        QStringList lines;
        for (const QVariantList &row : rows)
            lines << row.value(0).toString();
        *error = QStringLiteral("integrity check of %1: %2").arg(QFileInfo(path).fileName(), lines.join(QLatin1String("; ")));
        return false;
    }
    return true;
}

bool addPath(TarWriter &tar, const QString &name, const QString &path, QJsonArray *files, qint64 *size,
             QString *error)
{
    // OpenRegularFile supplies a descriptor and the file's size. That size is used for the tar
    // entry and the manifest, and a negative descriptor means the file cannot be read.
    const int fd = OpenRegularFile(path, size);
    if (fd < 0) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QByteArray sha256;
    // The tar writer pulls the content through the lambda, reading at most max bytes at a time.
    // The SHA-256 it reports is listed with the path and size in the manifest's file list.
    if (!tar.addFile(
            name, *size, [fd](char *buffer, qint64 max) { return qint64(::read(fd, buffer, size_t(max))); }, &sha256,
            error))
        return false;
    files->append(QJsonObject{{QStringLiteral("path"), name},
                              {QStringLiteral("size"), *size},
                              {QStringLiteral("sha256"), QString::fromLatin1(sha256)}});
    return true;
}

bool isArchiveName(const QString &name)
{
    // Restore accepts only these names: the three database files, the version file, the manifest,
    // and paths that IsImagePath accepts.
    return kDatabaseFiles.contains(name) || name == QLatin1String("update/ver.ini") || name == kManifest
           || IsImagePath(name);
}

} // namespace

bool Backup(const ServerConfig &config, const QString &archivePath, const BackupOptions &options,
            const Reporter &reporter, QString *summary, QString *error)
{
    const QFileInfo target(archivePath);
    if (archivePath.isEmpty()) {
        *error = QStringLiteral("no archive file given (--to FILE)");
        return false;
    }
    // isSymLink also catches a dangling link, for which exists() is false, so nothing already at
    // that name is replaced.
    if (target.exists() || target.isSymLink()) {
        *error = QStringLiteral("%1 exists; back up to a new file").arg(archivePath);
        return false;
    }
    if (!target.absoluteDir().exists()) {
        *error = QStringLiteral("folder %1 does not exist").arg(target.absolutePath());
        return false;
    }
    const DataFolder folder(config.dataDir);
    // The staging folder sits beside the archive, and QTemporaryDir deletes it with its snapshots
    // when Backup returns.
    QTemporaryDir staging(target.absoluteDir().filePath(QStringLiteral(".medifolio-backup-XXXXXX")));
    if (!staging.isValid()) {
        *error = QStringLiteral("cannot create a working folder in %1").arg(target.absolutePath());
        return false;
    }

    // 1. The databases, each at one instant; the archive first.
    reporter.progress(QStringLiteral("snapshot of %1").arg(config.archiveDb.describe()));
    QStringList staged;
    // On SQLite the archive database must exist, while the audit database is copied only when its
    // file is present. The MariaDB path always stages both files.
    if (config.archiveDb.kind == DatabaseUrl::Kind::SQLite) {
        if (!QFileInfo(config.archiveDb.path).isFile()) {
            *error = QStringLiteral("%1 does not exist").arg(config.archiveDb.path);
            return false;
        }
        if (!sqliteSnapshot(config.archiveDb.path, staging.filePath(QStringLiteral("medifolio.db")), error))
            return false;
        staged << QStringLiteral("medifolio.db");
        if (QFileInfo(config.auditDb.path).isFile()) {
            if (!sqliteSnapshot(config.auditDb.path, staging.filePath(QStringLiteral("audit.db")), error))
                return false;
            staged << QStringLiteral("audit.db");
        }
    } else {
        if (!mysqlSnapshot(config, staging.filePath(QStringLiteral("medifolio.db")),
                           staging.filePath(QStringLiteral("audit.db")), reporter, error))
            return false;
        staged << QStringLiteral("medifolio.db") << QStringLiteral("audit.db");
    }
    // The forum database is included only when the forum is on, stored in SQLite, and its file
    // exists.
    if (config.forumEnabled && config.forumDb.kind == DatabaseUrl::Kind::SQLite
        && QFileInfo(config.forumDb.path).isFile()) {
        if (!sqliteSnapshot(config.forumDb.path, staging.filePath(QStringLiteral("forum.db")), error))
            return false;
        staged << QStringLiteral("forum.db");
    }

    QJsonObject tables;
    // Row counts come from the staged copies, so the manifest describes exactly the data inside
    // the archive.
    for (const QString &name : staged) {
        QJsonObject counts;
        if (!tableCounts(staging.filePath(name), &counts, error))
            return false;
        tables.insert(name, counts);
    }
    int schemaVersion = 0;
    QList<ImageRow> rows;
    {
        MaintenanceDb snapshot;
        if (!snapshot.open(DatabaseUrl::sqliteFile(staging.filePath(QStringLiteral("medifolio.db"))),
                           MaintenanceDb::Access::ReadOnly, error)
            || !SchemaVersion::read(snapshot, &schemaVersion, error) || !ReadImageRows(snapshot, &rows, error))
            return false;
    }

    // 2. The archive file: databases, version file, images, manifest.
    QSaveFile file(archivePath);
    // Every record and account is in it: readable by its owner only.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot write %1: %2").arg(archivePath, file.errorString());
        return false;
    }
    TarWriter tar(&file);
    QJsonArray files;
    qint64 size = 0;
    for (const QString &name : staged) {
        if (!addPath(tar, name, staging.filePath(name), &files, &size, error))
            return false;
    }
    if (QFileInfo(folder.versionFile()).isFile()
        && !addPath(tar, QStringLiteral("update/ver.ini"), folder.versionFile(), &files, &size, error))
        return false;

    qint64 imageFiles = 0, imageBytes = 0, liveRows = 0;
    QList<ImageRow> waiting;
    QJsonArray wrongLength, unfiled;
    Throttle throttle;
    // Images are read as the server reads them: never through a symbolic
    // link, in the image folder or in the file's place.
    const ImageStore store(folder.imageRoot());
    // Returns false only when writing to the tar fails. An image whose key does not parse, or
    // whose file cannot be read, is not an error; it just leaves *present false.
    auto addImage = [&](const ImageRow &row, bool *present) {
        *present = false;
        const auto key = ImageKey::parse(row.month, QString::number(row.record), QString::number(row.id));
        const std::optional<QByteArray> bytes = key ? store.read(*key) : std::nullopt;
        if (!bytes)
            return true;
        const qint64 length = bytes->size();
        QByteArray sha256;
        if (!tar.addBytes(row.path, *bytes, error, &sha256))
            return false;
        files.append(QJsonObject{{QStringLiteral("path"), row.path},
                                 {QStringLiteral("size"), length},
                                 {QStringLiteral("sha256"), QString::fromLatin1(sha256)}});
        *present = true;
        ++imageFiles;
        imageBytes += length;
        // Only live rows are compared with their stored length; files of other rows are archived
        // without this check.
        if (row.live && length != row.length) {
            reporter.warning(QStringLiteral("warning: image %1 of record %2 has %3 bytes, its row says %4")
                                 .arg(row.id).arg(row.record).arg(length).arg(row.length));
            wrongLength.append(row.path);
        }
        if (throttle.due())
            reporter.progress(QStringLiteral("images: %1 of %2 rows, %3").arg(imageFiles).arg(rows.size()).arg(Bytes(imageBytes)));
        return true;
    };
    for (const ImageRow &row : std::as_const(rows)) {
        liveRows += row.live ? 1 : 0;
        // Rows without a path belong to a record with no dated row. Live ones are listed as
        // unfiled in the manifest and the rest are skipped.
        if (row.path.isEmpty()) {
            if (row.live) {
                reporter.warning(QStringLiteral("warning: image %1 belongs to record %2, which has no dated row")
                                     .arg(row.id).arg(row.record));
                unfiled.append(row.id);
            }
            continue;
        }
        bool present = false;
        if (!addImage(row, &present))
            return false;
        // A live row whose file is absent is retried below. A row that is not live and has no file
        // is simply left out.
        if (!present && row.live)
            waiting.append(row);
    }
    // Live rows whose upload may still be on its way.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(options.waitSeconds) * 1000;
    // Every 200 ms the missing files are tried again until all arrive or waitSeconds runs out.
    // With 0 the loop never runs, and with 5 it makes about 25 rounds.
    while (!waiting.isEmpty() && QDateTime::currentMSecsSinceEpoch() < deadline) {
        QThread::msleep(200);
        // Walking backwards keeps removeAt(i) from shifting entries not yet visited.
        for (qsizetype i = waiting.size() - 1; i >= 0; --i) {
            bool present = false;
            if (!addImage(waiting.at(i), &present))
                return false;
            if (present)
                waiting.removeAt(i);
        }
    }
    QJsonArray missing;
    // Rows still waiting at the deadline are named as missing in the manifest: their database rows
    // are in the backup, but their files are not.
    for (const ImageRow &row : std::as_const(waiting)) {
        reporter.warning(QStringLiteral("warning: image %1 of record %2 has no stored file (%3); the backup holds "
                                        "its row without it")
                             .arg(row.id).arg(row.record).arg(row.path));
        missing.append(row.path);
    }

    // The manifest is the last entry, written after every file it lists. Its tables and files
    // members are what Restore checks the extracted data against.
    const QJsonObject manifest{
        {QStringLiteral("format"), QStringLiteral("medifolio-backup")},
        {QStringLiteral("format_version"), 1},
        {QStringLiteral("server_version"), DataFolder::versionText()},
        {QStringLiteral("schema_version"), schemaVersion},
        {QStringLiteral("created"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("source"), config.archiveDb.describe()},
        {QStringLiteral("tables"), tables},
        {QStringLiteral("images"), QJsonObject{{QStringLiteral("rows"), qint64(rows.size())},
                                                {QStringLiteral("live_rows"), liveRows},
                                                {QStringLiteral("files"), imageFiles},
                                                {QStringLiteral("bytes"), imageBytes},
                                                {QStringLiteral("missing"), missing},
                                                {QStringLiteral("wrong_length"), wrongLength},
                                                {QStringLiteral("unfiled_rows"), unfiled}}},
        {QStringLiteral("files"), files},
    };
    if (!tar.addBytes(kManifest, QJsonDocument(manifest).toJson(QJsonDocument::Indented), error)
        || !tar.finish(error))
        return false;
    // commit renames the finished temporary file into place. Every earlier return leaves no
    // archive file, because an uncommitted QSaveFile is discarded.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(archivePath, file.errorString());
        return false;
    }
    reporter.progress(QStringLiteral("images: %1 of %2 rows, %3").arg(imageFiles).arg(rows.size()).arg(Bytes(imageBytes)));
    *summary = QStringLiteral("backup written to %1: %2 database file(s), %3 image file(s) (%4), schema version %5")
                   .arg(archivePath)
                   .arg(staged.size())
                   .arg(imageFiles)
                   .arg(Bytes(imageBytes))
                   .arg(schemaVersion);
    return true;
}

bool Restore(const QString &archivePath, const QString &dataDir, const Reporter &reporter, QString *summary,
             QString *error)
{
    if (dataDir.isEmpty()) {
        *error = QStringLiteral("no data folder given (--data DIR)");
        return false;
    }
    const QString root = QDir(dataDir).absolutePath();
    const QFileInfo rootInfo(root);
    // A dangling symbolic link counts as existing, so it is refused below rather than replaced.
    const bool existed = rootInfo.exists() || rootInfo.isSymLink();
    if (existed) {
        if (!rootInfo.isDir() || rootInfo.isSymLink()) {
            *error = QStringLiteral("%1 exists and is not a folder; restore into an empty or new folder").arg(root);
            return false;
        }
        // Hidden and system entries count as well, so a folder holding only a dot file is not
        // empty.
        if (!QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            *error = QStringLiteral("%1 is not empty; restore into an empty or new folder (nothing was changed)").arg(root);
            return false;
        }
    }
    // The archive is opened before anything is created, so an unreadable archive leaves the disk
    // unchanged.
    QFile in(archivePath);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(archivePath, in.errorString());
        return false;
    }
    if (!QDir().mkpath(root)) {
        *error = QStringLiteral("cannot create %1").arg(root);
        return false;
    }
    bool done = false;
    // A failed restore leaves the folder as it was: absent or empty.
    const auto undo = qScopeGuard([&] {
        if (done)
            return;
        // A folder that this call created is removed entirely.
        if (!existed) {
            QDir(root).removeRecursively();
            return;
        }
        // The folder itself (its owner and mode) stays; what was written goes.
        const QDir dir(root);
        for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            // Subfolders are removed with their content, but a symbolic link is removed as a link
            // and never followed.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.absoluteFilePath()).removeRecursively();
            else
                QFile::remove(entry.absoluteFilePath());
        }
    });

    // Holds the size and hex SHA-256 of each written file, keyed by its name in the tar, for the
    // manifest checks.
    struct Extracted
    {
        qint64 size;
        QByteArray sha256;
    };
    QHash<QString, Extracted> extracted;
    QByteArray manifestBytes;
    TarReader tar(&in);
    Throttle throttle;
    qint64 bytes = 0;
    for (;;) {
        TarReader::Entry entry;
        bool end = false;
        // next fails with end set when the tar is exhausted, which ends the loop. A failure
        // without end is a read error.
        if (!tar.next(&entry, &end, error)) {
            if (end)
                break;
            return false;
        }
        // Only regular-file entries ('0') with an accepted name are taken, each name at most once.
        // A second manifest is refused as well.
        if (entry.type != '0' || !isArchiveName(entry.name) || extracted.contains(entry.name)
            || (entry.name == kManifest && !manifestBytes.isEmpty())) {
            *error = QStringLiteral("%1 is not a backup of this server: unexpected entry %2").arg(archivePath, entry.name);
            return false;
        }
        if (entry.name == kManifest) {
            // The manifest is kept in memory and never written to the folder, so it is capped at 1
            // GiB (1 << 30 bytes).
            if (entry.size > (qint64(1) << 30)) {
                *error = QStringLiteral("the manifest is too large");
                return false;
            }
            if (!tar.readContent(
                    entry,
                    [&](const char *data, qint64 n) {
                        manifestBytes.append(data, n);
                        return true;
                    },
                    error))
                return false;
            continue;
        }
        const QString path = root + QLatin1Char('/') + entry.name;
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            *error = QStringLiteral("cannot create the folder of %1").arg(path);
            return false;
        }
        QFile out(path);
        // NewOnly makes the open fail if the file already exists.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
            return false;
        }
        // The hash is taken over exactly the bytes written, so it describes the file on disk when
        // compared with the manifest.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!tar.readContent(
                entry,
                [&](const char *data, qint64 n) {
                    hash.addData(QByteArrayView(data, n));
                    if (out.write(data, n) != n) {
                        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
                        return false;
                    }
                    return true;
                },
                error))
            return false;
        // Each file is flushed and synced before the next entry, so a restore that reports success
        // has its files on disk.
        if (!out.flush() || ::fsync(out.handle()) != 0) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        extracted.insert(entry.name, {entry.size, hash.result().toHex()});
        bytes += entry.size;
        if (throttle.due())
            reporter.progress(QStringLiteral("restored %1 files, %2").arg(extracted.size()).arg(Bytes(bytes)));
    }

    // Every file the manifest names, of its size and checksum, and no other.
    QJsonParseError parseError;
    const QJsonObject manifest = QJsonDocument::fromJson(manifestBytes, &parseError).object();
    // An absent manifest, a parse error or a different format string all end the restore, and the
    // guard then removes what was extracted.
    if (manifestBytes.isEmpty() || parseError.error != QJsonParseError::NoError
        || manifest.value(QStringLiteral("format")).toString() != QLatin1String("medifolio-backup")) {
        *error = QStringLiteral("%1 has no readable manifest; it is incomplete or not a backup of this server").arg(archivePath);
        return false;
    }
    QSet<QString> listed;
    const QJsonArray files = manifest.value(QStringLiteral("files")).toArray();
    // Every listed file must have been extracted, with the same size and SHA-256. The loop after
    // this one rejects the reverse case, so an image present in the tar but absent from files
    // fails there.
    for (const QJsonValue &value : files) {
        const QJsonObject file = value.toObject();
        const QString name = file.value(QStringLiteral("path")).toString();
        listed.insert(name);
        const auto found = extracted.constFind(name);
        if (found == extracted.constEnd()) {
            *error = QStringLiteral("%1 lacks %2, which its manifest lists").arg(archivePath, name);
            return false;
        }
        if (found->size != file.value(QStringLiteral("size")).toInteger()
            || found->sha256 != file.value(QStringLiteral("sha256")).toString().toLatin1()) {
            *error = QStringLiteral("%1 in %2 differs from its manifest (size or SHA-256)").arg(name, archivePath);
            return false;
        }
    }
    for (auto it = extracted.constBegin(); it != extracted.constEnd(); ++it) {
        if (!listed.contains(it.key())) {
            *error = QStringLiteral("%1 holds %2, which its manifest does not list").arg(archivePath, it.key());
            return false;
        }
    }
    // A backup without medifolio.db is refused even when its manifest agrees with its content.
    if (!extracted.contains(QStringLiteral("medifolio.db"))) {
        *error = QStringLiteral("%1 holds no archive database").arg(archivePath);
        return false;
    }
    // The databases: intact, and holding the rows the manifest counted.
    const QJsonObject tables = manifest.value(QStringLiteral("tables")).toObject();
    // Each extracted database must pass integrity_check and hold exactly the per-table counts of
    // the manifest. A database missing from tables is compared with an empty object, so any
    // counted table makes it fail.
    for (const QString &name : kDatabaseFiles) {
        if (!extracted.contains(name))
            continue;
        QJsonObject counts;
        if (!integrityOk(root + QLatin1Char('/') + name, error)
            || !tableCounts(root + QLatin1Char('/') + name, &counts, error))
            return false;
        if (counts != tables.value(name).toObject()) {
            *error = QStringLiteral("the tables of %1 do not hold the rows its manifest counted").arg(name);
            return false;
        }
    }
    // Only after every check does the folder get the rest of its layout, including a version file
    // when the archive brought none.
    const DataFolder folder(root);
    if (!folder.create(error))
        return false;
    if (!extracted.contains(QStringLiteral("update/ver.ini")) && !folder.writeVersionFile(error))
        return false;
    // From here on the guard keeps everything that was restored.
    done = true;
    const QJsonObject images = manifest.value(QStringLiteral("images")).toObject();
    *summary = QStringLiteral("restored %1 into %2: %3 files (%4), %5 image file(s), schema version %6, "
                              "backed up %7 by server %8")
                   .arg(archivePath, root)
                   .arg(extracted.size())
                   .arg(Bytes(bytes))
                   .arg(images.value(QStringLiteral("files")).toInteger())
                   .arg(manifest.value(QStringLiteral("schema_version")).toInt())
                   .arg(manifest.value(QStringLiteral("created")).toString(),
                        manifest.value(QStringLiteral("server_version")).toString());
    return true;
}

} // namespace Maintenance

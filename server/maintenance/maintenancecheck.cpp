#include "maintenance/maintenancecheck.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <unistd.h>

#include "common/datafolder.h"

namespace Maintenance {

namespace {

bool checkSqliteFile(const QString &path, QStringList *problems, QString *error)
{
    MaintenanceDb db;
    QList<QVariantList> rows;
    if (!db.open(DatabaseUrl::sqliteFile(path), MaintenanceDb::Access::ReadOnly, error)
        || !db.select(QStringLiteral("PRAGMA integrity_check"), {}, &rows, error))
        return false;
    for (const QVariantList &row : rows) {
        const QString text = row.value(0).toString();
        if (text != QLatin1String("ok"))
            problems->append(QStringLiteral("database %1: %2").arg(QFileInfo(path).fileName(), text));
    }
    return true;
}

bool checkMysqlTables(MaintenanceDb &db, QStringList *problems, QString *error)
{
    QStringList tables;
    if (!db.tables(&tables, error))
        return false;
    for (const QString &table : tables) {
        QList<QVariantList> rows;
        // A table name that quote refuses is skipped, so an unquoted name never reaches the
        // statement.
        if (db.quote(table).isEmpty())
            continue;
        if (!db.select(QStringLiteral("CHECK TABLE %1").arg(db.quote(table)), {}, &rows, error))
            return false;
        // Rows of (Table, Op, Msg_type, Msg_text); the last says "OK" when
        // the table is sound.
        for (const QVariantList &row : rows) {
            // Column 2 is Msg_type and column 3 is Msg_text. Only an error row, or a status row
            // whose text is not "OK", becomes a problem; rows of any other type are ignored.
            const QString type = row.value(2).toString().toLower();
            const QString text = row.value(3).toString();
            if (type == QLatin1String("error") || (type == QLatin1String("status") && text != QLatin1String("OK")))
                problems->append(QStringLiteral("table %1: %2").arg(table, text));
        }
    }
    return true;
}

} // namespace

bool Check(const ServerConfig &config, const Reporter &reporter, QStringList *problems, QString *summary,
           QString *error)
{
    problems->clear();
    const DataFolder folder(config.dataDir);
    MaintenanceDb db;
    if (config.archiveDb.kind == DatabaseUrl::Kind::SQLite && !QFileInfo(config.archiveDb.path).isFile()) {
        *error = QStringLiteral("%1 does not exist").arg(config.archiveDb.path);
        return false;
    }
    if (!db.open(config.archiveDb, MaintenanceDb::Access::ReadOnly, error))
        return false;

    reporter.progress(QStringLiteral("integrity of %1").arg(config.archiveDb.describe()));
    if (db.isMySql()) {
        if (!checkMysqlTables(db, problems, error))
            return false;
    } else {
        if (!checkSqliteFile(config.archiveDb.path, problems, error))
            return false;
        // The audit file is checked only in the SQLite branch, and only when it exists as a file.
        if (QFileInfo(config.auditDb.path).isFile() && !checkSqliteFile(config.auditDb.path, problems, error))
            return false;
    }
    // The forum database is checked whatever engine the archive uses, but only when the forum is
    // enabled, stored in SQLite and its file exists.
    if (config.forumEnabled && config.forumDb.kind == DatabaseUrl::Kind::SQLite && QFileInfo(config.forumDb.path).isFile()
        && !checkSqliteFile(config.forumDb.path, problems, error))
        return false;

    // Rows first, then files: a file uploaded between the two has a row.
    QList<ImageRow> rows;
    if (!ReadImageRows(db, &rows, error))
        return false;
    // Maps each row's relative path to its row, deleted rows included, so the folder walk below
    // treats the files of deleted rows as owned. The pointers stay valid because rows is not
    // changed after this point.
    QHash<QString, const ImageRow *> byPath;
    qint64 live = 0;
    Throttle throttle;
    for (const ImageRow &row : std::as_const(rows)) {
        if (!row.path.isEmpty())
            byPath.insert(row.path, &row);
        // Deleted rows need no file; only live rows are counted and checked.
        if (!row.live)
            continue;
        ++live;
        if (row.path.isEmpty()) {
            problems->append(QStringLiteral("image %1: its record %2 is missing or has no date").arg(row.id).arg(row.record));
            continue;
        }
        const QString path = config.dataDir + QLatin1Char('/') + row.path;
        qint64 size = 0;
        // OpenRegularFile refuses links and anything that is not a regular file. The two messages
        // tell a path that exists in some other form apart from one that is absent altogether.
        const int fd = OpenRegularFile(path, &size);
        if (fd < 0) {
            const QFileInfo info(path);
            problems->append(info.isSymLink() || info.exists()
                                 ? QStringLiteral("image %1 of record %2: %3 is not a regular file").arg(row.id).arg(row.record).arg(row.path)
                                 : QStringLiteral("image %1 of record %2: file %3 is missing").arg(row.id).arg(row.record).arg(row.path));
            continue;
        }
        ::close(fd);
        // Only the size is compared with filelen and the content is not read. For example, a
        // 2048-byte file whose row says 4096 yields one problem line.
        if (size != row.length)
            problems->append(QStringLiteral("image %1 of record %2: %3 has %4 bytes, the row says %5")
                                 .arg(row.id).arg(row.record).arg(row.path).arg(size).arg(row.length));
        if (throttle.due())
            reporter.progress(QStringLiteral("image rows: %1 live of %2 checked").arg(live).arg(rows.size()));
    }

    // Files without a row. A temporary file of an upload in progress is
    // left alone while it is recent.
    qint64 files = 0;
    // Ten minutes before now, in seconds. A hidden .tmp file last modified before this moment is
    // reported; a newer one is skipped.
    const qint64 stale = QDateTime::currentSecsSinceEpoch() - 600;
    QDirIterator it(folder.imageRoot(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Builds the same "image/..." form that ReadImageRows produces, so it can be looked up in
        // byPath. For example, 202401/7/9.jpg below the image root becomes image/202401/7/9.jpg.
        const QString relative = QStringLiteral("image/") + QDir(folder.imageRoot()).relativeFilePath(info.filePath());
        ++files;
        // A name such as ".x.tmp" counts as a temporary upload. It is never matched against rows,
        // but it is still counted in files.
        if (info.fileName().startsWith(QLatin1Char('.')) && info.fileName().endsWith(QLatin1String(".tmp"))) {
            if (info.lastModified().toSecsSinceEpoch() < stale)
                problems->append(QStringLiteral("orphan file %1: a temporary file of an unfinished upload").arg(relative));
            continue;
        }
        if (!byPath.contains(relative))
            problems->append(QStringLiteral("orphan file %1: no image row").arg(relative));
    }
    *summary = QStringLiteral("%1 image rows (%2 live), %3 stored files, %4 problem(s)")
                   .arg(rows.size())
                   .arg(live)
                   .arg(files)
                   .arg(problems->size());
    return true;
}

} // namespace Maintenance

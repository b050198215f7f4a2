/*
 * Helpers shared by the maintenance commands: a throttle for progress lines, the list of image
 * rows with the path each row's file should have, a test of a path's shape, a no-follow open of a
 * stored file, a batched copy of a table between two connections, and a formatter for byte counts.
 * ReadImageRows and IsImagePath both defer to ImageKey::parse, so the paths one builds are the
 * ones the other accepts. CopyTable relies on MaintenanceDb for quoting, streamed reads and
 * multi-row inserts.
 */
#include "maintenance/maintenancecommon.h"

#include <QDateTime>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/imagestore.h"

namespace Maintenance {

// The clock starts at construction, so the first progress line is due a second after the throttle
// is made, not at once.
Throttle::Throttle()
    : m_last(QDateTime::currentMSecsSinceEpoch())
{
}

bool Throttle::due(bool final)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A true result restarts the interval. With the throttle made at 0, calls at 0.4 s, 1.1 s and
    // 1.5 s give false, true and false.
    if (final || now - m_last >= 1000) {
        m_last = now;
        return true;
    }
    return false;
}

bool ReadImageRows(MaintenanceDb &db, QList<ImageRow> *rows, QString *error)
{
    rows->clear();
    // The LEFT JOIN keeps image rows whose record is gone; their date comes back NULL, so they get
    // no path. Ordering by ID keeps the list in the same order between runs.
    return db.forEachRow(
        QStringLiteral("SELECT saveimg.ID, saveimg.personID, saveimg.filelen, saveimg.del, info.date "
                       "FROM saveimg LEFT JOIN info ON info.ID = saveimg.personID ORDER BY saveimg.ID"),
        {},
        [rows](const QVariantList &values) {
            ImageRow row;
            row.id = values.value(0).toLongLong();
            row.record = values.value(1).toLongLong();
            row.length = values.value(2).toLongLong();
            row.live = values.value(3).toLongLong() == 0;
            const QString date = values.value(4).toString();
            // The month is the first four characters of the date followed by characters 5 and 6,
            // so "2024-03-15" gives "202403".
            const auto key = ImageKey::parse(date.left(4) + date.mid(5, 2), QString::number(row.record),
                                             QString::number(row.id));
            // A path is set only when the date is non-NULL, has at least seven characters and a
            // '-' at index 4, and its parts pass ImageKey::parse. Otherwise path and month stay
            // empty, which Check reports for live rows.
            if (!values.value(4).isNull() && date.size() >= 7 && date.at(4) == QLatin1Char('-') && key) {
                row.path = QStringLiteral("image/%1/%2/%3.jpg").arg(key->month).arg(key->recordId).arg(key->imageId);
                row.month = key->month;
            }
            rows->append(row);
            return true;
        },
        error);
}

bool IsImagePath(const QString &path)
{
    // The record and image ids are 1 to 10 digits with no leading zero. The shape alone is not
    // enough, because ImageKey::parse must also accept the three parts.
    static const QRegularExpression form(
        QStringLiteral("^image/(\\d{6})/([1-9]\\d{0,9})/([1-9]\\d{0,9})\\.jpg$"));
    const auto match = form.match(path);
    return match.hasMatch()
           && ImageKey::parse(match.captured(1), match.captured(2), match.captured(3)).has_value();
}

int OpenRegularFile(const QString &path, qint64 *size)
{
    // O_NOFOLLOW makes open fail when the last component is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of child processes.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info = {};
    // fstat on the open descriptor tests the very file that was opened, not a path that could
    // change afterwards. A directory or device is closed and refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    *size = info.st_size;
    return fd;
}

bool CopyTable(MaintenanceDb &from, MaintenanceDb &to, const QString &table, const QStringList &columns,
               const Reporter &reporter, qint64 *copied, QString *error)
{
    // A batch ends at 500 rows or about 1 MB of values, well inside
    // MariaDB's packet limit and SQLite's limit on bound values.
    constexpr qsizetype kRows = 500;
    constexpr qint64 kBytes = 1 << 20;
    QStringList quoted;
    for (const QString &column : columns)
        quoted << from.quote(column);
    if (columns.isEmpty() || quoted.contains(QString()) || from.quote(table).isEmpty()) {
        *error = QStringLiteral("unusable table %1").arg(table);
        return false;
    }
    // Keeps rows times columns at or below 30000 bound values. Twelve columns give min(500, 2500)
    // = 500 rows, 100 columns give 300, and a table wider than 30000 columns still gets 1.
    const qsizetype rowsPerBatch = qMax<qsizetype>(1, qMin<qsizetype>(kRows, 30000 / columns.size()));
    QList<QVariantList> batch;
    qint64 batchBytes = 0;
    qint64 done = 0;
    Throttle throttle;
    // Inserts the pending batch and resets it. With an empty batch insertRows returns true without
    // writing, so the final call after the loop also works when the row count is an exact multiple
    // of the batch size.
    auto flush = [&]() {
        if (!to.insertRows(table, columns, batch, error))
            return false;
        done += batch.size();
        batch.clear();
        batchBytes = 0;
        if (throttle.due())
            reporter.progress(QStringLiteral("%1: %2 rows").arg(table).arg(done));
        return true;
    };
    const bool ok = from.forEachRow(
        QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(quoted.join(QLatin1Char(',')), from.quote(table), quoted.first()),
        {},
        [&](const QVariantList &row) {
            batch.append(row);
            for (const QVariant &value : row)
                batchBytes += value.typeId() == QMetaType::QString ? value.toString().size() * 3 : 8;
            // Returns true, so reading continues, while the batch is under both limits. Otherwise
            // the batch is written first, and the read stops if that write fails.
            return (batch.size() < rowsPerBatch && batchBytes < kBytes) || flush();
        },
        error);
    // The last flush writes any remainder, and *copied is set only on success.
    if (!ok || !flush())
        return false;
    *copied = done;
    return true;
}

QString Bytes(qint64 bytes)
{
    // Below 1 MB the count is shown in KB with one decimal (1536 gives "1.5 KB"), below 1 GB in MB
    // with one decimal, and above that in GB with two.
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(QString::number(bytes / 1024.0, 'f', 1));
    if (bytes < qint64(1024) * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(QString::number(bytes / (1024.0 * 1024.0), 'f', 1));
    return QStringLiteral("%1 GB").arg(QString::number(bytes / (1024.0 * 1024.0 * 1024.0), 'f', 2));
}

} // namespace Maintenance

// What backup, restore, check and migrate share: how they report, the
// image rows of an archive and where each row's file lives, and reading a
// stored image without following a symbolic link.
#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "maintenance/maintenancedb.h"

namespace Maintenance {

// Lines for the operator: progress (standard error, at most about once a
// second) and warnings (standard error, each).
struct Reporter
{
    std::function<void(const QString &)> progress = [](const QString &) {};
    std::function<void(const QString &)> warning = [](const QString &) {};
};

// Whether a progress line is due: a second after the last one (or after
// the throttle was made), and always when 'final'.
class Throttle
{
public:
    Throttle();
    bool due(bool final = false);

private:
    qint64 m_last;
};

struct ImageRow
{
    qint64 id = 0;
    qint64 record = 0;
    qint64 length = 0;
    bool live = false;
    // "image/YYYYMM/PID/IMGID.jpg", the file's path below the data
    // folder, and its month "YYYYMM"; both empty when the row names no
    // record or its record's date has no month.
    QString path;
    QString month;
};

// Every saveimg row of the archive with where its file belongs.
bool ReadImageRows(MaintenanceDb &db, QList<ImageRow> *rows, QString *error);

// Whether 'path' (below the data folder) has the form of a stored image,
// "image/YYYYMM/PID/IMGID.jpg".
bool IsImagePath(const QString &path);

// Opens the regular file at 'path' for reading without following a
// symbolic link in its last component; -1 when it is missing, not a
// regular file or a link. '*size' gets its size.
int OpenRegularFile(const QString &path, qint64 *size);

// Copies every row of 'table' (its 'columns', in the order of the first
// column) from 'from' into the same table of 'to', in multi-row inserts;
// the caller holds the transaction on 'to'. '*copied' gets the row count.
bool CopyTable(MaintenanceDb &from, MaintenanceDb &to, const QString &table, const QStringList &columns,
               const Reporter &reporter, qint64 *copied, QString *error);

// Text of a byte count for progress lines ("12.3 MB").
QString Bytes(qint64 bytes);

} // namespace Maintenance

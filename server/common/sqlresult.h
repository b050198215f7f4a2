// The outcome of one statement as a back end reports it: whether it ran,
// why not, and its rows (row-major) or what it changed. Shared by the
// storages that produce it and the JSON writer that writes its rows.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// Why a statement did not run to a known end.
enum class StorageFailure {
    None,
    Error,          // refused or failed by the database; the statement changed nothing
    TimedOut,       // stopped at its time limit; the statement changed nothing
    OutcomeUnknown, // the connection was lost after a write was sent: it may or may not be stored
};

struct SqlResult
{
    bool ok = false;
    StorageFailure failure = StorageFailure::None; // set when !ok
    QString error;        // driver message, for the server log only
    int columns = 0;      // SELECT: columns per row
    QVariantList values;  // SELECT: row-major cell values
    qint64 insertId = 0;  // INSERT: the new row's ID
    qint64 rowsAffected = -1;

    int rowCount() const { return columns > 0 ? int(values.size() / columns) : 0; }
    const QVariant &cell(int row, int column) const { return values.at(row * columns + column); }
};

// One database connection of the maintenance commands (backup, restore,
// check, migrate, upgrade), apart from the server's per-thread
// connections: SQLite files may be opened read-only, MariaDB connections
// have no statement time limit, and whole tables are read and written in
// batches inside explicit transactions.
//
// Table and column names are spliced into statements only after
// DatabaseUrl::isSafeIdentifier accepted them; every value is bound.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

#include "common/dburl.h"

class MaintenanceDb
{
public:
    MaintenanceDb();
    ~MaintenanceDb();
    MaintenanceDb(const MaintenanceDb &) = delete;
    MaintenanceDb &operator=(const MaintenanceDb &) = delete;

    enum class Access { ReadOnly, ReadWrite };

    // Opens the database of 'url'. An SQLite file opened ReadOnly must
    // exist; ReadWrite creates it. False with a reason.
    bool open(const DatabaseUrl &url, Access access, QString *error);
    void close();

    bool isMySql() const { return m_url.kind == DatabaseUrl::Kind::MySQL; }
    QString describe() const { return m_url.describe(); }
    // The driver's error code of the last failed open (MariaDB: "1049"
    // for an unknown database).
    QString lastOpenErrorCode() const { return m_openErrorCode; }

    bool exec(const QString &sql, QString *error, const QVariantList &binds = {});
    // All rows of a SELECT.
    bool select(const QString &sql, const QVariantList &binds, QList<QVariantList> *rows, QString *error);
    // Calls 'row' for each row of a SELECT without keeping them; 'row'
    // returns false to stop with an error it has set.
    bool forEachRow(const QString &sql, const QVariantList &binds,
                    const std::function<bool(const QVariantList &)> &row, QString *error);

    bool begin(QString *error);
    bool commit(QString *error);
    void rollback();

    // Base tables, sorted by name (SQLite's own sqlite_* tables left out).
    bool tables(QStringList *out, QString *error);
    // The columns of 'table' in their declared order.
    bool columns(const QString &table, QStringList *out, QString *error);
    bool hasTable(const QString &table, bool *has, QString *error);
    qint64 count(const QString &table, QString *error);

    // 'name' quoted as an identifier of this back end; empty when it is not
    // a safe identifier.
    QString quote(const QString &name) const;

    // Inserts 'rows' (each holding 'columns' in order) into 'table' in
    // multi-row statements; the caller holds the transaction.
    bool insertRows(const QString &table, const QStringList &columns, const QList<QVariantList> &rows,
                    QString *error);

    // Runs the statements of a schema script, split by SplitSqlScript.
    bool execScript(const QString &script, QString *error);

    QSqlDatabase &database() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
    DatabaseUrl m_url;
    QString m_openErrorCode;
};

// The SHA-256 over the rows of a table read in the order of its first
// column (the primary key of every archive table), each value written with
// its kind (integer, real, text, bytes, null), so that equal digests mean
// equal rows on SQLite and MariaDB alike.
struct TableDigest
{
    qint64 rows = 0;
    QByteArray sha256; // hex
};
bool DigestTable(MaintenanceDb &db, const QString &table, const QStringList &columns, TableDigest *out,
                 QString *error);

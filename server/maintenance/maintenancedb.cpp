/*
 * Wraps one Qt SQL connection per MaintenanceDb object, over either SQLite or MySQL/MariaDB. It
 * gives the maintenance commands streamed reads, multi-row inserts, transactions, schema listing
 * and a content digest per table. Each object registers its connection under a unique name drawn
 * from a process-wide counter, so several objects can be open at once and each close removes only
 * its own connection. On MySQL, open sets the session rules before any other call. forEachRow is
 * the one reader that select, tables, columns, count and DigestTable all build on.
 */
#include "maintenance/maintenancedb.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "common/sqlscript.h"

namespace {

// Process-wide counter for connection names. It is atomic, so objects created on different threads
// still get distinct names.
QAtomicInteger<quint64> g_serial;

// Bool counts as integral, so true and 1 feed the same bytes to the digest.
bool isIntegral(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Each value becomes a tagged piece: NULL is "N;", 42 is "I42;", 0.5 is "D0.5;" and the text "ab"
// is "T2:ab;". The length prefix keeps the values "a","bc" apart from "ab","c".
void digestValue(QCryptographicHash &hash, const QVariant &value)
{
    if (value.isNull()) {
        hash.addData(QByteArrayView("N;"));
        return;
    }
    const int type = value.typeId();
    QByteArray piece;
    if (isIntegral(type)) {
        piece = "I" + QByteArray::number(value.toLongLong()) + ';';
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
        // Seventeen significant digits are enough to tell any two distinct doubles apart.
        piece = "D" + QByteArray::number(value.toDouble(), 'g', 17) + ';';
    } else if (type == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        piece = "B" + QByteArray::number(bytes.size()) + ':' + bytes + ';';
    } else {
        // Every other type, dates included, is digested as its string form in UTF-8.
        const QByteArray text = value.toString().toUtf8();
        piece = "T" + QByteArray::number(text.size()) + ':' + text + ';';
    }
    hash.addData(piece);
}

} // namespace

// The name ends in the counter value: 1 for the first object, 3 for the third.
MaintenanceDb::MaintenanceDb()
    : m_name(QStringLiteral("medifolio-maintenance-%1").arg(++g_serial))
{
}

MaintenanceDb::~MaintenanceDb()
{
    close();
}

bool MaintenanceDb::open(const DatabaseUrl &url, Access access, QString *error)
{
    // Reopening closes any earlier connection first. The open error code is reset, so it describes
    // only this attempt.
    close();
    m_url = url;
    m_openErrorCode.clear();
    if (url.kind == DatabaseUrl::Kind::SQLite) {
        // A read-only open of a missing file is refused up front with a plain message.
        if (access == Access::ReadOnly && !QFileInfo(url.path).isFile()) {
            *error = QStringLiteral("%1: no such database file").arg(url.path);
            return false;
        }
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(url.path);
        // A locked database is waited on for up to 30 seconds instead of failing at once.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000");
        if (access == Access::ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        m_db.setConnectOptions(options);
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_name);
        m_db.setHostName(url.host);
        m_db.setPort(url.port);
        m_db.setUserName(url.user);
        m_db.setPassword(url.password);
        m_db.setDatabaseName(url.database);
        m_db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
    }
    if (!m_db.open()) {
        *error = m_db.lastError().text();
        // Kept so the driver's native code survives the close that follows.
        m_openErrorCode = m_db.lastError().nativeErrorCode();
        close();
        return false;
    }
    if (isMySql()) {
        // Values are kept exactly or refused: no silent truncation, an ID 0
        // stays 0, no time limit on whole-table reads.
        for (const QString &statement :
             {QStringLiteral("SET NAMES utf8mb4 COLLATE utf8mb4_general_ci"),
              QStringLiteral("SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO,NO_ENGINE_SUBSTITUTION'"),
              QStringLiteral("SET SESSION max_statement_time = 0")}) {
            // A failed session setting closes the connection, so it is never left open with the
            // default rules.
            if (!exec(statement, error)) {
                close();
                return false;
            }
        }
    }
    return true;
}

void MaintenanceDb::close()
{
    // m_db is reset before removeDatabase, so no QSqlDatabase handle to the connection is still
    // held when its name is removed.
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool MaintenanceDb::exec(const QString &sql, QString *error, const QVariantList &binds)
{
    QSqlQuery query(m_db);
    // With no binds the text runs unprepared; otherwise it is prepared and the values are bound by
    // position, in order.
    if (binds.isEmpty()) {
        if (!query.exec(sql)) {
            *error = query.lastError().text();
            return false;
        }
        return true;
    }
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    for (int i = 0; i < binds.size(); ++i)
        query.bindValue(i, binds.at(i));
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

bool MaintenanceDb::forEachRow(const QString &sql, const QVariantList &binds,
                               const std::function<bool(const QVariantList &)> &row, QString *error)
{
    QSqlQuery query(m_db);
    // Forward-only lets the driver hand rows over one at a time instead of keeping every row for
    // scrolling back.
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    for (int i = 0; i < binds.size(); ++i)
        query.bindValue(i, binds.at(i));
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    const int columns = query.record().count();
    // One list is reused for every row; the callback gets it by reference and must copy whatever
    // it keeps.
    QVariantList values;
    values.reserve(columns);
    const bool mysql = isMySql();
    while (query.next()) {
        values.clear();
        for (int c = 0; c < columns; ++c) {
            // The driver hands columns of a binary collation (the ASCII
            // columns of sessions and audit) over as bytes; the archive
            // has no binary columns, so they are the texts they hold.
            const QVariant value = query.value(c);
            if (mysql && value.typeId() == QMetaType::QByteArray && !value.isNull())
                values.append(QString::fromUtf8(value.toByteArray()));
            else
                values.append(value);
        }
        // A false from the callback stops the read and returns false, leaving error as the
        // callback set it.
        if (!row(values))
            return false;
    }
    // Checked after the loop, because next() also returns false when fetching fails part-way.
    if (query.lastError().isValid()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

bool MaintenanceDb::select(const QString &sql, const QVariantList &binds, QList<QVariantList> *rows,
                           QString *error)
{
    rows->clear();
    return forEachRow(
        sql, binds,
        [rows](const QVariantList &row) {
            rows->append(row);
            return true;
        },
        error);
}

bool MaintenanceDb::begin(QString *error)
{
    // SQLite: take the write lock at once, so that a step never fails
    // half-way on a busy database.
    if (!isMySql())
        return exec(QStringLiteral("BEGIN IMMEDIATE"), error);
    return exec(QStringLiteral("START TRANSACTION"), error);
}

bool MaintenanceDb::commit(QString *error)
{
    return exec(QStringLiteral("COMMIT"), error);
}

// The rollback's own error is discarded, so the caller's error text stays the one from the step
// that failed.
void MaintenanceDb::rollback()
{
    QString ignored;
    exec(QStringLiteral("ROLLBACK"), &ignored);
}

bool MaintenanceDb::tables(QStringList *out, QString *error)
{
    out->clear();
    QList<QVariantList> rows;
    // Views are left out on MySQL, and SQLite's internal sqlite_ tables on SQLite. The escape
    // makes the underscore literal, since a bare _ matches any character in LIKE.
    const QString sql =
        isMySql() ? QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
                                   "AND table_type = 'BASE TABLE' ORDER BY table_name")
                  : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                                   "ESCAPE '\\' ORDER BY name");
    if (!select(sql, {}, &rows, error))
        return false;
    for (const QVariantList &row : rows)
        out->append(row.value(0).toString());
    return true;
}

bool MaintenanceDb::hasTable(const QString &table, bool *has, QString *error)
{
    QStringList all;
    if (!tables(&all, error))
        return false;
    *has = all.contains(table);
    return true;
}

bool MaintenanceDb::columns(const QString &table, QStringList *out, QString *error)
{
    out->clear();
    const QString quoted = quote(table);
    if (quoted.isEmpty()) {
        *error = QStringLiteral("unusable table name %1").arg(table);
        return false;
    }
    QList<QVariantList> rows;
    if (isMySql()) {
        if (!select(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() "
                                   "AND table_name = ? ORDER BY ordinal_position"),
                    {table}, &rows, error))
            return false;
        for (const QVariantList &row : rows)
            out->append(row.value(0).toString());
    } else {
        if (!select(QStringLiteral("PRAGMA table_info(%1)").arg(quoted), {}, &rows, error))
            return false;
        for (const QVariantList &row : rows)
            out->append(row.value(1).toString());
    }
    // Every column name must pass the same test that quote uses, so a later copy never meets a
    // column it cannot quote.
    for (const QString &column : *out) {
        if (!DatabaseUrl::isSafeIdentifier(column)) {
            *error = QStringLiteral("table %1 has a column name that cannot be copied: %2").arg(table, column);
            return false;
        }
    }
    return true;
}

qint64 MaintenanceDb::count(const QString &table, QString *error)
{
    const QString quoted = quote(table);
    if (quoted.isEmpty()) {
        *error = QStringLiteral("unusable table name %1").arg(table);
        return -1;
    }
    QList<QVariantList> rows;
    // -1 marks failure, both on a query error and on any result other than exactly one row; an
    // empty table gives 0.
    if (!select(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quoted), {}, &rows, error) || rows.size() != 1)
        return -1;
    return rows.first().value(0).toLongLong();
}

// An empty result means the name was refused, and callers treat it as unusable. Names are quoted
// with backticks on MySQL and double quotes on SQLite.
QString MaintenanceDb::quote(const QString &name) const
{
    if (!DatabaseUrl::isSafeIdentifier(name))
        return QString();
    return isMySql() ? QLatin1Char('`') + name + QLatin1Char('`') : QLatin1Char('"') + name + QLatin1Char('"');
}

bool MaintenanceDb::insertRows(const QString &table, const QStringList &columns, const QList<QVariantList> &rows,
                               QString *error)
{
    // An empty batch succeeds without touching the database.
    if (rows.isEmpty())
        return true;
    QStringList quotedColumns;
    for (const QString &column : columns)
        quotedColumns << quote(column);
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(quote(table), quotedColumns.join(QLatin1Char(',')));
    const QString one = QLatin1Char('(') + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(','))
                        + QLatin1Char(')');
    // All rows go into one statement: 2 rows of 3 columns give VALUES (?,?,?),(?,?,?) with six
    // placeholders.
    QString sql = head + QStringList(rows.size(), one).join(QLatin1Char(','));
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    // The bind index runs on across rows, so each row must hold exactly as many values as there
    // are columns.
    int index = 0;
    for (const QVariantList &row : rows) {
        for (const QVariant &value : row)
            query.bindValue(index++, value);
    }
    if (!query.exec()) {
        *error = QStringLiteral("%1: %2").arg(table, query.lastError().text());
        return false;
    }
    return true;
}

bool MaintenanceDb::execScript(const QString &script, QString *error)
{
    // Statements run one by one and stop at the first failure. Earlier statements stay applied
    // unless the caller holds a transaction.
    const QStringList statements = SplitSqlScript(script);
    for (const QString &statement : statements) {
        if (!exec(statement, error))
            return false;
    }
    return true;
}

bool DigestTable(MaintenanceDb &db, const QString &table, const QStringList &columns, TableDigest *out,
                 QString *error)
{
    QStringList quoted;
    for (const QString &column : columns)
        quoted << db.quote(column);
    // The same validation as CopyTable, so any table that can be copied can also be digested.
    if (columns.isEmpty() || quoted.contains(QString()) || db.quote(table).isEmpty()) {
        *error = QStringLiteral("unusable table %1").arg(table);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 rows = 0;
    // Ordering by the first column makes the hash independent of the order in which the engine
    // returns rows, provided that column orders them uniquely.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                            .arg(quoted.join(QLatin1Char(',')), db.quote(table), quoted.first());
    const bool ok = db.forEachRow(
        sql, {},
        [&](const QVariantList &row) {
            for (const QVariant &value : row)
                digestValue(hash, value);
            // A newline closes each row, so the boundaries between rows are part of the hash.
            hash.addData(QByteArrayView("\n"));
            ++rows;
            return true;
        },
        error);
    if (!ok)
        return false;
    out->rows = rows;
    // The hex text of the 32-byte SHA-256, 64 characters long; rows holds how many rows were
    // digested.
    out->sha256 = hash.result().toHex();
    return true;
}

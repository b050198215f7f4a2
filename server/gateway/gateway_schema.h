// The gateway's allow-list: every table a statement may name, its columns in
// the order the storage side creates them, and what a statement may do with
// each column. The validator and the refusal reasons read this one table.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include "gateway/gateway.h"

namespace gateway {

// What a statement may do with a column.
enum ColumnAccess : unsigned {
    Read = 1u << 0,      // select list, conditions, ORDER BY
    Insert = 1u << 1,    // INSERT ... SET
    Update = 1u << 2,    // UPDATE ... SET
    Increment = 1u << 3, // "c=c+n": an increment in UPDATE, default+n in INSERT
};

// What a column holds, as the MariaDB schema declares it. Both back ends
// store only values the MariaDB column takes: SQLite would keep any integer
// or any length of text, MariaDB refuses them (or, outside strict mode, cuts
// them silently).
enum class ColumnType {
    Int,        // INT: a 32-bit signed integer
    VarChar,    // VARCHAR(n): at most n characters
    Text,       // TEXT: at most 65,535 bytes of UTF-8
    MediumText, // MEDIUMTEXT: at most 16,777,215 bytes of UTF-8
};

inline constexpr qint64 IntMin = -2147483648LL;
inline constexpr qint64 IntMax = 2147483647LL;

struct ColumnRule
{
    const char *name;
    unsigned access;
    ColumnType type;
    int length = 0; // VarChar: the n of VARCHAR(n)
    // Column default the storage side creates; an INSERT that increments the
    // column stores this value plus the increment. Invalid when none is fixed.
    QVariant defaultValue = {};

    bool isText() const { return type != ColumnType::Int; }
    // Whether the text fits the column (a text column only).
    bool textFits(const QString &text) const;
};

struct TableRule
{
    const char *name;
    Endpoint endpoint; // the one endpoint whose statements may name the table
    QList<ColumnRule> columns; // schema order

    // Index of the column called 'word' (ASCII case-insensitive), or -1.
    int columnIndex(QStringView word) const;
    QString columnName(int index) const { return QString::fromLatin1(columns.at(index).name); }
    bool allows(int index, ColumnAccess access) const { return columns.at(index).access & access; }
    const ColumnRule &column(int index) const { return columns.at(index); }
    QStringList columnNames() const;
};

// All tables of the allow-list, archive tables first, in a fixed order.
const QList<TableRule> &Tables();

// The table called 'word' (ASCII case-insensitive), or nullptr.
const TableRule *FindTable(QStringView word);

} // namespace gateway
